/*
 * Runs the subtitle loader from both ends: StreamBatcher alone under a hand-moved clock, then
 * whole loads of embedded streams, archive entries and sidecar files. A load takes the sending
 * ends of two channels, one for batches of cues and one for a failure message, and the helpers
 * here read the receiving ends once it has returned. The films are made on the spot from generated
 * SRT text, so the expected texts and times follow from a cue's index. Damaged, cancelled and
 * empty inputs check what is still delivered and what is said.
 */
#include "engine/subtitle/cue_load.h"

#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../mem_source.h"
#include "decode/ffmpeg/ff_input.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace ff = decode::ffmpeg;
using cue_load::CueBatch;
using kz::testing::ClipFolder;
using std::chrono::milliseconds;

// The loader's clock, moved by hand.
std::chrono::steady_clock::time_point g_now{};
// A plain function, since the batcher is given its clock as a function pointer. g_now is not reset
// between tests, so only differences in time may matter.
std::chrono::steady_clock::time_point fake_now() { return g_now; }

ff::TextCue text_cue(int i) { return {"cue " + std::to_string(i), milliseconds(i * 10), milliseconds(i * 10 + 5)}; }

// Takes what is already queued and does not wait for more, so call it after the sends to be seen.
// What it takes is gone from the channel: a second call shows only later batches.
std::vector<CueBatch> drain(Receiver<CueBatch>& rx) {
    std::vector<CueBatch> out;
    while (auto b = rx.try_recv()) out.push_back(std::move(*b));
    return out;
}

std::vector<std::size_t> sizes(const std::vector<CueBatch>& batches) {
    std::vector<std::size_t> out;
    for (const auto& b : batches) out.push_back(b.size());
    return out;
}

TEST(StreamBatcher, QuickCuesGoInThirtyTwosSlowOnesAlone) {
    {
        auto [tx, rx] = channel<CueBatch>();
        cue_load::StreamBatcher batcher(std::move(tx), true, &fake_now);
        // The clock stands still, so only the count can cause a send: 70 cues give two batches of
        // 32 and leave 6 for finish().
        for (int i = 0; i < 70; ++i) ASSERT_TRUE(batcher.add({text_cue(i)}));
        EXPECT_EQ(sizes(drain(rx)), (std::vector<std::size_t>{32, 32}));
        batcher.finish();
        const auto last = drain(rx);
        ASSERT_EQ(sizes(last), std::vector<std::size_t>{6});
        // Numbered on across batches, every cue carrying the track's forced flag.
        EXPECT_EQ(last[0].front().seq, 64u);
        EXPECT_EQ(last[0].front().lines, std::vector<std::string>{"cue 64"});
        EXPECT_TRUE(last[0].back().forced);
    }
    {
        auto [tx, rx] = channel<CueBatch>();
        cue_load::StreamBatcher batcher(std::move(tx), false, &fake_now);
        // Four steps of 24 ms make 96 ms, just short of the limit. The age runs from construction:
        // counted from the first cue it would be only 76 ms when the fifth arrives, and the batch
        // of five below would not go.
        for (int i = 0; i < 4; ++i) {
            g_now += milliseconds(24);
            ASSERT_TRUE(batcher.add({text_cue(i)}));
        }
        EXPECT_TRUE(drain(rx).empty());
        g_now += milliseconds(4);  // 100 ms: due
        EXPECT_TRUE(batcher.add({text_cue(4)}));
        for (int i = 5; i < 8; ++i) {
            g_now += milliseconds(101);  // slow cues: each goes alone, the age counting from the last send
            EXPECT_TRUE(batcher.add({text_cue(i)}));
        }
        EXPECT_EQ(sizes(drain(rx)), (std::vector<std::size_t>{5, 1, 1, 1}));
        g_now += milliseconds(500);
        EXPECT_TRUE(batcher.add({}));  // no cue: the age is not looked at
        EXPECT_TRUE(drain(rx).empty());
    }
}

