#include "render/warm_blocks.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/heap_thresholds.h"
#include "common/spawn.h"
#include "common/thread_priority.h"
#include "decode/decoder_fault.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace kz::render {
namespace {

std::uintptr_t page_size() {
    static const std::uintptr_t size = [] {
        const long s = sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<std::uintptr_t>(s) : std::uintptr_t{4096};
    }();
    return size;
}

// The whole pages inside [data, data + size): the C library keeps its own records just before and at
// the start of a block, which stay out of it.
std::pair<std::uintptr_t, std::uintptr_t> whole_pages(void* data, std::size_t size) {
    const std::uintptr_t page = page_size();
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + size) & ~(page - 1);
    return {first, std::max(first, last)};
}

// The C library's own limit on the mappings it makes for large blocks (glibc's default, which the
// viewer leaves as it is).
constexpr int kMmapMax = 65536;

// A block from the heap whatever its size: with mappings turned off for the call, a block beyond the
// mmap threshold is carved from the heap too, so that once freed it is there for the next allocation
// rather than unmapped.
void* heap_malloc(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    const bool off = mallopt(M_MMAP_MAX, 0) == 1;
    void* data = std::malloc(bytes);
    if (off) (void)mallopt(M_MMAP_MAX, kMmapMax);
    return data;
}

}  // namespace

std::uint64_t thread_minor_faults() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

HeapBlock::HeapBlock(std::size_t bytes) : data_(heap_malloc(bytes)), size_(data_ ? bytes : 0) {}

HeapBlock::~HeapBlock() { std::free(data_); }

HeapBlock::HeapBlock(HeapBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HeapBlock& HeapBlock::operator=(HeapBlock&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void HeapBlock::touch_pages() {
    const auto [first, last] = whole_pages(data_, size_);
    if (first == last) return;
    // The kernel maps the pages in one call where it can, which is cheaper than a fault each; the
    // write after it is still needed: on a virtual machine a populated page can cost its first write
    // from the program nearly what a fault costs (measured: 10 ms of 25 for 7 MB).
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    for (std::uintptr_t p = first; p < last; p += page_size()) *reinterpret_cast<volatile char*>(p) = 0;
}

void HeapBlock::return_pages() {
    const auto [first, last] = whole_pages(data_, size_);
    if (first != last) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

namespace {

// The worker: warms what it is sent and sends it back; frees what is no longer wanted, or what it can no
// longer hand back. It ends when the owner's side of the job channel goes.
void warm_loop(Receiver<WarmJob> jobs, Sender<HeapBlock> done) {
    pthread_setname_np(pthread_self(), "warm-pages");
    // Below the GUI thread and the rasteriser's threads, as the decode workers are: it works ahead of them.
    (void)lower_this_thread_priority(5);
    decode::contain_exceptions(
        [&] {
            while (auto job = jobs.recv()) {
                if (!job->warm || done.is_disconnected()) {
                    if (job->block.size() >= kHeapMmapThreshold) job->block.return_pages();
                    continue;  // freed here
                }
                job->block.touch_pages();
                (void)done.send(std::move(job->block));  // freed here when the owner is gone
            }
        },
        [](std::string) {});
}

}  // namespace

WarmBlocks::~WarmBlocks() {
    made();
    if (!started_) return;
    // The blocks held, and those already back, go to the worker to be freed; it frees those it still has
    // when it finds nobody to hand them to, then ends.
    collect();
    for (HeapBlock& block : warm_) discard(std::move(block));
}

bool WarmBlocks::start() {
    if (started_ || failed_) return started_;
    auto [jobs_tx, jobs_rx] = channel<WarmJob>();
    auto [done_tx, done_rx] = channel<HeapBlock>();
    auto thread = spawn([jobs_rx = std::move(jobs_rx), done_tx = std::move(done_tx)]() mutable {
        warm_loop(std::move(jobs_rx), std::move(done_tx));
    });
    if (!thread) {
        std::fprintf(stderr, "[kz-render] the page-warming thread did not start: %s\n", thread.error().c_str());
        failed_ = true;
        return false;
    }
    thread->detach();
    started_ = true;
    jobs_ = std::move(jobs_tx);
    done_ = std::move(done_rx);
    return true;
}

void WarmBlocks::discard(HeapBlock block) {
    // Freed there, or here as it is when the worker is gone.
    (void)jobs_.send(WarmJob{std::move(block), false});
}

bool WarmBlocks::wanted(const HeapBlock& block) const {
    return count_ > 0 && block.size() >= bytes_ && block.size() / 2 < bytes_;
}

void WarmBlocks::collect() {
    if (!started_) return;
    while (auto block = done_.try_recv()) {
        --warming_;
        if (wanted(*block) && warm_.size() + warming_ < count_)
            warm_.push_back(std::move(*block));
        else
            discard(std::move(*block));
    }
}

void WarmBlocks::keep(std::size_t bytes, std::size_t count) {
    bytes_ = bytes;
    count_ = bytes ? count : 0;
    collect();
    for (auto it = warm_.begin(); it != warm_.end();) {
        if (wanted(*it) && static_cast<std::size_t>(it - warm_.begin()) < count_) {
            ++it;
            continue;
        }
        discard(std::move(*it));
        it = warm_.erase(it);
    }
    fill();
}

void WarmBlocks::fill() {
    if (count_ == 0 || !start()) return;
    while (warm_.size() + warming_ < count_) {
        HeapBlock block(bytes_);
        if (!block) return;  // the heap refuses: the allocation itself will be refused likewise
        if (auto sent = jobs_.send(WarmJob{std::move(block), true}); !sent) return;
        ++warming_;
    }
}

std::optional<std::size_t> WarmBlocks::release_for(std::size_t bytes) {
    collect();
    for (auto it = warm_.begin(); it != warm_.end(); ++it) {
        if (it->size() < bytes) continue;
        const std::size_t size = it->size();
        // Freed next to the heap's top, the block would join it, and a top beyond the trim threshold
        // goes back to the system at once: the threshold stays out of reach until the allocation.
        if (!top_kept_) top_kept_ = mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1;
        warm_.erase(it);  // freed here, with its pages as they are
        return size;
    }
    return std::nullopt;
}

void WarmBlocks::made() {
    if (!std::exchange(top_kept_, false)) return;
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold));
}

std::size_t WarmBlocks::warm_count() {
    collect();
    fill();
    return warm_.size();
}

}  // namespace kz::render
