#pragma once
// How an item on disk is named for people: its path relative to the open folder.

#include <filesystem>
#include <string>

namespace kz::engine {

// The path relative to `root` as text (lossy UTF-8, every "\" written as "/"); when the path does not
// lie under the root, its final component when that is valid text, else "?".
std::string rel_to_root(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kz::engine
