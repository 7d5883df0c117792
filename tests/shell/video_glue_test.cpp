// The video glue with a recording bridge and fake players: what the bar shows for each progress
// report (the pending scrub target included), where a scrub goes on each path, the track rows, the
// audio choice and the reports of ends and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/players/video_glue.h"

namespace kz::shell {
namespace {

// Every bridge call as a line; tracks as given.
struct RecordingBridge final : VideoBridge {
    // One ordered record of the outgoing calls, which tests compare as a whole. The count, label,
    // active and stream queries add nothing to it, so reading rows does not disturb an expected
    // log.
    std::vector<std::string> log;
    std::vector<std::string> subtitle_labels;
    std::size_t active_subtitle = 0;
    struct Audio {
        std::string label;
        // -1 means the row names no stream itself; audio_track_stream then falls back to the
        // identity.
        std::int64_t stream = -1;
        // Serves two uses: audio_row_matching compares these bytes, and audio_track_stream reads
        // them as decimal digits when stream is -1. A row with no stream therefore needs digits
        // here or nothing, since std::stoll throws on other text.
        std::vector<std::uint8_t> identity;
    };
    std::vector<Audio> audio;
    // A row index, not a stream number, with -1 for no active row. Both set_active_audio_row and
    // set_active_audio_stream write it, so a test can check the resulting checkmark whichever way
    // it was reported.
    std::int64_t active_audio = -1;
    bool showing = false;  // a video plays on screen
    bool video_showing() override { return showing; }

