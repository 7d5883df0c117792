/*
 * Checks how raw stream tags turn into the names a track list shows, and how a catalog is built
 * from an opened container. The name tests run tables of tags and codec names through the `tracks`
 * functions, with no file needed. The catalog tests look tracks up through `locator`, where both
 * the owner token and the track id must match; one catalog comes from a real clip, the other is
 * filled by hand.
 */
#include "decode/ffmpeg/track_catalog.h"

#include <gtest/gtest.h>

#include "clip_fixtures.h"
#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg {
namespace {

using kz::testing::Clip;
using kz::testing::clip_path;

// Surrounding blanks go first: "  en-US " gives "en-US" and "English (US)". A kept tag holds its
// own case and separator ("pt_br", "EN"), while the display upper-cases the region. When the
// language part has no name, the whole tag is shown as it stands, as with "xx-yy".
TEST(TrackNames, Languages) {
    const struct {
        const char* tag;
        // Null for "UND", "zxx-Latn" and "qaa", yet "klingon" is kept: having no display name does
        // not make a tag null.
        std::optional<std::string> normalized;
        std::string display;
    } cases[] = {
        {"  en-US ", "en-US", "English (US)"},
        {"UND", std::nullopt, "UND"},
        {"zxx-Latn", std::nullopt, "zxx-Latn"},
        {"qaa", std::nullopt, "qaa"},
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {"pt_br", "pt_br", "Portuguese (BR)"},
        {"EN", "EN", "English"},
        {"en-us-x-foo", "en-us-x-foo", "English (US)"},
        {"en-", "en-", "English"},
        {"xx-yy", "xx-yy", "xx-yy"},
        {"klingon", "klingon", "klingon"},
        {"fre", "fre", "French"},
        {"nob", "nob", "Norwegian"},
        {"fil", "fil", "Filipino"},
        {"-en", "-en", "-en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(tracks::normalize_lang(c.tag), c.normalized);
        EXPECT_EQ(tracks::language_display(c.tag), c.display);
    }
}

// Among the DTS rows, profiles 60 and 70 change the label; 20 and no profile give plain "DTS". A
// name without a label of its own is upper-cased with underscores as spaces, so "g723_1" becomes
// "G723 1". The upper-casing must know Unicode, since one ß grows into SS. That literal is split
// because the hex escape would otherwise swallow the "e" after it.
TEST(TrackNames, AudioCodecs) {
    const struct {
        const char* name;
        std::optional<int> profile;
        const char* label;
    } cases[] = {
        {"dts", 60, "DTS-HD MA"},
        {"dts", std::nullopt, "DTS"},
        {"dts", 20, "DTS"},
        {"dts", 70, "DTS Express"},
        {"aac_latm", std::nullopt, "AAC"},
        {"eac3", std::nullopt, "E-AC-3"},
        {"mp3float", std::nullopt, "MP3"},
        {"pcm_s16le", std::nullopt, "PCM"},
        {"adpcm_ms", std::nullopt, "ADPCM"},
        {"wmalossless", std::nullopt, "WMA"},
        {"nellymoser", std::nullopt, "NELLYMOSER"},
        {"g723_1", std::nullopt, "G723 1"},
        {"stra\xc3\x9f"
         "e",
         std::nullopt, "STRASSE"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tracks::audio_codec_display(c.name, c.profile), c.label);
    }
}

// Label and capability are looked up separately from the same name. "hdmv_text_subtitle" and
// "hdmv_pgs_subtitle" share prefix and suffix but get 1 and 3, so matching on either part alone
// would break. "arib_caption" has a capability although its label is just the upper-cased
// fallback.
TEST(TrackNames, SubtitleCodecsAndCapabilities) {
    const struct {
        const char* name;
        const char* label;
        int capability;
    } cases[] = {
        {"subrip", "SubRip", 1},
        {"mov_text", "Timed Text", 1},
        {"hdmv_text_subtitle", "HDMV Text", 1},
        {"ass", "ASS", 2},
        {"sami", "SAMI", 2},
        {"dvd_subtitle", "VobSub", 3},
        {"hdmv_pgs_subtitle", "PGS", 3},
        {"dvb_teletext", "Teletext", 4},
        {"eia_608", "EIA-608", 4},
        {"subviewer1", "SubViewer", 1},
        {"arib_caption", "ARIB CAPTION", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tracks::subtitle_codec_display(c.name), c.label);
        EXPECT_EQ(tracks::subtitle_capability(c.name), c.capability);
    }
}

TEST(TrackCatalog, ListsTheContainersAudioAndSubtitleStreams) {
    auto input = FfInput::open(VideoInput::from_path(clip_path(Clip::TracksMkv)));
    ASSERT_TRUE(input) << input.error();
    const MediaTrackCatalog catalog = tracks::catalog_from_input(*input, 42);
    EXPECT_FALSE(catalog.platform_tracks);
    const auto lists = catalog.tracks();
    // Fatal checks, because the indexing below would read past the end of a shorter list.
    ASSERT_EQ(lists.audio.size(), 2u);
    ASSERT_EQ(lists.subtitles.size(), 1u);
    EXPECT_EQ(catalog.audio.total, 2);
    EXPECT_EQ(catalog.subtitles.total, 1);
    EXPECT_EQ(catalog.audio.state, 0);

    const MediaTrack& aac = lists.audio[0];
    // The id is the stream's index in the container, counted across kinds: the video holds 0, the
    // audio 1 and 2, the subtitle 3.
    EXPECT_EQ(aac.id, 1u);
    EXPECT_EQ(aac.codec_name, "aac");
    EXPECT_EQ(aac.label, "AAC");
    EXPECT_EQ(aac.language, "eng");
    EXPECT_FALSE(aac.title);
    EXPECT_EQ(aac.kind, 0);
    EXPECT_EQ(aac.capability, 0);
    EXPECT_EQ(aac.owner, 42u);
    // Compares the whole struct, so a flag set by mistake fails here too.
    EXPECT_EQ(aac.flags, (TrackFlags{.is_default = true}));
    ASSERT_TRUE(aac.audio);
    EXPECT_EQ(aac.audio->channel_layout, "mono");
    EXPECT_EQ(aac.audio->channels, 1);
    EXPECT_EQ(aac.audio->sample_rate, 44'100u);

    const MediaTrack& ac3 = lists.audio[1];
    EXPECT_EQ(ac3.id, 2u);
    EXPECT_EQ(ac3.label, "AC-3");
    EXPECT_EQ(ac3.language, "fre");
    EXPECT_EQ(ac3.title, "Director");
    EXPECT_EQ(ac3.flags, (TrackFlags{.commentary = true}));
    ASSERT_TRUE(ac3.audio);
    EXPECT_EQ(ac3.audio->channel_layout, "stereo");
    EXPECT_EQ(ac3.audio->channels, 2);
    EXPECT_EQ(ac3.audio->sample_rate, 48'000u);

    const MediaTrack& ass = lists.subtitles[0];
    EXPECT_EQ(ass.id, 3u);
    EXPECT_EQ(ass.label, "ASS");
    EXPECT_EQ(ass.kind, 1);
    EXPECT_EQ(ass.capability, 2);
    EXPECT_EQ(ass.language, "pt-BR");
    EXPECT_FALSE(ass.audio);
    EXPECT_EQ(ass.flags, (TrackFlags{.forced = true}));

    for (std::uint64_t id : {1u, 2u, 3u}) {
        const TrackLocator* loc = catalog.locator(42, id);
        ASSERT_NE(loc, nullptr) << id;
        // The locator carries the same number as the track id, which leads back to the FFmpeg
        // stream.
        EXPECT_EQ(*loc, TrackLocator{TrackLocator::FfStream{id}});
        EXPECT_EQ(catalog.locator(41, id), nullptr) << "another owner's token finds nothing";
    }
    EXPECT_EQ(catalog.locator(42, 0), nullptr) << "the video stream is no track";
}

TEST(TrackCatalog, LocatorsAndTheirDiagnosticForms) {
    MediaTrackCatalog catalog;
    catalog.owner = 5;
    catalog.set_locator(9, TrackLocator{TrackLocator::FfStream{3}});
    // Same id as the line before: the later locator replaces the earlier one, which the text below
    // proves by showing AvOption.
    catalog.set_locator(9, TrackLocator{TrackLocator::AvOption{AvGroup::Legible, {1, 2, 255}}});
    ASSERT_NE(catalog.locator(5, 9), nullptr);
    EXPECT_EQ(to_string(*catalog.locator(5, 9)), "AvOption { group: Legible, property_list: [1, 2, 255] }");

    EXPECT_EQ(to_string(TrackLocator{TrackLocator::FfStream{3}}), "FfStream(3)");
    EXPECT_EQ(to_string(TrackLocator{TrackLocator::MfStream{7}}), "MfStream(7)");
    EXPECT_EQ(to_string(TrackLocator{TrackLocator::Sidecar{SidecarOrigin{SidecarOrigin::Path{"/v/a.srt"}}}}),
              "Sidecar(Path(\"/v/a.srt\"))");
    // Quotes inside a name are escaped, so the end of the quoted text stays unambiguous.
    EXPECT_EQ(to_string(SidecarOrigin{SidecarOrigin::ArchiveEntry{"/a.zip", "subs/\"x\".srt"}}),
              "ArchiveEntry { archive: \"/a.zip\", entry: \"subs/\\\"x\\\".srt\" }");
    EXPECT_EQ(to_string(AvGroup::Audible), "Audible");
}

}  // namespace
}  // namespace kz::decode::ffmpeg
