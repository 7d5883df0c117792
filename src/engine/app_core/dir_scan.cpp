// Folder-scan control: starting the scan thread of an opened folder, the record of the open in
// progress that lets a newer open supersede an older one, draining the scan's messages once per frame
// (the first snapshot rebuilds the playlist, later ones extend it, see on_scan_batch), the status of
// the scan indicator, and cancelling and rescanning.
//
// Writes: dir_scan, pending_open, open_tokens, scan_generations, scan_active, scan_bootstrapped and
// deleted_during_scan of the content group; through supersede, a running archive load.

#include <cstdio>

#include "common/spawn.h"

#include "core/open_resolution.h"
#include "engine/app_core.h"

namespace kz::engine {
namespace {

constexpr Duration kScanStatusDelay = std::chrono::nanoseconds(249'999'999);

}  // namespace

std::uint64_t AppCore::start_pending_open(OpenKind kind) {
    const std::optional<OpenKind> previous =
        content.pending_open ? std::optional(content.pending_open->kind) : std::nullopt;
    content.pending_open = PendingOpen{now(), ++content.open_tokens, kind};
    if (previous) supersede(static_cast<std::uint8_t>(*previous));
    return content.open_tokens;
}

void AppCore::begin_dir_scan(open::OpenPlan::Folders folders, std::optional<std::filesystem::path> cursor) {
    DirScanState state;
    state.label = dir_scan::scan_display_name(folders.folders);
    state.generation = ++content.scan_generations;
    source::ScanRequest request;
    request.root = folders.folders.empty() ? std::filesystem::path(".") : folders.folders.front();
    if (!folders.folders.empty()) request.scan_root = folders.folders.front();
    request.folders = std::move(folders.folders);
    request.recursive = folders.recursive;
    request.show_archives = prefs.settings.show_archives;
    request.cursor = std::move(cursor);
    request.generation = state.generation;
    auto [tx, rx] = channel<source::ScanMessage>();
    state.rx = std::move(rx);
    // The thread is never joined: a cancelled or superseded scan ends at its next cancel check or
    // failed send. One the system refuses drops its sender at once: the scan ends empty at the first poll.
    const bool started = spawn_detached([request = std::move(request), progress = state.progress,
                                         tx = std::move(tx)]() mutable {
        source::scan::stream_scan(std::move(request), std::move(progress), std::move(tx));
    });
    if (!started) std::fprintf(stderr, "folder scan: no thread could be started\n");
    arm_dir_scan(std::move(state));
}

void AppCore::arm_dir_scan(DirScanState state) {
    content.deleted_during_scan.clear();
    input.launch_start_pending = false;  // owed only by the launch's own scan
    state.token = start_pending_open(OpenKind::FolderScan);
    content.scan_active = true;
    content.scan_bootstrapped = false;
    content.dir_scan = std::move(state);
}

ScanPoll AppCore::poll_dir_scan() {
    const auto ours = [&] {
        return content.pending_open && content.dir_scan && content.pending_open->id == content.dir_scan->token;
    };
    const auto end_scan = [&] {
        if (ours()) content.pending_open.reset();
        content.dir_scan.reset();
        content.scan_active = false;
    };
    while (content.dir_scan) {
        DirScanState& scan = *content.dir_scan;
        auto message = scan.rx->try_recv();
        if (!ours()) {  // a newer open or a cancel replaced this scan
            content.dir_scan.reset();
            content.scan_active = false;
            return ScanPoll::done();
        }
        if (!message) {
            if (message.error() == TryRecvError::Empty) return ScanPoll::nothing();
            end_scan();  // the thread ended without its end marker
            return ScanPoll::done();
        }
        auto& [generation, update] = *message;
        if (generation != scan.generation) continue;
        if (update.kind == source::ScanUpdate::Kind::Snapshot) {
            handle(CoreEvent{CoreEvent::ScanBatch{std::move(update.snapshot)}});
            // Once a batch is on screen the frame goes on; later batches wait for the next poll.
            if (content.scan_bootstrapped) return ScanPoll::done();
            continue;
        }
        std::string label = std::move(scan.label);
        end_scan();
        const bool installed = content.scan_bootstrapped;
        handle(CoreEvent{CoreEvent::ScanEnded{}});
        return installed ? ScanPoll::done() : ScanPoll::done(std::move(label));
    }
    return ScanPoll::nothing();
}

std::optional<ScanStatus> AppCore::scan_status() const {
    if (!content.dir_scan) return std::nullopt;
    const DirScanState& scan = *content.dir_scan;
    ScanStatus status;
    status.label = scan.label;
    status.current_folder = scan.progress.current();
    if (status.current_folder == status.label) status.current_folder.clear();
    status.found = scan.progress.found();
    status.show = content.pending_open && now() - content.pending_open->started > kScanStatusDelay;
    status.bootstrapped = content.scan_bootstrapped;
    return status;
}

void AppCore::cancel_dir_scan() {
    if (content.dir_scan) content.dir_scan->progress.request_cancel();
    content.dir_scan.reset();
    content.pending_open.reset();
    content.scan_active = false;
}

void AppCore::emit_rescan(bool recursive) {
    if (!content.scan_root) return;
    std::optional<std::filesystem::path> cursor;
    if (content.displayed) cursor = content.source->path(*content.displayed);
    content.opened_file.reset();  // the item on screen, which a shallower walk may leave out
    effects.push(CoreEffect::BeginDirScan{open::OpenPlan::Folders{{*content.scan_root}, recursive}, std::move(cursor)});
}

}  // namespace kz::engine
