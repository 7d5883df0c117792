/*
 * Pins the exact bytes: a report gains one line feed in front, and an empty report yields nothing.
 */
#include "shell/termination.h"

#include <gtest/gtest.h>

namespace kz::shell {
namespace {

TEST(Termination, TheReportFollowsALineFeedAndAnEmptyOneWritesNothing) {
    EXPECT_EQ(termination_report_bytes(""), "");
    EXPECT_EQ(termination_report_bytes("[perf] open->first-photo 41.2 ms"), "\n[perf] open->first-photo 41.2 ms");
}

}  // namespace
}  // namespace kz::shell
