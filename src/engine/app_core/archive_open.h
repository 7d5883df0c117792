#pragma once
// The engine's record of a running archive load (owned by the archive-open control,
// archive_open.cpp): its shared progress, on which a newer open requests cancellation. Dropping the
// record closes the load's result queue.

#include <cstdint>

#include "source/open_progress.h"

namespace kz::engine {

struct ArchiveOpenState {
    source::OpenProgress progress;
    std::uint64_t generation = 0;
};

}  // namespace kz::engine
