// Folder-scan control: starting the background walk of an opened folder, taking in its snapshots at
// every tick, the scan pill's status and cancelling. The least form the bridge needs: one scan at a
// time, each on its own channel, so a superseded scan's late messages go nowhere; the open-control
// work grows it (open tokens, skip lists, rescans).
//
// Writes: dir_scan, scan_active, scan_bootstrapped, deleted_during_scan; the playlist through the
// ScanBatch and ScanEnded events.

#include <thread>

#include "core/open_resolution.h"
#include "engine/app_core.h"

namespace kz::engine {

namespace {
constexpr Duration kScanPillDelay = std::chrono::milliseconds(250);
}  // namespace

void AppCore::begin_dir_scan(open::OpenPlan::Folders folders, std::optional<std::filesystem::path> cursor) {
    supersede(0);
    supersede(1);
    const std::uint64_t generation = content.dir_scan ? content.dir_scan->generation + 1 : 1;
    source::ScanRequest request;
    request.folders = folders.folders;
    request.recursive = folders.recursive;
    request.show_archives = prefs.settings.show_archives;
    request.cursor = std::move(cursor);
    if (!folders.folders.empty()) {
        request.root = folders.folders.front();
        request.scan_root = folders.folders.front();
    }
    request.generation = generation;

    DirScanState state;
    state.label = dir_scan::scan_display_name(folders.folders);
    state.generation = generation;
    state.started = now();
    auto [tx, rx] = channel<source::ScanMessage>();
    state.rx = std::move(rx);
    std::thread([request = std::move(request), progress = state.progress, tx = std::move(tx)]() mutable {
        source::scan::stream_scan(std::move(request), std::move(progress), std::move(tx));
    }).detach();

    content.deleted_during_scan.clear();
    content.scan_active = true;
    content.scan_bootstrapped = false;
    content.dir_scan = std::move(state);
}

ScanPoll AppCore::poll_dir_scan() {
    while (content.dir_scan && content.dir_scan->rx) {
        auto message = content.dir_scan->rx->try_recv();
        if (!message) {
            if (message.error() == TryRecvError::Empty) return {};
            content.dir_scan.reset();  // the thread ended without its end marker
            content.scan_active = false;
            return {true, std::nullopt};
        }
        auto& [generation, update] = *message;
        if (generation != content.dir_scan->generation) continue;
        if (update.kind == source::ScanUpdate::Kind::Snapshot) {
            handle(CoreEvent{CoreEvent::ScanBatch{std::move(update.snapshot)}});
            if (content.scan_bootstrapped) return {true, std::nullopt};
            continue;
        }
        std::string label = std::move(content.dir_scan->label);
        content.dir_scan.reset();
        const bool installed = content.scan_bootstrapped;
        handle(CoreEvent{CoreEvent::ScanEnded{}});
        if (installed) return {true, std::nullopt};
        return {true, std::move(label)};
    }
    return {};
}

std::optional<ScanStatus> AppCore::scan_status() const {
    if (!content.dir_scan) return std::nullopt;
    const DirScanState& s = *content.dir_scan;
    ScanStatus status;
    status.label = s.label;
    status.current_folder = s.progress.current();
    if (status.current_folder == status.label) status.current_folder.clear();
    status.found = s.progress.found();
    status.show = now() - s.started >= kScanPillDelay;
    status.bootstrapped = content.scan_bootstrapped;
    return status;
}

void AppCore::cancel_dir_scan() { supersede(0); }

}  // namespace kz::engine
