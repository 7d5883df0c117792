/*
 * Sets two glibc malloc thresholds through mallopt, trying the second even when the first is
 * refused.
 */
#include "shell/heap_tuning.h"

#include <malloc.h>

namespace kz::shell {

bool tune_heap_for_frames() {
    const bool mmap_set = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapThreshold)) == 1;
    const bool trim_set = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold)) == 1;
    return mmap_set && trim_set;
}

}  // namespace kz::shell
