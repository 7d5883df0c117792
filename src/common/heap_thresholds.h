#pragma once
// The C library allocator's thresholds the viewer runs with: the shell pins them at start (see
// shell/heap_tuning.h for why these values), and the renderer puts the trim threshold back to this
// after holding the heap's top for a moment (render/warm_blocks.h).

namespace kz {

inline constexpr unsigned long kHeapMmapThreshold = 16ul << 20;
inline constexpr unsigned long kHeapTrimThreshold = 32ul << 20;

}  // namespace kz
