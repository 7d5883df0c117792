#pragma once
// Byte streams the archive readers stack on top of each other (file, buffer, progress counter,
// decompressor, metering), and the cancellable chunked copy they all share. A stream is owned and used by
// one thread; a read returns how many bytes it wrote, 0 only at the end of the stream.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "source/io_error.h"

namespace kz::source {

class ReadStream {
public:
    virtual ~ReadStream() = default;
    // At most buf.size() bytes into buf; 0 means the end (or an empty buf).
    [[nodiscard]] virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

// Reads until buf is full or the stream ends; the count read.
[[nodiscard]] IoResult<std::size_t> read_full(ReadStream& in, std::span<std::uint8_t> buf);

// Bytes read at absolute offsets; read_at may be called from any number of threads at once.
class RandomAccess {
public:
    virtual ~RandomAccess() = default;
    // Fills buf from `offset` on; fewer bytes only at the end of the data.
    [[nodiscard]] virtual IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const = 0;
    [[nodiscard]] virtual IoResult<std::uint64_t> size() const = 0;
};

// Bytes in memory as RandomAccess (tests, fuzz targets).
class MemoryAccess final : public RandomAccess {
public:
    explicit MemoryAccess(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const override;
    [[nodiscard]] IoResult<std::uint64_t> size() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

// A file opened read-only. Reads go straight to the system; seek moves the file offset.
class FileStream final : public ReadStream, public RandomAccess {
public:
    [[nodiscard]] static IoResult<std::unique_ptr<FileStream>> open(const std::filesystem::path& path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
    // Reads at an absolute offset without moving the file offset (any number of threads at once).
    [[nodiscard]] IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const override;
    [[nodiscard]] IoResult<void> seek(std::uint64_t offset);
    // The file's size from its metadata.
    [[nodiscard]] IoResult<std::uint64_t> size() const override;

private:
    explicit FileStream(int fd) : fd_(fd) {}
    int fd_;
};

// A buffer of `capacity` bytes in front of another stream; large reads bypass it.
class BufferedStream final : public ReadStream {
public:
    BufferedStream(ReadStream& inner, std::size_t capacity) : inner_(inner), buf_(capacity) {}
    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
    // Forgets what is buffered (after the inner stream was moved).
    void discard() { pos_ = end_ = 0; }

private:
    ReadStream& inner_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// The bytes of a span, as a stream.
class SpanStream final : public ReadStream {
public:
    explicit SpanStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

private:
    std::span<const std::uint8_t> bytes_;
};

enum class [[nodiscard]] CopyOutcome : std::uint8_t{Completed, Cancelled};

using ChunkSink = std::function<IoResult<void>(std::span<const std::uint8_t>)>;
using CancelTest = std::function<bool()>;

// Copies up to `size` bytes from `in` to `sink` in 64 KiB chunks, asking `cancelled` before each chunk. An
// early end of the stream still counts as Completed: the caller compares what arrived with what it wanted.
[[nodiscard]] IoResult<CopyOutcome> read_cancellable(ReadStream& in, std::uint64_t size, const ChunkSink& sink,
                                                     const CancelTest& cancelled);

// A sink that appends to a byte buffer (whose capacity the caller reserved).
ChunkSink append_to(ByteBuffer& out);
// A sink that drops everything.
ChunkSink discard_sink();

}  // namespace kz::source
