#pragma once
// A file opened for positioned reads. pread keeps no shared offset, so one RandomFile serves any number
// of streams and threads at once; each stream keeps its own position and buffer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "sevenz/error.h"

namespace kz::sevenz {

class RandomFile {
public:
    [[nodiscard]] static Result<RandomFile> open(const std::filesystem::path& path);
    // Bytes in memory seen as a file (tests and fuzzing); they must outlive the RandomFile.
    static RandomFile from_memory(std::span<const std::uint8_t> bytes) { return RandomFile(bytes); }
    RandomFile(RandomFile&& o) noexcept : fd_(o.fd_), size_(o.size_), memory_(o.memory_) { o.fd_ = -1; }
    RandomFile& operator=(RandomFile&& o) noexcept;
    RandomFile(const RandomFile&) = delete;
    ~RandomFile();

    std::uint64_t size() const { return size_; }
    // Reads up to out.size() bytes at offset; fewer only at the end of the file.
    [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Exactly out.size() bytes at offset, or a Corrupt error when the file ends first.
    [[nodiscard]] Result<void> read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    RandomFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    explicit RandomFile(std::span<const std::uint8_t> bytes) : size_(bytes.size()), memory_(bytes) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::span<const std::uint8_t> memory_;  // used when fd_ < 0
};

}  // namespace kz::sevenz
