/*
 * Computes a completed share from two separately updated counters.
 */
#include "source/open_progress.h"

#include <algorithm>

namespace kz::source {

float OpenProgress::fraction() const {
    const std::uint64_t total_bytes = total();
    if (total_bytes == 0) return 0.0f;
    const double f = static_cast<double>(done()) / static_cast<double>(total_bytes);
    // Clamped because done may exceed the total: 150 of 100 gives 1.
    return static_cast<float>(std::min(f, 1.0));
}

}  // namespace kz::source
