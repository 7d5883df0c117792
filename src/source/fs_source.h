#pragma once
// Loose files on disk as an item source: the result of a folder scan or of a list of files. Names (and the
// sizes of archive files) are worked out once at construction; every read opens, reads and closes its
// file, so any number of threads may read at once.

#include <filesystem>
#include <memory>
#include <vector>

#include "source/item_source.h"

namespace kz::source {

// One item of a folder source.
struct FsEntry {
    std::filesystem::path path;
    std::string name;                   // the file name as text, each invalid sequence as U+FFFD
    std::optional<std::uint64_t> size;  // only for archive names (an image or video carries none)

    explicit FsEntry(std::filesystem::path path);
};

class FsSource final : public ItemSource {
public:
    // Items in a FsSource are kept in immutable chunks so that growing lists (a scan's snapshots) can share
    // everything they had before instead of copying it.
    using Chunk = std::vector<FsEntry>;
    using SharedChunk = std::shared_ptr<const Chunk>;

    // The items are the paths in the order given.
    explicit FsSource(std::vector<std::filesystem::path> paths);
    // The items of the chunks one after the other. Empty chunks are allowed.
    explicit FsSource(std::vector<SharedChunk> chunks);

    std::size_t len() const override { return len_; }
    std::string_view name(std::size_t index) const override;
    std::optional<std::filesystem::path> path(std::size_t index) const override;
    std::optional<std::filesystem::path> container() const override { return std::nullopt; }
    [[nodiscard]] IoResult<ByteBuffer> bytes(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes_prefix(std::size_t index, std::size_t n) const override;
    std::optional<std::uint64_t> size_hint(std::size_t index) const override;
    // Regular files (not folders, not links) of the item's folder, in directory order, the item included.
    std::vector<std::string> sibling_names(std::size_t index) const override;
    // `name` must be one bare file name.
    [[nodiscard]] IoResult<ByteBuffer> sibling_bytes(std::size_t index, std::string_view name) const override;

    // The item's entry without copying its path; null for an index out of range.
    const FsEntry* entry(std::size_t index) const;
    // How many chunks hold the items (diagnostics).
    std::size_t chunk_count() const { return chunks_.size(); }

private:
    std::vector<SharedChunk> chunks_;
    std::vector<std::size_t> ends_;  // ends_[k]: items in chunks 0..k
    std::size_t len_ = 0;
};

// A growing list of loose files that can hand out FsSources of what it holds so far. A snapshot shares
// every item with the builder and with earlier snapshots: its cost grows with the number of chunks, not of
// items. Single-threaded: the builder belongs to one thread; its snapshots go anywhere.
class FsSourceBuilder {
public:
    void push(std::filesystem::path path);
    std::size_t size() const { return frozen_len_ + tail_.size(); }
    bool empty() const { return size() == 0; }
    std::shared_ptr<const FsSource> snapshot();

private:
    static constexpr std::size_t kChunkItems = 4096;
    void freeze_tail();

    std::vector<FsSource::SharedChunk> frozen_;
    std::size_t frozen_len_ = 0;
    FsSource::Chunk tail_;
};

// The whole file at `path`; a file over the 1 GiB archive entry limit fails with the out-of-memory
// I/O error (ENOMEM) before anything is allocated.
[[nodiscard]] IoResult<ByteBuffer> read_file(const std::filesystem::path& path);
// At most the first n bytes of the file at `path`.
[[nodiscard]] IoResult<ByteBuffer> read_file_prefix(const std::filesystem::path& path, std::size_t n);

}  // namespace kz::source
