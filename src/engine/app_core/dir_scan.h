#pragma once
// The engine's record of a running folder scan (owned by the folder-scan control, dir_scan.cpp), and
// the record of the open in progress that folder scans and archive opens share. The scan thread
// shares only `progress` (its cancel flag stops the thread) and the sending end of `rx`; dropping the
// record closes the queue and whatever the thread still sends is lost. The bridge reads `ScanStatus`
// for the scan indicator and acts on `ScanPoll`.

#include <cstdint>
#include <optional>
#include <string>

#include "common/channel.h"
#include "engine/contract.h"
#include "source/folder_scan.h"

namespace kz::engine {

// Which kind of open a PendingOpen stands for; the numbers are the ones `supersede` takes.
enum class OpenKind : std::uint8_t { FolderScan = 0, ArchiveOpen = 1 };

// The open in progress: a newer open replaces it, and a scan or load whose token is no longer the
// pending id has been superseded.
struct PendingOpen {
    Instant started;  // the engine time when the open began
    std::uint64_t id = 0;
    OpenKind kind = OpenKind::FolderScan;
};

struct DirScanState {
    source::ScanProgress progress;
    std::optional<Receiver<source::ScanMessage>> rx;
    std::uint64_t generation = 0;  // every message of this scan carries it
    std::string label;             // the scan's display name
    std::uint64_t token = 0;       // the id of the PendingOpen made for this scan
};

// What one poll of the folder scan gives the bridge: nothing to do, or the scan is over for the
// bridge's purposes (close a scanning dialog); the label is present only when the scan ended without
// ever installing a batch, for the "No images in" toast.
struct ScanPoll {
    bool finished = false;
    std::optional<std::string> label;

    static ScanPoll nothing() { return {}; }
    static ScanPoll done(std::optional<std::string> label = std::nullopt) { return {true, std::move(label)}; }
    bool operator==(const ScanPoll&) const = default;
};

// The scan indicator's content.
struct ScanStatus {
    std::string label;
    std::string current_folder;  // empty when it equals `label`
    std::size_t found = 0;
    bool show = false;  // 250 ms or more since the scan began
    bool bootstrapped = false;
};

}  // namespace kz::engine