TEST(StreamBatcher, StopsAtTheCapAndWhenTheEngineLetGo) {
    auto [tx, rx] = channel<CueBatch>();
    cue_load::StreamBatcher batcher(std::move(tx), false, &fake_now);
    int added = 0;
    while (added < 60'000) {
        // Three cues a subtitle, so the last batch carries the total past the cap.
        const bool go_on = batcher.add({text_cue(added), text_cue(added + 1), text_cue(added + 2)});
        added += 3;
        if (!go_on) break;
    }
    std::size_t total = 0;
    for (const auto& b : drain(rx)) total += b.size();
    EXPECT_GE(total, cue_load::kMaxCues);
    // 31 cues waiting plus 3 arriving make a batch of 34 at most. From a total of at most kMaxCues
    // - 1 before the last send, that ends at kMaxCues + 33 or lower.
    EXPECT_LT(total, cue_load::kMaxCues + 34);
    EXPECT_EQ(batcher.total(), total);

    auto [tx2, rx2] = channel<CueBatch>();
    cue_load::StreamBatcher gone(std::move(tx2), false, &fake_now);
    { auto dropped = std::move(rx2); }
    bool go_on = true;
    // A closed channel shows only when something is sent, and with the clock still that is at the
    // 32nd cue. The batch that could not go is not counted, so the total stays at 0.
    for (int i = 0; i < 32 && go_on; ++i) go_on = gone.add({text_cue(i)});
    EXPECT_FALSE(go_on);
    EXPECT_EQ(gone.total(), 0u);
}

// An SRT of `n` cues, 40 ms apart, muxed into Matroska after a tiny video.
std::filesystem::path srt_film(const std::string& name, int n) {
    std::string srt;
    for (int i = 0; i < n; ++i) {
        char timing[64];
        // Cue i shows from 40 * i to 40 * i + 30 ms: cue 30 gets 00:00:01,200 --> 00:00:01,230.
        // The hour is fixed at 00, so the times are right only below one hour.
        const int ms = i * 40;
        std::snprintf(timing, sizeof timing, "%d\n00:%02d:%02d,%03d --> 00:%02d:%02d,%03d\n", i + 1, ms / 60000,
                      ms / 1000 % 60, ms % 1000, (ms + 30) / 60000, (ms + 30) / 1000 % 60, (ms + 30) % 1000);
        srt += timing;
        srt += "<b>Line " + std::to_string(i) + "</b>\n\n";
    }
    ClipFolder::get().write(name + ".srt", srt);
    // The two maps put the video in as stream 0 and the subtitles as stream 1, the index the tests
    // ask for. Callers check for an empty path before going on.
    return ClipFolder::get().made(name + ".mkv",
                                  {"-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 -i " + name +
                                   ".srt -map 0 -map 1 -c:v libx264 -c:s srt " + name + ".mkv"});
}

struct Loaded {
    std::vector<CueBatch> batches;
    std::size_t cues = 0;
    std::optional<std::string> failure;  // what the load said when it gave nothing
};

// Calls run directly and gathers what it sent. The batches pile up in the channel until run
// returns, and only then are they drained.
Loaded load(ff::TrackLocator locator, std::optional<std::filesystem::path> path, source::SharedSource source,
            std::string codec = "subrip", bool forced = false,
            std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx] = channel<CueBatch>();
    auto [failed_tx, failed_rx] = channel<std::string>();
    // Both senders are moved in, so none is left here to hold the channels open; otherwise the
    // disconnect check below could not pass.
    cue_load::run({std::move(tx), std::move(failed_tx), std::move(codec), std::move(path), std::move(locator),
                   std::move(source), std::move(cancel), 0, forced});
    Loaded out;
    out.batches = drain(rx);
    EXPECT_TRUE(rx.is_disconnected());
    if (auto why = failed_rx.try_recv()) out.failure = std::move(*why);
    for (const auto& b : out.batches) out.cues += b.size();
    return out;
}

TEST(CueLoad, ReadsAnEmbeddedTextStreamInTimeOrder) {
    const auto film = srt_film("seventy", 70);
    ASSERT_FALSE(film.empty());
    const auto source = std::make_shared<source::FsSource>(std::vector<std::filesystem::path>{film});
    const Loaded got = load({ff::TrackLocator::FfStream{1}}, film, source, "subrip", true);
    ASSERT_EQ(got.cues, 70u);
    std::vector<SubtitleCue> all;
    for (const auto& b : got.batches) all.insert(all.end(), b.begin(), b.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].lines, std::vector<std::string>{"Line " + std::to_string(i)});
        EXPECT_EQ(all[i].start, milliseconds(40 * i));
        EXPECT_EQ(all[i].end, milliseconds(40 * i + 30));
        EXPECT_EQ(all[i].seq, i);
        EXPECT_TRUE(all[i].forced);
    }

    // The film has streams 0 and 1 only, so index 2 is the first one past the end. In the last row
    // the locator is good and the file is not.
    const struct {
        const char* what;
        ff::TrackLocator locator;
        std::optional<std::filesystem::path> path;
    } empty[] = {
        {"index = the stream count", {ff::TrackLocator::FfStream{2}}, film},
        {"the video stream", {ff::TrackLocator::FfStream{0}}, film},
        {"the platform player's track", {ff::TrackLocator::MfStream{1}}, film},
        {"not a video", {ff::TrackLocator::FfStream{1}}, ClipFolder::get().write("junk.mkv", std::string(5000, 'x'))},
    };
    for (const auto& c : empty) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(load(c.locator, c.path, source).batches.empty());
    }

    // The same film as an archive entry, which has no path: read through the entry's reader.
    std::ifstream in(film, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto archive = std::make_shared<testing::MemSource>(std::vector<testing::MemSource::Item>{{"film.mkv", bytes}});
    EXPECT_EQ(load({ff::TrackLocator::FfStream{1}}, std::nullopt, archive).cues, 70u) << "an archive entry";

    // Cancelled before the first read: the read is stopped and nothing is sent.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_TRUE(load({ff::TrackLocator::FfStream{1}}, film, source, "subrip", false, cancel).batches.empty());
}

