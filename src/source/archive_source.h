#pragma once
// What every archive's source answers alike: its items live inside one file, so none has a path of its own
// and all name that file as their container. An archive that keeps no neighbours answers the sibling calls
// as item_source.h says; formats whose entries sit in folders override them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/item_source.h"

namespace kz::source {

class ArchiveSource : public ItemSource {
public:
    std::optional<std::filesystem::path> path(std::size_t) const final { return std::nullopt; }
    std::optional<std::filesystem::path> container() const final { return path_; }
    std::vector<std::string> sibling_names(std::size_t) const override { return {}; }
    [[nodiscard]] IoResult<ByteBuffer> sibling_bytes(std::size_t, std::string_view) const override {
        return std::unexpected(no_siblings());
    }

protected:
    ArchiveSource() = default;
    explicit ArchiveSource(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;  // the archive file
};

}  // namespace kz::source
