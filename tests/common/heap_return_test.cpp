#include "common/heap_return.h"

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/heap_thresholds.h"

namespace kz {
namespace {

long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

TEST(HeapReturn, FreedBlocksInsideTheHeapGoBackToTheSystem) {
    // The viewer's thresholds: blocks of a few MiB come from the heap, and freeing them below a block
    // still in use leaves their pages with the process.
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapThreshold)), 1);
    ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold)), 1);
    constexpr std::size_t kBlocks = 48, kBlock = 2u << 20;
    std::vector<char*> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, kBlock);
    }
    // Above them, from the heap's top (too large for any free block below): the top cannot shrink.
    char* keeper = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(keeper, nullptr);
    for (char* b : blocks) std::free(b);
    const long held = resident_kib();

    ASSERT_TRUE(return_free_heap());
    // Asked again at once: one return serves both.
    EXPECT_TRUE(return_free_heap());
    const long wanted_drop = static_cast<long>(kBlocks * kBlock / 2 / 1024);
    long now = held;
    for (int i = 0; i < 100 && held - now < wanted_drop; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = resident_kib();
    }
    EXPECT_GE(held - now, wanted_drop) << "resident " << held << " KiB before, " << now << " KiB after";
    std::free(keeper);
}

}  // namespace
}  // namespace kz
