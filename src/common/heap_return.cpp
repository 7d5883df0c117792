#include "common/heap_return.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/spawn.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kz {
namespace {

// Returns at least this far apart: a burst of requests (every picture of a move landing) makes one
// return after it rather than one each.
constexpr auto kSpacing = std::chrono::milliseconds(500);

std::atomic<bool> owed{false};
std::atomic<bool> running{false};

void return_while_owed() {
#if defined(__GLIBC__)
    do {
        while (owed.exchange(false, std::memory_order_acq_rel)) {
            std::this_thread::sleep_for(kSpacing);  // later requests of the burst join this return
            owed.store(false, std::memory_order_release);
            (void)malloc_trim(0);
        }
        running.store(false, std::memory_order_release);
        // A request that came after the last look and saw this thread still running is served here.
    } while (owed.load(std::memory_order_acquire) && !running.exchange(true, std::memory_order_acq_rel));
#endif
}

}  // namespace

bool return_free_heap() {
#if defined(__GLIBC__)
    owed.store(true, std::memory_order_release);
    if (running.exchange(true, std::memory_order_acq_rel)) return true;  // the running thread sees it
    if (spawn_detached(return_while_owed)) return true;
    running.store(false, std::memory_order_release);  // no thread to be had: the pages stay
    return false;
#else
    return false;
#endif
}

}  // namespace kz
