#include "source/folder_scan.h"

#include "common/path_parts.h"
#include "common/utf8.h"
#include "source/companions.h"
#include "source/dir_walk.h"
#include "source/fs_source.h"
#include "source/media_names.h"
#include "source/name_order.h"

namespace kz::source {

void ScanProgress::set_current(std::string text) {
    std::lock_guard lock(inner_->mu);
    inner_->current_folder = std::move(text);
}

std::string ScanProgress::current() const {
    std::lock_guard lock(inner_->mu);
    return inner_->current_folder;
}

namespace scan {
namespace {

// The scan's growing item list. Snapshots share its chunks, so each costs the number of chunks, not of items.
class ScanItems {
public:
    ScanItems(const ScanRequest& request, ScanProgress& progress) : request_(request), progress_(progress) {}

    void append(std::filesystem::path path) {
        progress_.add_found(1);
        if (!start_ && request_.cursor && same_path(path, *request_.cursor)) start_ = items_.size();
        items_.push(std::move(path));
    }
    // Whether the cursor has been appended.
    bool cursor_found() const { return start_.has_value(); }
    std::size_t size() const { return items_.size(); }

    ScanUpdate snapshot() {
        return ScanUpdate::of_snapshot(
            Resolved{request_.root, request_.scan_root, items_.snapshot(), start_.value_or(0), request_.recursive});
    }

private:
    const ScanRequest& request_;
    ScanProgress& progress_;
    FsSourceBuilder items_;
    std::optional<std::size_t> start_;  // index of the first item equal to the cursor
};

// The first item of a folder's sorted walk, found in its listing as read: the least wanted file in the
// viewer's order (a folder's files come before its subfolders'). None when the folder has no wanted file,
// or when the least one is a clip that a still of the same stem, found later, would fold away.
std::optional<std::string> least_wanted_file(const std::vector<ListedEntry>& entries, bool show_archives) {
    const ListedEntry* least = nullptr;
    std::optional<NameKey> least_key;
    for (const auto& entry : entries) {
        if (!entry.is_file || !is_wanted_file(std::filesystem::path(entry.name), show_archives)) continue;
        NameKey key(entry.name);
        if (least_key && !(key < *least_key)) continue;  // equal keys keep the first, as the sort does
        least = &entry;
        least_key = std::move(key);
    }
    if (!least) return std::nullopt;
    const std::filesystem::path name(least->name);
    if (const auto ext = path_extension(name); ext && is_clip_extension(*ext)) return std::nullopt;
    return least->name;
}

}  // namespace

void stream_scan(ScanRequest request, ScanProgress progress, Sender<ScanMessage> tx) {
    const auto started = std::chrono::steady_clock::now();
    auto last_snapshot = started;
    ScanItems items(request, progress);
    std::size_t sent = 0;
    bool receiver_gone = false;
    CompanionFilter filter(request.cursor);
    bool any_found = false;  // whether the walk has passed a wanted file to the filter
    std::optional<std::filesystem::path> early;  // the item sent ahead of the walk, until the walk reaches it

    // A large folder takes a while to sort. Without a cursor to wait for, its least file, known once
    // the listing is read, is the first item: it goes out at once as a snapshot of one, and the walk's
    // snapshots then add the rest behind it in the same order.
    const auto send_least = [&](const std::filesystem::path& dir, std::size_t depth,
                                const std::vector<ListedEntry>& entries) {
        if (depth != 0 || any_found || sent != 0 || request.cursor || receiver_gone) return;
        const auto least = least_wanted_file(entries, request.show_archives);
        if (!least) return;
        early = dir / *least;
        items.append(*early);
        if (!tx.send({request.generation, items.snapshot()})) {
            receiver_gone = true;
            return;
        }
        sent = items.size();
        last_snapshot = std::chrono::steady_clock::now();
    };
    // What the filter releases joins the list, but for the item already sent ahead.
    const auto take = [&](std::filesystem::path path) {
        if (early && path == *early) {
            early.reset();
            return;
        }
        items.append(std::move(path));
    };

    for (const auto& folder : request.folders) {
        walk_dir(folder, request.recursive, WalkOrder::Sorted, [&](const WalkEntry& e) {
            if (receiver_gone || progress.is_cancelled()) return false;
            if (e.is_dir) {
                progress.set_current(rel_display(e.path, folder));
                return true;
            }
            if (!e.is_file || !is_wanted_file(e.path, request.show_archives)) return true;
            any_found = true;
            for (auto& p : filter.push(e.path)) take(std::move(p));
            const bool waiting_for_cursor = request.cursor && !items.cursor_found();
            const auto now = std::chrono::steady_clock::now();
            // The first snapshot goes out at once, so the first picture waits for no more of the walk;
            // later ones at most one per interval.
            const bool due = sent == 0 || now - last_snapshot >= request.snapshot_interval;
            if (!waiting_for_cursor && items.size() > sent && due) {
                if (!tx.send({request.generation, items.snapshot()})) {
                    receiver_gone = true;
                    return false;
                }
                sent = items.size();
                last_snapshot = now;
            }
            return true;
        }, send_least);
        if (receiver_gone) return;
        if (progress.is_cancelled()) break;
    }

    for (auto& p : filter.finish()) take(std::move(p));
    if (items.size() > sent) (void)tx.send({request.generation, items.snapshot()});
    (void)tx.send({request.generation, ScanUpdate::done()});
}

std::optional<std::filesystem::path> first_still(const std::filesystem::path& folder, bool show_archives) {
    std::optional<std::filesystem::path> first;
    // The walk lists the folder before it visits its first entry, and ends there.
    walk_dir(
        folder, false, WalkOrder::Directory, [](const WalkEntry& e) { return e.depth == 0 && e.is_dir; },
        [&](const std::filesystem::path& dir, std::size_t depth, const std::vector<ListedEntry>& entries) {
            if (depth != 0) return;
            const auto least = least_wanted_file(entries, show_archives);
            if (!least) return;
            const auto ext = path_extension(std::filesystem::path(*least));
            if (ext && is_still_extension(*ext)) first = dir / *least;
        });
    return first;
}

void collect_images(const std::filesystem::path& folder, bool recursive, bool show_archives, ScanProgress* progress,
                    std::vector<std::filesystem::path>& out) {
    walk_dir(folder, recursive, WalkOrder::Directory, [&](const WalkEntry& e) {
        if (progress && progress->is_cancelled()) return false;
        if (e.is_dir) {
            if (progress) progress->set_current(rel_display(e.path, folder));
            return true;
        }
        if (e.is_file && is_wanted_file(e.path, show_archives)) {
            if (progress) progress->add_found(1);
            out.push_back(e.path);
        }
        return true;
    });
}

DirProbe dir_has_image(const std::filesystem::path& folder, bool show_archives, const std::atomic<bool>& cancel,
                       std::chrono::steady_clock::time_point deadline) {
    DirProbe result = DirProbe::Missing;
    walk_dir(folder, true, WalkOrder::Sorted, [&](const WalkEntry& e) {
        if (cancel.load(std::memory_order_acquire) || std::chrono::steady_clock::now() > deadline) {
            result = DirProbe::Interrupted;
            return false;
        }
        if (e.is_file && is_wanted_file(e.path, show_archives)) {
            result = DirProbe::Found;
            return false;
        }
        return true;
    });
    return result;
}

std::string rel_display(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (auto rest = path_below(path, root)) return utf8_lossy(*rest);
    if (auto name = path_file_name(root)) return utf8_lossy(*name);
    return utf8_lossy(root.native());
}

}  // namespace scan
}  // namespace kz::source
