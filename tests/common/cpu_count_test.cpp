/*
 * Checks how a cgroup quota and period become a core count, and that this machine reports at least
 * one core.
 */
#include "common/cpu_count.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

TEST(CpuCount, ReadsTheCgroupQuota) {
    const struct {
        const char* text;
        std::optional<std::size_t> cores;
    } cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u}, {"150000 100000", 2u}, {"50000 100000", 1u},
        {"0 100000", std::nullopt},     {"garbage", std::nullopt}, {"100000 0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Quota over period is rounded up: 150000 / 100000 is 1.5 and gives 2.
        EXPECT_EQ(cores_from_cpu_max(c.text), c.cores);
    }
    auto here = available_cores();
    ASSERT_TRUE(here.has_value());
    EXPECT_GE(*here, 1u);
}

}  // namespace
}  // namespace kz
