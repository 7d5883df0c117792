/*
 * Leaves out each clip that shares its key, the folder plus the lower-cased stem, with a still.
 * dedup_companions does this over a whole list, while CompanionFilter does it on a stream by
 * gathering consecutive paths of equal key and passing each group to that function. Equal keys
 * must therefore arrive side by side, and finish() must follow the last push() or the last group
 * is never handed out.
 */
#include "source/companions.h"

#include <unordered_set>

#include "common/path_parts.h"
#include "common/switches.h"
#include "source/media_names.h"
#include "source/name_order.h"

namespace kz::source {
namespace {

// The key as one string: folder components separated by NUL (which no path holds), then the stem.
std::string flat_key(const CompanionKey& key) {
    std::string out;
    for (std::string_view c : path_components(key.folder)) {
        out.append(c);
        out.push_back('\0');
    }
    // Folder a/b with stem c becomes a, NUL, b, NUL, NUL, c, so the folder's end stays
    // recognisable.
    out.push_back('\0');
    out.append(key.stem);
    return out;
}

}  // namespace

bool CompanionKey::operator==(const CompanionKey& other) const {
    return stem == other.stem && same_path(folder, other.folder);
}

namespace video {

std::optional<CompanionKey> companion_key(const std::filesystem::path& path) {
    auto folder = path_parent(path);
    if (!folder) return std::nullopt;
    auto stem = path_file_stem(path);
    if (!stem || !is_utf8(*stem)) return std::nullopt;
    return CompanionKey{std::move(*folder), unicode_lower(*stem)};
}

}  // namespace video

namespace scan {

bool is_clip_extension(std::string_view ext) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, and no byte but 'M' and 'm'
    // gives 'm'.
    if (ext.size() == 3)
        return (ext[0] | 0x20) == 'm' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 'v';
    if (ext.size() == 2) return (ext[0] | 0x20) == 'q' && (ext[1] | 0x20) == 't';
    return false;
}


std::vector<std::filesystem::path> dedup_companions(std::vector<std::filesystem::path> paths,
                                                    const std::optional<std::filesystem::path>& cursor) {
    // All still keys are gathered first, so a clip is dropped even when it comes before its still.
    std::unordered_set<std::string> stills;
    for (const auto& p : paths) {
        auto ext = path_extension(p);
        if (!ext || !is_utf8(*ext) || !is_still_extension(*ext)) continue;
        if (auto key = video::companion_key(p)) stills.insert(flat_key(*key));
    }
    if (stills.empty()) return paths;
    std::vector<std::filesystem::path> out;
    out.reserve(paths.size());
    for (auto& p : paths) {
        auto ext = path_extension(p);
        const bool clip = ext && is_clip_extension(*ext);
        // The clip under the cursor stays in the list even with a still beside it.
        if (clip && !(cursor && same_path(p, *cursor))) {
            auto key = video::companion_key(p);
            if (key && stills.contains(flat_key(*key))) continue;
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace scan

std::vector<std::filesystem::path> CompanionFilter::push(std::filesystem::path path) {
    auto key = video::companion_key(path);
    // A path without a key never joins a group: it releases the one before it and stands alone.
    if (key && group_ && *key == *group_) {
        pending_.push_back(std::move(path));
        return {};
    }
    std::vector<std::filesystem::path> released = finish();
    group_ = std::move(key);
    pending_.push_back(std::move(path));
    return released;
}

std::vector<std::filesystem::path> CompanionFilter::finish() {
    if (pending_.empty()) return {};
    std::vector<std::filesystem::path> group = std::move(pending_);
    pending_.clear();
    if (group.size() == 1) return group;  // nothing to fold in a group of one
    return scan::dedup_companions(std::move(group), cursor_);
}

}  // namespace kz::source
