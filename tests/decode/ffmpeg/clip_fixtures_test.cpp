#include "clip_fixtures.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace kz::testing {
namespace {

// Every test in a program shares the one folder: a clip is made once, and a test asking for a name that
// another made from other commands fails at once instead of quietly playing the other test's clip.
TEST(ClipFolder, MakesANameOnceAndRefusesItToOtherCommands) {
    ClipFolder& clips = ClipFolder::get();
    const std::vector<std::string> appends = {"sh:printf x >> once.txt"};
    const auto first = clips.made("once.txt", appends);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(clips.made("once.txt", appends), first);
    EXPECT_EQ(*ClipFolder::read_file(first), std::vector<std::uint8_t>{'x'});  // not run again

    std::filesystem::path other = first;
    EXPECT_NONFATAL_FAILURE(other = clips.made("once.txt", {"sh:printf y > once.txt"}),
                            "clip once.txt was already made by other commands");
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(*ClipFolder::read_file(first), std::vector<std::uint8_t>{'x'});  // left as it was
}

}  // namespace
}  // namespace kz::testing
