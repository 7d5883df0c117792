#include "source/folder_scan.h"

#include "common/path_parts.h"
#include "common/utf8.h"
#include "source/companions.h"
#include "source/dir_walk.h"
#include "source/fs_source.h"
#include "source/media_names.h"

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

}  // namespace

void stream_scan(ScanRequest request, ScanProgress progress, Sender<ScanMessage> tx) {
    const auto started = std::chrono::steady_clock::now();
    auto last_snapshot = started;
    ScanItems items(request, progress);
    std::size_t sent = 0;
    bool receiver_gone = false;
    CompanionFilter filter(request.cursor);

    for (const auto& folder : request.folders) {
        walk_dir(folder, request.recursive, WalkOrder::Sorted, [&](const WalkEntry& e) {
            if (progress.is_cancelled()) return false;
            if (e.is_dir) {
                progress.set_current(rel_display(e.path, folder));
                return true;
            }
            if (!e.is_file || !is_wanted_file(e.path, request.show_archives)) return true;
            for (auto& p : filter.push(e.path)) items.append(std::move(p));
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
        });
        if (receiver_gone) return;
        if (progress.is_cancelled()) break;
    }

    for (auto& p : filter.finish()) items.append(std::move(p));
    if (items.size() > sent) (void)tx.send({request.generation, items.snapshot()});
    (void)tx.send({request.generation, ScanUpdate::done()});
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
