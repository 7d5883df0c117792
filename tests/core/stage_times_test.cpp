/*
 * Checks timing samples on their way from recording, in mixed duration units, to per-stage
 * percentiles in milliseconds and a fixed text table. Recording has an effect only after enabling,
 * and enabling also clears the table, so it must come before the samples a test wants to see. The
 * summary and the report both draw on the samples collected per stage name.
 */
#include "core/stage_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kz::metrics {
namespace {

using namespace std::chrono_literals;

// The rank is the percentage of the sample count rounded up, and at least 1, so the result is an
// actual sample and never an interpolation. Of ten samples, 11 percent gives 1.1 and so rank 2,
// while 95 percent gives 9.5 and so rank 10.
TEST(Percentiles, UseTheNearestRank) {
    const std::vector<double> ten{7, 3, 1, 10, 2, 9, 4, 8, 6, 5};  // 1..10, unsorted
    const struct {
        const char* what;
        std::vector<double> samples;
        double percent;
        double expect;
    } cases[] = {
        {"median of ten", ten, 50, 5},      {"p95 of ten", ten, 95, 10},
        {"p99 of ten", ten, 99, 10},        {"p10 of ten", ten, 10, 1},
        {"p11 of ten", ten, 11, 2},         {"p0 is the smallest", ten, 0, 1},
        {"below 0 is clamped", ten, -5, 1}, {"above 100 is clamped", ten, 250, 10},
        {"NaN counts as 0", ten, NAN, 1},   {"one sample", {12.5}, 99, 12.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double p[] = {c.percent};
        EXPECT_EQ(percentiles(c.samples, p), std::vector<double>{c.expect});
    }
    const double p[] = {50, 99};
    // Without samples there is no rank to pick, and the result is NaN. It needs isnan because NaN
    // compares unequal even to itself.
    for (double v : percentiles({}, p)) EXPECT_TRUE(std::isnan(v));
}

TEST(StageTimes, DisabledRecordsNothing) {
    StageTimes times;
    for (int i = 0; i < 100; ++i) times.record("decode", 5ms);
    EXPECT_EQ(times.report(), "");
    EXPECT_TRUE(times.summary().empty());
}

TEST(StageTimes, ReportsOneRowPerStageInByteOrder) {
    StageTimes times;
    times.enable();
    for (const char* stage :
         {"upload", "sharpen", "resize->on-screen", "render", "present", "open->first-photo", "open->all-cached"}) {
        times.record(stage, 1ms);
    }
    times.record("decode", 12500us);
    // This is 1234.567891 ms, printed rounded to 1234.568. Neither the long name nor the wide
    // number is cut; they push the later columns to the right instead.
    times.record("a-stage-name-longer-than-22", std::chrono::nanoseconds(1'234'567'891));

    const std::string header = "stage timings (ms)        n      p50      p95      p99\n";
    EXPECT_EQ(header.size(), 55u);
    EXPECT_EQ(times.report(), header +
                                  "  a-stage-name-longer-than-22     1  1234.568  1234.568  1234.568\n"
                                  "  decode                     1   12.500   12.500   12.500\n"
                                  "  open->all-cached           1    1.000    1.000    1.000\n"
                                  "  open->first-photo          1    1.000    1.000    1.000\n"
                                  "  present                    1    1.000    1.000    1.000\n"
                                  "  render                     1    1.000    1.000    1.000\n"
                                  "  resize->on-screen          1    1.000    1.000    1.000\n"
                                  "  sharpen                    1    1.000    1.000    1.000\n"
                                  "  upload                     1    1.000    1.000    1.000\n");
}

TEST(StageTimes, SummarisesEachStage) {
    StageTimes times;
    times.enable();
    // Recording in descending order shows that the percentiles do not depend on arrival order. The
    // last expectation then proves that computing them left the stored samples unsorted.
    for (int ms = 10; ms >= 1; --ms) times.record("render", std::chrono::milliseconds(ms));
    auto rows = times.summary();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "render");
    EXPECT_EQ(rows[0].n, 10u);
    EXPECT_EQ(rows[0].p50, 5.0);
    EXPECT_EQ(rows[0].p95, 10.0);
    EXPECT_EQ(rows[0].p99, 10.0);
    EXPECT_EQ(times.samples().at("render").front(), 10.0) << "samples keep recording order";
}

TEST(StageTimes, EnablingStartsFromAnEmptyTable) {
    StageTimes times;
    times.enable();
    times.record("decode", 3ms);
    // Enabling again while already enabled still discards the 3 ms sample, so the count below is 1
    // and not 2.
    times.enable();
    EXPECT_EQ(times.report(), "");
    times.record("decode", 2ms);
    EXPECT_EQ(times.summary().at(0).n, 1u);
}

}  // namespace
}  // namespace kz::metrics