    void native_video_progress(std::uint64_t s, double e, double t) override {
        // The int casts cut off the fraction, so 3599.5 of 7200 is logged as 3599/7200. The cast
        // is undefined for NaN or values beyond int, so reports that reach this fake must carry
        // ordinary seconds.
        log.push_back("progress " + std::to_string(s) + " " + std::to_string(int(e)) + "/" + std::to_string(int(t)));
    }
    // std::to_string prints six decimals, which hides float rounding: 0.3 sent as a float still
    // reads 0.300000.
    void video_seek_fraction(float f) override { log.push_back("seek_fraction " + std::to_string(f)); }
    void video_scrub_fraction(float f) override { log.push_back("scrub_fraction " + std::to_string(f)); }
    void flash_video_controls() override { log.push_back("flash"); }
    void subtitle_picker_refresh() override { log.push_back("subtitle refresh"); }
    std::size_t subtitle_track_count() override { return subtitle_labels.size(); }
    // at() throws for a row past the end, so asking for more rows than subtitle_track_count gave
    // fails the test instead of reading stray memory.
    std::string subtitle_track_label(std::size_t i) override { return subtitle_labels.at(i); }
    bool subtitle_track_active(std::size_t i) override { return i == active_subtitle; }
    void audio_picker_refresh() override { log.push_back("audio refresh"); }
    std::size_t audio_track_count() override { return audio.size(); }
    std::string audio_track_label(std::size_t i) override { return audio.at(i).label; }
    // Compared as signed numbers, so that an active_audio of -1 matches no row.
    bool audio_track_active(std::size_t i) override { return std::int64_t(i) == active_audio; }
    std::int64_t audio_track_ff_stream(std::size_t i) override { return i < audio.size() ? audio[i].stream : -1; }
    std::vector<std::uint8_t> audio_track_av_plist(std::size_t i) override { return audio.at(i).identity; }
    // As the core: a row's stream, or the one its identity's digits name.
    std::int64_t audio_track_stream(std::size_t i) override {
        if (i >= audio.size()) return -1;
        // A stream of its own wins over the identity: stream 2 with identity "12" gives 2, while
        // stream -1 with identity "5" goes on to the next line and gives 5. With neither, the
        // result is -1.
        if (audio[i].stream >= 0 || audio[i].identity.empty()) return audio[i].stream;
        return std::stoll(std::string(audio[i].identity.begin(), audio[i].identity.end()));
    }
    void set_active_audio_row(std::int64_t row) override {
        active_audio = row;
        log.push_back("active row " + std::to_string(row));
    }
    void set_active_audio_stream(std::int64_t stream) override {
        // Cleared before the search, so a stream that no row carries leaves no row active instead
        // of keeping the previous one.
        active_audio = -1;
        // The loop runs to the end, so with duplicate streams the last row wins. The stream >= 0
        // test keeps an unknown stream of -1 from matching rows that have no stream either.
        for (std::size_t i = 0; i < audio.size(); ++i)
            if (stream >= 0 && audio_track_stream(i) == stream) active_audio = std::int64_t(i);
        log.push_back("active stream " + std::to_string(stream));
    }
    void audio_track_switched(std::size_t row, bool ok) override {
        log.push_back("switched " + std::to_string(row) + (ok ? " ok" : " failed"));
    }
    void native_video_ended(std::uint64_t s) override { log.push_back("ended " + std::to_string(s)); }
    void native_video_failed(std::uint64_t s, const std::string& m, bool r) override {
        log.push_back("failed " + std::to_string(s) + " " + m + (r ? " recoverable" : ""));
    }
};

struct FakePlayer final : VideoPort {
    bool on = false;
    std::uint64_t id = 0;
    // Zero stands for a duration not known yet; the glue is expected to send no seek_to in that
    // state.
    double length = 0;
    // Empty until the test says that the sound has opened. Selecting a track does not change it; a
    // test sets it by hand to play the part of the real switch.
    std::optional<std::int64_t> stream;
    std::vector<std::string> calls;
    bool active() const override { return on; }
    std::uint64_t session() const override { return id; }
    double duration() const override { return length; }
    void seek_to(double seconds, double tolerance) override {
        char text[64];
        // Two decimals are enough for the expected strings, and an infinite tolerance prints as
        // inf, which is how the drag test recognises a key-frame seek.
        std::snprintf(text, sizeof text, "seek_to %.2f ~%.2f", seconds, tolerance);
        calls.push_back(text);
    }
    std::optional<std::int64_t> active_audio_stream() const override { return stream; }
    void select_audio_track(std::size_t row) override { calls.push_back("audio " + std::to_string(row)); }
};

struct FakeAudio final : SessionAudioPort {
    bool on = false;
    std::uint64_t id = 0;
    std::optional<std::int64_t> stream;
    std::vector<std::int64_t> switches;
    // Holds the latest unanswered switch. A further switch_track overwrites it, so a test that
    // wants to answer late must move it out first.
    std::function<void(bool)> pending;
    bool active() const override { return on; }
    std::uint64_t session() const override { return id; }
    // Takes the new session but leaves stream as it was, so a test that restarts the sound must
    // set or reset stream itself to imitate one that has not opened.
    void start(std::uint64_t session, bool) override {
        on = true;
        id = session;
    }
    // Keeps id, stream and pending, which lets a test deliver an answer after the player has
    // stopped.
    void stop() override { on = false; }
    std::optional<std::int64_t> active_stream() const override { return stream; }
    void switch_track(std::int64_t s, std::function<void(bool)> then) override {
        // Records the demuxer stream, not the row. The callback is stored and not called, so the
        // test decides when the answer comes and what has changed by then.
        switches.push_back(s);
        pending = std::move(then);
    }
};

class VideoGlueTest : public ::testing::Test {
protected:
    VideoGlueTest() {
        auto f = std::make_unique<FakePlayer>();
        auto p = std::make_unique<FakePlayer>();
        auto a = std::make_unique<FakeAudio>();
        // The raw pointers are taken before the moves below empty f, p and a. Moving a unique_ptr
        // passes on ownership without relocating the object, so they stay valid as long as the
        // port members own the fakes.
        file_ = f.get();
        presenter_ = p.get();
        audio_ = a.get();
        file_port_ = std::move(f);
        presenter_port_ = std::move(p);
        audio_port_ = std::move(a);
        // Each hook writes its name to hook_log_, so tests can check both which hooks ran and in
        // what order.
        VideoGlue::Hooks hooks;
        hooks.wake = [this] { hook_log_.push_back("wake"); };
        hooks.drain = [this] { hook_log_.push_back("drain"); };
        hooks.assert_chrome = [this] { hook_log_.push_back("chrome"); };
        hooks.sync_toolbar = [this] { hook_log_.push_back("toolbar"); };
        glue_ = std::make_unique<VideoGlue>(core_, state_, memory_,
                                            VideoGlue::Players{file_port_, presenter_port_, audio_port_}, hooks);
    }

