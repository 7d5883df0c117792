#include "hud/hud.h"

#include <gtest/gtest.h>

#include "hud_fixture.h"

namespace kz::hud {
namespace {

TEST(Hud, LoadsTheSystemFaces) {
    auto hud = Hud::load();
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->theme(), Theme::DARK);
    EXPECT_TRUE(hud->line_metrics(20));
}

}  // namespace
}  // namespace kz::hud
