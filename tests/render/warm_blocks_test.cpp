// Heap blocks warmed by a worker for the next large allocation on this thread: the allocation that
// follows a block's release finds its pages present (no fault a page), also where blocks were let go of
// just before, blocks of the wrong size or beyond the count go, and the owner never waits for the
// worker, whatever it still holds.
#include "render/warm_blocks.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace kz::render {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kBlock = 6 << 20;  // a 1280 x 1200 texture's storage, below the mmap threshold set

// The heap as the viewer sets it (shell/heap_tuning.h): blocks of this size come from the heap. Huge
// pages, when the kernel has some free, fault 2 MiB at a time: without them the faults count the pages
// new to the process.
void tune_heap_as_the_viewer() {
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 16 << 20), 1);
    ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, 32 << 20), 1);
    ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
}

// Waits (a bounded while) until the worker has warmed `n` blocks, or until none is left at all.
bool await_warm(WarmBlocks& blocks, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (blocks.warm_count() < n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
bool await_none(WarmBlocks& blocks) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (blocks.warm_count() > 0 || blocks.count() > 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The faults this thread takes allocating `bytes` and clearing them, as a driver makes storage (through
// a pointer the compiler cannot see through, which would make the pair a calloc).
std::uint64_t faults_making(std::size_t bytes, void*& out) {
    static void* (*volatile const clear)(void*, int, std::size_t) = std::memset;
    const std::uint64_t before = thread_minor_faults();
    out = std::malloc(bytes);
    if (out) clear(out, 0, bytes);
    return thread_minor_faults() - before;
}

// A block beyond the size the C library gives a mapping of its own (a 24 MP picture's storage with its
// mip levels takes 128 MB) serves the allocation after its release just the same: it came from the
// heap, and the heap kept its top until the allocation was made. Once that is made and freed, its pages
// go back to the system as a photo's do: the heap holds no more than before.
TEST(WarmBlocks, ABlockBeyondTheMmapThresholdServesTooAndGoesBackWhenFreed) {
    tune_heap_as_the_viewer();
    constexpr std::size_t block = 48 << 20;
    constexpr std::size_t storage = block - (1 << 20);
    constexpr std::uint64_t pages = storage / kPage;
    const std::size_t heap_before = mallinfo2().arena;
    WarmBlocks blocks;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        blocks.keep(block, 1);
        ASSERT_TRUE(await_warm(blocks, 1));
        ASSERT_EQ(blocks.release_for(storage), block);
        void* made = nullptr;
        EXPECT_LT(faults_making(storage, made), pages / 16);
        blocks.made();
        ASSERT_TRUE(made);
        std::free(made);
        EXPECT_LT(mallinfo2().arena, heap_before + (8 << 20)) << "the heap kept the freed storage's pages";
    }
}

TEST(WarmBlocks, TheAllocationAfterAReleaseFindsItsPagesPresent) {
    tune_heap_as_the_viewer();
    constexpr std::size_t storage = kBlock - (1 << 20);  // the block's slack: 1 MiB
    constexpr std::uint64_t pages = storage / kPage;

    // The fault this fixture is about: as much storage cleared in pages new to the process (a mapping of
    // its own: the heap may hold pages an earlier test freed).
    void* cold = mmap(nullptr, storage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(cold, MAP_FAILED);
    const std::uint64_t before = thread_minor_faults();
    std::memset(cold, 0, storage);
    const std::uint64_t cold_faults = thread_minor_faults() - before;
    munmap(cold, storage);
    ASSERT_GE(cold_faults, pages / 2) << "pages new to the process fault when first touched";
    std::vector<void*> kept;

    WarmBlocks blocks;
    blocks.keep(kBlock, 2);
    EXPECT_EQ(blocks.count(), 2u);
    ASSERT_TRUE(await_warm(blocks, 2));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(blocks.release_for(storage), kBlock);
        void* made = nullptr;
        EXPECT_LT(faults_making(storage, made), pages / 16);
        kept.push_back(made);
        blocks.keep(kBlock, 2);  // the next one, as the renderer asks after each new storage
        ASSERT_TRUE(await_warm(blocks, 2));
    }
    for (void* p : kept) std::free(p);
}

// Blocks let go of are freed as they are. Blocks of a new size are allocated at once, before the worker
// has freed the old ones below them: had the old ones gone with their pages given back, a new block
// released beside them would merge into one free block that starts with their pages, and the storage
// carved from its start would fault on every page.
TEST(WarmBlocks, BlocksLetGoLeaveNoColdHoleForTheStorageAfterThem) {
    tune_heap_as_the_viewer();
    std::vector<void*> kept;
    WarmBlocks blocks;
    std::size_t block = kBlock;
    blocks.keep(block, 2);
    ASSERT_TRUE(await_warm(blocks, 2));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The shared storage grows by a row of tiles: the two blocks go, two of the new size come (the
        // worker frees the old ones before it warms the new ones).
        block += 64 << 10;
        blocks.keep(block, 2);
        ASSERT_TRUE(await_warm(blocks, 2));
        const std::size_t storage = block - (1 << 20);
        ASSERT_EQ(blocks.release_for(storage), block);
        void* made = nullptr;
        EXPECT_LT(faults_making(storage, made), storage / kPage / 16);
        kept.push_back(made);
    }
    for (void* p : kept) std::free(p);
}

TEST(WarmBlocks, KeepsOnlyTheCountAndSizeAskedFor) {
    tune_heap_as_the_viewer();
    WarmBlocks blocks;
    EXPECT_FALSE(blocks.release_for(1)) << "nothing is warm before anything is asked for";

    blocks.keep(kBlock, 3);
    ASSERT_TRUE(await_warm(blocks, 3));
    EXPECT_FALSE(blocks.release_for(kBlock + 1)) << "no block holds more than its size";

    blocks.keep(kBlock, 1);
    EXPECT_EQ(blocks.warm_count(), 1u) << "beyond the count";
    EXPECT_EQ(blocks.count(), 1u);

    // A block serves a size up to its own and down to just over half of it; otherwise it goes and one
    // of the new size comes.
    const struct {
        std::size_t bytes;
        std::size_t expect;  // the size of the block released for it
    } sizes[] = {{kBlock, kBlock}, {kBlock / 2 + 1, kBlock}, {kBlock / 2, kBlock / 2}, {kBlock + 1, kBlock + 1}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.bytes);
        blocks.keep(kBlock, 1);
        ASSERT_TRUE(await_warm(blocks, 1));
        blocks.keep(c.bytes, 1);
        ASSERT_TRUE(await_warm(blocks, 1));
        EXPECT_EQ(blocks.count(), 1u);
        EXPECT_EQ(blocks.release_for(c.bytes), c.expect);
        EXPECT_EQ(blocks.count(), 0u) << "a release does not refill";
    }

    // Blocks let go of while still with the worker go when they come back.
    blocks.keep(kBlock, 2);
    blocks.keep(0, 2);
    EXPECT_EQ(blocks.warm_count(), 0u) << "a size of 0 keeps none";
    EXPECT_TRUE(await_none(blocks));
    blocks.keep(kBlock, 2);
    ASSERT_TRUE(await_warm(blocks, 2));
    blocks.keep(kBlock, 0);
    EXPECT_EQ(blocks.count(), 0u) << "nor does a count of 0";
}

TEST(WarmBlocks, GoesWithoutWaitingForItsWorker) {
    tune_heap_as_the_viewer();
    // Blocks warm, on their way and queued behind them when the owner goes: the worker frees them and
    // ends by itself. Many owners in a row leave nothing behind that a later one trips over.
    constexpr std::size_t small = 1 << 20;
    for (int round = 0; round < 8; ++round) {
        WarmBlocks blocks;
        blocks.keep(small, 4);
        if (round % 2) (void)await_warm(blocks, 1);
        blocks.keep(3 * small, 2);  // the first ones go back to be freed
    }
    WarmBlocks last;
    last.keep(small, 1);
    EXPECT_TRUE(await_warm(last, 1));
}

}  // namespace
}  // namespace kz::render
