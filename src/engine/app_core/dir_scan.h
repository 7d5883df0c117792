#pragma once
// The engine's record of a running folder scan (owned by the folder-scan control, dir_scan.cpp): its
// shared progress, whose cancel flag stops the scan thread, and the receiving end of its messages.
// Dropping the record closes the queue; anything the thread still sends is lost.

#include <cstdint>
#include <optional>

#include "common/channel.h"
#include "source/folder_scan.h"

namespace kz::engine {

struct DirScanState {
    source::ScanProgress progress;
    std::optional<Receiver<source::ScanMessage>> rx;
    std::uint64_t generation = 0;
};

}  // namespace kz::engine
