#include "common/heap_return.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "common/spawn.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "common/heap_thresholds.h"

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

#if defined(__GLIBC__)
// Gives back the whole pages inside a block this thread holds (the C library's records before it, and
// those it writes at its start once freed, stay out of it).
std::size_t return_pages(void* data, std::size_t size) {
    static const std::uintptr_t page = [] {
        const long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<std::uintptr_t>(s) : std::uintptr_t{4096};
    }();
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + 4 * sizeof(void*) + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + size) & ~(page - 1);
    if (last <= first) return 0;
    return madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0 ? last - first : 0;
}
#endif

}  // namespace

std::size_t return_thread_heap_top() {
#if defined(__GLIBC__)
    // Blocks well under the mmap threshold come from the thread's heap: from free blocks inside it that
    // fit, then from its top, then from fresh pages past it. Enough of them to cover a top as large as
    // the heap keeps, and a hole or two below it.
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    constexpr std::size_t kPieces = kHeapTrimThreshold / kPiece + 2;
    std::array<void*, kPieces> pieces{};
    std::size_t returned = 0;
    for (void*& piece : pieces) {
        piece = std::malloc(kPiece);
        if (piece) returned += return_pages(piece, kPiece);
    }
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) std::free(*it);
    return returned;
#else
    return 0;
#endif
}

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
