/*
 * Shows a subset of another source's items under new indexes without gaps. The constructor walks
 * the inner names once and records the matching indexes; after that, the per-item calls translate
 * their index through inner_index and forward it. An index out of range gives an empty value or an
 * error, depending on the return type. The mapping is not refreshed, so it relies on the inner
 * source keeping its order.
 */
#include "source/scoped_source.h"

namespace kz::source {

ScopedSource::ScopedSource(SharedSource inner, std::string_view prefix) : inner_(std::move(inner)) {
    const std::size_t n = inner_->len();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view name = inner_->name(i);
        // The "/" test compares whole folder names: prefix "a/b" takes "a/b/1.png" but neither
        // "a/bc/1.png" nor "a/b" itself. The size test comes first so that name[prefix.size()]
        // exists.
        const bool below = prefix.empty() || (name.size() > prefix.size() && name.starts_with(prefix) &&
                                              name[prefix.size()] == '/');
        if (below) indices_.push_back(i);
    }
}

std::optional<std::size_t> ScopedSource::inner_index(std::size_t index) const {
    // With indices_ holding 4, 7 and 9, index 1 gives 7 and index 3 gives none.
    if (index >= indices_.size()) return std::nullopt;
    return indices_[index];
}

std::string_view ScopedSource::name(std::size_t index) const {
    auto i = inner_index(index);
    return i ? inner_->name(*i) : std::string_view();
}

std::optional<std::filesystem::path> ScopedSource::path(std::size_t index) const {
    auto i = inner_index(index);
    return i ? inner_->path(*i) : std::nullopt;
}

IoResult<ByteBuffer> ScopedSource::bytes(std::size_t index) const {
    auto i = inner_index(index);
    if (!i) return std::unexpected(index_out_of_range());
    return inner_->bytes(*i);
}

IoResult<ByteBuffer> ScopedSource::bytes_prefix(std::size_t index, std::size_t n) const {
    auto i = inner_index(index);
    if (!i) return std::unexpected(index_out_of_range());
    return inner_->bytes_prefix(*i, n);
}

IoResult<std::unique_ptr<EntryReader>> ScopedSource::entry_reader(std::size_t index) const {
    auto i = inner_index(index);
    if (!i) return std::unexpected(index_out_of_range());
    return inner_->entry_reader(*i);
}

std::optional<std::uint64_t> ScopedSource::size_hint(std::size_t index) const {
    auto i = inner_index(index);
    return i ? inner_->size_hint(*i) : std::nullopt;
}

std::vector<std::string> ScopedSource::sibling_names(std::size_t index) const {
    auto i = inner_index(index);
    return i ? inner_->sibling_names(*i) : std::vector<std::string>{};
}

IoResult<ByteBuffer> ScopedSource::sibling_bytes(std::size_t index, std::string_view name) const {
    auto i = inner_index(index);
    if (!i) return std::unexpected(index_out_of_range());
    return inner_->sibling_bytes(*i, name);
}

}  // namespace kz::source
