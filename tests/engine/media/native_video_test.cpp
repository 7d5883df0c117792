// The shell's reports about the video its own player plays, the fallback to a core session, the read
// of an archive-held video for that player and its probed facts, and the posters of archive-held videos
// the shell makes: on the recording renderer with a scripted producer, threads real, time the test's.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "../pipeline_fixture.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

using namespace std::chrono_literals;
using Code = CoreEffect::Code;

class NativeVideo : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        core->media.videos.producers.start_fn = [this](VideoProducerJob job) { jobs.push_back(std::move(job)); };
    }
    void open_files(std::vector<std::string> names) {
        std::vector<std::filesystem::path> paths;
        for (const auto& n : names) paths.push_back("/videos/" + n);
        install(std::make_shared<const source::FsSource>(std::move(paths)), names.size());
    }
    // Archive entries; an entry without bytes reads as a failed read.
    void open_entries(std::vector<testing::MemSource::Item> items) {
        const std::size_t n = items.size();
        install(std::make_shared<const testing::MemSource>(std::move(items)), n);
    }
    void install(source::SharedSource source, std::size_t n) {
        core->content.source = std::move(source);
        core->content.playlist = Playlist(n, 0).with_cursor(0);
        core->invalidate_content();
        core->resize(1920, 1080, 1.0f);
        core->rebuild_ring(false);
        core->time.ring_rebuild_at.reset();
        core->content.displayed = core->content.nav_target = 0;
    }
    // Starts item 0 on the shell's path; its session.
    std::uint64_t start() {
        core->start_video_session(0);
        EXPECT_TRUE(core->media.video && core->media.video->native());
        return core->media.video->session_id();
    }
    ActiveVideoBackend::Native* native() { return core->media.video ? core->media.video->native() : nullptr; }
    template <class T>
    std::vector<T> effects_of() {
        std::vector<T> out;
        for (const auto& e : core->effects.items())
            if (auto x = e.template get_if<T>()) out.push_back(*x);
        return out;
    }
    // Runs the tick's read steps until `done` holds (the reads run on their own threads).
    bool drain_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            core->drain_archive_video_read();
            core->request_archive_posters();
            if (!done()) std::this_thread::sleep_for(1ms);
        }
        return done();
    }
    std::vector<VideoProducerJob> jobs;
};

