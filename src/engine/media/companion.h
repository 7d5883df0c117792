#pragma once
// The motion clip of a motion photo: the mov/qt file beside a still of the same stem. The lookup
// answers exactly as the folder scan folds clips into stills (source/companions.h): same folder, same
// Unicode-lower-cased stem, extension case ignored, so a clip hidden from the list is the one the
// still plays. Each folder is listed once and its clips kept (CompanionFolders); the engine keeps the
// answers per item until the playlist is rebuilt. The engine's lookups never list on its own thread:
// a folder not listed yet is listed on a worker, and the item has no answer until that listing is in.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/channel.h"

namespace kz::engine {

// The clips of one folder: companion stem -> the regular files with a clip extension of that stem, in
// the order of preference: ".mov", ".MOV", ".qt", ".QT", then other spellings by their bytes.
using FolderClips = std::unordered_map<std::string, std::vector<std::filesystem::path>>;

// Lists `folder` (the empty path: the current folder) for its clips.
FolderClips list_folder_clips(const std::filesystem::path& folder);

// The clips of the folders listed so far.
class CompanionFolders {
public:
    CompanionFolders();

    // The clips of `stem` in `folder`; lists the folder on this thread on its first use.
    const std::vector<std::filesystem::path>& clips(const std::filesystem::path& folder, const std::string& stem);
    // The same once the folder is listed; none until then, the first ask starting its listing on a worker
    // (taken in by poll).
    const std::vector<std::filesystem::path>* listed_clips(const std::filesystem::path& folder,
                                                           const std::string& stem);
    // Takes in the listings that finished; whether any did.
    bool poll();
    // Whether a listing runs on a worker.
    bool listing() const { return !running_.empty(); }
    // How many folders were listed or are being listed (each at most once).
    std::size_t listings() const { return listings_; }
    // Forgets every folder; listings still running are dropped when they finish.
    void clear();

    // The listing a worker runs: list_folder_clips unless a test puts another in.
    std::function<FolderClips(const std::filesystem::path&)> list_fn;

private:
    struct Listed {
        std::string folder;  // as bytes
        FolderClips clips;
        std::uint64_t generation = 0;
    };
    // folder (as bytes) -> its clips
    std::unordered_map<std::string, FolderClips> folders_;
    std::unordered_set<std::string> running_;  // folders being listed on a worker
    std::size_t listings_ = 0;
    std::uint64_t generation_ = 0;  // raised by clear: older listings are dropped
    Sender<Listed> tx_;
    Receiver<Listed> rx_;
};

// The (folder, stem) a clip of the still at `path` would have; none when the path has no folder or stem
// or is not a still image by its extension.
struct CompanionQuery {
    std::filesystem::path folder;
    std::string stem;
};
std::optional<CompanionQuery> companion_query(const std::filesystem::path& path);

// The clip the folder scan folds into the still at `path`; none when there is no query for it or no clip
// of its stem exists as a regular file. Lists the folder on this thread when it was not listed.
std::optional<std::filesystem::path> companion_motion(const std::filesystem::path& path, CompanionFolders& folders);

}  // namespace kz::engine
