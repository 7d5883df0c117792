/*
 * Drives the subtitle engine from choosing a track to the bitmap on screen, with sidecar files
 * held in memory instead of on disk. A catalog maps track ids to file names; ensure_loaded starts,
 * replaces or drops a load for the track the selection resolves to, and poll takes in a finished
 * one. Both are given a playlist generation, and poll drops a load begun under another one. Tests
 * that draw then wait for the rasterizer before they call update with a playhead, a video
 * rectangle and a viewport. Line selection and placement are checked on their own, without an
 * engine.
 */
#include "engine/subtitle/subtitle_engine.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace ff = decode::ffmpeg;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

// A folder of videos whose sidecar reads wait at a gate until the test opens it.
class GatedSource final : public source::ItemSource {
public:
    explicit GatedSource(std::map<std::string, std::string> siblings) : siblings_(std::move(siblings)) {}
    void open() {
        {
            // The flag changes under the mutex, so a reader that has just found the gate shut
            // cannot miss the notification before it sleeps. The gate never shuts again.
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Four items that look alike: the switch storm moves among indexes 0 to 3.
    std::size_t len() const override { return 4; }
    std::string_view name(std::size_t) const override { return "Film.mkv"; }
    std::optional<fs::path> path(std::size_t) const override { return std::nullopt; }
    std::optional<fs::path> container() const override { return std::nullopt; }
    source::IoResult<source::ByteBuffer> bytes(std::size_t) const override { return source::ByteBuffer{}; }
    source::IoResult<source::ByteBuffer> bytes_prefix(std::size_t, std::size_t) const override {
        return source::ByteBuffer{};
    }
    std::optional<std::uint64_t> size_hint(std::size_t) const override { return 0; }
    std::vector<std::string> sibling_names(std::size_t) const override { return {}; }
    // The item index plays no part, so the same sidecar name gives the same text for every item.
    // The wait looks only at the gate: a cancelled load stays blocked here until open() is called.
    // A name missing from the map is an error, not an empty file.
    source::IoResult<source::ByteBuffer> sibling_bytes(std::size_t, std::string_view name) const override {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
        const auto it = siblings_.find(std::string(name));
        if (it == siblings_.end()) return std::unexpected(source::no_siblings());
        return source::ByteBuffer(it->second.begin(), it->second.end());
    }

private:
    std::map<std::string, std::string> siblings_;
    // Mutable because the const sibling_bytes has to lock and wait.
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool open_ = false;
};

// Times are whole seconds within the first minute, so 0 to 59 keeps the two-digit field valid: {1,
// 2, "new"} becomes "00:00:01,000 --> 00:00:02,000" and the text. Each cue carries the number 1,
// so the tests do not depend on numbering.
std::string srt(const std::vector<std::tuple<int, int, std::string>>& cues) {
    std::string out;
    for (const auto& [from, to, text] : cues) {
        char timing[64];
        std::snprintf(timing, sizeof timing, "00:00:%02d,000 --> 00:00:%02d,000\n", from, to);
        out += "1\n" + std::string(timing) + text + "\n\n";
    }
    return out;
}

ff::MediaTrack track(std::uint64_t id, std::string language, bool forced = false) {
    ff::MediaTrack t;
    t.codec_name = "subrip";
    t.language = std::move(language);
    // The same owner as in catalog() and in the TrackKey{9, id} values by which the tests pick a
    // track.
    t.owner = 9;
    t.id = id;
    t.kind = 1;
    t.capability = 1;
    t.flags.forced = forced;
    t.external = true;
    return t;
}

// Sidecar tracks named "<id>.srt".
ff::MediaTrackCatalog catalog(std::vector<ff::MediaTrack> tracks) {
    ff::MediaTrackCatalog c;
    c.owner = 9;
    for (const auto& t : tracks)
        c.set_locator(t.id, {ff::TrackLocator::Sidecar{{ff::SidecarOrigin::ArchiveEntry{"/a.zip", std::to_string(t.id) + ".srt"}}}});
    // Moved only after the loop above has read the ids from it.
    c.subtitles.tracks = std::move(tracks);
    return c;
}

SubtitleEngine engine_on() {
    SubtitleEngine e;
    e.set_on(true);
    return e;
}

// Polls until the load completes (the thread runs free once its gate is open).
void poll_until_loaded(SubtitleEngine& e, std::uint64_t gen) {
    // gen must be the generation given to ensure_loaded: with another one poll drops the load and
    // this loop ends with nothing loaded. The deadline turns a hang into a failure. A failed
    // ASSERT returns only from this helper, not from the test that called it.
    const auto give_up = std::chrono::steady_clock::now() + seconds(20);
    while (e.load() && std::chrono::steady_clock::now() < give_up) {
        e.poll(gen);
        std::this_thread::yield();
    }
    ASSERT_FALSE(e.load()) << "the load never completed";
}

hud::SubtitleRasterizer& rasterizer(SubtitleEngine& e) {
    // rasterizer_mut gives null until the rasterizer is ready, so tests that expect update to draw
    // call this first.
    const auto give_up = std::chrono::steady_clock::now() + seconds(30);
    hud::SubtitleRasterizer* r = nullptr;
    while (!(r = e.rasterizer_mut()) && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    EXPECT_TRUE(r) << "the rasterizer was never built";
    return *r;
}

TEST(SubtitleEngine, TheTraceSwitchIsExactlyOneAndEachChangePrintsOnce) {
    // A null value stands for the variable not being set at all, which differs from setting it to
    // an empty text.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"true", false}, {"yes", false}, {"", false}, {"01", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("KZ_SUBTITLE_TRACE", c.value, 1);
        else
            ::unsetenv("KZ_SUBTITLE_TRACE");
        // Built after the environment is changed, since the switch is taken up when the engine is
        // made from settings.
        SubtitleEngine e = SubtitleEngine::from_settings(Settings{});
        int built = 0;
        std::vector<std::string> printed;
        e.set_trace_sink([&](std::string_view line) { printed.emplace_back(line); });
        e.trace([&] {
            ++built;
            return std::string("A");
        });
        EXPECT_EQ(built, c.on ? 1 : 0) << "the message is built only when the trace is on";
        EXPECT_EQ(printed.size(), c.on ? 1u : 0u);
    }
    ::unsetenv("KZ_SUBTITLE_TRACE");

    SubtitleEngine e;
    e.set_trace(true);
    std::vector<std::string> printed;
    e.set_trace_sink([&](std::string_view line) { printed.emplace_back(line); });
    // Only a message equal to the last one printed is held back: ten times A gives one line, and A
    // prints again once B has come between.
    for (int i = 0; i < 10; ++i) e.trace([] { return std::string("A"); });
    EXPECT_EQ(printed, Lines{"[subtitles] A\n"});
    for (const char* m : {"B", "A"}) e.trace([&] { return std::string(m); });
    EXPECT_EQ(printed, (Lines{"[subtitles] A\n", "[subtitles] B\n", "[subtitles] A\n"}));
}

TEST(SubtitleEngine, LoadsOnceAndASwitchMidLoadCancelsTheOldLoad) {
    // The gate stays shut through the first half, so the load of track 1 is surely still running
    // when the switch comes. Its two cues against the single one of track 2 would give away a
    // mix-up.
    auto source = std::make_shared<GatedSource>(std::map<std::string, std::string>{
        {"1.srt", srt({{1, 2, "old one"}, {3, 4, "old two"}})}, {"2.srt", srt({{1, 2, "new"}})}});
    const auto both = catalog({track(1, "en"), track(2, "fr")});
    SubtitleEngine e = engine_on();
    e.set_trace(true);
    std::size_t loads = 0;
    // Adds one for each trace line that announces a load, which makes the number of loads started
    // visible.
    e.set_trace_sink([&](std::string_view line) { loads += line.find("loading track") != std::string_view::npos; });

    e.selection().explicit_track = TrackKey{9, 1};
    for (int tick = 0; tick < 10; ++tick) {
        e.poll(5);
        e.ensure_loaded(source, 0, 5, &both, std::nullopt);
    }
    EXPECT_EQ(loads, 1u);
    ASSERT_TRUE(e.load());
    // Copied out because the switch replaces the load that holds it.
    const auto old_cancel = e.load()->cancel;
    EXPECT_TRUE(e.busy());

    e.selection().explicit_track = TrackKey{9, 2};
    e.ensure_loaded(source, 0, 5, &both, std::nullopt);
    EXPECT_TRUE(old_cancel->load()) << "cancelled at once";
    // While the new load runs the cues are present but empty, so no line of the old track can
    // still be shown.
    ASSERT_TRUE(e.cues());
    EXPECT_TRUE(e.cues()->empty());
    EXPECT_EQ(e.load()->track, 2u);

    source->open();
    poll_until_loaded(e, 5);
    ASSERT_EQ(e.cues()->size(), 1u);
    EXPECT_EQ(e.cues()->cues()[0].lines, Lines{"new"});
    // The key is item, then track id: item 0, track 2.
    EXPECT_EQ(e.loaded(), (SubtitleEngine::LoadKey{0, 2}));
    EXPECT_EQ(loads, 2u);

    // Loaded: more ticks start nothing; no track, then everything goes.
    e.ensure_loaded(source, 0, 5, &both, std::nullopt);
    EXPECT_EQ(loads, 2u);
    e.set_on(false);
    // With subtitles off a forced track could still be chosen, so this must be off too before the
    // selection resolves to no track.
    e.selection().always_forced = false;
    e.ensure_loaded(source, 0, 5, &both, std::nullopt);
    EXPECT_FALSE(e.cues());
    EXPECT_FALSE(e.loaded());
}

// Track and item switches on every tick: each cancels the load before it, and only the last one's cues
// are ever seen.
TEST(SubtitleEngine, ASwitchStormEndsWithTheLastTrackOnly) {
    std::map<std::string, std::string> files;
    for (int t = 1; t <= 3; ++t) files[std::to_string(t) + ".srt"] = srt({{1, 2, "track " + std::to_string(t)}});
    auto source = std::make_shared<GatedSource>(files);
    // Open from the start, so loads may finish at any moment between the switches.
    source->open();
    const auto three = catalog({track(1, "en"), track(2, "fr"), track(3, "de")});
    SubtitleEngine e = engine_on();
    for (int tick = 0; tick < 300; ++tick) {
        // Tracks repeat every 3 ticks and items every 4, so both change on each tick. The last
        // tick is 299: 299 % 3 + 1 is track 3 and 299 % 4 is item 3, hence the key {3, 3} below.
        e.selection().explicit_track = TrackKey{9, static_cast<std::uint64_t>(tick % 3 + 1)};
        e.poll(1);
        e.ensure_loaded(source, static_cast<std::size_t>(tick % 4), 1, &three, std::nullopt);
    }
    poll_until_loaded(e, 1);
    ASSERT_TRUE(e.cues());
    ASSERT_EQ(e.cues()->size(), 1u);
    EXPECT_EQ(e.cues()->cues()[0].lines, Lines{"track 3"});  // tick 299 chose track 3
    EXPECT_EQ(e.loaded(), (SubtitleEngine::LoadKey{3, 3}));
}

TEST(SubtitleEngine, AStaleLoadIsDroppedAndWaitingKeepsState) {
    auto source = std::make_shared<GatedSource>(std::map<std::string, std::string>{{"1.srt", srt({{1, 2, "x"}})}});
    const auto one = catalog({track(1, "en")});
    SubtitleEngine e = engine_on();
    // No track is picked explicitly here; the engine settles on the catalog's one track by itself.
    e.ensure_loaded(source, 0, 3, &one, std::nullopt);
    ASSERT_TRUE(e.load());
    e.ensure_loaded(source, 0, 3, nullptr, std::nullopt);  // no catalog: nothing changes
    ASSERT_TRUE(e.load());
    const auto cancel = e.load()->cancel;
    e.poll(4);  // the playlist was rebuilt
    EXPECT_FALSE(e.load());
    EXPECT_FALSE(e.cues());
    EXPECT_TRUE(cancel->load());
    // Lets the reader still waiting at the gate finish, as its cancel flag does not wake it.
    source->open();

    // A track without a locator: nothing happens.
    auto lost = one;
    // The track list stays, so a track can still be chosen, but there is no place to read it from.
    lost.locators.clear();
    e.ensure_loaded(source, 0, 4, &lost, std::nullopt);
    EXPECT_FALSE(e.load());
}

// A sidecar that gives nothing is never left chosen: the engine says why once, passes the track over for
// the next one, and reads it again only when it is picked again.
TEST(SubtitleEngine, AnUnreadableSidecarIsPassedOverAndSaysWhy) {
    // The first file can be read but holds no cue, which counts as a failure just as an unreadable
    // one would.
    auto source = std::make_shared<GatedSource>(std::map<std::string, std::string>{
        {"1.srt", "no cues here\n"}, {"2.srt", srt({{1, 2, "readable"}})}});
    source->open();
    const auto both = catalog({track(1, "en"), track(2, "fr")});
    SubtitleEngine e = engine_on();
    e.selection().apply(SubtitleChoice::track({9, 1}), both);
    e.ensure_loaded(source, 0, 1, &both, std::nullopt);
    poll_until_loaded(e, 1);
    // Taking the reason also clears it, so a second call gives nothing.
    const auto why = e.take_failure();
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("\u201c1.srt\u201d"), std::string::npos) << *why;
    EXPECT_FALSE(e.take_failure()) << "said once";
    EXPECT_FALSE(e.loaded());
    // Compared by address: resolve returns a pointer into the catalog it was given, so that
    // catalog must outlive the result.
    EXPECT_EQ(e.selection().resolve(both), &both.subtitles.tracks[1]) << "the readable track instead";

    // Passing a track over does not start the next one; that takes another ensure_loaded.
    e.ensure_loaded(source, 0, 1, &both, std::nullopt);
    poll_until_loaded(e, 1);
    ASSERT_TRUE(e.cues());
    ASSERT_EQ(e.cues()->size(), 1u);
    EXPECT_EQ(e.cues()->cues()[0].lines, Lines{"readable"});
    EXPECT_FALSE(e.take_failure());

    // Picked again: read again, and refused again.
    e.selection().apply(SubtitleChoice::track({9, 1}), both);
    EXPECT_EQ(e.selection().resolve(both), &both.subtitles.tracks[0]);
    e.ensure_loaded(source, 0, 1, &both, std::nullopt);
    ASSERT_TRUE(e.load());
    EXPECT_EQ(e.load()->track, 1u);
    poll_until_loaded(e, 1);
    EXPECT_TRUE(e.take_failure());
    EXPECT_EQ(e.selection().resolve(both), &both.subtitles.tracks[1]);
}

TEST(SubtitleEngine, GenerationWrapsToOneAndClearingWithoutABitmapKeepsIt) {
    auto source = std::make_shared<GatedSource>(std::map<std::string, std::string>{{"1.srt", srt({{1, 5, "Hello"}})}});
    source->open();
    const auto one = catalog({track(1, "en")});
    SubtitleEngine e = engine_on();
    e.set_generation(7);
    // Nothing is on screen, so clearing changes nothing visible and the 7 stays.
    e.clear_item();
    EXPECT_EQ(e.generation(), 7u);

    e.ensure_loaded(source, 0, 1, &one, std::nullopt);
    poll_until_loaded(e, 1);
    rasterizer(e);
    // The largest 64-bit value: the next change would wrap to 0, the value of an engine that has
    // shown nothing, so it goes to 1 instead.
    e.set_generation(~std::uint64_t{0});
    EXPECT_TRUE(e.update(seconds(2), {0, 0, 640, 360}, 640, 360, 1));
    EXPECT_EQ(e.generation(), 1u);
    ASSERT_TRUE(e.bitmap());
    // This time a bitmap goes away, which is a visible change and raises 1 to 2.
    e.clear_item();
    EXPECT_EQ(e.generation(), 2u);
    EXPECT_FALSE(e.bitmap());
    EXPECT_FALSE(e.rect());
}

TEST(SubtitleDisplay, ActiveLinesDropRepeatsAndKeepTrackOrder) {
    const auto cue = [](Lines lines, int from_ms, int to_ms, std::uint64_t seq) {
        return SubtitleCue{std::move(lines), milliseconds(from_ms), milliseconds(to_ms), seq, false};
    };
    // A cue is active from its start up to but not including its end. At 1600 the starts 1000,
    // 1200 and 1500 give dup, other and two, then dup again, which is dropped as a repeat.
    const CueTrack track = CueTrack::from_cues({cue({"dup"}, 1000, 3000, 0), cue({"dup"}, 1500, 3000, 1),
                                                cue({"other", "two"}, 1200, 2000, 2), cue({"next"}, 2000, 2500, 3)});
    const struct {
        int at_ms;
        Lines lines;
    } cases[] = {
        {999, {}},
        {1000, {"dup"}},
        {1600, {"dup", "other", "two"}},  // the repeat once, the earlier start on top
        {2000, {"dup", "next"}},          // one ending at the playhead hidden, one starting at it shown
        {3000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at_ms);
        EXPECT_EQ(subtitle::display_lines(track, milliseconds(c.at_ms)), c.lines);
    }

    // Ten thousand overlapping cues: the first sixteen distinct ones, no more than 32 lines.
    std::vector<SubtitleCue> many;
    for (int i = 0; i < 10'000; ++i) many.push_back(cue({"line " + std::to_string(i % 20)}, i, 60'000, i));
    const Lines shown = subtitle::display_lines(CueTrack::from_cues(std::move(many)), seconds(30));
    ASSERT_EQ(shown.size(), 16u);
    EXPECT_EQ(shown.back(), "line 15");
    std::vector<SubtitleCue> tall;
    // Equal rows inside one cue are kept, as repeats are dropped by whole cue: 20 rows of the
    // first and 12 of the second make 32.
    for (int i = 0; i < 3; ++i) tall.push_back(cue(Lines(20, "row " + std::to_string(i)), 0, 5000, i));
    EXPECT_EQ(subtitle::display_lines(CueTrack::from_cues(std::move(tall)), seconds(1)).size(), 32u);
    // A megabyte line is cut, not split inside a character.
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "\u00e9";
    const Lines cut = subtitle::display_lines(CueTrack::from_cues({cue({"a" + huge}, 0, 5000, 0)}), seconds(1));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LE(cut[0].size(), 2048u);
    // One byte for the a and two for each further character make every whole length odd. A cut at
    // exactly 2048 bytes would leave half a character, so 2047 is the longest that fits.
    EXPECT_EQ(cut[0].size() % 2, 1u);
}

