#pragma once
// A view of another source restricted to the items below one folder (of an archive, normally): what the
// viewer browses after stepping into a subfolder. Names come back as the inner source has them, prefix
// included. The view holds a share of its inner source, which lives as long as the view.

#include <string_view>
#include <vector>

#include "source/item_source.h"

namespace kz::source {

class ScopedSource final : public ItemSource {
public:
    // Items whose names lie below the folder `prefix` (given without a trailing "/"), at any depth, in the
    // inner order. An empty prefix takes every item.
    ScopedSource(SharedSource inner, std::string_view prefix);

    std::size_t len() const override { return indices_.size(); }
    std::string_view name(std::size_t index) const override;
    std::optional<std::filesystem::path> path(std::size_t index) const override;
    std::optional<std::filesystem::path> container() const override { return inner_->container(); }
    [[nodiscard]] IoResult<ByteBuffer> bytes(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes_prefix(std::size_t index, std::size_t n) const override;
    [[nodiscard]] IoResult<std::unique_ptr<EntryReader>> entry_reader(std::size_t index) const override;
    bool random_access() const override { return inner_->random_access(); }
    std::optional<std::uint64_t> size_hint(std::size_t index) const override;
    std::vector<std::string> sibling_names(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> sibling_bytes(std::size_t index, std::string_view name) const override;

    const SharedSource& inner() const { return inner_; }
    // The inner index of item `index`; none when out of range.
    std::optional<std::size_t> inner_index(std::size_t index) const;

private:
    std::vector<std::size_t> indices_;  // increasing inner indexes
    SharedSource inner_;
};

}  // namespace kz::source
