#pragma once
// Heap blocks whose pages a worker thread has written once, for the driver's next allocation of that
// size on this thread. A software rasteriser keeps a texture's storage in ordinary process memory: it
// allocates the storage from the C heap on the thread that calls the GL and clears it there. Pages new
// to the process cost that thread a fault each on first touch, some 25 ms for a 1620 x 1080 texture on
// this kind of machine, where clearing pages the process has written before costs under a millisecond.
// A warm block freed just before the call that makes the storage is where the C library carves the
// storage from, so the driver finds its pages present. That holds for storage of any size: a block is
// taken from the heap even beyond the size the C library would give a mapping of its own (which goes
// back to the system when freed), and from its release until the storage is made the heap keeps its
// top (a block freed next to it would otherwise be given back at once). A 24 MP picture's storage with
// its mip levels, made in fresh pages, held the thread 0.5 to 1.4 s on a loaded machine; in warm ones,
// some 10 ms.
//
// The C library serves a large allocation from the smallest free block that holds it, and from the
// heap's top only when no free block does: the storage lands in the warm block only while no other free
// block that fits is colder. So a block no longer wanted is freed with its pages as they are, warm: given
// back with its pages returned to the system, it was a hole of just the storage's size with no pages,
// which the next storage took (blocks asked for again at once are allocated before the old ones go, and
// a warm block freed beside such a hole, or at the heap's top, merges into the colder, larger block).
// What the blocks hold is bounded by the count asked for; freed, it is the heap's, as any freed texture
// is, reused by the next allocations and returned with the heap's top past its trim threshold. Only a
// block beyond the mmap threshold (a full-resolution picture's) has its pages given back before it is
// freed: kept, its pages would stay with the process however seldom they are wanted, and a screen-sized
// storage takes a smaller warm block before it.
//
// The blocks are allocated on the calling thread (its arena is the one the driver allocates from), handed
// to the worker, which writes a byte on every page, and handed back. A block belongs to one side at a
// time: the worker never touches a block the caller holds, and the caller frees only blocks it holds.
// The worker frees the blocks no longer wanted, and ends on its own once the owner is gone, freeing what
// it still has: nothing here ever waits for it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "common/channel.h"

namespace kz::render {

// Minor page faults the calling thread has taken so far.
std::uint64_t thread_minor_faults();

// A block of C heap memory, never a mapping of its own; freed by whoever holds it last.
class HeapBlock {
public:
    HeapBlock() = default;
    explicit HeapBlock(std::size_t bytes);  // empty when the heap refuses
    ~HeapBlock();
    HeapBlock(HeapBlock&& other) noexcept;
    HeapBlock& operator=(HeapBlock&& other) noexcept;
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    std::size_t size() const { return size_; }
    // Writes a byte on every whole page of the block (its contents are not kept).
    void touch_pages();
    // Gives the whole pages of the block back to the system; they read as zeros if touched again.
    void return_pages();

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// What the worker is sent: a block to warm and hand back, or one to free (freeing a block may return the
// heap's top to the system, which is the worker's time rather than the caller's).
struct WarmJob {
    HeapBlock block;
    bool warm = true;
};

class WarmBlocks {
public:
    WarmBlocks() = default;
    // Never waits: blocks still with the worker are freed by it.
    ~WarmBlocks();
    WarmBlocks(const WarmBlocks&) = delete;
    WarmBlocks& operator=(const WarmBlocks&) = delete;

    // Keeps `count` blocks of at least `bytes` (and not twice that) warm or on their way; blocks of other
    // sizes, and those beyond the count, are freed, warm. A count of 0 lets every block go. The worker
    // starts with the first block wanted.
    void keep(std::size_t bytes, std::size_t count);
    // Frees the oldest warm block of at least `bytes`, for an allocation of that size that follows at
    // once on this thread, and answers its size; none when no such block is warm yet. Until `made`, the
    // C library keeps its heap's top. The count kept is not refilled here.
    std::optional<std::size_t> release_for(std::size_t bytes);
    // The allocation a block was released for is made: the heap's top may go back to the system again
    // (beyond the viewer's trim threshold, kHeapTrimThreshold).
    void made();
    // Warm blocks held now (blocks the worker has finished are taken first, and the count asked for
    // is refilled).
    std::size_t warm_count();
    // Warm blocks and those on their way.
    std::size_t count() const { return warm_.size() + warming_; }

private:
    void collect();
    // Sends blocks to be warmed until the count asked for is held or on its way.
    void fill();
    bool wanted(const HeapBlock& block) const;
    void discard(HeapBlock block);
    [[nodiscard]] bool start();

    std::size_t bytes_ = 0;
    std::size_t count_ = 0;
    std::deque<HeapBlock> warm_;  // oldest first
    std::size_t warming_ = 0;     // blocks sent to be warmed and not back yet
    bool started_ = false;
    bool failed_ = false;  // the worker could not be started: nothing is warmed
    bool top_kept_ = false;  // release_for keeps the heap's top until made
    Sender<WarmJob> jobs_;
    Receiver<HeapBlock> done_;
};

}  // namespace kz::render
