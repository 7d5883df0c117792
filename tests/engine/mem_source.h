/*
 * Serves a fixed list of items through the ItemSource interface. The constructor takes the list
 * over and no method changes it, so an index keeps its meaning for the object's life. A prefix
 * read is a whole read cut short, and both leave the stored bytes untouched.
 */
#pragma once
// An item source held in memory, like an archive's: items have names and bytes but no paths. Reads
// of a prefix can be made to fail, as a damaged archive entry's might.

#include <string>
#include <utility>
#include <vector>

#include "source/item_source.h"

namespace kz::engine::testing {

class MemSource final : public source::ItemSource {
public:
    struct Item {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    explicit MemSource(std::vector<Item> items, bool fail_prefix = false)
        : items_(std::move(items)), fail_prefix_(fail_prefix) {}

    std::size_t len() const override { return items_.size(); }
    // The view points into items_, so it must not outlive this source.
    std::string_view name(std::size_t i) const override {
        return i < items_.size() ? std::string_view(items_[i].name) : std::string_view();
    }
    std::optional<std::filesystem::path> path(std::size_t) const override { return std::nullopt; }
    std::optional<std::filesystem::path> container() const override { return "/archives/mem.zip"; }
    source::IoResult<source::ByteBuffer> bytes(std::size_t i) const override {
        if (i >= items_.size()) return std::unexpected(source::index_out_of_range());
        return items_[i].bytes;
    }
    source::IoResult<source::ByteBuffer> bytes_prefix(std::size_t i, std::size_t n) const override {
        // Tested before the index, so even an index past the end reports this error; bytes()
        // ignores the flag and still succeeds.
        if (fail_prefix_) return std::unexpected(source::IoError::make(source::IoErrorKind::Other, "prefix failed"));
        auto all = bytes(i);
        // Cuts but never grows: of 10 bytes, n = 4 leaves 4 and n = 20 leaves 10. An index error
        // from bytes() passes through unchanged.
        if (all && all->size() > n) all->resize(n);
        return all;
    }
    std::optional<std::uint64_t> size_hint(std::size_t i) const override {
        return i < items_.size() ? std::optional<std::uint64_t>(items_[i].bytes.size()) : std::nullopt;
    }
    std::vector<std::string> sibling_names(std::size_t) const override { return {}; }
    source::IoResult<source::ByteBuffer> sibling_bytes(std::size_t, std::string_view) const override {
        return std::unexpected(source::no_siblings());
    }

private:
    std::vector<Item> items_;
    bool fail_prefix_;
};

}  // namespace kz::engine::testing
