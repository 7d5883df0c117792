#pragma once
// Folding a photo's motion clip into the photo: a .mov or .qt beside a still of the same stem in the same
// folder (a Live Photo pair) is left out of the item list, and the still stays.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::source {

// (the path's folder, its file stem lower-cased with full Unicode rules).
struct CompanionKey {
    std::filesystem::path folder;
    std::string stem;

    // Folders compare component by component, stems byte for byte.
    bool operator==(const CompanionKey& other) const;
};

namespace video {

// None when the path has no folder part at all ("/"), no stem, or a stem that is not UTF-8. A bare file
// name has the empty folder and does have a key.
std::optional<CompanionKey> companion_key(const std::filesystem::path& path);

}  // namespace video

namespace scan {

// Whether a file extension names a clip that a still of the same stem folds away (mov, qt; ASCII case
// ignored).
bool is_clip_extension(std::string_view ext);

// The paths in order, without every mov/qt clip (ASCII case ignored) that is not the cursor and whose key
// is also the key of a still image among the paths.
std::vector<std::filesystem::path> dedup_companions(std::vector<std::filesystem::path> paths,
                                                    const std::optional<std::filesystem::path>& cursor);

}  // namespace scan

// Holds back the items of one key while a sorted walk is inside that group (a still and its clip are
// neighbours in walk order), and releases each group folded.
class CompanionFilter {
public:
    explicit CompanionFilter(std::optional<std::filesystem::path> cursor) : cursor_(std::move(cursor)) {}

    // Takes the next path of the walk; returns the paths of the previous group when this one starts a new
    // group.
    std::vector<std::filesystem::path> push(std::filesystem::path path);
    // Releases the last group, folded.
    std::vector<std::filesystem::path> finish();

private:
    std::vector<std::filesystem::path> pending_;
    std::optional<std::filesystem::path> cursor_;
    std::optional<CompanionKey> group_;
};

}  // namespace kz::source
