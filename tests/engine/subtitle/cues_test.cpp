/*
 * Drives the subtitle text code from single timestamps up to a finished track. parse_timestamp and
 * strip_markup are checked on their own, then parse_cues on whole SRT and WebVTT texts and
 * text_cues_to_cues on embedded ones; both yield SubtitleCue lists that may still have missing
 * ends or no lines. CueTrack::from_cues and extend turn such lists into a sorted track with
 * repaired ends, which active_at searches by time. The largest inputs also measure heap use
 * through glibc's mallinfo2, so they need that library.
 */
#include "engine/subtitle/cues.h"

#include <malloc.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

SubtitleCue cue(Lines lines, nanoseconds start, nanoseconds end, std::uint64_t seq) {
    return SubtitleCue{std::move(lines), start, end, seq, false};
}

TEST(ParseTimestamp, ReadsClockFieldsAndFractions) {
    // Fields count from the right: one is seconds, two are minutes and seconds, three add hours,
    // and none is capped at 59, so 00:75:00 is 75 minutes. The fraction is read by place: 2,3 has
    // 300 ms and 1.05 has 50. At the upper edge 9,223,372,036 s is 9.223372036e18 ns, just below
    // the 64-bit limit of 9.223372036854775807e18; one second more goes past it.
    const struct {
        std::string_view in;
        std::optional<nanoseconds> out;
    } cases[] = {
        {"00:01:02,345", milliseconds(62'345)},
        {"00:01:02.345", milliseconds(62'345)},
        {"1:02.5", milliseconds(62'500)},
        {"62.345", milliseconds(62'345)},
        {"62", seconds(62)},
        {" 0 : 1 : 2,3", milliseconds(62'300)},
        {"00:75:00", std::chrono::minutes(75)},
        {"90", seconds(90)},
        {"+1:+2", seconds(62)},
        {"1.05", milliseconds(1'050)},
        {"1.123456", milliseconds(1'123)},  // past milliseconds is cut off
        {"01:00:00.000", std::chrono::hours(1)},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"00:-1:00", std::nullopt},
        {"00::01", std::nullopt},
        {"00:00:01,", std::nullopt},
        {"00:00:01.", std::nullopt},
        {"00:00:01,5x", std::nullopt},
        {"0:1:2, 3", std::nullopt},  // a blank after the separator makes it all clock
        {"1.5s", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"garbage", std::nullopt},
        {"99999999999999999999", std::nullopt},      // past 64 bits
        {"9999999999999999:00:00", std::nullopt},    // the sum overflows
        {"9223372037", std::nullopt},            // fits in milliseconds, not in nanoseconds
        {"9223372036", seconds(9223372036)},     // the largest whole-second timestamp that fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cues::parse_timestamp(c.in), c.out);
    }
}

TEST(StripMarkup, RemovesTagsOverridesAndDrawingsAndDecodesEntities) {
    // A '<' or an override block that is not closed swallows the rest, so "a < b" leaves "a".
    // Braces count as an override only when a backslash follows; {note} stays. Once a \p level
    // above zero is set, everything up to the block that resets it is dropped, stray braces
    // included. Entities are decoded after the tags are gone, from a small case-sensitive set:
    // &#39; and &#160; are in it, &#233; is not.
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"<i>Hello</i>", "Hello"},
        {"<font color=\"#ff0000\">red</font> text", "red text"},
        {"<c.yellow>Hi</c> <00:00:01.000>there", "Hi there"},
        {"{\\an8}Hello", "Hello"},
        {"{\\p1}m 0 0 l 100 0{\\p0}Text", "Text"},
        {"{\\pos(10,10)\\p2}m 0 0 {x} & }{\\p0}shown", "shown"},
        {"{\\p1\\p0}kept", "kept"},                      // the last \p of a block decides
        {"{\\p1}x{\\p99999999999}shown", "shown"},      // too large for 32 bits: drawing off
        {"{\\p1}{\\pbo2}still drawing", ""},             // \pbo is not a drawing level
        {"{\\p1}no end", ""},
        {"a < b", "a"},
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"AT&T", "AT&T"},
        {"&lt;b&gt;", "<b>"},
        {"&lt;i&gt;shown&lt;/i&gt;", "<i>shown</i>"},  // decoded text is not markup
        {"&quot;q&quot; &apos;a&#39; x&nbsp;y&#160;z", "\"q\" 'a' x y z"},
        {"&AMP; &eacute; &#233;", "&AMP; &eacute; &#233;"},
        {"{note}", "{note}"},
        {"{\\an8", ""},
        {"  <b> padded </b>  ", "padded"},
        {"\u00a0\u3000wide\u2003", "wide"},
        {"<i></i>", ""},
        {"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cues::strip_markup(c.in), c.out);
    }
}

TEST(ParseCues, ReadsSrtAndWebVttBlocks) {
    // Three blocks without a timing line, then a cue with an identifier, times without hours and
    // settings after the end time. Only the last block gives a cue.
    const std::string vtt =
        "WEBVTT - a title\n\nNOTE a comment\nstill the comment\n\nSTYLE\n::cue { color: red }\n\n"
        "intro\n00:01.000 --> 00:04.000 align:start line:0\nHello\n";
    // seq counts the cues produced and not the numbers in the file: after a skipped block, the cue
    // numbered 2 gets 0. A start that does not parse loses the block, while an end that does not
    // parse becomes zero, for CueTrack to fill in. Only a truly empty line ends a block. The
    // byte-order mark stands in its own literal because "\xBF1" would be read as one longer hex
    // escape.
    const struct {
        const char* what;
        std::string text;
        std::string_view format;
        std::vector<SubtitleCue> out;
    } cases[] = {
        {"srt with windows line ends", "1\r\n00:00:01,000 --> 00:00:02,500\r\nFirst line\r\n<i>Second</i>\r\n\r\n",
         "srt", {cue({"First line", "Second"}, seconds(1), milliseconds(2500), 0)}},
        {"old mac line ends", "1\r00:00:01,000 --> 00:00:02,000\rA\r\r2\r00:00:03,000 --> 00:00:04,000\rB", "subrip",
         {cue({"A"}, seconds(1), seconds(2), 0), cue({"B"}, seconds(3), seconds(4), 1)}},
        {"webvtt header, note, style", vtt, "webvtt", {cue({"Hello"}, seconds(1), seconds(4), 0)}},
        {"the same as srt", vtt, "srt", {cue({"Hello"}, seconds(1), seconds(4), 0)}},
        {"no blank line between cues: the second timing line is text",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n2\n00:00:03,000 --> 00:00:04,000\nB\n", "srt",
         {cue({"A", "2", "00:00:03,000 --> 00:00:04,000", "B"}, seconds(1), seconds(2), 0)}},
        {"a line of blanks does not end a block", "00:00:01,000 --> 00:00:02,000\nA\n  \nB\n\n", "srt",
         {cue({"A", "B"}, seconds(1), seconds(2), 0)}},
        {"many blank lines between blocks", "\n\n\n00:01 --> 00:02\nA\n\n\n\n\n00:03 --> 00:04\nB\n\n\n", "srt",
         {cue({"A"}, seconds(1), seconds(2), 0), cue({"B"}, seconds(3), seconds(4), 1)}},
        {"bad start: block skipped, the next one numbered on",
         "1\nxx:00 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n", "srt",
         {cue({"B"}, seconds(3), seconds(4), 0)}},
        {"bad end: zero", "00:00:05,000 --> garbage\nA\n", "srt", {cue({"A"}, seconds(5), nanoseconds(0), 0)}},
        {"no end word", "00:00:05,000 -->   \nA\n", "srt", {cue({"A"}, seconds(5), nanoseconds(0), 0)}},
        {"no timing line", "1\njust text\n", "srt", {}},
        {"a cue without text is kept", "00:00:01,000 --> 00:00:02,000\n<i></i>\n", "srt",
         {cue({}, seconds(1), seconds(2), 0)}},
        {"byte-order mark before the counter", "\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\nA\n", "srt",
         {cue({"A"}, seconds(1), seconds(2), 0)}},
        {"NOTEBOOK is skipped in webvtt", "NOTEBOOK 00:01 --> 00:02\nA\n", "webvtt", {}},
        {"but not in srt", "NOTEBOOK\n00:01 --> 00:02\nA\n", "srt", {cue({"A"}, seconds(1), seconds(2), 0)}},
        {"format names are exact", "00:01 --> 00:02\nA\n", "SRT", {}},
        {"vtt is not a codec name", "00:01 --> 00:02\nA\n", "vtt", {}},
        {"ass loads nothing", "00:01 --> 00:02\nA\n", "ass", {}},
        {"empty file", "", "srt", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cues::parse_cues(c.text, c.format), c.out);
    }
}

// Inputs that would make a careless parser rescan a line per character or allocate per byte: each is one
// pass, and what comes out is still right.
TEST(ParseCues, HostileTextStaysLinearAndCorrect) {
    // A search for the closing '>' from each '<' would take about 200,000 * 200,000 / 2 = 2e10
    // steps.
    const std::string many(200'000, '<');
    const std::string braces = [] {
        std::string s;
        for (int i = 0; i < 50'000; ++i) s += "{\\p1";
        return s;
    }();
    const std::string amps(200'000, '&');
    const std::string arrows = [] {
        std::string s;
        for (int i = 0; i < 50'000; ++i) s += "-->";
        return s;
    }();
    // A bare \r ends a line, so each repeat is a timing line and the empty line that closes its
    // block: 50,000 cues without text.
    const std::string tiny_blocks = [] {
        std::string s;
        for (int i = 0; i < 50'000; ++i) s += "1-->\r\r";
        return s;
    }();
    // The counts check the result only; nothing here measures time, so a quadratic parser would
    // show as a run that takes far too long.
    const struct {
        const char* what;
        std::string text;
        std::size_t cues;
        std::size_t lines_of_first;
    } cases[] = {
        {"an unclosed tag", "1 --> 2\nok " + many, 1, 1},
        {"unclosed override blocks", "1 --> 2\n" + braces + "\nok", 1, 1},
        {"ampersands", "1 --> 2\n" + amps, 1, 1},
        {"a timing line of arrows", "1 " + arrows + "\nok", 1, 1},
        {"blocks of one timing line each", tiny_blocks, 50'000, 0},
        {"a NUL in the text", std::string("1 --> 2\na\0b", 11), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A name before :: is looked up among namespaces and types only, so the variable does not
        // hide the namespace it shares its name with.
        const auto cues = cues::parse_cues(c.text, "srt");
        ASSERT_EQ(cues.size(), c.cues);
        EXPECT_EQ(cues[0].lines.size(), c.lines_of_first);
    }
}

TEST(TextCuesToCues, SplitsLinesStripsMarkupAndNumbersOn) {
    // The second text is markup alone. It stays as a cue without lines and uses up number 8, so
    // numbers follow the input position. Ends are not repaired here, as the third cue shows.
    std::vector<decode::ffmpeg::TextCue> in = {
        {"<i>one</i>\r\ntwo", seconds(1), seconds(2)},
        {"{\\an8}", seconds(3), seconds(4)},
        {"\nthree\n\n", seconds(5), seconds(5)},
    };
    const std::vector<SubtitleCue> expect = {
        cue({"one", "two"}, seconds(1), seconds(2), 7),
        cue({}, seconds(3), seconds(4), 8),
        cue({"three"}, seconds(5), seconds(5), 9),
    };
    EXPECT_EQ(cues::text_cues_to_cues(std::move(in), 7), expect);
}

TEST(CueTrack, BuildRepairsDropsSortsAndFixesEnds) {
    // An end at or before the start counts as missing. It becomes the start plus the gap to the
    // next later start, held between 200 ms and 5 s: 5 s and 7 s give 7 s, 5 s and 20 s give 10 s,
    // 5 s and 5.05 s give 5.2 s. Cues with the same start skip each other in that search. The line
    // to repair is the UTF-8 of "Café" decoded as a one-byte encoding, and it gets turned back.
    const struct {
        const char* what;
        std::vector<SubtitleCue> in;
        std::vector<SubtitleCue> out;
    } cases[] = {
        {"missing end: the next start within 5 s",
         {cue({"a"}, seconds(5), nanoseconds(0), 0), cue({"b"}, seconds(7), seconds(8), 1)},
         {cue({"a"}, seconds(5), seconds(7), 0), cue({"b"}, seconds(7), seconds(8), 1)}},
        {"missing end: 5 s when the next is later",
         {cue({"a"}, seconds(5), nanoseconds(0), 0), cue({"b"}, seconds(20), seconds(21), 1)},
         {cue({"a"}, seconds(5), seconds(10), 0), cue({"b"}, seconds(20), seconds(21), 1)}},
        {"missing end: never under 200 ms",
         {cue({"a"}, seconds(5), seconds(5), 0), cue({"b"}, milliseconds(5050), seconds(6), 1)},
         {cue({"a"}, seconds(5), milliseconds(5200), 0), cue({"b"}, milliseconds(5050), seconds(6), 1)}},
        {"last cue without end: 5 s", {cue({"a"}, seconds(5), seconds(1), 0)}, {cue({"a"}, seconds(5), seconds(10), 0)}},
        {"same starts share the next later start",
         {cue({"a"}, seconds(1), nanoseconds(0), 0), cue({"b"}, seconds(1), nanoseconds(0), 1),
          cue({"c"}, seconds(3), seconds(4), 2)},
         {cue({"a"}, seconds(1), seconds(3), 0), cue({"b"}, seconds(1), seconds(3), 1),
          cue({"c"}, seconds(3), seconds(4), 2)}},
        {"equal starts keep source order; earlier starts move first",
         {cue({"x"}, seconds(2), seconds(3), 0), cue({"y"}, seconds(2), seconds(3), 1),
          cue({"early"}, seconds(1), seconds(2), 2)},
         {cue({"early"}, seconds(1), seconds(2), 2), cue({"x"}, seconds(2), seconds(3), 0),
          cue({"y"}, seconds(2), seconds(3), 1)}},
        {"cues without lines are dropped",
         {cue({}, seconds(1), seconds(2), 0), cue({"a"}, seconds(2), seconds(3), 1)},
         {cue({"a"}, seconds(2), seconds(3), 1)}},
        {"lines are repaired",
         {cue({"Caf\u00c3\u00a9", "fine"}, seconds(1), seconds(2), 0)},
         {cue({"Caf\u00e9", "fine"}, seconds(1), seconds(2), 0)}},
        {"an end near the largest time does not wrap",
         {cue({"a"}, nanoseconds::max() - seconds(1), nanoseconds(0), 0)},
         {cue({"a"}, nanoseconds::max() - seconds(1), nanoseconds::max(), 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CueTrack track = CueTrack::from_cues(c.in);
        EXPECT_EQ(std::vector<SubtitleCue>(track.cues().begin(), track.cues().end()), c.out);
    }
}

TEST(CueTrack, ExtendRebuildsAndKeepsFixedEnds) {
    CueTrack track = CueTrack::from_cues({cue({"a"}, seconds(10), nanoseconds(0), 0)});
    ASSERT_EQ(track.cues()[0].end, seconds(15));
    CueTrack::extend(track, {});
    EXPECT_EQ(track.size(), 1u);
    // Built in one go from the missing end, "a" would stop at 12 s, where "b" starts. Here its end
    // is already 15 s and so no longer missing when "b" arrives.
    CueTrack::extend(track, {cue({"b"}, seconds(12), seconds(13), 1), cue({"first"}, seconds(1), seconds(2), 2)});
    ASSERT_EQ(track.size(), 3u);
    EXPECT_EQ(track.cues()[0].lines, Lines{"first"});
    EXPECT_EQ(track.cues()[1].end, seconds(15));  // fixed once, kept though a later start now follows
    EXPECT_EQ(track.cues()[2].lines, Lines{"b"});
}

// Batch by batch, extending must give exactly what rebuilding the whole track with the batch appended
// gives: random batches in and out of time order, with ties of start and of sequence number, missing and
// reversed ends, cues without lines and lines to repair.
TEST(CueTrack, ExtendEqualsRebuildingWithTheBatchAppended) {
    // A fixed seed, so that a failing round comes up again in the next run of the same build.
    std::mt19937 rng(45);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const Lines texts[] = {{"a"}, {"b"}, {}, {"Caf\u00c3\u00a9"}, {"two", "lines"}, {"<i></i>"}};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        CueTrack track;
        std::uint64_t seq = 0;
        const bool in_order = round % 2 == 0;  // as a stream delivers them, or anywhere
        int clock = 0;
        for (int b = 0; b < 12; ++b) {
            std::vector<SubtitleCue> batch;
            const int size = pick(6);  // empty batches too
            for (int i = 0; i < size; ++i) {
                // In order, the clock moves 0 to 2 s per cue, so equal starts are common;
                // otherwise a start falls anywhere from 0 to 39 s and can land amid cues from
                // earlier batches.
                const int start = in_order ? (clock += pick(3)) : pick(40);
                const int end_kind = pick(4);  // missing, reversed, equal, ordinary
                // Three of the four kinds lie at or before the start and so need repair. The last
                // gives a cue of 1 to 8 s.
                const nanoseconds end = end_kind == 0   ? nanoseconds(0)
                                        : end_kind == 1 ? seconds(start) - milliseconds(300)
                                        : end_kind == 2 ? seconds(start)
                                                        : seconds(start + 1 + pick(8));
                // About one time in five the last number is used again, so that order cannot rest
                // on seq being unique.
                batch.push_back(cue(texts[pick(6)], seconds(start), end, pick(5) == 0 ? seq : ++seq));
            }
            // Taken before extend changes the track. The old cues come with their ends already
            // repaired, which is why both ways agree on them.
            std::vector<SubtitleCue> appended(track.cues().begin(), track.cues().end());
            appended.insert(appended.end(), batch.begin(), batch.end());
            const CueTrack rebuilt = CueTrack::from_cues(std::move(appended));
            CueTrack::extend(track, std::move(batch));
            ASSERT_EQ(std::vector<SubtitleCue>(track.cues().begin(), track.cues().end()),
                      std::vector<SubtitleCue>(rebuilt.cues().begin(), rebuilt.cues().end()))
                << "batch " << b;
        }
    }
}

TEST(CueTrack, ActiveAtIncludesStartExcludesEnd) {
    const CueTrack track = CueTrack::from_cues({cue({"a"}, seconds(1), seconds(3), 0), cue({"b"}, seconds(2), seconds(4), 1),
                                                cue({"c"}, seconds(5), seconds(6), 2)});
    const struct {
        nanoseconds t;
        Lines showing;
    } cases[] = {
        {milliseconds(999), {}}, {seconds(1), {"a"}},      {seconds(2), {"a", "b"}},
        {seconds(3), {"b"}},     {seconds(4), {}},         {seconds(5), {"c"}},
        {seconds(6), {}},        {nanoseconds::max(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t.count());
        Lines got;
        for (const SubtitleCue* q : track.active_at(c.t)) got.push_back(q->lines.front());
        EXPECT_EQ(got, c.showing);
    }
}

// A film has a thousand or two cues; a file sixty times that must still parse in one pass with memory in
// proportion to the text, and build into a track with every cue kept.
TEST(CueTrack, SixtyThousandCuesParseIntoBoundedMemory) {
    constexpr int kCues = 60'000;
    std::string srt;
    for (int i = 0; i < kCues; ++i) {
        // Unsorted by half: the second half starts earlier than the first.
        const int ms = (i < kCues / 2 ? kCues + i : i) * 1000;
        char timing[80];
        // Start and end use different forms: cue 0 reads 16:40:00,000 --> 60000.800, so both the
        // clock form and bare seconds go through the parser.
        std::snprintf(timing, sizeof timing, "%d\n%02d:%02d:%02d,%03d --> %d.%03d", i + 1, ms / 3'600'000,
                      ms / 60'000 % 60, ms / 1000 % 60, ms % 1000, (ms + 800) / 1000, (ms + 800) % 1000);
        srt += timing;
        if (i % 7 == 0) srt += "x";  // an end that does not parse
        srt += "\n<i>Line one of a cue</i>\nCaf\u00c3\u00a9 line two\n\n";
    }
    // uordblks is what the glibc heap has handed out at the moment, so the difference is memory
    // the result still holds, not the peak during the parse.
    const std::size_t before = mallinfo2().uordblks;
    std::vector<SubtitleCue> parsed = cues::parse_cues(srt, "srt");
    const std::size_t parsed_bytes = mallinfo2().uordblks - before;
    ASSERT_EQ(parsed.size(), std::size_t{kCues});
    EXPECT_LT(parsed_bytes, 4 * srt.size());  // cues, lines and the vector's slack, no copy of the text per cue

    const CueTrack track = CueTrack::from_cues(std::move(parsed));
    ASSERT_EQ(track.size(), std::size_t{kCues});
    for (std::size_t i = 1; i < track.size(); ++i) ASSERT_LE(track.cues()[i - 1].start, track.cues()[i].start);
    // The earliest start is 30,000 s, from the first cue of the second half. Its garbled é has
    // been repaired by the time the track is built.
    EXPECT_EQ(track.cues()[0].lines, (Lines{"Line one of a cue", "Caf\u00e9 line two"}));
    // Cue 7 starts at 60,007 s and, 7 being divisible by 7, has no usable end, so it lasts to the
    // next start at 60,008 s. Cue 6 is over at 60,006.8 s.
    EXPECT_EQ(track.active_at(seconds(kCues + 7)).size(), 1u);
}

// One cue of ten million lines, or of one line of megabytes, keeps what a screen can show: its first 32
// lines, each cut to 2,048 bytes on a character boundary; and the parse holds no list of the lines meanwhile.
TEST(ParseCues, AGiantCueKeepsWhatAScreenShows) {
    std::string lines;
    lines.reserve(20'000'000);
    for (int i = 0; i < 10'000'000; ++i) lines += "a\n";
    // The cut at 2,048 bytes falls among the w's, so neither the é nor any x may be left.
    const std::string wide = std::string(3000, 'w') + "\u00e9" + std::string(1'000'000, 'x');
    // The é takes bytes 2047 and 2048, counted from 0. A cut at 2,048 would keep half of it, so
    // the line ends at 2,047.
    std::string accented(2047, 'a');
    accented += "\u00e9tait";  // the cut falls inside "é"
    const struct {
        const char* what;
        std::string text;
        std::size_t lines;
        std::size_t first_bytes;
    } cases[] = {
        {"ten million lines", "1\n00:00:01,000 --> 00:00:02,000\n" + lines + "\n\nend", 32, 1},
        {"a megabyte line", "1\n00:00:01,000 --> 00:00:02,000\n" + wide, 1, 2048},
        {"a cut inside a character", "1\n00:00:01,000 --> 00:00:02,000\n" + accented, 1, 2047},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = mallinfo2().uordblks;
        const auto parsed = cues::parse_cues(c.text, "srt");
        const std::size_t kept = mallinfo2().uordblks - before;
        ASSERT_GE(parsed.size(), 1u);
        EXPECT_EQ(parsed[0].lines.size(), c.lines);
        EXPECT_EQ(parsed[0].lines[0].size(), c.first_bytes);
        // 256 KiB against a text of some 20 MB in the first case, so the dropped lines cannot
        // still be held.
        EXPECT_LT(kept, std::size_t{256} << 10);
    }
    // The same text as an embedded cue.
    std::vector<decode::ffmpeg::TextCue> embedded = {{lines, seconds(1), seconds(2)}, {wide, seconds(3), seconds(4)}};
    const auto converted = cues::text_cues_to_cues(std::move(embedded), 0);
    ASSERT_EQ(converted.size(), 2u);
    EXPECT_EQ(converted[0].lines.size(), kMaxCueLines);
    EXPECT_EQ(converted[1].lines, Lines{std::string(2048, 'w')});
}

}  // namespace
}  // namespace kz::engine
