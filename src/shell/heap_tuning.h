#pragma once
// The C library allocator's thresholds, set once at start for a window that composes itself through GL.
//
// Whenever anything in the window besides the canvas has changed, Qt copies the window's whole backing
// store into a fresh image (and the part it uploads into another) and frees both once the frame is on
// its way: megabytes, a few times a second while a video plays. glibc starts with a 128 KiB mmap
// threshold and trims its heap's top at twice the threshold it has reached, so each copy landed on pages
// new to the process, and faulting them in cost several times the copy. The thresholds are pinned where
// glibc's own adjustment may take them anyway: blocks under 16 MiB (a 2560 x 1440 window's backing
// store) come from the heap, and up to 32 MiB of free heap top is kept for the next frame's copies.
// Larger blocks (decoded photos) still get mappings of their own that go back to the system when freed.

#include "common/heap_thresholds.h"

namespace kz::shell {

// Pins the thresholds; false when the C library refused either. Call before threads start.
[[nodiscard]] bool tune_heap_for_frames();

}  // namespace kz::shell