TEST_F(NativeVideo, ReportsSetTheRecordOnlyForItsSession) {
    open_files({"a.mp4"});
    const auto id = start();
    core->native_video_opened(id, -1, true);
    EXPECT_FALSE(native()->duration) << "-1 ms: no duration";
    EXPECT_TRUE(native()->has_audio);
    core->native_video_opened(id, 125'400, false);
    EXPECT_EQ(native()->duration, Duration(125'400ms));
    core->native_video_opened(id + 1, 1'000, true);  // another session
    EXPECT_EQ(native()->duration, Duration(125'400ms));

    const struct {
        std::uint8_t code;
        VideoPlayState state;
    } codes[] = {{1, VideoPlayState::Buffering}, {2, VideoPlayState::Playing}, {3, VideoPlayState::Paused},
                 {7, VideoPlayState::Opening}, {4, VideoPlayState::Opening}, {0, VideoPlayState::Opening}};
    for (const auto& c : codes) {
        core->native_video_state_changed(id, c.code);
        EXPECT_EQ(native()->state, c.state) << int(c.code);
    }
    core->native_video_state_changed(id + 1, 2);
    EXPECT_EQ(native()->state, VideoPlayState::Opening);
    core->native_video_ended(id);
    EXPECT_EQ(native()->state, VideoPlayState::Ended);
    core->native_video_progress(id, -1.0, 120.0);
    EXPECT_FALSE(native()->position) << "a negative position is ignored";
    core->native_video_progress(id, std::nan(""), 120.0);
    EXPECT_FALSE(native()->position);
}

// P goes from what was asked last until the player says it took it: a press while the player still
// opens, buffers or seeks, or before its report of the last press came, is not lost or taken twice.
TEST_F(NativeVideo, PlayPauseGoesFromWhatWasAskedUntilThePlayerSaysSo) {
    enum class Sent { Pause, Resume };
    // A step: a press of P and the effect it must send, or a report of the player's state code
    // (2 playing, 3 paused, 1 buffering; 9: the end; 8: a frame step asked).
    struct Step {
        int report = 0;
        std::optional<Sent> sent;
    };
    const auto P = [](Sent s) { return Step{0, s}; };
    const auto R = [](int code) { return Step{code, std::nullopt}; };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"pressed while it opens", {P(Sent::Pause), P(Sent::Resume), P(Sent::Pause), R(3), P(Sent::Resume)}},
        {"pressed twice before the start's report", {P(Sent::Pause), R(2), P(Sent::Resume), R(3), R(2), P(Sent::Pause)}},
        {"pressed while it buffers", {R(2), R(1), P(Sent::Pause), R(3), P(Sent::Resume)}},
        {"the report of the state it leaves", {R(2), P(Sent::Pause), R(2), P(Sent::Resume), R(2), P(Sent::Pause)}},
        {"steady play", {R(2), P(Sent::Pause), R(3), P(Sent::Resume), R(2), P(Sent::Pause)}},
        {"a step pauses it", {R(2), R(8), P(Sent::Resume), R(2), P(Sent::Pause)}},
        {"at the end", {R(2), P(Sent::Pause), R(9), P(Sent::Resume), P(Sent::Pause)}},
    };
    open_files({"a.mp4"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core->stop_video();
        const auto id = start();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            core->effects.clear();
            if (s.report == 9) core->native_video_ended(id);
            else if (s.report == 8) EXPECT_TRUE(core->video_frame_step(1));
            else if (s.report) core->native_video_state_changed(id, static_cast<std::uint8_t>(s.report));
            if (!s.sent) continue;
            core->toggle_play_pause();
            const auto pauses = effects_of<CoreEffect::PauseVideo>().size();
            const auto resumes = effects_of<CoreEffect::ResumeVideo>().size();
            EXPECT_EQ(pauses, *s.sent == Sent::Pause ? 1u : 0u);
            EXPECT_EQ(resumes, *s.sent == Sent::Resume ? 1u : 0u);
        }
    }
}

TEST_F(NativeVideo, ProgressRemembersOrForgetsThePosition) {
    open_files({"a.mp4"});
    const auto id = start();
    core->native_video_progress(id, 30.0, 120.0);
    EXPECT_EQ(native()->position, Duration(30s));
    EXPECT_EQ(core->media.videos.positions.at(0), Duration(28s));
    core->native_video_progress(id, 118.0, 120.0);
    EXPECT_FALSE(core->media.videos.positions.contains(0));
    core->native_video_progress(id, 30.0, 0.0);  // no duration: position only
    EXPECT_FALSE(core->media.videos.positions.contains(0));
    EXPECT_EQ(native()->position, Duration(30s));
}

TEST_F(NativeVideo, ARecoverableFailureFallsBackOnceToACoreSession) {
    open_files({"a.mp4", "b.mp4"});
    auto id = start();
    core->effects.clear();
    core->native_video_failed(id, "bad moov", true);
    EXPECT_EQ(effects_of<CoreEffect::StopVideo>().size(), 1u);
    ASSERT_TRUE(core->media.video);
    EXPECT_TRUE(core->media.video->session()) << "a core session plays it now";
    EXPECT_EQ(jobs.size(), 1u);
    core->native_video_failed(id, "again", true);  // the old session: nothing
    EXPECT_TRUE(core->media.video->session());
    core->stop_video();
    id = start();  // the next start chooses the shell's player again
    EXPECT_TRUE(native());

    // Not recoverable, or no longer the current item, or an empty message: no video, and the item's
    // error card says why (no passing toast).
    const struct {
        const char* message;
        bool recoverable;
        bool current;
        const char* card;
    } cases[] = {{"No such file", false, true, "No such file"},
                 {"", false, true, "Video playback failed"},
                 {"decoder", true, false, "decoder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        jobs.clear();
        core->panels.toast.reset();
        core->media.open_errors.clear();
        id = start();
        core->content.playlist = core->content.playlist.with_cursor(c.current ? 0 : 1);
        core->native_video_failed(id, c.message, c.recoverable);
        EXPECT_FALSE(core->media.video);
        EXPECT_TRUE(jobs.empty());
        EXPECT_FALSE(core->panels.toast);
        EXPECT_EQ(core->current_decode_error(), c.card) << "item 0 is on screen";
    }
    // After the record is gone reports change nothing.
    core->native_video_ended(id);
    core->native_video_state_changed(id, 2);
    EXPECT_FALSE(core->media.video);
}

// The shell's player found the file cut: the card says so while the last frame stays; a report of an
// earlier session (a probe answering after the next video started) or without a reason leaves none.
TEST_F(NativeVideo, ACutFileSaysSoOnlyForItsSession) {
    open_files({"a.mp4"});
    const auto id = start();
    core->native_video_ended(id);
    core->effects.clear();
    const std::string cut = "the file is cut or damaged: the video stops at 0:04 of 0:10";
    core->native_video_cut_short(id - 1, cut);
    core->native_video_cut_short(id, "");
    EXPECT_EQ(core->current_decode_error(), "");
    core->native_video_cut_short(id, cut);
    EXPECT_EQ(core->current_decode_error(), cut);
    ASSERT_TRUE(native()) << "the video stays, on its last frame";
    EXPECT_EQ(native()->state, VideoPlayState::Ended);
    EXPECT_TRUE(effects_of<CoreEffect::StopVideo>().empty());
}

// All the bytes a shared reader serves, read in small pieces.
std::vector<std::uint8_t> read_all(const std::shared_ptr<RangeReader>& reader) {
    std::vector<std::uint8_t> out;
    if (!reader) return out;
    std::uint8_t buf[3];
    while (true) {
        const auto got = reader->read_at(out.size(), buf);
        if (!got || *got == 0) return out;
        out.insert(out.end(), buf, buf + *got);
    }
}

TEST_F(NativeVideo, AnArchiveEntryPlaysThroughItsSharedReaderForTheLastStartOnly) {
    open_entries({{"clip.mp4", {1, 2, 3, 4}}});
    const auto first = start();
    const auto second = start();  // the first stopped before its bytes arrived
    ASSERT_NE(first, second);
    core->media.videos.positions[0] = 12s;
    core->effects.clear();
    ASSERT_TRUE(drain_until([&] { return !effects_of<CoreEffect::PlayVideoBytes>().empty(); }));
    // Both reads came back; give the first a moment in case it is the later one.
    std::this_thread::sleep_for(20ms);
    core->drain_archive_video_read();
    const auto plays = effects_of<CoreEffect::PlayVideoBytes>();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].session, second);
    EXPECT_EQ(plays[0].name, "clip.mp4");
    EXPECT_DOUBLE_EQ(plays[0].start_secs, 12.0);
    const auto entry = core->take_pending_video_entry();
    EXPECT_EQ(read_all(entry), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(core->take_pending_video_entry()) << "taken once";
    EXPECT_TRUE(core->media.archive_entries.holds(0)) << "the engine keeps the item's one reader";
}

TEST_F(NativeVideo, AnUnreadableArchiveEntryShowsItsCardAndStops) {
    open_entries({{"clip.mov", {}}});
    start();
    ASSERT_TRUE(drain_until([&] { return !core->media.video; }));
    EXPECT_EQ(core->current_decode_error(), "couldn't read the video from the archive");
    EXPECT_TRUE(effects_of<CoreEffect::PlayVideoBytes>().empty());
}

TEST_F(NativeVideo, ProbedFactsOfAnArchiveVideoBecomeItsDetailsUnlessACatalogExists) {
    open_entries({{"clip.mp4", std::vector<std::uint8_t>(5000, 1)}, {"b.mp4", {1}}});
    core->archive_video_meta_ready(0, "hevc", 29'970, 125'400, true);
    const auto& d = core->pipeline.item_details.at(0);
    EXPECT_EQ(d.rows, (std::vector<decode::metadata::MetadataRow>{
                          {"Duration", "2:05"}, {"Video codec", "hevc"}, {"Frame rate", "29.97 fps"}, {"Audio", "Yes"}}));
    EXPECT_EQ(d.size, 5000u);
    EXPECT_EQ(d.audio, 1);
    EXPECT_FALSE(d.tracks);
    EXPECT_EQ(d.state, panels::ItemDetails::kFacts) << "they stand in until the full probe has run";

    core->archive_video_meta_ready(1, "", 23'976, 400, false);  // 0.4 s reads as 1 s
    EXPECT_EQ(core->pipeline.item_details.at(1).rows,
              (std::vector<decode::metadata::MetadataRow>{{"Duration", "0:01"}, {"Frame rate", "23.98 fps"}, {"Audio", "No"}}));
    core->archive_video_meta_ready(1, "h264", 0, 0, false);
    EXPECT_EQ(core->pipeline.item_details.at(1).rows,
              (std::vector<decode::metadata::MetadataRow>{{"Video codec", "h264"}, {"Audio", "No"}}));

    core->pipeline.item_details[0].tracks.emplace();  // a full probe's catalog wins
    core->archive_video_meta_ready(0, "vp9", 25'000, 1'000, false);
    EXPECT_EQ(core->pipeline.item_details.at(0).rows.at(1).value, "hevc");
}

// The tracks of an archive-held video are read whether or not its quick facts came first: the audio and
// subtitle keys, the track menus and an embedded subtitle track need them.
TEST_F(NativeVideo, QuickFactsOfAnArchiveVideoLeaveItsTracksToBeRead) {
    open_entries({{"clip.mp4", std::vector<std::uint8_t>(5000, 1)}});
    core->archive_video_meta_ready(0, "H.264", 25'000, 4'000, true);
    ASSERT_EQ(core->pipeline.item_details.at(0).state, panels::ItemDetails::kFacts);
    core->ensure_exif_cached(0);
    ASSERT_TRUE(core->media.details_probe) << "the full probe starts";
    EXPECT_EQ(core->media.details_probe->item, 0u);
    EXPECT_EQ(core->pipeline.item_details.at(0).state, panels::ItemDetails::kProbing);
    // Facts that come while it runs leave its place as it is.
    core->archive_video_meta_ready(0, "H.264", 25'000, 4'000, true);
    EXPECT_EQ(core->pipeline.item_details.at(0).state, panels::ItemDetails::kProbing);
    const auto probe = core->media.probe_counter;
    core->ensure_exif_cached(0);
    EXPECT_EQ(core->media.probe_counter, probe) << "one probe";
    ASSERT_TRUE(drain_until([&] {
        core->poll_details_probe();
        return !core->media.details_probe;
    }));
    EXPECT_NE(core->pipeline.item_details.at(0).state, panels::ItemDetails::kFacts);

    // Played on the file player, its tracks are read as it opens.
    open_entries({{"clip.mp4", std::vector<std::uint8_t>(5000, 1)}});
    core->archive_video_meta_ready(0, "H.264", 25'000, 4'000, true);
    start();
    ASSERT_TRUE(core->media.details_probe) << "the tracks are read as the player opens";
}

// The placeholder an archive-held video shows first has nothing of the video's size or codec: the facts
// give the item its own, before and after its poster comes.
TEST_F(NativeVideo, AnArchiveVideosFactsGiveItsSizeAndCodec) {
    open_entries({{"clip.mp4", std::vector<std::uint8_t>(5000, 1)}});
    PhotoMeta placeholder;
    placeholder.format = "MP4";
    placeholder.width = 320;
    placeholder.height = 180;
    core->pipeline.photo_meta[0] = placeholder;
    core->pipeline.current_meta = placeholder;
    core->archive_video_meta_ready(0, "HEVC", 25'000, 4'000, false, 640, 360);
    for (const auto& meta : {core->pipeline.photo_meta.at(0), *core->pipeline.current_meta}) {
        EXPECT_EQ(meta.width, 640u);
        EXPECT_EQ(meta.height, 360u);
        EXPECT_EQ(meta.format, "HEVC");
    }
    core->archive_video_meta_ready(0, "", 25'000, 4'000, false, 0, 0);  // nothing known: nothing changes
    EXPECT_EQ(core->pipeline.current_meta->width, 640u);
    EXPECT_EQ(core->pipeline.current_meta->format, "HEVC");
}

TEST_F(NativeVideo, ThePlacementKeepsTheVideosOwnAspect) {
    open_entries({{"clip.mp4", {1}}});
    // The 320 x 180 placeholder is on screen; the clip is portrait.
    renderer->set_image({}, 320, 180, decode::ColorTransform::identity(), false, 1.0f);
    const auto id = start();
    const auto before = core->video_placement();
    EXPECT_NEAR(before.width / before.height, 16.0 / 9.0, 1e-3);
    core->native_video_display_size(id, 1080, 1920);
    const auto p = core->video_placement();
    ASSERT_TRUE(p.valid);
    EXPECT_NEAR(p.width / p.height, 1080.0 / 1920.0, 1e-3);
    EXPECT_NEAR(p.height, 1080.0, 0.5);
    core->native_video_display_size(id + 1, 100, 100);  // another session
    core->native_video_display_size(id, 0, 0);          // nothing known
    EXPECT_NEAR(core->video_placement().width, p.width, 1e-3);
}

// --- posters of archive-held videos ---

class ArchivePosters : public NativeVideo {
protected:
    // n clips inside an archive, all showing their placeholder.
    void open_clips(std::size_t n, std::vector<std::size_t> unreadable = {}) {
        std::vector<testing::MemSource::Item> items;
        for (std::size_t i = 0; i < n; ++i) {
            const bool bad = std::find(unreadable.begin(), unreadable.end(), i) != unreadable.end();
            items.push_back({"clip" + std::to_string(i) + ".mp4", bad ? std::vector<std::uint8_t>{}
                                                                      : std::vector<std::uint8_t>(16, std::uint8_t(i))});
        }
        open_entries(std::move(items));
        for (std::size_t i = 0; i < n; ++i) core->pipeline.preview_resident.insert(i);
    }
    std::vector<CoreEffect::RequestVideoPoster> requests() { return effects_of<CoreEffect::RequestVideoPoster>(); }
    bool requested(std::size_t count) {
        return drain_until([&] { return requests().size() >= count; });
    }
};

TEST_F(ArchivePosters, AtMostThreeInFlightCurrentItemFirstThenThePrefetchOrder) {
    open_clips(10);
    core->content.playlist = core->content.playlist.with_cursor(4);
    core->pipeline.targets = {5, 6, 3, 7, 8};
    core->effects.clear();
    core->request_archive_posters();
    EXPECT_EQ(core->media.poster_requests.size(), 3u);
    EXPECT_TRUE(core->media.poster_requests.contains(4));
    EXPECT_TRUE(core->media.poster_requests.contains(5));
    EXPECT_TRUE(core->media.poster_requests.contains(6));
    ASSERT_TRUE(requested(3));
    core->request_archive_posters();
    EXPECT_EQ(requests().size(), 3u) << "no fourth while three wait for the shell";
    for (const auto& r : requests()) {
        EXPECT_EQ(r.max_edge, 1920u);
        EXPECT_EQ(r.name, "clip" + std::to_string(r.item) + ".mp4");
        const auto entry = core->take_pending_poster_entry(r.request_id);
        EXPECT_EQ(read_all(entry), std::vector<std::uint8_t>(16, std::uint8_t(r.item)));
        EXPECT_FALSE(core->take_pending_poster_entry(r.request_id)) << "taken once";
    }
    // One answer frees one slot: the next prefetch target goes.
    const auto first = requests()[0];
    core->video_poster_ready(first.request_id, first.item, 0, 0, {});
    core->request_archive_posters();
    EXPECT_EQ(core->media.poster_requests.size(), 3u);
    EXPECT_TRUE(core->media.poster_requests.contains(3));
}

TEST_F(ArchivePosters, APosterBecomesTheItemsDecodeResult) {
    // The entry's own decode gives a preview (as the placeholder is), which the poster upgrades.
    fake.previews.insert(0);
    fake.only_previews.insert(0);
    open_clips(1);
    core->pipeline.preview_resident.clear();
    shown();
    ASSERT_TRUE(pump_until([&] { return core->pipeline.preview_resident.contains(0); }));
    core->effects.clear();
    ASSERT_TRUE(requested(1));
    const auto r = requests()[0];
    const std::vector<std::uint8_t> short_rgba(921'599, 7);
    const std::vector<std::uint8_t> rgba(921'600, 7);
    core->video_poster_ready(r.request_id, r.item, 640, 360, short_rgba);
    EXPECT_TRUE(core->pipeline.pending_outcomes.empty()) << "921,599 bytes: dropped";
    EXPECT_TRUE(core->media.poster_requests.empty()) << "the slot is free";

    core->media.poster_failed.clear();
    core->request_archive_posters();
    core->effects.clear();
    ASSERT_TRUE(requested(1));
    const auto again = requests()[0];
    core->video_poster_ready(again.request_id, again.item, 640, 360, rgba);
    ASSERT_EQ(core->pipeline.pending_outcomes.size(), 1u);
    const auto& o = core->pipeline.pending_outcomes[0];
    EXPECT_EQ(o.item, 0u);
    EXPECT_EQ(o.rep, RepKind::Fit);
    EXPECT_EQ(o.content_gen, core->content.content_gen);
    ASSERT_TRUE(o.image);
    EXPECT_EQ(o.image->width, 640u);
    EXPECT_EQ(o.image->format, "Video");
    EXPECT_FALSE(o.image->preview);
    core->video_poster_ready(again.request_id, again.item, 640, 360, rgba);  // a second answer
    EXPECT_EQ(core->pipeline.pending_outcomes.size(), 1u);
    core->drain_results();
    bool uploaded = false;
    for (const auto& slot : renderer->slots)
        uploaded |= slot && slot->identity.item == 0 && slot->width == 640 && slot->first_byte == 7;
    EXPECT_TRUE(uploaded) << "taken in like any decoded picture";
}

TEST_F(ArchivePosters, FailedReadsAndEmptyAnswersAreNotAskedAgainUntilTheListChanges) {
    open_clips(5, {0, 1, 2});
    core->pipeline.targets = {1, 2, 3, 4};
    core->effects.clear();
    // The three unreadable entries fail their reads; the two others are asked for as slots free up,
    // which may be before the last failed read has come back.
    ASSERT_TRUE(drain_until([&] { return requests().size() >= 2 && core->media.poster_failed.size() == 3; }));
    for (int i = 0; i < 20; ++i) core->request_archive_posters();
    EXPECT_EQ(core->media.poster_failed, (std::unordered_set<std::size_t>{0, 1, 2}));
    EXPECT_EQ(requests().size(), 2u) << "no read is retried";
    // The shell made nothing of them: 0 x 0 frees their slots, and they are not asked again.
    for (const auto& r : requests()) core->video_poster_ready(r.request_id, r.item, 0, 0, {});
    EXPECT_TRUE(core->media.poster_requests.empty());
    core->effects.clear();
    for (int i = 0; i < 5; ++i) core->request_archive_posters();
    EXPECT_TRUE(core->media.poster_requests.empty());
    // A new item list starts afresh, and answers to the old one find nothing.
    const auto old = core->media.poster_request_seq;
    open_clips(5, {0, 1, 2});
    core->pipeline.targets = {3};
    core->request_archive_posters();
    EXPECT_TRUE(core->media.poster_requests.contains(3));
    core->video_poster_ready(old, 4, 640, 360, std::vector<std::uint8_t>(921'600));
    EXPECT_TRUE(core->pipeline.pending_outcomes.empty());
}

TEST_F(ArchivePosters, LeavingAnItemStopsEveryReadOfItsEntry) {
    open_clips(6);
    core->pipeline.targets = {1, 2};
    core->effects.clear();
    ASSERT_TRUE(requested(3));
    const auto poster_of_2 = [&] {
        for (const auto& r : requests())
            if (r.item == 2) return r;
        return CoreEffect::RequestVideoPoster{};
    }();
    ASSERT_EQ(poster_of_2.item, 2u);
    const auto held = core->take_pending_poster_entry(poster_of_2.request_id);  // as the shell's poster job does
    ASSERT_TRUE(held);
    // The video of item 0 plays through the same reader as its poster.
    start();
    ASSERT_TRUE(drain_until([&] { return !effects_of<CoreEffect::PlayVideoBytes>().empty(); }));
    const auto playing = core->take_pending_video_entry();
    ASSERT_TRUE(playing);

    // Move on: item 3 is current, 4 the only target; 0 (its video stopped), 1 and 2 are left.
    core->stop_video();
    core->content.playlist = core->content.playlist.with_cursor(3);
    core->content.displayed = core->content.nav_target = 3;
    core->pipeline.targets = {4};
    core->release_left_archive_entries();
    std::uint8_t byte = 0;
    for (const auto& left : {playing, held}) {
        const auto read = left->read_at(0, std::span(&byte, 1));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), "the read was stopped");
    }
    for (const std::size_t item : {0u, 1u, 2u}) {
        EXPECT_FALSE(core->media.archive_entries.holds(item)) << item;
        EXPECT_FALSE(core->media.poster_requests.contains(item)) << item << ": its request is forgotten";
        EXPECT_FALSE(core->media.poster_failed.contains(item)) << item << ": a stopped read is no failure";
    }
    // A late answer for a left item fills nothing; the item is asked again when it is near once more.
    core->video_poster_ready(poster_of_2.request_id, 2, 640, 360, std::vector<std::uint8_t>(921'600));
    EXPECT_TRUE(core->pipeline.pending_outcomes.empty());
    core->pipeline.targets = {2};
    core->request_archive_posters();
    EXPECT_TRUE(core->media.poster_requests.contains(2));
    EXPECT_TRUE(core->media.archive_entries.holds(2));
}

TEST_F(ArchivePosters, FilesOnDiskAndPicturesNeverTakeThisPath) {
    open_files({"a.mp4"});
    core->pipeline.preview_resident.insert(0);
    core->request_archive_posters();
    EXPECT_TRUE(core->media.poster_requests.empty());
    open_entries({{"photo.jpg", {1}}, {"clip.mp4", {1}}});
    core->pipeline.targets = {1};
    core->request_archive_posters();
    EXPECT_TRUE(core->media.poster_requests.empty()) << "clip.mp4 shows no placeholder; photo.jpg is no video";
}

}  // namespace
}  // namespace kz::engine
