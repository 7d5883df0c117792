/*
 * Checks that a family name resolves to its installed spelling in whatever case it is typed, and
 * that an unknown name gives the same family as an empty one.
 */
#include "hud/font_family.h"

#include <gtest/gtest.h>

namespace kz::hud {
namespace {

TEST(FontFamily, InstalledFamiliesStayAndMissingOnesFallBack) {
    // DejaVu is installed wherever the tests run.
    const std::string fallback = resolve_font_family("");
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(resolve_font_family("DejaVu Serif"), "DejaVu Serif");
    EXPECT_EQ(resolve_font_family("dejavu sans mono"), "DejaVu Sans Mono") << "the installed spelling comes back";
    EXPECT_EQ(resolve_font_family("No Such Family 7f3a"), fallback);
    EXPECT_NE(resolve_font_family("serif"), fallback);
}

}  // namespace
}  // namespace kz::hud
