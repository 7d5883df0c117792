#pragma once
// The interface behind every playlist: an indexed, read-only list of named items whose bytes can be read
// at any time from any thread. Loose files, archive entries and a subfolder view of an archive all look
// alike through it.
//
// Conventions every source keeps:
// - An index at or beyond len() never fails hard: name gives empty text, path and size_hint none,
//   sibling_names an empty list, and the reads fail with index_out_of_range().
// - A source that keeps no neighbours answers sibling_names with an empty list and sibling_bytes with
//   no_siblings(), whatever the index.
// - A source is immutable once built and is shared as SharedSource: the engine, open results, scoped views
//   and running decode jobs may all hold it, and every member may be called concurrently.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/entry_reader.h"
#include "source/io_error.h"

namespace kz::source {

class ItemSource {
public:
    virtual ~ItemSource() = default;

    // The number of items.
    virtual std::size_t len() const = 0;
    virtual bool is_empty() const { return len() == 0; }
    // The item's name, UTF-8: the file name of a loose file, the normalised entry path of an archive entry
    // ("/"-separated). Valid as long as the source lives.
    virtual std::string_view name(std::size_t index) const = 0;
    // The item's own file on disk; only loose files have one.
    virtual std::optional<std::filesystem::path> path(std::size_t index) const = 0;
    // The archive file holding the items; none for loose files.
    virtual std::optional<std::filesystem::path> container() const = 0;
    // The whole item.
    [[nodiscard]] virtual IoResult<ByteBuffer> bytes(std::size_t index) const = 0;
    // The first n bytes of the item, fewer only when the item is shorter.
    [[nodiscard]] virtual IoResult<ByteBuffer> bytes_prefix(std::size_t index, std::size_t n) const = 0;
    // The item as a reader of pieces (entry_reader.h), for items too large to hold whole; the reader
    // borrows this source. The default reads the item whole once and serves the pieces from that copy.
    [[nodiscard]] virtual IoResult<std::unique_ptr<EntryReader>> entry_reader(std::size_t index) const;
    // Whether any item can be read without reading the others first.
    virtual bool random_access() const { return true; }
    // The item's size in bytes when it is known without reading it.
    virtual std::optional<std::uint64_t> size_hint(std::size_t index) const = 0;
    // Names of other files beside the item, for sidecar discovery.
    virtual std::vector<std::string> sibling_names(std::size_t index) const = 0;
    // The bytes of the neighbour called `name`, as sibling_names gave it.
    [[nodiscard]] virtual IoResult<ByteBuffer> sibling_bytes(std::size_t index, std::string_view name) const = 0;
};

using SharedSource = std::shared_ptr<const ItemSource>;

}  // namespace kz::source