// A file cut off in the middle of its cues: the load ends with the cues read before the damage.
TEST(CueLoad, AFileCorruptMidLoadKeepsWhatWasRead) {
    const auto film = srt_film("cut", 400);
    ASSERT_FALSE(film.empty());
    std::ifstream in(film, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cue text lies in the Matroska file as plain bytes, so the search finds where the text of
    // cue 200 starts, with cues 0 to 199 before it. The assertion stops the test if that ever
    // ceases to be so.
    const std::size_t middle = bytes.find("Line 200");
    ASSERT_NE(middle, std::string::npos);
    // Junk follows the cut, so the demuxer meets damage and not just an early end of file.
    const auto cut = ClipFolder::get().write("cut_half.mkv", bytes.substr(0, middle) + std::string(4096, '\xff'));
    const auto source = std::make_shared<source::FsSource>(std::vector<std::filesystem::path>{cut});
    const Loaded got = load({ff::TrackLocator::FfStream{1}}, cut, source);
    // At most the 200 whole cues can come through. The lower bound allows for some near the damage
    // being lost.
    EXPECT_GE(got.cues, 150u);
    EXPECT_LE(got.cues, 200u);
}

// Ends after the event Format line, so Dialogue lines can be appended directly. On its own it is a
// script without cues, a case used further down.
const char* const kAssHead =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

TEST(CueLoad, ReadsEachSidecarFormatInItsEncoding) {
    const auto dir = ClipFolder::get().root() / "sidecars";
    std::filesystem::create_directories(dir);
    const auto video = dir / "Film.mkv";
    std::ofstream(video) << "v";
    std::string utf16 = "\xff\xfe";  // UTF-16LE with its mark
    // An ASCII character in UTF-16LE is its byte followed by a zero: 'H' becomes 48 00 in hex.
    for (char c : std::string("1\n00:00:03,000 --> 00:00:04,000\nHi\n")) utf16 += std::string{c, '\0'};
    const std::string ass = std::string(kAssHead) +
                            "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Caf\xc3\xa9{\\i0}\\Nd\xc3\xa9j\xc3\xa0 vu\n"
                            "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Two\n";
    const std::string ssa =
        "[Script Info]\nScriptType: v4.00\n\n[V4 Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
        "SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, AlphaLevel, Encoding\nStyle: Default,Arial,20,16777215,255,0,0,0,0,1,1,0,2,10,10,10,0,0\n\n"
        "[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: Marked=0,0:00:01.00,0:00:02.50,Default,,0000,0000,0000,,Caf\xe9 d\xe9j\xe0 vu\n";
    // The cp1252 rows write é as the single byte 0xE9, which before an ASCII character is not
    // valid UTF-8, so the bytes must be decoded as something else. MicroDVD counts frames and
    // splits lines at '|': at 24000/1001 frames a second, frame 25 falls at 1042.7 ms and frame 50
    // at 2085.4 ms.
    const struct {
        const char* file;
        std::string bytes;
        const char* codec;
        std::vector<std::vector<std::string>> lines;  // of each cue, in order
        std::chrono::milliseconds first_start, first_end;
    } cases[] = {
        {"Film.cp1252.srt", "1\r\n00:00:01,000 --> 00:00:02,500\r\nCaf\xe9 d\xe9j\xe0 vu\r\n\r\n", "subrip",
         {{"Caf\u00e9 d\u00e9j\u00e0 vu"}}, milliseconds(1000), milliseconds(2500)},
        {"Film.utf16.srt", utf16, "subrip", {{"Hi"}}, milliseconds(3000), milliseconds(4000)},
        {"Film.ass", ass, "ass", {{"Caf\u00e9", "d\u00e9j\u00e0 vu"}, {"Two"}}, milliseconds(1000), milliseconds(2500)},
        {"Film.cp1252.ssa", ssa, "ssa", {{"Caf\u00e9 d\u00e9j\u00e0 vu"}}, milliseconds(1000), milliseconds(2500)},
        {"Film.sub", "{25}{50}Caf\xe9|d\xe9j\xe0 vu\n{60}{70}Two\n{80}{90}Three\n", "microdvd",
         {{"Caf\u00e9", "d\u00e9j\u00e0 vu"}, {"Two"}, {"Three"}}, milliseconds(1043), milliseconds(2085)},
    };
    const auto source = std::make_shared<source::FsSource>(std::vector<std::filesystem::path>{video});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the load opens the file.
        std::ofstream(dir / c.file, std::ios::binary) << c.bytes;
        const ff::TrackLocator where{ff::TrackLocator::Sidecar{{ff::SidecarOrigin::Path{dir / c.file}}}};
        const Loaded got = load(where, video, source, c.codec, true);
        EXPECT_EQ(got.failure, std::nullopt);
        std::vector<SubtitleCue> all;
        for (const auto& b : got.batches) all.insert(all.end(), b.begin(), b.end());
        ASSERT_EQ(all.size(), c.lines.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].lines, c.lines[i]);
            EXPECT_TRUE(all[i].forced);
        }
        EXPECT_NEAR(all[0].start.count(), std::chrono::nanoseconds(c.first_start).count(), 1e6);
        EXPECT_NEAR(all[0].end.count(), std::chrono::nanoseconds(c.first_end).count(), 1e6);
    }
}

