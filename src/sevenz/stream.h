#pragma once
// The pull streams a block's coders are chained from: each coder reads its inputs through InStream and
// is itself an InStream for the coder above it. A read returns 0 bytes only at the end of the stream.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sevenz/error.h"
#include "sevenz/random_file.h"

namespace kz::sevenz {

class InStream {
public:
    virtual ~InStream() = default;
    // Up to out.size() bytes; fewer is not the end, 0 is.
    [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

using StreamPtr = std::unique_ptr<InStream>;

// A byte range of the archive file (one pack stream). Reads go straight into the caller's buffer.
class FileRangeStream final : public InStream {
public:
    FileRangeStream(const RandomFile& file, std::uint64_t offset, std::uint64_t size)
        : file_(file), pos_(offset), left_(size) {}
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

private:
    const RandomFile& file_;
    std::uint64_t pos_;
    std::uint64_t left_;
};

// Bytes in memory (tests, fuzzing).
class MemoryStream final : public InStream {
public:
    explicit MemoryStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// Input for decoders that consume their input in pieces: a buffer refilled from a stream on demand.
class InputBuffer {
public:
    InputBuffer(InStream& in, std::size_t capacity) : in_(in), buf_(capacity) {}
    // Refills when everything was consumed; an empty span at the end of the input.
    [[nodiscard]] Result<std::span<const std::uint8_t>> available();
    void consume(std::size_t n) { pos_ += n; }
    // For decoders that take a whole piece at a time: marks the piece handed out last as consumed and
    // hands out the next one; empty at the end of the input.
    [[nodiscard]] Result<std::span<const std::uint8_t>> next_piece() {
        consume(handed_);
        auto piece = available();
        handed_ = piece ? piece->size() : 0;
        return piece;
    }
    bool at_end() const { return eof_ && pos_ == len_; }

private:
    InStream& in_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::size_t handed_ = 0;
    bool eof_ = false;
};

// Fills out completely, or fails with "what ends early".
[[nodiscard]] Result<void> read_exact(InStream& in, std::span<std::uint8_t> out, const char* what);

}  // namespace kz::sevenz
