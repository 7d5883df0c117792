#pragma once
// The motion clip of a motion photo: the mov/qt file beside a still of the same stem. The lookup
// answers exactly as the folder scan folds clips into stills (source/companions.h): same folder, same
// Unicode-lower-cased stem, extension case ignored, so a clip hidden from the list is the one the
// still plays. Each folder is listed once and its clips kept (CompanionFolders); the engine keeps the
// answers per item until the playlist is rebuilt.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kz::engine {

// The clips of the folders listed so far.
class CompanionFolders {
public:
    // The regular files with a clip extension in `folder` whose companion stem is `stem`, in the order
    // of preference: ".mov", ".MOV", ".qt", ".QT", then other spellings by their bytes. Lists the
    // folder on its first use.
    const std::vector<std::filesystem::path>& clips(const std::filesystem::path& folder, const std::string& stem);
    // How many folders were listed (each at most once).
    std::size_t listings() const { return listings_; }
    void clear() {
        folders_.clear();
        listings_ = 0;
    }

private:
    // folder (as bytes) -> stem -> clips
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::filesystem::path>>> folders_;
    std::size_t listings_ = 0;
};

// The clip the folder scan folds into the still at `path`; none when the path has no folder or stem,
// is not a still image by its extension, or no clip of its stem exists as a regular file.
std::optional<std::filesystem::path> companion_motion(const std::filesystem::path& path, CompanionFolders& folders);

}  // namespace kz::engine
