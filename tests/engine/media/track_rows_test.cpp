// Track summaries, the details tab's track sections and the picker rows, on hand-built catalogs.

#include "engine/media/track_rows.h"

#include <chrono>

#include <gtest/gtest.h>

namespace kz::engine::tracks {
namespace {

namespace ff = decode::ffmpeg;
using panels::DetailRow;
using Rows = std::vector<DetailRow>;

// The owner is fixed at 7 and the id comes last, because a TrackKey such as {7, 2} is matched
// against both. Tests that mark an active row pass distinct ids; the summary tests leave the id at
// 0.
ff::MediaTrack audio(std::optional<std::string> lang, std::string label, std::optional<std::string> layout,
                     std::uint16_t channels, std::uint32_t rate, std::uint64_t id = 0) {
    ff::MediaTrack t;
    t.kind = 0;
    t.language = std::move(lang);
    t.label = std::move(label);
    t.audio = ff::AudioDetails{std::move(layout), rate, channels};
    t.owner = 7;
    t.id = id;
    return t;
}

// The capability decides how a subtitle track is treated below: 1 and 2 get a picker row, while 3
// gets none and has its summary end in "Unsupported".
ff::MediaTrack sub(std::optional<std::string> lang, std::string label, std::uint8_t capability, std::uint64_t id = 0) {
    ff::MediaTrack t;
    t.kind = 1;
    t.language = std::move(lang);
    t.label = std::move(label);
    t.capability = capability;
    t.owner = 7;
    t.id = id;
    return t;
}

// A summary runs language, codec label with layout, channel count, sample rate, title, flags and
// "External", and leaves out whatever is unknown. The channel count appears only where no layout
// is given.
TEST(TrackSummary, PartsInOrder) {
    auto english = audio("eng", "AAC", "stereo", 2, 48'000);
    english.flags.is_default = true;
    auto commentary = audio("fre", "AC-3", std::nullopt, 2, 44'100);
    commentary.title = " Director's COMMENTARY ";
    commentary.flags.commentary = true;
    // Flag and title say the same thing here, so both collapse into one "(SDH)" behind the
    // language. Neither "Hearing impaired" nor the title is added as a part of its own.
    auto sdh = sub("en", "SubRip", 1);
    sdh.title = "English SDH";
    sdh.flags.hearing_impaired = true;
    auto described = audio("de", "", std::nullopt, 1, 0);
    described.flags.audio_description = true;
    described.title = "German";  // the language's own name says nothing more
    // With no language to carry a bracketed note, the two flags become parts at the end. The empty
    // layout counts as none, so the 6 channels are named, and the rate of 0 is dropped.
    auto bare = audio(std::nullopt, "", "", 6, 0);
    bare.flags.hearing_impaired = true;
    bare.flags.audio_description = true;
    auto bitmap = sub("ja", "PGS", 3);
    bitmap.flags.forced = true;
    auto sidecar = sub("pt-BR", "SubRip", 1);
    sidecar.external = true;
    sidecar.title = "Director's Cut";
    auto nameless = sub(std::nullopt, "", 2);
    // Both bytes of the language are invalid UTF-8 and give one replacement character each; the
    // title's cut-off lead byte gives one more. The text around them is kept.
    auto broken = sub(std::string("\xff\xfe"), "ASS", 2);
    broken.title = std::string("bad \xc3");

    const std::pair<ff::MediaTrack, std::string> cases[] = {
        {english, "English \u00b7 AAC stereo \u00b7 48 kHz \u00b7 Default"},
        {commentary, "French \u00b7 AC-3 \u00b7 2 channels \u00b7 44.1 kHz \u00b7 Commentary"},
        {sdh, "English (SDH) \u00b7 SubRip"},
        {described, "German (Audio description) \u00b7 1 channel"},
        {bare, "6 channels \u00b7 Hearing impaired \u00b7 Audio description"},
        {bitmap, "Japanese \u00b7 PGS \u00b7 Forced \u00b7 Unsupported"},
        {sidecar, "Portuguese (BR) \u00b7 SubRip \u00b7 Director's Cut \u00b7 External"},
        {nameless, ""},
        {broken, "\ufffd\ufffd \u00b7 ASS \u00b7 bad \ufffd"},
    };
    for (const auto& [track, want] : cases) EXPECT_EQ(track_summary(track), want) << want;

    // Without a label the layout stands alone, and it still replaces the channel count: no "6
    // channels" follows.
    auto layout_only = audio("en", "", "5.1(side)", 6, 0);
    EXPECT_EQ(track_summary(layout_only), "English \u00b7 5.1(side)");
    // A title of a megabyte is kept, and made in a blink.
    auto huge = sub("en", "SubRip", 1);
    // The expected size is counted in bytes. The middle dot takes two in UTF-8, so "English",
    // "SubRip" and the two separators add 21 to the 1,048,576 of the title.
    huge.title = std::string(1 << 20, 'x');
    EXPECT_EQ(track_summary(huge).size(), (1u << 20) + std::string("English \u00b7 SubRip \u00b7 ").size());
}

TEST(TrackSummary, SampleRatesAndCommentary) {
    // At most two decimals are kept, trailing zeros go, and the rest is cut rather than rounded:
    // 4294967.295 becomes 4294967.29, and 1 Hz becomes "0 kHz".
    const std::pair<std::uint32_t, std::string> rates[] = {
        {44'100, "44.1 kHz"}, {48'000, "48 kHz"}, {22'050, "22.05 kHz"}, {8'000, "8 kHz"},
        {96'000, "96 kHz"},   {1, "0 kHz"}, {4'294'967'295u, "4294967.29 kHz"},
    };
    for (const auto& [hz, want] : rates) EXPECT_EQ(format_sample_rate(hz), want) << hz;
    // The word is found anywhere in the title and in any case, but it must be whole: "Comment" is
    // not enough.
    EXPECT_TRUE(looks_like_commentary("Audio Commentary"));
    EXPECT_TRUE(looks_like_commentary("COMMENTARY"));
    EXPECT_FALSE(looks_like_commentary("Comment"));
}

TEST(TrackSections, ByListState) {
    // The second value of a set is its total, which may exceed the tracks listed or be unknown.
    // The cases below cover how the rows make up for that difference.
    ff::TrackSet listed{{audio("eng", "AAC", "stereo", 2, 48'000)}, 1, 0};
    ff::TrackSet none{{}, 0, 0};
    ff::TrackSet partial{{audio("eng", "AAC", "", 2, 0), audio("fre", "AAC", "", 2, 0)}, 3, 2};
    ff::TrackSet partial_unknown{{audio("eng", "AAC", "", 2, 0)}, std::nullopt, 2};
    ff::TrackSet counted{{}, 2, 1};
    ff::TrackSet counted_zero{{}, 0, 1};
    ff::TrackSet unprobed{{}, std::nullopt, 3};
    const std::string more = " \u2014 Details unavailable";
    EXPECT_EQ(track_section("Audio", listed, 1),
              (Rows{DetailRow::heading("Audio"), {"Track 1", "English \u00b7 AAC stereo \u00b7 48 kHz"}}));
    EXPECT_EQ(track_section("Audio", none, 1), (Rows{{"Audio", "No"}}));
    // Three tracks in total less the two listed leaves "1 more". Without a total, as in the next
    // check, the closing row can give no number.
    EXPECT_EQ(track_section("Audio", partial, 1),
              (Rows{DetailRow::heading("Audio"), {"Track 1", "English \u00b7 AAC \u00b7 2 channels"},
                    {"Track 2", "French \u00b7 AAC \u00b7 2 channels"}, DetailRow::text("1 more" + more)}));
    EXPECT_EQ(track_section("Audio", partial_unknown, 1).back(), DetailRow::text("More tracks exist" + more));
    // A total with nothing listed still yields numbered rows, one placeholder for each of the two
    // tracks counted.
    EXPECT_EQ(track_section("Subtitles", counted, 2),
              (Rows{DetailRow::heading("Subtitles"), {"Track 1", "Details unavailable"}, {"Track 2", "Details unavailable"}}));
    EXPECT_TRUE(track_section("Subtitles", counted_zero, 2).empty());
    // For a set with neither tracks nor a total, the last argument decides alone: 2 gives no rows,
    // 1 says the kind is present, 0 says "No".
    EXPECT_TRUE(track_section("Audio", unprobed, 2).empty());
    EXPECT_EQ(track_section("Audio", unprobed, 1), (Rows{{"Audio", "Present \u2014 details unavailable"}}));
    EXPECT_EQ(track_section("Audio", unprobed, 0), (Rows{{"Audio", "No"}}));

    ff::MediaTrackCatalog catalog;
    catalog.audio = unprobed;
    catalog.subtitles = none;
    EXPECT_EQ(track_rows(catalog, 0), (Rows{{"Audio", "No"}, {"Subtitles", "No"}}));
}

TEST(PickerRows, AudioAndSubtitles) {
    const std::vector<ff::MediaTrack> tracks{audio("eng", "AAC", "stereo", 2, 48'000, 1), audio("fre", "AC-3", "5.1", 6, 48'000, 2)};
    const auto rows = audio_picker_rows(tracks, TrackKey{7, 2});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (panels::PickerRow{"English \u00b7 AAC stereo \u00b7 48 kHz", false}));
    EXPECT_TRUE(rows[1].active);
    // The id 2 exists in the list, but the owner 8 does not match its 7, so a key left over from
    // another catalog marks nothing.
    for (const auto& r : audio_picker_rows(tracks, TrackKey{8, 2})) EXPECT_FALSE(r.active);  // another catalog's key
    for (const auto& r : audio_picker_rows(tracks, std::nullopt)) EXPECT_FALSE(r.active);

    ff::MediaTrackCatalog catalog;
    catalog.owner = 7;
    // The bitmap track in the middle gets no row, so picker rows and catalog positions differ:
    // French is third in the catalog and also third after "Off", yet only second among the tracks
    // shown.
    catalog.subtitles.tracks = {sub("en", "SubRip", 1, 3), sub("ja", "PGS", 3, 4), sub("fr", "ASS", 2, 5)};
    SubtitleSelection selection;
    using Picker = std::vector<panels::PickerRow>;
    EXPECT_EQ(subtitle_picker_rows(catalog, selection),
              (Picker{{"Off", true}, {"Automatic", false}, {"English \u00b7 SubRip", false}, {"French \u00b7 ASS", false}}));
    selection.on = true;
    selection.explicit_track = TrackKey{7, 5};
    EXPECT_EQ(subtitle_picker_rows(catalog, selection),
              (Picker{{"Off", false}, {"Automatic", false}, {"English \u00b7 SubRip", false}, {"French \u00b7 ASS", true}}));
    // The selection is still on and names track 5, which is gone. With no displayable track left,
    // "Automatic" disappears too and "Off" is marked regardless of the selection.
    catalog.subtitles.tracks = {sub("ja", "PGS", 3, 4)};
    EXPECT_EQ(subtitle_picker_rows(catalog, selection), (Picker{{"Off", true}}));
}

TEST(PickerRows, AHundredTracksOfEachKind) {
    ff::MediaTrackCatalog catalog;
    catalog.owner = 7;
    for (std::uint64_t i = 0; i < 100; ++i) {
        catalog.audio.tracks.push_back(audio("eng", "AAC", "stereo", 2, 48'000, i));
        catalog.subtitles.tracks.push_back(sub("fr", "SubRip", 1, 100 + i));
    }
    // The totals equal the tracks listed, so no "more" row is added: 2 headings and 200 tracks
    // make 202 rows. The subtitle picker has 102, its tracks plus "Off" and "Automatic".
    catalog.audio.total = catalog.subtitles.total = 100;
    SubtitleSelection selection;
    selection.on = true;
    const auto rows = track_rows(catalog, 1);
    EXPECT_EQ(rows.size(), 202u);
    EXPECT_EQ(audio_picker_rows(catalog.audio.tracks, TrackKey{7, 99}).back().active, true);
    EXPECT_EQ(subtitle_picker_rows(catalog, selection).size(), 102u);
}

}  // namespace
}  // namespace kz::engine::tracks
