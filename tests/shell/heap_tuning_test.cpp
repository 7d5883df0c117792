#include "shell/heap_tuning.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

namespace kz::shell {
namespace {

long minor_faults() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return r.ru_minflt;
}

// Fills a block in a way the compiler may not drop as a store to memory nobody reads.
void fill(unsigned char* block, std::size_t bytes, int value) {
    std::memset(block, value, bytes);
    asm volatile("" : : "r"(block) : "memory");
}

// Pages first touched while filling a block of `bytes` taken right after one of the same size was
// filled and freed: none when the freed block's pages were kept, one a page when they went back.
long pages_faulted_on_reuse(std::size_t bytes) {
    auto* first = static_cast<unsigned char*>(std::malloc(bytes));
    if (!first) return -1;
    fill(first, bytes, 1);
    std::free(first);
    const long before = minor_faults();
    auto* second = static_cast<unsigned char*>(std::malloc(bytes));
    if (!second) return -1;
    fill(second, bytes, 2);
    const long faulted = minor_faults() - before;
    std::free(second);
    return faulted;
}

// Qt's copies of the backing store come and go every composed frame: the next frame's copy finds its
// pages in place. A decoded photo's block is still given back when freed.
TEST(HeapTuning, WindowSizedCopiesKeepTheirPagesAndPhotosGiveThemBack) {
    ASSERT_TRUE(tune_heap_for_frames());
    const struct {
        const char* what;
        std::size_t bytes;
        bool kept;
    } cases[] = {
        {"a 960 x 540 window", 960 * 540 * 4, true},
        {"a 1920 x 1080 window", 1920 * 1080 * 4, true},
        {"a 2560 x 1440 window", 2560 * 1440 * 4, true},
        {"a 12 MP photo", 4000 * 3000 * 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long pages = static_cast<long>(c.bytes / 4096);
        const long faulted = pages_faulted_on_reuse(c.bytes);
        ASSERT_GE(faulted, 0);
        if (c.kept)
            EXPECT_LT(faulted, pages / 16);
        else
            EXPECT_GT(faulted, pages / 2);
    }
}

}  // namespace
}  // namespace kz::shell
