#include "common/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kz {
namespace {

// -1 is a valid nice level, so a failed read is told apart by errno.
bool read_nice(id_t tid, int& out) {
    errno = 0;
    const int level = getpriority(PRIO_PROCESS, tid);
    if (level == -1 && errno != 0) return false;
    out = level;
    return true;
}

}  // namespace

bool lower_this_thread_priority(int levels) {
    // PRIO_PROCESS with a thread id names that thread alone on Linux.
    const auto tid = static_cast<id_t>(::gettid());
    int now = 0;
    if (!read_nice(tid, now)) return false;
    const int lowered = std::clamp(now + std::max(levels, 0), now, 19);
    return lowered == now || setpriority(PRIO_PROCESS, tid, lowered) == 0;
}

int this_thread_nice() {
    int now = 0;
    return read_nice(static_cast<id_t>(::gettid()), now) ? now : 0;
}

}  // namespace kz
