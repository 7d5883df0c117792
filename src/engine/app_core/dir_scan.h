#pragma once
// The engine's record of a running folder scan (owned by the folder-scan control, dir_scan.cpp): its
// shared progress, whose cancel flag stops the scan thread, and the receiving end of its messages.
// Dropping the record closes the queue; anything the thread still sends is lost. ScanPoll and
// ScanStatus are what the bridge reads of it at every tick.

#include <cstdint>
#include <optional>
#include <string>

#include "common/channel.h"
#include "engine/contract.h"
#include "source/folder_scan.h"

namespace kz::engine {

struct DirScanState {
    source::ScanProgress progress;
    std::optional<Receiver<source::ScanMessage>> rx;
    std::uint64_t generation = 0;
    std::string label;  // the scan's display name
    Instant started;    // the open's start, for the scan pill's delay
};

// One poll of the scan: finished, with the scan's label when it ended without installing anything.
struct ScanPoll {
    bool finished = false;
    std::optional<std::string> label;
};

// The scan pill's state while a scan runs.
struct ScanStatus {
    std::string label;
    std::string current_folder;  // empty while it equals the label
    std::size_t found = 0;
    bool show = false;  // 250 ms have passed since the scan began
    bool bootstrapped = false;
};

}  // namespace kz::engine