    RecordingBridge core_;
    ObservedState state_;
    PumpMemory memory_;
    // The fixture owns the players. A unique_ptr cannot be copied, so the glue is handed these
    // very members and they must outlive it.
    std::unique_ptr<VideoPort> file_port_;
    std::unique_ptr<VideoPort> presenter_port_;
    std::unique_ptr<SessionAudioPort> audio_port_;
    // Non-owning views of the same three objects by their fake types, through which tests set
    // state and read recorded calls.
    FakePlayer* file_;
    FakePlayer* presenter_;
    FakeAudio* audio_;
    std::vector<std::string> hook_log_;
    // Declared last so that it is destroyed first, while the core, state, memory, ports and
    // hook_log_ it works with still exist.
    std::unique_ptr<VideoGlue> glue_;
};

TEST(VideoProgress, FractionAndElapsedShown) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row gives elapsed, total and pending target, then the expected fraction, elapsed and
    // reached flag. With a target of 0.5 of 100 s, 49.5 is 0.005 away and counts as reached, while
    // 50.6 is 0.006 away and does not. Until then the bar shows the target, 0.5 * 100 = 50 s, in
    // place of the real position.
    const struct {
        const char* what;
        double elapsed, total;
        std::optional<double> pending;
        ProgressShown want;
    } cases[] = {
        {"plain", 25, 100, {}, {0.25, 25, false}},
        {"no total", 12, 0, {}, {0, 12, false}},
        {"negative total", 12, -5, {}, {0, 12, false}},
        {"negative ratio", -3, 100, {}, {0, -3, false}},
        {"ratio above 1", 130, 100, {}, {1, 130, false}},
        {"not a number", nan, 100, {}, {0, nan, false}},
        {"pending far away holds", 10, 100, 0.5, {0.5, 50, false}},
        {"pending just reached", 49.5, 100, 0.5, {0.495, 49.5, true}},
        {"pending reached above", 50.5, 100, 0.5, {0.505, 50.5, true}},
        {"pending just missed", 50.6, 100, 0.5, {0.5, 50, false}},
        {"pending without a total", 3, 0, 0.5, {0.5, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgressShown got = progress_shown(c.elapsed, c.total, c.pending);
        EXPECT_NEAR(got.fraction, c.want.fraction, 1e-9);
        // NaN is unequal to everything, itself included, so EXPECT_NEAR would fail even on the
        // right answer.
        if (std::isnan(c.want.elapsed))
            EXPECT_TRUE(std::isnan(got.elapsed));
        else
            EXPECT_NEAR(got.elapsed, c.want.elapsed, 1e-9);
        EXPECT_EQ(got.reached_pending, c.want.reached_pending);
    }
}

TEST(VideoCodecName, KnownCodesExactlyAndVideoForTheRest) {
    const auto code = [](const char (&c)[5]) {
        // Packs the first character into the highest byte, so "avc1" becomes 0x61766331. Going
        // through uint8_t first stops a char above 127 from being sign-extended over the other
        // bytes.
        return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
               std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint32_t(std::uint8_t(c[3]));
    };
    const struct {
        // Five chars: the four of the code and the terminator, matching the array reference the
        // lambda takes.
        const char code[5];
        const char* name;
    } cases[] = {{"avc1", "H.264"}, {"avc3", "H.264"}, {"hvc1", "HEVC"},   {"hev1", "HEVC"},
                 {"av01", "AV1"},   {"vp09", "VP9"},   {"vp08", "VP8"},    {"mp4v", "MPEG-4"},
                 {"mjpg", "Motion JPEG"}, {"jpeg", "Motion JPEG"}, {"apch", "ProRes"}, {"ap4x", "ProRes"},
                 {"AVC1", "Video"}, {"h264", "Video"}, {"\0\0\0\0", "Video"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(fourcc_name(code(c.code)), c.name);
    }
    // This is "avc1" with its first byte replaced by 0x80, and the next check replaces its last by
    // 0xF1. One wrong byte at either end must make the whole code unknown.
    EXPECT_EQ(fourcc_name(0x80766331), "Video") << "a byte above 127";
    EXPECT_EQ(fourcc_name(0x617663F1), "Video");
}

TEST_F(VideoGlueTest, ProgressOnlyFromTheLivePlayerAndTheBarFollowsIt) {
    glue_->update_progress(4, 10, 100, true);
    EXPECT_TRUE(core_.log.empty()) << "no player: a late report";
    file_->on = true;
    // The player is live now but in session 5, so a report for session 4 must still be dropped:
    // being active is not enough, the session has to match too.
    file_->id = 5;
    glue_->update_progress(4, 10, 100, true);
    EXPECT_TRUE(core_.log.empty()) << "another session";
    // The core gets the seconds as reported, while the bar's text rounds to the nearest second, so
    // 3599.5 reads 1:00:00. The fraction is 3599.5 / 7200 = 0.49993, hence the tolerance of 1e-3.
    glue_->update_progress(5, 3599.5, 7200, true);
    EXPECT_EQ(core_.log, std::vector<std::string>{"progress 5 3599/7200"});
    EXPECT_EQ(state_.video_elapsed.get(), "1:00:00");
    EXPECT_EQ(state_.video_total.get(), "2:00:00");
    EXPECT_NEAR(state_.video_fraction.get(), 0.5, 1e-3);
    EXPECT_TRUE(state_.video_playing.get());
    glue_->update_progress(5, 4, 0, false);
    EXPECT_EQ(state_.video_total.get(), "") << "no total: the total text goes";
    EXPECT_EQ(state_.video_fraction.get(), 0);
    EXPECT_EQ(state_.video_elapsed.get(), "0:04");
    EXPECT_FALSE(state_.video_playing.get());
}

TEST_F(VideoGlueTest, ASampleBufferScrubHoldsTheBarUntilPlaybackGetsThere) {
    presenter_->on = true;
    presenter_->id = 9;
    presenter_->length = 100;
    // The target is 0.5 * 100 = 50 s with zero tolerance. The bar moves at once, before any
    // progress report arrives.
    glue_->seek_fraction(0.5);
    EXPECT_EQ(presenter_->calls, std::vector<std::string>{"seek_to 50.00 ~0.00"});
    EXPECT_EQ(state_.video_fraction.get(), 0.5);
    glue_->update_progress(9, 10, 100, true);  // the presenter has not got there yet
    EXPECT_EQ(state_.video_elapsed.get(), "0:50");
    EXPECT_EQ(state_.video_fraction.get(), 0.5);
    // 49.6 of 100 is 0.496, within 0.005 of the target, so it counts as reached. The text still
    // reads 0:50, now because 49.6 is rounded and no longer because the target is held.
    glue_->update_progress(9, 49.6, 100, true);
    EXPECT_EQ(state_.video_elapsed.get(), "0:50");
    EXPECT_FALSE(memory_.pending_seek_target) << "reached, and cleared";
    // A position far behind the old target shows that nothing holds the bar any more.
    glue_->update_progress(9, 12, 100, true);
    EXPECT_EQ(state_.video_elapsed.get(), "0:12") << "the bar follows playback again";

    // Without a duration the presenter is not asked, but the bar still shows the target.
    presenter_->length = 0;
    presenter_->calls.clear();
    glue_->seek_fraction(0.25);
    EXPECT_TRUE(presenter_->calls.empty());
    EXPECT_EQ(memory_.pending_seek_target, 0.25);
    // An end clears it, drains, and brings the chrome and toolbar up to date.
    glue_->ended(9);
    EXPECT_FALSE(memory_.pending_seek_target);
    EXPECT_EQ(core_.log.back(), "ended 9");
    // The log is compared from the start of the test, so it also shows that the presenter seeks
    // and progress reports above ran no hooks.
    EXPECT_EQ(hook_log_, (std::vector<std::string>{"wake", "drain", "chrome", "toolbar"}));
    // Sets a fresh target, so that the check after failed() shows that a failure clears it as well
    // as an end does.
    glue_->seek_fraction(0.75);
    glue_->failed(9, "Video playback failed", true);
    EXPECT_FALSE(memory_.pending_seek_target);
    EXPECT_EQ(core_.log.back(), "failed 9 Video playback failed recoverable");
}

TEST_F(VideoGlueTest, AScrubGoesToTheFilePlayerThenThePresenterThenTheCoreSession) {
    // Nothing plays: nothing happens.
    glue_->seek_fraction(0.5);
    EXPECT_TRUE(core_.log.empty());
    EXPECT_TRUE(hook_log_.empty());

    // The core's own session: the fraction as sent, then wake, drain, chrome.
    memory_.session_video_active = true;
    glue_->seek_fraction(0.25);
    EXPECT_EQ(core_.log, std::vector<std::string>{"seek_fraction 0.250000"});
    EXPECT_EQ(hook_log_, (std::vector<std::string>{"wake", "drain", "chrome"}));

    // The file player wins over both; clamped, with its tolerance; none without a duration.
    presenter_->on = true;
    presenter_->length = 10;
    file_->on = true;
    // The presenter is on and has a duration, yet it must not get this seek: the path is chosen by
    // which player is active, not by which one could carry out the seek.
    glue_->seek_fraction(0.5);
    EXPECT_TRUE(file_->calls.empty()) << "no duration yet";
    file_->length = 80;
    // 1.5 is clamped to 1, giving 80 s, and -1 to 0. NaN must also end at 0; it needs care because
    // its comparisons are false, so a plain clamp would let it through.
    glue_->seek_fraction(1.5);
    glue_->seek_fraction(-1);
    glue_->seek_fraction(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(file_->calls, (std::vector<std::string>{"seek_to 80.00 ~0.25", "seek_to 0.00 ~0.25", "seek_to 0.00 ~0.25"}));
    EXPECT_TRUE(presenter_->calls.empty());
    EXPECT_FALSE(memory_.pending_seek_target) << "the file player keeps no target";
}

// A seek in the middle of a drag may land on the key frame before on every path (an infinite tolerance
// for the shell's players); the release's seek is exact.
TEST_F(VideoGlueTest, ADraggedScrubberSeeksToKeyFramesAndTheReleaseExactly) {
    memory_.session_video_active = true;
    glue_->seek_fraction(0.25, true);
    glue_->seek_fraction(0.3);
    EXPECT_EQ(core_.log, (std::vector<std::string>{"scrub_fraction 0.250000", "seek_fraction 0.300000"}));

    // The order matters. The presenter runs alone first; then the file player is switched on
    // beside it and takes over. The presenter's log staying at two calls confirms that the second
    // round went to the file player.
    for (FakePlayer* player : {presenter_, file_}) {
        player->on = true;
        player->length = 80;
        glue_->seek_fraction(0.5, true);
        glue_->seek_fraction(0.5);
    }
    EXPECT_EQ(presenter_->calls, (std::vector<std::string>{"seek_to 40.00 ~inf", "seek_to 40.00 ~0.00"}));
    EXPECT_EQ(file_->calls, (std::vector<std::string>{"seek_to 40.00 ~inf", "seek_to 40.00 ~0.25"}));
}

TEST_F(VideoGlueTest, ScrubbingAndPickerFlagsFlashTheControlsWhenTheyTurnOff) {
    glue_->scrubbing_changed(true);
    glue_->picker_open_changed(true);
    EXPECT_TRUE(state_.video_scrubbing.get());
    EXPECT_TRUE(state_.video_picker_open.get());
    EXPECT_TRUE(core_.log.empty());
    glue_->scrubbing_changed(false);
    glue_->picker_open_changed(false);
    EXPECT_FALSE(state_.video_scrubbing.get());
    EXPECT_FALSE(state_.video_picker_open.get());
    // One flash for each flag that turns off and none for turning on, as the empty log above
    // shows.
    EXPECT_EQ(core_.log, (std::vector<std::string>{"flash", "flash"}));
    EXPECT_EQ(hook_log_.size(), 4u) << "each wakes the pump";
}

TEST_F(VideoGlueTest, RowsAreRebuiltAfterARefreshWithTheLivePlayersAudio) {
    core_.subtitle_labels = {"Off", "English", "French"};
    core_.active_subtitle = 2;
    const auto subs = glue_->subtitle_rows();
    EXPECT_EQ(subs, (std::vector<SubtitleTrackRow>{{0, "Off", false}, {1, "English", false}, {2, "French", true}}));
    // The refresh has to come before the count and labels are read, or the rows would be built
    // from the old list.
    EXPECT_EQ(core_.log.front(), "subtitle refresh");

    // The streams run from 1 and the rows from 0, so mixing up the two numbers gives a wrong row
    // instead of passing by luck.
    core_.audio = {{"Stereo", 1, {}}, {"Commentary", 2, {}}, {"Music", 3, {}}};
    core_.log.clear();
    EXPECT_EQ(glue_->audio_rows(),
              (std::vector<AudioTrackRow>{{0, "Stereo", false}, {1, "Commentary", false}, {2, "Music", false}}));
    // With no live player the active row is still written, as -1, so an earlier mark cannot
    // linger.
    EXPECT_EQ(core_.log, (std::vector<std::string>{"audio refresh", "active row -1"}));

    // Each player gets its own stream: session audio 1, file player 2, presenter 3. The wanted
    // row, one less than the stream, thus tells which player was asked.
    const struct {
        const char* what;
        bool presenter, file, audio;
        std::int64_t want;
    } cases[] = {
        {"session audio", false, false, true, 0},
        {"file player before session audio", false, true, true, 1},
        {"presenter first", true, true, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        presenter_->on = c.presenter;
        presenter_->stream = 3;
        file_->on = c.file;
        file_->stream = 2;
        audio_->on = c.audio;
        audio_->stream = 1;
        const auto rows = glue_->audio_rows();
        EXPECT_EQ(core_.active_audio, c.want);
        EXPECT_TRUE(rows[c.want].active);
    }
    presenter_->on = false;
    file_->on = false;
    // The session audio is still on from the last case, so this covers a live player whose stream
    // matches no row, not the absence of a player.
    audio_->stream = 7;  // no row has it
    glue_->audio_rows();
    EXPECT_EQ(core_.active_audio, -1);
}

TEST_F(VideoGlueTest, EachFrameTellsTheCoreWhatTheLivePlayerPlaysWhenThatChanges) {
    core_.audio = {{"English", 1, {}}, {"French", 2, {}}};
    glue_->report_playing_audio();
    EXPECT_TRUE(core_.log.empty()) << "nothing plays";
    // The file player opens with English; the next frames say nothing new.
    file_->on = true;
    file_->id = 4;
    file_->stream = 1;
    glue_->report_playing_audio();
    // A repeat with the same session and stream must send nothing, or the core would be told the
    // same on every frame.
    glue_->report_playing_audio();
    EXPECT_EQ(core_.log, std::vector<std::string>{"active stream 1"});
    EXPECT_EQ(core_.active_audio, 0);
    // mpv switched on its own (or by the menu): the core hears the new stream.
    file_->stream = 2;
    glue_->report_playing_audio();
    EXPECT_EQ(core_.active_audio, 1);
    // The same stream in a new session is a new report; so is the presenter taking over.
    file_->id = 5;
    glue_->report_playing_audio();
    presenter_->on = true;
    presenter_->id = 6;
    presenter_->stream = std::nullopt;  // its sound is still opening: nothing said of what plays
    // The file player is still on with stream 2, but the active presenter comes first even with no
    // stream to report. The log stays at three entries: no fallback to the file player and no
    // report of an unknown stream.
    glue_->report_playing_audio();
    EXPECT_EQ(core_.log, (std::vector<std::string>{"active stream 1", "active stream 2", "active stream 2"}));
    presenter_->stream = 1;  // opened with English
    glue_->report_playing_audio();
    EXPECT_EQ(core_.log,
              (std::vector<std::string>{"active stream 1", "active stream 2", "active stream 2", "active stream 1"}));
    EXPECT_EQ(core_.active_audio, 0);
}

TEST_F(VideoGlueTest, AnIdentityMatchesItsRowByteForByte) {
    EXPECT_EQ(audio_row_matching(core_, std::vector<std::uint8_t>{'1'}), -1) << "no rows";
    // Row b's identity begins with row c's whole identity, so comparing prefixes would pick row 1
    // for "1". Row a's is empty, so an empty search would find it if empty identities were allowed
    // to match.
    core_.audio = {{"a", 1, {}}, {"b", 2, {'1', '2'}}, {"c", 3, {'1'}}};
    EXPECT_EQ(audio_row_matching(core_, std::vector<std::uint8_t>{'1'}), 2);
    EXPECT_EQ(audio_row_matching(core_, std::vector<std::uint8_t>{'1', '2'}), 1);
    EXPECT_EQ(audio_row_matching(core_, std::vector<std::uint8_t>{}), -1) << "an empty identity never matches";
    EXPECT_EQ(audio_row_matching(core_, std::vector<std::uint8_t>{'1', '2', '3'}), -1);
}

// A choice made while the core's session is starting, before its sound has opened, is made once the
// sound reports its stream; one made for a video that went meanwhile is dropped.
TEST_F(VideoGlueTest, AnAudioChoiceBeforeTheSessionSoundOpensWaitsForIt) {
    core_.audio = {{"English", 1, {}}, {"French", 2, {}}};
    // The choice below is made with a video on screen but no active player, which is the state in
    // which it is kept for later.
    core_.showing = true;
    glue_->select_audio_track(1);  // no sound player yet
    audio_->start(3, false);
    glue_->report_playing_audio();
    EXPECT_TRUE(audio_->switches.empty()) << "the sound has not opened";
    // Once the sound reports a stream, the kept choice of row 1 is sent as that row's stream, 2.
    audio_->stream = 1;
    glue_->report_playing_audio();
    EXPECT_EQ(audio_->switches, std::vector<std::int64_t>{2}) << "chosen once the sound plays its first track";

    audio_->stop();
    // The fake's stop() leaves the stream in place, so it is cleared here to make the next start
    // look unopened.
    audio_->stream.reset();
    glue_->select_audio_track(1);
    core_.showing = false;  // the video went
    // This frame, with no video showing, is where the kept choice gets dropped. It has to run
    // before the next session starts, so that the later frame finds nothing to apply.
    glue_->report_playing_audio();
    audio_->start(4, false);
    audio_->stream = 1;
    core_.showing = true;
    glue_->report_playing_audio();
    EXPECT_EQ(audio_->switches, std::vector<std::int64_t>{2}) << "nothing chosen for the next video";
}

TEST_F(VideoGlueTest, AnAudioChoiceGoesToTheFirstPlayerAndAStaleAnswerReportsNothing) {
    // Covers the ways a row can name its stream: directly (1 and 4), not at all, and through its
    // identity, where "5" gives stream 5.
    core_.audio = {{"Stereo", 1, {}}, {"No stream", -1, {}}, {"Commentary", 4, {}}, {"Named", -1, {'5'}}};
    glue_->select_audio_track(0);
    EXPECT_TRUE(core_.log.empty()) << "no player: nothing sent";
    EXPECT_TRUE(hook_log_.empty());

    audio_->start(3, false);
    audio_->stream = 1;  // its sound open
    // The row gives no stream to switch to, so the failure is reported at once and the player is
    // not asked.
    glue_->select_audio_track(1);
    EXPECT_EQ(core_.log, std::vector<std::string>{"switched 1 failed"}) << "a row without a stream";
    EXPECT_TRUE(audio_->switches.empty());

    core_.log.clear();
    glue_->select_audio_track(2);
    EXPECT_EQ(audio_->switches, std::vector<std::int64_t>{4});
    // The fake does not switch by itself, so the new stream is set before the answer. The glue
    // then reports stream 4 first and the finished switch after it, and the core marks row 2.
    audio_->stream = 4;
    audio_->pending(true);
    EXPECT_EQ(core_.log, (std::vector<std::string>{"active stream 4", "switched 2 ok"}));
    EXPECT_EQ(core_.active_audio, 2);
    // A row the file player's probe named by its stream's digits switches the session audio too.
    glue_->select_audio_track(3);
    EXPECT_EQ(audio_->switches, (std::vector<std::int64_t>{4, 5}));
    audio_->stream = 5;
    audio_->pending(true);
    EXPECT_EQ(core_.active_audio, 3);

    // The player is replaced (another session) before the switch answers: nothing is reported.
    core_.log.clear();
    glue_->select_audio_track(0);
    // Moved out to be called by hand after session 3 has given way to session 4, so the answer
    // arrives for a session that is no longer live.
    auto answer = std::move(audio_->pending);
    audio_->stop();
    audio_->start(4, false);
    answer(true);
    EXPECT_TRUE(core_.log.empty());
    // Stopped outright, likewise; and an answer after the glue went finds it gone.
    glue_->select_audio_track(0);
    answer = std::move(audio_->pending);
    audio_->stop();
    answer(false);
    EXPECT_TRUE(core_.log.empty());
    audio_->start(5, false);
    glue_->select_audio_track(0);
    answer = std::move(audio_->pending);
    // Destroys the glue while a switch is still unanswered. The callback outlives it, so it must
    // not reach into the glue when called.
    glue_.reset();
    answer(true);
    EXPECT_TRUE(core_.log.empty());
}

TEST_F(VideoGlueTest, TheShellsOwnPlayersSwitchTheirOwnTracks) {
    core_.audio = {{"Stereo", 1, {}}, {"Commentary", 4, {}}};
    audio_->start(3, false);
    file_->on = true;
    // The shell's players are given the row, 1, and not its stream, 4, unlike the session audio,
    // which is on here too but comes last.
    glue_->select_audio_track(1);
    EXPECT_EQ(file_->calls, std::vector<std::string>{"audio 1"});
    presenter_->on = true;
    glue_->select_audio_track(0);
    EXPECT_EQ(presenter_->calls, std::vector<std::string>{"audio 0"}) << "the presenter first";
    EXPECT_EQ(file_->calls.size(), 1u);
    EXPECT_TRUE(audio_->switches.empty());
    EXPECT_TRUE(core_.log.empty()) << "they report to the core themselves";
}

}  // namespace
}  // namespace kz::shell
