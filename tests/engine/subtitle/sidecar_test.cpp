/*
 * Follows a subtitle file lying beside a video from its name to its cues. Parsing a name gives a
 * match with language, title, codec and flags; discovery does this for the neighbours an item
 * source lists and adds where each one lives. Matches then become external tracks paired with
 * locators, and the file's bytes are decoded to UTF-8 before cue parsing. The tests share no
 * state, and a small fake source stands in for folders and archives.
 */
#include "engine/subtitle/sidecar.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/subtitle/cues.h"

namespace kz::engine::sidecar {
namespace {

namespace ff = decode::ffmpeg;

// The values are handed on by position, so the parameter order has to stay the order in which
// TrackFlags takes them.
ff::TrackFlags flags(bool is_default, bool forced, bool commentary, bool hearing_impaired, bool audio_description) {
    return {is_default, forced, commentary, hearing_impaired, audio_description};
}

// The name must be the video's stem, in either case, followed by a dot; the dotted pieces up to
// the extension are then sorted into flags, language and title. In "Movie.fr.Final  Cut .cc.srt",
// "fr" is the language, "cc" sets hearing impaired, and the rest is the title with its spaces
// kept. The first language wins, so "en.fr" leaves "fr" as title. "und" and "mul" yield neither,
// empty pieces are skipped, and "hi" is a hearing-impaired flag, not Hindi.
TEST(ParseSidecar, ReadsLanguageFlagsAndTitleFromTheName) {
    constexpr ff::TrackFlags none{};
    using Opt = std::optional<std::string>;
    const struct {
        std::string_view candidate;
        bool is_sidecar;
        // Language is kept as spelled in the name, so "EN", "eng" and "English" are expected
        // unchanged rather than normalised to one tag.
        Opt language;
        Opt title;
        std::string_view codec;
        ff::TrackFlags flags;
    } cases[] = {
        {"Movie.srt", true, {}, {}, "subrip", none},
        {"movie.EN.srt", true, "EN", {}, "subrip", none},
        {"Movie.pt-BR.forced.srt", true, "pt-BR", {}, "subrip", flags(false, true, false, false, false)},
        {"Movie.eng.sdh.srt", true, "eng", {}, "subrip", flags(false, false, false, true, false)},
        {"Movie.English.vtt", true, "English", {}, "webvtt", none},
        {"movie.en.forced.srt", true, "en", {}, "subrip", flags(false, true, false, false, false)},
        {"movie.Spanish.sdh.vtt", true, "Spanish", {}, "webvtt", flags(false, false, false, true, false)},
        {"Movie.CHINESE.webvtt", true, "CHINESE", {}, "webvtt", none},
        {"Movie.Director's Cut.fr.srt", true, "fr", "Director's Cut", "subrip", none},
        {"Movie.HDR.srt", true, {}, "HDR", "subrip", none},
        {"Movie.und.srt", true, {}, {}, "subrip", none},
        {"Movie.MUL.srt", true, {}, {}, "subrip", none},
        {"Movie.en.fr.srt", true, "en", "fr", "subrip", none},
        {"Movie.Default.Commentary.AD.hi.srt", true, {}, {}, "subrip", flags(true, false, true, true, true)},
        {"Movie.\u63cf\u8ff0.srt", true, {}, {}, "subrip", flags(false, false, false, false, true)},
        {"Movie.fr.Final  Cut .cc.srt", true, "fr", "Final  Cut ", "subrip", flags(false, false, false, true, false)},
        {"Movie..en..srt", true, "en", {}, "subrip", none},
        {"Movie.Latin.Filipino.srt", true, "Latin", "Filipino", "subrip", none},
        {"Movie.zz-Foo.srt", true, {}, "zz-Foo", "subrip", none},
        {"Movie.SRT", true, {}, {}, "subrip", none},
        {"Movie.ass", true, {}, {}, "ass", none},
        {"Movie.ssa", true, {}, {}, "ssa", none},
        {"Movie.sub", true, {}, {}, "microdvd", none},
        {"Movie.smi", true, {}, {}, "sami", none},
        {"Movie.SAMI", true, {}, {}, "sami", none},
        {"sub/dir\\Movie.de.srt", true, "de", {}, "subrip", none},
        {"Movie.mkv", false, {}, {}, "", none},
        {"Movie.nfo", false, {}, {}, "", none},
        {"Movie", false, {}, {}, "", none},
        {"movie2.srt", false, {}, {}, "", none},
        {"movie-en.srt", false, {}, {}, "", none},
        {"mov.srt", false, {}, {}, "", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate);
        const auto m = parse_sidecar("videos/Movie.mkv", c.candidate);
        ASSERT_EQ(m.has_value(), c.is_sidecar);
        // Rows that expect no match stop here, since the optional is empty and must not be
        // dereferenced; their remaining columns are not compared.
        if (!m) continue;
        EXPECT_EQ(m->language, c.language);
        EXPECT_EQ(m->title, c.title);
        EXPECT_EQ(m->codec, c.codec);
        EXPECT_EQ(m->flags, c.flags);
    }
    // A video without an extension is its own stem.
    EXPECT_TRUE(parse_sidecar("clip", "clip.en.srt"));
    // Sharing a prefix is not enough: "clipx" continues the stem where a dot is required.
    EXPECT_FALSE(parse_sidecar("clip", "clipx.srt"));
}

// A loose file in a folder, or an archive entry, with the neighbours it lists.
class SiblingSource final : public source::ItemSource {
public:
    SiblingSource(std::string name, std::optional<std::filesystem::path> path,
                  std::optional<std::filesystem::path> container, std::vector<std::string> siblings)
        : name_(std::move(name)), path_(std::move(path)), container_(std::move(container)),
          siblings_(std::move(siblings)) {}
    std::size_t len() const override { return 1; }
    std::string_view name(std::size_t) const override { return name_; }
    // Path and container decide the origin of a match: a path gives a file beside the video, a
    // container without a path gives an archive entry, and neither gives no matches.
    std::optional<std::filesystem::path> path(std::size_t) const override { return path_; }
    std::optional<std::filesystem::path> container() const override { return container_; }
    source::IoResult<source::ByteBuffer> bytes(std::size_t) const override { return source::ByteBuffer{}; }
    source::IoResult<source::ByteBuffer> bytes_prefix(std::size_t, std::size_t) const override {
        return source::ByteBuffer{};
    }
    std::optional<std::uint64_t> size_hint(std::size_t) const override { return std::nullopt; }
    std::vector<std::string> sibling_names(std::size_t) const override { return siblings_; }
    source::IoResult<source::ByteBuffer> sibling_bytes(std::size_t, std::string_view) const override {
        // Reading a neighbour always fails here, so the matches the tests expect have to come from
        // the names alone.
        return std::unexpected(source::no_siblings());
    }

private:
    std::string name_;
    std::optional<std::filesystem::path> path_;
    std::optional<std::filesystem::path> container_;
    std::vector<std::string> siblings_;
};

TEST(Discover, FindsSidecarsOnDiskAndInArchivesSortedByName) {
    const std::vector<std::string> siblings = {"Movie.en.srt", "Movie.nfo", "Movie.EN.srt", "Movie.de.srt", "Other.srt"};
    const SiblingSource folder("Movie.mkv", "/videos/Movie.mkv", std::nullopt, siblings);
    const auto on_disk = discover(folder, 0);
    ASSERT_EQ(on_disk.size(), 3u);
    // Order is by byte value, capitals first: 'E' (0x45), 'd' (0x64), 'e' (0x65). Names differing
    // only in case both stay, as they can be separate files.
    const char* expect[] = {"/videos/Movie.EN.srt", "/videos/Movie.de.srt", "/videos/Movie.en.srt"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(on_disk[i].origin, ff::SidecarOrigin{ff::SidecarOrigin::Path{expect[i]}});

    // Archive neighbours are listed by full entry name, and the origin keeps that name with its
    // folder, next to the archive's path.
    const SiblingSource zip("films/Movie.mkv", std::nullopt, "/a/films.zip", {"films/Movie.fr.vtt"});
    const auto in_archive = discover(zip, 0);
    ASSERT_EQ(in_archive.size(), 1u);
    EXPECT_EQ(in_archive[0].origin, (ff::SidecarOrigin{ff::SidecarOrigin::ArchiveEntry{"/a/films.zip", "films/Movie.fr.vtt"}}));
    EXPECT_EQ(in_archive[0].language, "fr");

    // Three of these names would match, but without a path or container there is no location to
    // record, so the result is empty.
    const SiblingSource nowhere("Movie.mkv", std::nullopt, std::nullopt, siblings);
    EXPECT_TRUE(discover(nowhere, 0).empty());
}

TEST(SidecarTracks, BecomeExternalSubtitleTracksWithTheirLocators) {
    auto en = parse_sidecar("Movie.mkv", "Movie.en.forced.srt");
    auto ass = parse_sidecar("Movie.mkv", "Movie.Signs.ass");
    ASSERT_TRUE(en && ass);
    // Parsing sees only names and can't know the location, so the test fills in the origin that
    // discovery would otherwise supply.
    en->origin.where = ff::SidecarOrigin::Path{"/v/Movie.en.forced.srt"};
    ass->origin.where = ff::SidecarOrigin::ArchiveEntry{"/v/a.zip", "Movie.Signs.ass"};
    const SidecarMatch matches[] = {*en, *ass};
    // The counter is advanced by the call, one per track: 5 and 6 are handed out and 7 is left for
    // the next caller.
    std::uint64_t next_id = 5;
    const auto tracks = sidecar_tracks(matches, 77, next_id);
    EXPECT_EQ(next_id, 7u);
    ASSERT_EQ(tracks.size(), 2u);
    const ff::MediaTrack& srt = tracks[0].first;
    EXPECT_EQ(srt.codec_name, "subrip");
    EXPECT_EQ(srt.label, ff::tracks::subtitle_codec_display("subrip"));
    EXPECT_EQ(srt.language, "en");
    EXPECT_EQ(srt.owner, 77u);
    EXPECT_EQ(srt.id, 5u);
    EXPECT_EQ(srt.kind, 1);
    EXPECT_TRUE(srt.external && srt.flags.forced && !srt.audio);
    EXPECT_EQ(srt.capability, 1);
    EXPECT_EQ(tracks[0].second, ff::TrackLocator{ff::TrackLocator::Sidecar{en->origin}});
    const ff::MediaTrack& styled = tracks[1].first;
    EXPECT_EQ(styled.id, 6u);
    EXPECT_EQ(styled.title, "Signs");
    EXPECT_EQ(styled.capability, 2);  // styled text: a track, but it loads no cues
    EXPECT_TRUE(cues::parse_cues("00:01 --> 00:02\nA\n", styled.codec_name).empty());
}

// `text` (ASCII and BMP characters) as UTF-16 without a byte-order mark.
std::vector<std::uint8_t> utf16_unmarked(std::u16string_view text, bool big_endian) {
    std::vector<std::uint8_t> out;
    for (const char16_t c : text) {
        // Splits each code unit, for example U+4F60 into low 0x60 and high 0x4F: 60 4F in little
        // endian, 4F 60 in big endian.
        const auto lo = static_cast<std::uint8_t>(c & 0xFF), hi = static_cast<std::uint8_t>(c >> 8);
        if (big_endian)
            out.insert(out.end(), {hi, lo});
        else
            out.insert(out.end(), {lo, hi});
    }
    return out;
}

// A byte-order mark decides first. Without one, zero bytes gathered on one side of the byte pairs
// mean UTF-16: the Chinese cue has 36 on the high side and only one on the low side, from U+4E00,
// and still counts, while 4 against 2 in the "both sides" row does not. Otherwise valid UTF-8 is
// kept, and a single bad byte turns the whole file into Windows-1252.
TEST(DecodeSidecarText, HonoursByteOrderMarksElseReadsUtf8OrWindows1252) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // Rows with embedded NULs pass an explicit length, because building a string from a bare
        // literal would stop at the first one.
        std::string text;
    } cases[] = {
        {"utf-16le with mark", {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}, "AB"},
        {"utf-16be with mark", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0xE9}, "A\u00e9"},
        {"odd trailing byte", {0xFF, 0xFE, 0x41, 0x00, 0x42}, "A"},
        {"surrogate pair", {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "\U0001F600"},
        {"unpaired surrogates", {0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41, 0xDE, 0x00}, "\uFFFDA\uFFFD"},
        {"utf-8 with mark", {0xEF, 0xBB, 0xBF, 0x41}, "A"},
        {"only a utf-8 mark", {0xEF, 0xBB, 0xBF}, ""},
        {"utf-16le without a mark", {0x41, 0x00, 0x42, 0x00}, "AB"},
        {"utf-16be without a mark", {0x00, 0x41, 0x00, 0xE9}, "A\u00e9"},
        {"utf-16le without a mark, odd tail", {0x41, 0x00, 0x42}, "A"},
        {"chinese cue in utf-16le without a mark",
         utf16_unmarked(u"1\r\n00:00:01,000 --> 00:00:02,000\r\n\u4f60\u597d\u4e16\u754c\u3002\u4e00\r\n", false),
         "1\r\n00:00:01,000 --> 00:00:02,000\r\n\u4f60\u597d\u4e16\u754c\u3002\u4e00\r\n"},
        {"a stray NUL in utf-8 stays utf-8", {'a', 'b', 'c', 0x00, 'd', 'e'}, std::string("abc\0de", 6)},
        {"NULs on both sides are not utf-16", {0x41, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00},
         std::string("A\0\0\0B\0\0\0", 8)},
        {"windows-1252 bytes", {'C', 'a', 'f', 0xE9, ' ', 'd', 0xE9, 'j', 0xE0, ' ', 'v', 'u'}, "Caf\u00e9 d\u00e9j\u00e0 vu"},
        {"windows-1252 marks and unassigned bytes", {0x93, 'q', 0x94, ' ', 0x80, 0x81, 0x9F, 0x9D},
         "\u201cq\u201d \u20ac\u0081\u0178\u009d"},
        {"valid utf-8 stays utf-8", {'C', 'a', 'f', 0xC3, 0xA9}, "Caf\u00e9"},
        {"one bad byte makes the whole file windows-1252", {0xC3, 0xA9, ' ', 0xE9}, "\u00c3\u00a9 \u00e9"},
        {"a utf-8 mark keeps it utf-8, lossy", {0xEF, 0xBB, 0xBF, 'f', 0xE9}, "f\uFFFD"},
        {"a lone mark byte", {0xFF}, "\u00ff"},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_sidecar_text(c.bytes), c.text);
    }
}

TEST(DecodeSidecarText, Utf16FileParsesIntoCues) {
    const std::u16string_view srt = u"1\r\n00:00:01,000 --> 00:00:02,000\r\n<b>Hi</b>\r\n";
    std::vector<std::uint8_t> marked = {0xFF, 0xFE};
    const auto little = utf16_unmarked(srt, false);
    marked.insert(marked.end(), little.begin(), little.end());
    // The same cue goes through the marked, the unmarked little-endian and the unmarked big-endian
    // path, and has to come out identical.
    for (const auto& bytes : {marked, little, utf16_unmarked(srt, true)}) {
        // The local variable hides the namespace of the same name, yet the call still compiles
        // because lookup before "::" ignores variables.
        const auto cues = cues::parse_cues(decode_sidecar_text(bytes), "subrip");
        ASSERT_EQ(cues.size(), 1u);
        EXPECT_EQ(cues[0].lines, std::vector<std::string>{"Hi"});
    }
}

}  // namespace
}  // namespace kz::engine::sidecar
