#pragma once
// One item read a piece at a time instead of whole. A reader belongs to one thread at a time (a
// decompressing one holds its decoder's state) and borrows its source, which must outlive it;
// source::CachedEntry (cached_entry.h) is the form shared between threads.
//
// How the pieces are had depends on where the bytes are: at an offset of the archive file (a stored ZIP
// entry, a plain TAR member), already in memory (resident members of compressed TAR, 7z and solid RAR),
// or from a decompressor that runs front to back (a Deflate ZIP entry, with restore points so that a step
// back does not start again from the beginning).

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "source/io_error.h"
#include "source/read_stream.h"

namespace kz::source {

class EntryReader {
public:
    virtual ~EntryReader() = default;
    // The entry's length as its archive records it.
    virtual std::uint64_t size() const = 0;
    // Fills buf from `offset` on; fewer bytes only at the end (none at or past it). An entry whose data
    // ends before its recorded length fails with UnexpectedEof when a read reaches the missing part.
    [[nodiscard]] virtual IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) = 0;
    // Flags other threads may raise; long reads (decompressing towards a far offset) stop at either with
    // an error. Borrowed: they must outlive the reader.
    void set_cancel(const std::atomic<bool>* flag, const std::atomic<bool>* also = nullptr) {
        cancel_ = flag;
        also_cancel_ = also;
    }
    // Bytes read or decompressed so far, those passed over on the way to an offset included.
    std::uint64_t produced() const { return produced_; }

protected:
    std::uint64_t produced_ = 0;
    bool cancel_raised() const {
        return (cancel_ && cancel_->load(std::memory_order_relaxed)) ||
               (also_cancel_ && also_cancel_->load(std::memory_order_relaxed));
    }
    static IoError cancelled_error() { return IoError::make(IoErrorKind::Other, "the read was stopped"); }

private:
    const std::atomic<bool>* cancel_ = nullptr;
    const std::atomic<bool>* also_cancel_ = nullptr;
};

// Bytes in memory that outlive the reader.
std::unique_ptr<EntryReader> memory_entry_reader(std::span<const std::uint8_t> bytes);
// Bytes the reader keeps.
std::unique_ptr<EntryReader> owned_entry_reader(ByteBuffer bytes);
// `size` bytes of `file` from `offset` on; the caller checked that they lie inside the file.
std::unique_ptr<EntryReader> file_range_reader(std::unique_ptr<FileStream> file, std::uint64_t offset,
                                               std::uint64_t size);

}  // namespace kz::source
