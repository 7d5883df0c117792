// The motion clip of a still, answered the way the folder scan folds clips: by the (folder,
// lower-cased stem) key of source::video::companion_key, extension case ignored. Asking for
// "stem.mov" by name instead would miss "IMG_1.JPG" + "img_1.mov" on a case-sensitive file system
// (the clip hidden from the list and not played either) and would cut a dotted stem.
//
// The engine asks on its own thread (play hint, badges, the inspector), where listing a folder of
// 100,000 files would hold the frame loop for a tenth of a second or more, far longer on a network
// share: there the folder is listed on a worker, and the answer waits for it.
//
// Writes: media.live_motion_paths and media.companion_folders (through the const lookup, both mutable
// caches), media.play_when_listed; draws when a listing comes in, and plays when play was pressed
// before the answer.

#include "engine/media/companion.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "common/path_parts.h"
#include "common/spawn.h"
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

const std::vector<std::filesystem::path>& clips_of(const FolderClips& clips, const std::string& stem) {
    static const std::vector<std::filesystem::path> none;
    const auto found = clips.find(stem);
    return found == clips.end() ? none : found->second;
}

}  // namespace

FolderClips list_folder_clips(const std::filesystem::path& folder) {
    FolderClips by_stem;
    // Links are neither file nor folder here, as in the scan: a clip the scan does not see is not one
    // the still plays.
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
    return by_stem;
}

CompanionFolders::CompanionFolders() { std::tie(tx_, rx_) = channel<Listed>(); }

const std::vector<std::filesystem::path>& CompanionFolders::clips(const std::filesystem::path& folder,
                                                                  const std::string& stem) {
    auto [it, fresh] = folders_.try_emplace(folder.native());
    if (fresh) {
        ++listings_;
        it->second = list_fn ? list_fn(folder) : list_folder_clips(folder);
    }
    return clips_of(it->second, stem);
}

const std::vector<std::filesystem::path>* CompanionFolders::listed_clips(const std::filesystem::path& folder,
                                                                         const std::string& stem) {
    if (const auto it = folders_.find(folder.native()); it != folders_.end()) return &clips_of(it->second, stem);
    if (!running_.insert(folder.native()).second) return nullptr;  // its listing runs
    ++listings_;
    auto list = list_fn ? list_fn : std::function<FolderClips(const std::filesystem::path&)>(list_folder_clips);
    const bool started = kz::spawn_detached([tx = tx_, list = std::move(list), folder, generation = generation_]() mutable {
        Listed out{folder.native(), {}, generation};
        // Nothing leaves the thread: a listing that throws answers "no clips".
        try {
            out.clips = list(folder);
        } catch (...) {
            out.clips.clear();
        }
        (void)tx.send(std::move(out));
    });
    if (!started) {
        running_.erase(folder.native());  // no thread to be had: asked again later
        --listings_;
    }
    return nullptr;
}

bool CompanionFolders::poll() {
    bool any = false;
    while (auto listed = rx_.try_recv()) {
        if (listed->generation != generation_) continue;  // listed for an item list since replaced
        running_.erase(listed->folder);
        folders_.insert_or_assign(std::move(listed->folder), std::move(listed->clips));
        any = true;
    }
    return any;
}

void CompanionFolders::clear() {
    folders_.clear();
    running_.clear();
    listings_ = 0;
    ++generation_;
}

std::optional<CompanionQuery> companion_query(const std::filesystem::path& path) {
    const auto ext = path_extension(path);
    if (!ext || !is_utf8(*ext) || !source::is_still_extension(*ext)) return std::nullopt;
    auto key = source::video::companion_key(path);
    if (!key) return std::nullopt;
    return CompanionQuery{std::move(key->folder), std::move(key->stem)};
}

std::optional<std::filesystem::path> companion_motion(const std::filesystem::path& path, CompanionFolders& folders) {
    const auto query = companion_query(path);
    if (!query) return std::nullopt;
    const auto& clips = folders.clips(query->folder, query->stem);
    if (clips.empty()) return std::nullopt;
    return clips.front();
}

std::optional<std::filesystem::path> AppCore::live_motion_path(std::size_t item) const {
    if (auto known = media.live_motion_paths.find(item); known != media.live_motion_paths.end()) return known->second;
    std::optional<std::filesystem::path> answer;
    // A video is not a motion photo's still, and an archive or an entry inside one has no clip beside it.
    if (item < content.source->len() && !video_container_of(content.source->name(item)))
        if (auto path = content.source->path(item); path && !source::kind::archive_kind(*path))
            if (const auto query = companion_query(*path)) {
                const auto* clips = media.companion_folders.listed_clips(query->folder, query->stem);
                if (!clips) return std::nullopt;  // listed on a worker: no answer kept until it is in
                if (!clips->empty()) answer = clips->front();
            }
    media.live_motion_paths[item] = answer;
    return answer;
}

void AppCore::poll_companion_listings() {
    if (!media.companion_folders.poll()) return;
    draw();  // the play hint, the badges and the inspector ask again
    // A play pressed before the answer: the motion plays now that it is known.
    if (!media.play_when_listed) return;
    const std::size_t item = *media.play_when_listed;
    (void)live_motion_path(item);
    if (!media.live_motion_paths.contains(item)) return;  // its own folder is not in yet
    media.play_when_listed.reset();
    if (content.displayed == item && has_motion(item)) toggle_play_pause();
}

}  // namespace kz::engine
