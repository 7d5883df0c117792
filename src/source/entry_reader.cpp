/*
 * Gives random access to one entry held in borrowed memory, in a buffer of its own or in a range
 * of a file. All three readers cut a request at the entry's end, return 0 at or past it, and add
 * what they deliver to produced_. None of them looks at the cancel flags, so a read once begun
 * runs to its end.
 */
#include "source/entry_reader.h"

#include <algorithm>
#include <cstring>

#include "common/try.h"
#include "source/item_source.h"

namespace kz::source {
namespace {

class MemoryEntry final : public EntryReader {
public:
    explicit MemoryEntry(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    [[nodiscard]] IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bytes_.size() - offset));
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (take) std::memcpy(buf.data(), bytes_.data() + offset, take);
        produced_ += take;
        return take;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

class OwnedEntry final : public EntryReader {
public:
    // view_ points into the member bytes_, not the parameter, and relies on bytes_ being declared
    // first and so built first.
    explicit OwnedEntry(ByteBuffer bytes) : bytes_(std::move(bytes)), view_(bytes_) {}
    std::uint64_t size() const override { return view_.size(); }
    [[nodiscard]] IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        auto got = view_.read_at(offset, buf);
        // The view's count is already a running total, so it is copied rather than added.
        produced_ = view_.produced();
        return got;
    }

private:
    ByteBuffer bytes_;
    MemoryEntry view_;
};

class FileRangeEntry final : public EntryReader {
public:
    FileRangeEntry(std::unique_ptr<FileStream> file, std::uint64_t offset, std::uint64_t size)
        : file_(std::move(file)), offset_(offset), size_(size) {}
    std::uint64_t size() const override { return size_; }
    [[nodiscard]] IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (offset >= size_) return 0;
        // The cut keeps a read from running into whatever follows the entry in the file: at offset
        // 900 of a 1,000-byte entry, a 4,096-byte buffer gets 100 bytes.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size_ - offset));
        const std::size_t got = KZ_TRY(file_->read_at(offset_ + offset, buf.first(want)));
        // The archive shrank since it was listed.
        if (got < want) return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "archive entry truncated"));
        produced_ += got;
        return got;
    }

private:
    std::unique_ptr<FileStream> file_;
    std::uint64_t offset_;
    std::uint64_t size_;
};

}  // namespace

std::unique_ptr<EntryReader> memory_entry_reader(std::span<const std::uint8_t> bytes) {
    return std::make_unique<MemoryEntry>(bytes);
}

std::unique_ptr<EntryReader> owned_entry_reader(ByteBuffer bytes) { return std::make_unique<OwnedEntry>(std::move(bytes)); }

std::unique_ptr<EntryReader> file_range_reader(std::unique_ptr<FileStream> file, std::uint64_t offset,
                                               std::uint64_t size) {
    return std::make_unique<FileRangeEntry>(std::move(file), offset, size);
}

IoResult<std::unique_ptr<EntryReader>> ItemSource::entry_reader(std::size_t index) const {
    // The whole item is loaded before the first piece is read, and stays in memory as long as the
    // reader lives. A failed load is returned here instead of a reader.
    return owned_entry_reader(KZ_TRY(bytes(index)));
}

}  // namespace kz::source
