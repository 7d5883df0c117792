#pragma once
// The background walk of an opened folder. It streams growing snapshots of what it has found, so that the
// first images show long before a large tree has been walked, and shares its progress with the user
// interface through ScanProgress.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "source/resolved.h"

namespace kz::source {

struct ScanProgressInner {
    std::atomic<std::size_t> found{0};  // items found so far
    std::atomic<bool> cancel{false};    // set by the engine to stop the scan
    std::mutex mu;
    std::string current_folder;  // guarded by mu: display text of the folder being walked
};

// The progress of one scan, shared by the scan thread and the engine; copies share one block.
class ScanProgress {
public:
    ScanProgress() : inner_(std::make_shared<ScanProgressInner>()) {}

    std::size_t found() const { return inner_->found.load(std::memory_order_relaxed); }
    void add_found(std::size_t n) { inner_->found.fetch_add(n, std::memory_order_relaxed); }
    void set_current(std::string text);
    // A copy of the current folder text; empty before the first folder.
    std::string current() const;
    void request_cancel() { inner_->cancel.store(true, std::memory_order_relaxed); }
    bool is_cancelled() const { return inner_->cancel.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<ScanProgressInner> inner_;
};

// A message of the scan thread, travelling with the scan's generation.
struct ScanUpdate {
    enum class Kind : std::uint8_t {
        Snapshot,  // everything found so far (not only what is new), in final order
        Done,      // the end marker
    };
    Kind kind = Kind::Done;
    Resolved snapshot;  // Snapshot only

    static ScanUpdate done() { return {}; }
    static ScanUpdate of_snapshot(Resolved r) { return {Kind::Snapshot, std::move(r)}; }
};
using ScanMessage = std::pair<std::uint64_t, ScanUpdate>;

struct ScanRequest {
    std::vector<std::filesystem::path> folders;  // walked in this order
    bool recursive = true;                       // else only each folder's direct entries
    bool show_archives = false;                  // archive files count as items
    std::optional<std::filesystem::path> cursor;  // the item the user opened
    std::filesystem::path root = ".";
    std::optional<std::filesystem::path> scan_root;
    std::uint64_t generation = 0;
    // The least time between two snapshots while the list grows.
    std::chrono::milliseconds snapshot_interval{150};
};

// What a folder probe found.
enum class DirProbe : std::uint8_t { Found = 0, Missing = 1, Interrupted = 2 };

namespace scan {

// Walks the folders in the sorted order and streams snapshots: once the cursor has been found (at once
// without one), at most one every 150 ms while the list grows, then a final one when the last grew, then
// Done. A cancelled scan ends like a finished one, with what it found. When the receiver is gone the scan
// ends at the next snapshot without a further message. Runs on the caller's thread.
void stream_scan(ScanRequest request, ScanProgress progress, Sender<ScanMessage> tx);

// The item a scan of `folder` without a cursor sends ahead of its walk (its least wanted file, found in
// one read of its listing), when it is a still picture: the first item of that scan. None otherwise.
std::optional<std::filesystem::path> first_still(const std::filesystem::path& folder, bool show_archives);

// The wanted files under `folder`, in directory order (the caller sorts), appended to `out`. With a progress,
// counts what it finds, shows the folder being walked and stops when the progress is cancelled.
void collect_images(const std::filesystem::path& folder, bool recursive, bool show_archives, ScanProgress* progress,
                    std::vector<std::filesystem::path>& out);

// Whether a folder holds, at any depth, something to show. Interrupted once `cancel` is set or the deadline
// has passed (checked before each entry).
DirProbe dir_has_image(const std::filesystem::path& folder, bool show_archives, const std::atomic<bool>& cancel,
                       std::chrono::steady_clock::time_point deadline);

// The path relative to root ("/"-separated) when it lies inside it and is not root itself; else root's final
// component, or root whole when it has none. Invalid UTF-8 is replaced.
std::string rel_display(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace scan
}  // namespace kz::source