TEST(SubtitleDisplay, PlacementRules) {
    // The lift is a share of the viewport's height, taken from the lower edge of the video or of
    // the viewport, whichever is higher. Letterboxed: 900 - 0.07 * 1000 = 830. Zoomed: the video
    // ends at 1200, so 1000 - 70 = 930. Horizontally the bitmap is centred, (1000 - 400) / 2 =
    // 300, but never starts left of 0.
    const struct {
        const char* what;
        std::uint32_t bw, bh, pad;
        subtitle::Rect video;
        float vw, vh, offset;
        float bottom;  // of the text block: y + bh - pad
        float x;
    } cases[] = {
        {"letterboxed: lifted from the video's bottom", 400, 100, 10, {0, 100, 1000, 800}, 1000, 1000, 0.07f, 830, 300},
        {"zoomed past the viewport: from its bottom", 400, 100, 10, {0, 100, 1000, 1100}, 1000, 1000, 0.07f, 930, 300},
        {"no lift, a video below the viewport: held at its bottom", 400, 100, 10, {0, 0, 1000, 2000}, 1000, 1000, 0,
         1000, 300},
        {"taller than the viewport: the block starts at the top", 400, 1200, 10, {0, 0, 1000, 1000}, 1000, 1000,
         0.07f, 1180, 300},
        {"wider than the viewport: x = 0", 1400, 100, 10, {0, 0, 1000, 1000}, 1000, 1000, 0.07f, 930, 0},
        {"a pad past half the bitmap is held to it", 400, 100, 80, {0, 0, 1000, 1000}, 1000, 1000, 0.07f, 930, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const subtitle::Rect r = subtitle::place(c.bw, c.bh, c.pad, c.video, c.vw, c.vh, c.offset);
        // Repeats the limit on the pad: 80 on a bitmap 100 high counts as 50, so the text's bottom
        // is still at 930.
        const float m = std::min<float>(c.pad, c.bh / 2.0f);
        EXPECT_FLOAT_EQ(r.y + r.h - m, c.bottom);
        EXPECT_FLOAT_EQ(r.x, c.x);
        EXPECT_EQ(r.w, static_cast<float>(c.bw));
    }
    // Taller than the viewport: y = -m.
    EXPECT_FLOAT_EQ(subtitle::place(400, 1200, 10, {0, 0, 1000, 1000}, 1000, 1000, 0.07f).y, -10);
}

TEST(SubtitleDisplay, UpdateDrawsPlacesAndRaisesTheGenerationOncePerChange) {
    auto source = std::make_shared<GatedSource>(
        std::map<std::string, std::string>{{"1.srt", srt({{1, 5, "Hello there"}, {6, 8, "Later"}})}});
    source->open();
    const auto one = catalog({track(1, "en")});
    SubtitleEngine e = engine_on();
    e.set_trace(true);
    Lines printed;
    e.set_trace_sink([&](std::string_view line) { printed.emplace_back(line); });

    // Nothing yet: waiting, the display stays empty.
    EXPECT_FALSE(e.update(seconds(2), {0, 0, 800, 450}, 800, 450, 2));
    EXPECT_EQ(e.generation(), 0u);
    e.ensure_loaded(source, 0, 1, &one, std::nullopt);
    poll_until_loaded(e, 1);
    rasterizer(e);

    ASSERT_TRUE(e.update(seconds(2), {0, 0, 800, 450}, 800, 450, 2));
    ASSERT_TRUE(e.bitmap() && e.rect());
    EXPECT_EQ(e.generation(), 1u);
    EXPECT_FLOAT_EQ(e.rect()->w, e.bitmap()->width / 2.0f);  // points at scale 2
    EXPECT_FLOAT_EQ(e.rect()->h, e.bitmap()->height / 2.0f);
    // From 2.000 to 2.019 s the cue and the geometry stay the same, so nothing is redrawn and the
    // generation holds.
    for (int tick = 0; tick < 20; ++tick) EXPECT_FALSE(e.update(seconds(2) + milliseconds(tick), {0, 0, 800, 450}, 800, 450, 2));
    EXPECT_EQ(e.generation(), 1u);
    EXPECT_TRUE(e.update(seconds(3), {0, 0, 1000, 560}, 1000, 560, 2));  // a resize
    EXPECT_EQ(e.generation(), 2u);
    // The first cue ends at 5 s and the next starts at 6 s. Taking the bitmap away counts as a
    // change too, so update returns true.
    EXPECT_TRUE(e.update(seconds(5), {0, 0, 1000, 560}, 1000, 560, 2));  // ended at the playhead
    EXPECT_FALSE(e.bitmap());
    EXPECT_EQ(e.generation(), 3u);

    const auto count = [&](std::string_view prefix) {
        return std::ranges::count_if(printed, [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_EQ(count("[subtitles] waiting: cues=false rasterizer="), 1);
    // Two draws for three generations: the last change only cleared the display.
    EXPECT_EQ(count("[subtitles] drew "), 2);
    EXPECT_EQ(count("[subtitles] placed at Rect { x: "), 2);

    // Subtitles off but forced ones on: a forced track in the audio's language shows, no other.
    SubtitleEngine forced;
    forced.set_on(false);
    forced.selection().always_forced = true;
    const auto tracks = catalog({track(1, "en"), track(2, "fr", true)});
    forced.ensure_loaded(source, 0, 1, &tracks, std::string("fr"));
    ASSERT_TRUE(forced.load());
    EXPECT_EQ(forced.load()->track, 2u);
    SubtitleEngine none;
    none.set_on(false);
    none.selection().always_forced = true;
    // No forced track is in German, so nothing loads, although a French forced one exists.
    none.ensure_loaded(source, 0, 1, &tracks, std::string("de"));
    EXPECT_FALSE(none.load());
}

}  // namespace
}  // namespace kz::engine
