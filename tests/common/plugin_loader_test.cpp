/*
 * Checks that asking for a missing plugin fails with an error naming its file, on repeated calls
 * too, and never marks it as loaded.
 */
#include "common/plugin_loader.h"

#include <gtest/gtest.h>

namespace kz::plugin {
namespace {

TEST(PluginLoader, AMissingPluginIsAnErrorThatNamesItsFileEveryTime) {
    EXPECT_FALSE(loaded("no_such_part"));
    for (int call = 0; call < 2; ++call) {
        // The qualified name is needed because the new variable table hides the function within
        // its own initializer.
        auto table = kz::plugin::table("no_such_part");
        ASSERT_FALSE(table.has_value());
        EXPECT_NE(table.error().find("kz_no_such_part.so"), std::string::npos) << table.error();
    }
    EXPECT_FALSE(loaded("no_such_part")) << "asked for, never loaded";
    EXPECT_EQ(unavailable("HEIF", "kz_heif.so: cannot open shared object file"),
              "HEIF support is not available: kz_heif.so: cannot open shared object file");
}

}  // namespace
}  // namespace kz::plugin
