#include "engine/subtitle/cue_load.h"

#include <fstream>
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
std::chrono::steady_clock::time_point fake_now() { return g_now; }

ff::TextCue text_cue(int i) { return {"cue " + std::to_string(i), milliseconds(i * 10), milliseconds(i * 10 + 5)}; }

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
        for (int i = 0; i < 4; ++i) {
            g_now += milliseconds(24);
            ASSERT_TRUE(batcher.add({text_cue(i)}));
        }
        EXPECT_TRUE(drain(rx).empty());
        g_now += milliseconds(4);  // 100 ms: due
        batcher.add({text_cue(4)});
        for (int i = 5; i < 8; ++i) {
            g_now += milliseconds(101);  // slow cues: each goes alone, the age counting from the last send
            batcher.add({text_cue(i)});
        }
        EXPECT_EQ(sizes(drain(rx)), (std::vector<std::size_t>{5, 1, 1, 1}));
        g_now += milliseconds(500);
        batcher.add({});  // no cue: the age is not looked at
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
    EXPECT_LT(total, cue_load::kMaxCues + 34);
    EXPECT_EQ(batcher.total(), total);

    auto [tx2, rx2] = channel<CueBatch>();
    cue_load::StreamBatcher gone(std::move(tx2), false, &fake_now);
    { auto dropped = std::move(rx2); }
    bool go_on = true;
    for (int i = 0; i < 32 && go_on; ++i) go_on = gone.add({text_cue(i)});
    EXPECT_FALSE(go_on);
    EXPECT_EQ(gone.total(), 0u);
}

// An SRT of `n` cues, 40 ms apart, muxed into Matroska after a tiny video.
std::filesystem::path srt_film(const std::string& name, int n) {
    std::string srt;
    for (int i = 0; i < n; ++i) {
        char timing[64];
        const int ms = i * 40;
        std::snprintf(timing, sizeof timing, "%d\n00:%02d:%02d,%03d --> 00:%02d:%02d,%03d\n", i + 1, ms / 60000,
                      ms / 1000 % 60, ms % 1000, (ms + 30) / 60000, (ms + 30) / 1000 % 60, (ms + 30) % 1000);
        srt += timing;
        srt += "<b>Line " + std::to_string(i) + "</b>\n\n";
    }
    ClipFolder::get().write(name + ".srt", srt);
    return ClipFolder::get().made(name + ".mkv",
                                  {"-f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 -i " + name +
                                   ".srt -map 0 -map 1 -c:v libx264 -c:s srt " + name + ".mkv"});
}

struct Loaded {
    std::vector<CueBatch> batches;
    std::size_t cues = 0;
};

Loaded load(ff::TrackLocator locator, std::optional<std::filesystem::path> path, source::SharedSource source,
            std::string codec = "subrip", bool forced = false,
            std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false)) {
    auto [tx, rx] = channel<CueBatch>();
    cue_load::run({std::move(tx), std::move(codec), std::move(path), std::move(locator), std::move(source),
                   std::move(cancel), 0, forced});
    Loaded out;
    out.batches = drain(rx);
    EXPECT_TRUE(rx.is_disconnected());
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

    const struct {
        const char* what;
        ff::TrackLocator locator;
        std::optional<std::filesystem::path> path;
    } empty[] = {
        {"index = the stream count", {ff::TrackLocator::FfStream{2}}, film},
        {"the video stream", {ff::TrackLocator::FfStream{0}}, film},
        {"an archive item has no path", {ff::TrackLocator::FfStream{1}}, std::nullopt},
        {"the platform player's track", {ff::TrackLocator::MfStream{1}}, film},
        {"not a video", {ff::TrackLocator::FfStream{1}}, ClipFolder::get().write("junk.mkv", std::string(5000, 'x'))},
    };
    for (const auto& c : empty) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(load(c.locator, c.path, source).batches.empty());
    }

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
    const std::size_t middle = bytes.find("Line 200");
    ASSERT_NE(middle, std::string::npos);
    const auto cut = ClipFolder::get().write("cut_half.mkv", bytes.substr(0, middle) + std::string(4096, '\xff'));
    const auto source = std::make_shared<source::FsSource>(std::vector<std::filesystem::path>{cut});
    const Loaded got = load({ff::TrackLocator::FfStream{1}}, cut, source);
    EXPECT_GE(got.cues, 150u);
    EXPECT_LE(got.cues, 200u);
}

TEST(CueLoad, ReadsASidecarInOneBatch) {
    const auto dir = ClipFolder::get().root() / "sidecars";
    std::filesystem::create_directories(dir);
    const auto video = dir / "Film.mkv";
    std::ofstream(video) << "v";
    const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xe9 \xe0 deux\r\n\r\n";
    std::ofstream(dir / "Film.cp1252.srt", std::ios::binary) << srt;
    std::string utf16 = "\xff\xfe";  // UTF-16LE with its mark
    for (char c : std::string("1\n00:00:03,000 --> 00:00:04,000\nHi\n")) utf16 += std::string{c, '\0'};
    std::ofstream(dir / "Film.utf16.srt", std::ios::binary) << utf16;
    std::ofstream(dir / "Film.ass") << "[Events]\nDialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Hi\n";
    const auto source = std::make_shared<source::FsSource>(std::vector<std::filesystem::path>{video});
    auto sidecar = [&](std::string name) {
        return ff::TrackLocator{ff::TrackLocator::Sidecar{{ff::SidecarOrigin::Path{dir / name}}}};
    };

    const Loaded cp1252 = load(sidecar("Film.cp1252.srt"), video, source, "subrip", true);
    ASSERT_EQ(cp1252.batches.size(), 1u);
    ASSERT_EQ(cp1252.cues, 1u);
    EXPECT_EQ(cp1252.batches[0][0].lines, std::vector<std::string>{"Caf\u00e9 \u00e0 deux"});
    EXPECT_TRUE(cp1252.batches[0][0].forced);

    const Loaded utf16_cues = load(sidecar("Film.utf16.srt"), video, source);
    ASSERT_EQ(utf16_cues.cues, 1u);
    EXPECT_EQ(utf16_cues.batches[0][0].lines, std::vector<std::string>{"Hi"});

    // A codec the loader does not parse: one empty batch, so the load completes.
    const Loaded ass = load(sidecar("Film.ass"), video, source, "ass");
    EXPECT_EQ(sizes(ass.batches), std::vector<std::size_t>{0});

    // Missing files, and an archive entry from a source without siblings: nothing.
    EXPECT_TRUE(load(sidecar("Film.gone.srt"), video, source).batches.empty());
    const auto mem = std::make_shared<testing::MemSource>(std::vector<testing::MemSource::Item>{{"f/Film.mkv", {}}});
    const ff::TrackLocator entry{ff::TrackLocator::Sidecar{{ff::SidecarOrigin::ArchiveEntry{"/a.zip", "f/Film.srt"}}}};
    EXPECT_TRUE(load(entry, std::nullopt, mem).batches.empty());
}

}  // namespace
}  // namespace kz::engine
