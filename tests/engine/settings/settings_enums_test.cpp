/*
 * Checks that each settings enumeration tried here converts to its text and its numeric code and
 * back without loss. A template takes a case's place in the text table as its value, so table
 * order and declaration order must agree.
 */
#include "engine/settings/settings_enums.h"

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

template <typename E>
void expect_every_case_round_trips() {
    const auto& texts = SettingsEnum<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto e = static_cast<E>(i);
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(enum_text(e), texts[i]);
        EXPECT_EQ(enum_from_text<E>(enum_text(e)), e);
        EXPECT_EQ(enum_from_code<E>(enum_code(e)), e);
    }
    // The first code past the table must be refused; for a table of three texts that is code 3.
    EXPECT_EQ(enum_from_code<E>(static_cast<std::uint8_t>(texts.size())), std::nullopt);
}

TEST(SettingsEnums, EveryCaseRoundTripsThroughItsTextAndCode) {
    expect_every_case_round_trips<StartupMode>();
    expect_every_case_round_trips<ScrollAction>();
    expect_every_case_round_trips<ScaleModePref>();
    expect_every_case_round_trips<AppearanceMode>();
    expect_every_case_round_trips<AccentSource>();
    expect_every_case_round_trips<InfoLineAlign>();
    expect_every_case_round_trips<DescribeBackend>();
}

// Texts are matched byte for byte. The two codes are pinned as numbers because a round trip alone
// would still pass if cases and texts were reordered together.
TEST(SettingsEnums, TextsMatchExactlyWithoutFoldingOrTrimming) {
    EXPECT_EQ(enum_from_text<ScrollAction>("zoom"), ScrollAction::Zoom);
    EXPECT_EQ(enum_from_text<ScrollAction>("Zoom"), std::nullopt);
    EXPECT_EQ(enum_from_text<ScaleModePref>(" fit"), std::nullopt);
    EXPECT_EQ(enum_from_text<InfoLineAlign>("centre"), std::nullopt);
    EXPECT_EQ(enum_from_text<DescribeBackend>("apple-on-device"), std::nullopt);
    EXPECT_EQ(enum_from_text<DescribeBackend>("apple_on_device"), DescribeBackend::AppleOnDevice);
    EXPECT_EQ(enum_code(StartupMode::Remember), 2);
    EXPECT_EQ(enum_code(DescribeBackend::LocalEndpoint), 2);
}

}  // namespace
}  // namespace kz::engine
