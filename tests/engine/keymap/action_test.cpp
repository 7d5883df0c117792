/*
 * Checks the mapping between actions and their ids, labels and numeric codes. The first test walks
 * kAllActions from action to text or number and back. The others pin particular ids, codes and
 * labels, so a change that still round-trips but alters a fixed name or number is caught as well.
 */
#include "engine/keymap/action.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

TEST(Action, IdsAreUniqueSnakeCaseAndReadBackToTheirAction) {
    std::set<std::string_view> ids, labels;
    for (Action a : kAllActions) {
        SCOPED_TRACE(action_id(a));
        EXPECT_TRUE(ids.insert(action_id(a)).second);
        EXPECT_TRUE(labels.insert(action_label(a)).second);
        EXPECT_EQ(action_id(a).find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
        EXPECT_EQ(action_from_id(action_id(a)), a);
        EXPECT_EQ(action_from_code(action_code(a)), a);
    }
    // Codes start at 0 for next and reach 60 for quit, so 61 is the first number without an
    // action. Adding an action means raising both figures.
    EXPECT_EQ(ids.size(), 61u);
    EXPECT_EQ(action_from_code(61), std::nullopt);
}

TEST(Action, CodesAreFixedWhereKeyResolutionGroupsThem) {
    EXPECT_EQ(action_from_id("next"), Action::Next);
    EXPECT_EQ(action_code(*action_from_id("next")), 0);
    EXPECT_EQ(action_code(*action_from_id("random_prev")), 3);
    EXPECT_EQ(action_code(*action_from_id("pan_left")), 4);
    EXPECT_EQ(action_code(*action_from_id("zoom_out")), 9);
    EXPECT_EQ(action_code(*action_from_id("describe")), 23);
    EXPECT_EQ(action_code(*action_from_id("frame_next")), 50);
    EXPECT_EQ(action_code(*action_from_id("frame_prev")), 51);
    EXPECT_EQ(action_code(*action_from_id("quit")), 60);
}

TEST(Action, FromIdMatchesExactBytesOnly) {
    for (const char* text : {"Next", " next", "next ", "", "zoom_inn", "nex"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(action_from_id(text), std::nullopt);
    }
    // The explicit length of 5 keeps the NUL byte in the view; as a plain C string the text would
    // end after "next" and match.
    EXPECT_EQ(action_from_id(std::string_view("next\0", 5)), std::nullopt);
}

TEST(Action, LabelsNameLinuxPlacesAndKeepTheirCapitalisation) {
    EXPECT_EQ(action_label(Action::Reveal), "Show in File Manager");
    EXPECT_EQ(action_label(Action::Delete), "Move to Trash");
    EXPECT_EQ(action_label(Action::SubtitleCycle), "Next Subtitle Track");
    EXPECT_EQ(action_label(Action::FrameNext), "Next frame");
    EXPECT_EQ(action_label(Action::ScaleOriginal), "Original size (1:1)");
}

}  // namespace
}  // namespace kz::engine
