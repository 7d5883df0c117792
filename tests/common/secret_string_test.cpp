#include "common/secret_string.h"

#include <gtest/gtest.h>

#include <string>

namespace kz {
namespace {

TEST(SecretString, CopiesAreSeparateBuffersAndMovesLeaveNothingBehind) {
    // Longer and shorter than any string's inline buffer: both live on the heap, exactly sized.
    for (const std::string text : {std::string("pw"), std::string(100, 'k')}) {
        SCOPED_TRACE(text.size());
        SecretString a(text);
        SecretString copy = a;
        EXPECT_EQ(copy, a);
        EXPECT_NE(copy.view().data(), a.view().data());
        const char* buffer = a.view().data();
        SecretString moved = std::move(a);
        EXPECT_EQ(moved.view().data(), buffer);  // moved by pointer, not copied
        EXPECT_TRUE(a.empty());                  // NOLINT(bugprone-use-after-move): emptied on purpose
        copy = moved;
        EXPECT_EQ(copy.view(), text);
        moved.wipe();
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(copy.clone().view(), text);
    }
    EXPECT_TRUE(SecretString("").empty());
}

}  // namespace
}  // namespace kz