// A sidecar that gives no cue says why before its load ends, so that the engine never shows it as chosen.
TEST(CueLoad, ASidecarThatGivesNothingSaysWhy) {
    const auto dir = ClipFolder::get().root() / "bad_sidecars";
    std::filesystem::create_directories(dir);
    const auto video = dir / "Film.mkv";
    std::ofstream(video) << "v";
    const auto source = std::make_shared<source::FsSource>(std::vector<std::filesystem::path>{video});
    // A file that is missing, one that cannot be read as subtitles and one that holds none give
    // different reasons. The blank SRT has a proper timing line, but its only text is an empty tag
    // pair, so it counts as holding none.
    const struct {
        const char* file;
        const char* bytes;  // null: no such file
        const char* codec;
        const char* reason;  // "": any
    } cases[] = {
        {"Film.ass", "[Events]\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Hi\n", "ass", ""},
        {"Film.empty.ass", "", "ass", "not a subtitle file this viewer can read"},
        {"Film.head.ass", kAssHead, "ass", "no subtitles found in it"},
        {"Film.srt", "not a subtitle\n", "subrip", "no subtitles found in it"},
        {"Film.blank.srt", "1\n00:00:01,000 --> 00:00:02,000\n<i></i>\n", "subrip", "no subtitles found in it"},
        {"Film.gone.srt", nullptr, "subrip", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.bytes) std::ofstream(dir / c.file, std::ios::binary) << c.bytes;
        const ff::TrackLocator where{ff::TrackLocator::Sidecar{{ff::SidecarOrigin::Path{dir / c.file}}}};
        const Loaded got = load(where, video, source, c.codec);
        EXPECT_EQ(got.cues, 0u);
        ASSERT_TRUE(got.failure);
        EXPECT_NE(got.failure->find(std::string("\u201c") + c.file + "\u201d"), std::string::npos) << *got.failure;
        EXPECT_NE(got.failure->find(c.reason), std::string::npos) << *got.failure;
    }
    // An archive entry from a source without siblings.
    const auto mem = std::make_shared<testing::MemSource>(std::vector<testing::MemSource::Item>{{"f/Film.mkv", {}}});
    // A sidecar inside an archive has to be fetched through the source, as there is no path to
    // open. Which reason is given is left open; there must be one.
    const ff::TrackLocator entry{ff::TrackLocator::Sidecar{{ff::SidecarOrigin::ArchiveEntry{"/a.zip", "f/Film.srt"}}}};
    const Loaded got = load(entry, std::nullopt, mem);
    EXPECT_TRUE(got.batches.empty());
    EXPECT_TRUE(got.failure);
}

}  // namespace
}  // namespace kz::engine
