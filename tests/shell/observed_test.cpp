/*
 * Pins when watchers of an observed value are called: set() tells them and returns true for a
 * different value, while set_always() tells them even when an equal one is written.
 */
#include "shell/observed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kz::shell {
namespace {

TEST(Observed, TellsWatchersOnlyWhenTheValueChanges) {
    Observed<std::string> text{"Vorla Viewer"};
    int heard = 0;
    text.watch([&] { ++heard; });
    EXPECT_FALSE(text.set("Vorla Viewer"));
    EXPECT_EQ(heard, 0) << "writing the same text every frame costs nothing";
    EXPECT_TRUE(text.set("a.jpg"));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(text.get(), "a.jpg");
}

TEST(Observed, RowListsTellOnEveryWrite) {
    Observed<std::vector<int>> rows;
    int heard = 0;
    rows.watch([&] { ++heard; });
    rows.set_always({});
    rows.set_always({});
    EXPECT_EQ(heard, 2);
}

TEST(Observed, AWatcherCanLeaveWhileBeingTold) {
    Observed<int> value{0};
    int first = 0, second = 0;
    // Declared before watch() because the callback reads it by reference, by which time it holds
    // the returned id.
    int id = 0;
    id = value.watch([&] {
        ++first;
        value.unwatch(id);
    });
    value.watch([&] { ++second; });
    value.set(1);
    value.set(2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

}  // namespace
}  // namespace kz::shell
