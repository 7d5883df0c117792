/*
 * Moves bytes from files and memory to callers, with failures passed back as values. Sequential
 * reads may return less than asked, so read_full repeats them, while positional reads take their
 * offset from the caller and keep no position. read_cancellable drives the sequential side: it
 * pulls chunks from a stream and hands each one to a sink.
 */
#include "source/read_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kz::source {

// One read may return less than asked, so a count below buf.size() means the stream ended. On an
// error, the count of bytes already placed in buf is lost.
IoResult<std::size_t> read_full(ReadStream& in, std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        auto n = in.read(buf.subspan(got));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

IoResult<std::size_t> MemoryAccess::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const {
    // Tested before the subtraction below, which would wrap for an offset past the end.
    if (offset >= bytes_.size()) return 0;
    const std::size_t take = std::min<std::uint64_t>(buf.size(), bytes_.size() - offset);
    if (take) std::memcpy(buf.data(), bytes_.data() + offset, take);
    return take;
}

IoResult<std::unique_ptr<FileStream>> FileStream::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    // The constructor is private, so std::make_unique cannot reach it. The object owns fd from
    // here on and closes it in its destructor.
    return std::unique_ptr<FileStream>(new FileStream(fd));
}

FileStream::~FileStream() { ::close(fd_); }

IoResult<std::size_t> FileStream::read(std::span<std::uint8_t> buf) {
    while (true) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // A call interrupted by a signal has read nothing and is simply repeated.
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
}

IoResult<std::size_t> FileStream::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const {
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

IoResult<void> FileStream::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(IoError::make(IoErrorKind::InvalidInput, "seek offset out of range"));
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

IoResult<std::uint64_t> FileStream::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

IoResult<std::size_t> BufferedStream::read(std::span<std::uint8_t> buf) {
    if (buf.empty()) return 0;
    if (pos_ == end_) {
        // The bypass is open just when the buffer is drained, or bytes would arrive out of order.
        // With a capacity of 4096, a read of 5000 goes straight to the inner stream, while a read
        // of 100 fills the buffer first and takes 100 from it.
        if (buf.size() >= buf_.size()) return inner_.read(buf);
        auto n = inner_.read(buf_);
        if (!n) return std::unexpected(n.error());
        pos_ = 0;
        end_ = *n;
        if (end_ == 0) return 0;
    }
    // Less than asked may be buffered; the caller then gets that much, without a second inner
    // read.
    const std::size_t take = std::min(buf.size(), end_ - pos_);
    std::memcpy(buf.data(), buf_.data() + pos_, take);
    pos_ += take;
    return take;
}

IoResult<std::size_t> SpanStream::read(std::span<std::uint8_t> buf) {
    const std::size_t take = std::min(buf.size(), bytes_.size());
    if (take) std::memcpy(buf.data(), bytes_.data(), take);
    // The shrinking span is the read position; once it is empty, reads return 0.
    bytes_ = bytes_.subspan(take);
    return take;
}

IoResult<CopyOutcome> read_cancellable(ReadStream& in, std::uint64_t size, const ChunkSink& sink,
                                       const CancelTest& cancelled) {
    constexpr std::size_t kChunk = 65'536;
    // A small copy allocates just its own size. A size of 100,000 goes in chunks of at most 65,536
    // bytes, and a size of 0 returns Completed without asking `cancelled`.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk)));
    std::uint64_t remaining = size;
    while (remaining > 0) {
        if (cancelled && cancelled()) return CopyOutcome::Cancelled;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk));
        auto n = in.read(std::span(chunk).first(want));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        if (auto w = sink(std::span<const std::uint8_t>(chunk).first(*n)); !w) return std::unexpected(w.error());
        remaining -= *n;
    }
    return CopyOutcome::Completed;
}

ChunkSink append_to(ByteBuffer& out) {
    // Holds `out` by reference, so the buffer must outlive the sink.
    return [&out](std::span<const std::uint8_t> bytes) -> IoResult<void> {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
    };
}

ChunkSink discard_sink() {
    return [](std::span<const std::uint8_t>) -> IoResult<void> { return {}; };
}

}  // namespace kz::source
