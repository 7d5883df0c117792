// The motion clip of a still, answered the way the folder scan folds clips: by the (folder,
// lower-cased stem) key of source::video::companion_key, extension case ignored. Asking for
// "stem.mov" by name instead would miss "IMG_1.JPG" + "img_1.mov" on a case-sensitive file system
// (the clip hidden from the list and not played either) and would cut a dotted stem.

#include "engine/media/companion.h"

#include <algorithm>
#include <array>

#include "common/path_parts.h"
#include "common/utf8.h"
#include "engine/app_core.h"
#include "source/companions.h"
#include "source/dir_walk.h"
#include "source/media_names.h"

namespace kz::engine {
namespace {

// 0 .. 3 for the spellings preferred in this order, 4 for any other case.
std::size_t spelling_rank(std::string_view ext) {
    static constexpr std::array<std::string_view, 4> preferred{"mov", "MOV", "qt", "QT"};
    const auto it = std::find(preferred.begin(), preferred.end(), ext);
    return static_cast<std::size_t>(it - preferred.begin());
}

}  // namespace

const std::vector<std::filesystem::path>& CompanionFolders::clips(const std::filesystem::path& folder,
                                                                  const std::string& stem) {
    auto [it, fresh] = folders_.try_emplace(folder.native());
    auto& by_stem = it->second;
    if (fresh) {
        ++listings_;
        // Links are neither file nor folder here, as in the scan: a clip the scan does not see is not
        // one the still plays.
        const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
        source::walk_dir(where, false, source::WalkOrder::Directory, [&](const source::WalkEntry& e) {
            if (e.depth == 0 || !e.is_file) return true;
            const auto ext = path_extension(e.path);
            if (!ext || !source::scan::is_clip_extension(*ext)) return true;
            if (auto key = source::video::companion_key(e.path))
                by_stem[key->stem].push_back(folder.empty() ? e.path.filename() : e.path);
            return true;
        });
        for (auto& [key, paths] : by_stem)
            std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
                const auto ra = spelling_rank(path_extension(a).value_or(""));
                const auto rb = spelling_rank(path_extension(b).value_or(""));
                if (ra != rb) return ra < rb;
                return a.native() < b.native();
            });
    }
    static const std::vector<std::filesystem::path> none;
    const auto found = by_stem.find(stem);
    return found == by_stem.end() ? none : found->second;
}

std::optional<std::filesystem::path> companion_motion(const std::filesystem::path& path, CompanionFolders& folders) {
    const auto ext = path_extension(path);
    if (!ext || !is_utf8(*ext) || !source::is_still_extension(*ext)) return std::nullopt;
    const auto key = source::video::companion_key(path);
    if (!key) return std::nullopt;
    const auto& clips = folders.clips(key->folder, key->stem);
    if (clips.empty()) return std::nullopt;
    return clips.front();
}

std::optional<std::filesystem::path> AppCore::live_motion_path(std::size_t item) const {
    if (auto known = media.live_motion_paths.find(item); known != media.live_motion_paths.end()) return known->second;
    std::optional<std::filesystem::path> answer;
    // A video is not a motion photo's still, and an archive or an entry inside one has no clip beside it.
    if (item < content.source->len() && !video_container_of(content.source->name(item)))
        if (auto path = content.source->path(item); path && !source::kind::archive_kind(*path))
            answer = companion_motion(*path, media.companion_folders);
    media.live_motion_paths[item] = answer;
    return answer;
}

}  // namespace kz::engine
