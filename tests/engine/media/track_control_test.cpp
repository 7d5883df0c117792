// The subtitle and audio track commands of the video on screen: pickers, cycle keys, the shell's switch
// reports and their toasts, on hand-built catalogs in the details map.

#include <gtest/gtest.h>

#include <utility>

#include "../pipeline_fixture.h"
#include "engine/media/track_rows.h"

namespace kz::engine {
namespace {

namespace ff = decode::ffmpeg;

ff::MediaTrack track(std::uint8_t kind, std::string lang, std::uint64_t id, std::uint8_t capability = 1) {
    ff::MediaTrack t;
    t.kind = kind;
    t.language = std::move(lang);
    t.label = kind == 0 ? "AAC" : "SubRip";
    if (kind == 0) t.audio = ff::AudioDetails{"stereo", 48'000, 2};
    t.owner = 7;
    t.id = id;
    t.capability = kind == 0 ? 0 : capability;
    return t;
}

class TrackControl : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        open(2, 0, 1920, 1080, [](std::size_t i) { return i == 0 ? std::string("film.mkv") : std::string("b.jpg"); });
        core->content.displayed = 0;
        play();
    }
    void play() { core->media.video = ActiveVideoBackend{ActiveVideoBackend::Native{.item = 0, .session = 1, .state = VideoPlayState::Playing}}; }
    // A probed catalog for item 0 with the audio and subtitle tracks given.
    ff::MediaTrackCatalog& probed(std::vector<ff::MediaTrack> audio, std::vector<ff::MediaTrack> subs) {
        panels::ItemDetails d;
        d.tracks.emplace();
        d.tracks->owner = 7;
        d.tracks->audio.tracks = std::move(audio);
        d.tracks->subtitles.tracks = std::move(subs);
        d.state = panels::ItemDetails::kComplete;
        core->pipeline.item_details.insert_or_assign(0, std::move(d));
        return *core->pipeline.item_details.at(0).tracks;
    }
    panels::ItemDetails& entry() { return core->pipeline.item_details.at(0); }
    std::pair<std::string, std::uint8_t> toast() const {
        return core->panels.toast ? std::pair{core->panels.toast->text, std::to_underlying(core->panels.toast->icon)}
                                  : std::pair{std::string(), std::uint8_t{0}};
    }
    std::vector<std::uint64_t> selected_rows() {
        std::vector<std::uint64_t> rows;
        for (const auto& e : core->effects.items())
            if (auto s = e.get_if<CoreEffect::SelectAudioTrack>()) rows.push_back(s->track);
        core->effects.clear();
        return rows;
    }
    SubtitleSelection& selection() { return core->media.subtitles.selection(); }
};

TEST_F(TrackControl, SubtitleCycleWalksTheDisplayableTracksAndTurnsSubtitlesOn) {
    probed({}, {track(1, "en", 1), track(1, "ja", 2, 3), track(1, "fr", 3), track(1, "de", 4)});
    selection().on = true;
    selection().explicit_track = TrackKey{7, 4};  // the third displayable track shows
    core->cycle_subtitle_track();
    EXPECT_EQ(selection().explicit_track, (TrackKey{7, 1}));
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"English \u00b7 SubRip", 12}));
    core->cycle_subtitle_track();
    EXPECT_EQ(selection().explicit_track, (TrackKey{7, 3}));  // past the bitmap track

    selection().on = false;
    core->prefs.settings.subtitles = false;
    core->cycle_subtitle_track();
    EXPECT_TRUE(selection().on);
    EXPECT_TRUE(core->prefs.settings.subtitles);
    EXPECT_EQ(selection().explicit_track, (TrackKey{7, 1}));
    EXPECT_TRUE(core->subtitle_tracks_known());
}

TEST_F(TrackControl, SubtitleCycleBeforeTheProbeAndWithoutTextTracks) {
    core->cycle_subtitle_track();  // starts the probe
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"Reading tracks\u2026", 12}));
    EXPECT_FALSE(selection().on);
    EXPECT_FALSE(core->subtitle_tracks_known());
    EXPECT_TRUE(core->subtitle_picker_rows().empty());
    EXPECT_TRUE(core->media.details_probe);

    probed({}, {track(1, "ja", 2, 3)});
    core->cycle_subtitle_track();
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"No subtitle tracks", 13}));
    EXPECT_FALSE(selection().on);
    EXPECT_EQ(core->subtitle_picker_rows(), (std::vector<panels::PickerRow>{{"Off", true}}));
    core->select_subtitle_row(1);  // no Automatic row without text tracks
    EXPECT_FALSE(selection().on);

    // Without a video playing for the displayed item, the commands do nothing.
    core->media.video.reset();
    core->panels.toast.reset();
    core->cycle_subtitle_track();
    EXPECT_FALSE(core->panels.toast);
    EXPECT_TRUE(core->subtitle_picker_rows().empty());
    EXPECT_FALSE(core->subtitle_tracks_known());
}

TEST_F(TrackControl, PickerRowsSelectOffAutomaticAndATrack) {
    probed({}, {track(1, "en", 1), track(1, "fr", 2)});
    selection().on = true;
    selection().explicit_track = TrackKey{7, 2};
    selection().preferred_language = "fr";
    core->select_subtitle_row(0);
    EXPECT_FALSE(selection().on);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"Subtitles off", 13}));
    EXPECT_EQ(core->subtitle_picker_rows().front(), (panels::PickerRow{"Off", true}));
    core->select_subtitle_row(1);
    EXPECT_TRUE(selection().on);
    EXPECT_FALSE(selection().explicit_track);
    EXPECT_FALSE(selection().preferred_language);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"Subtitles automatic", 12}));
    core->select_subtitle_row(3);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"French \u00b7 SubRip", 12}));
    EXPECT_EQ(core->subtitle_picker_rows(),
              (std::vector<panels::PickerRow>{{"Off", false}, {"Automatic", false}, {"English \u00b7 SubRip", false},
                                              {"French \u00b7 SubRip", true}}));
    core->panels.toast.reset();
    core->select_subtitle_row(4);  // past the rows
    EXPECT_FALSE(core->panels.toast);
    // A key the catalog no longer lists still turns subtitles on.
    core->apply_subtitle_choice(SubtitleChoice::track({7, 99}));
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"Subtitles on", 12}));
}

TEST_F(TrackControl, AudioCycleAsksTheShellForTheNextOrPreviousRow) {
    probed({track(0, "en", 1), track(0, "fr", 2), track(0, "de", 3)}, {});
    struct Step {
        std::optional<std::uint64_t> active;  // id of the active track
        bool forward;
        std::uint64_t row;
    };
    // Nothing reported yet (or a track the catalog does not list): the first plays, as the players'
    // default.
    const Step steps[] = {{2, true, 2}, {2, false, 0}, {3, true, 0}, {1, false, 2},
                          {std::nullopt, true, 1}, {std::nullopt, false, 2}, {42, false, 2}};
    for (const auto& s : steps) {
        core->media.active_audio_track = s.active ? std::optional<TrackKey>(TrackKey{7, *s.active}) : std::nullopt;
        core->cycle_audio_track(s.forward);
        EXPECT_EQ(selected_rows(), std::vector<std::uint64_t>{s.row}) << s.active.value_or(0) << " " << s.forward;
    }
    // The active track is the shell's to report; a cycle changes nothing here.
    EXPECT_EQ(core->media.active_audio_track, (TrackKey{7, 42}));

    core->set_active_audio_row(1);
    EXPECT_EQ(core->media.active_audio_track, (TrackKey{7, 2}));
    const auto rows = core->audio_picker_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[1].active);
    core->set_active_audio_row(-1);
    EXPECT_FALSE(core->media.active_audio_track);
    for (const auto& r : core->audio_picker_rows()) EXPECT_FALSE(r.active);
    core->set_active_audio_row(3);  // past the list
    EXPECT_FALSE(core->media.active_audio_track);
}

// A key pressed while the player is still opening moves on from the first track, which plays until the
// player says otherwise; once the player has said no track plays, the key picks the first.
TEST_F(TrackControl, AudioCycleBeforeThePlayerReportsMovesOnFromTheFirstTrack) {
    auto& catalog = probed({track(0, "en", 1), track(0, "fr", 2)}, {});
    catalog.set_locator(1, ff::TrackLocator{ff::TrackLocator::FfStream{1}});
    catalog.set_locator(2, ff::TrackLocator{ff::TrackLocator::FfStream{2}});
    core->cycle_audio_track(true);
    EXPECT_EQ(selected_rows(), std::vector<std::uint64_t>{1}) << "French, the second";
    core->set_active_audio_stream(-1);  // the player opened with no track playing
    core->cycle_audio_track(true);
    EXPECT_EQ(selected_rows(), std::vector<std::uint64_t>{0});
    core->set_active_audio_row(-1);
    core->cycle_audio_track(false);
    EXPECT_EQ(selected_rows(), std::vector<std::uint64_t>{0});
    // Another video: nothing heard of it yet.
    core->content.content_gen += 1;
    core->cycle_audio_track(true);
    EXPECT_EQ(selected_rows(), std::vector<std::uint64_t>{1});
}

TEST_F(TrackControl, AudioCycleWithOneNoneOrNoTracksYet) {
    core->cycle_audio_track(true);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"Reading tracks\u2026", 14}));
    probed({track(0, "en", 1)}, {});
    core->cycle_audio_track(true);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"Only one audio track", 15}));
    probed({}, {});
    core->cycle_audio_track(false);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"No audio tracks", 15}));
    EXPECT_TRUE(selected_rows().empty());
    // A picture on screen: no video, nothing to do.
    core->content.displayed = 1;
    core->media.video.reset();
    core->panels.toast.reset();
    core->cycle_audio_track(true);
    EXPECT_FALSE(core->panels.toast);
    EXPECT_TRUE(core->audio_picker_rows().empty());
}

// A key pressed as the play starts, before the probe has read the tracks: the press is held and made
// once they are (the newest press wins); one held for a video that went meanwhile is dropped.
TEST_F(TrackControl, AudioCycleBeforeTheTracksAreReadIsMadeOnceTheyAre) {
    core->cycle_audio_track(false);
    core->cycle_audio_track(true);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"Reading tracks\u2026", 14}));
    EXPECT_TRUE(selected_rows().empty());
    core->make_held_audio_cycle();
    EXPECT_TRUE(selected_rows().empty()) << "still reading";
    probed({track(0, "en", 1), track(0, "fr", 2), track(0, "de", 3)}, {});
    core->make_held_audio_cycle();
    EXPECT_EQ(selected_rows(), std::vector<std::uint64_t>{1}) << "forward from the first, once";
    core->make_held_audio_cycle();
    EXPECT_TRUE(selected_rows().empty());

    core->pipeline.item_details.erase(0);
    core->cycle_audio_track(true);
    core->content.content_gen += 1;  // another list: the video went
    probed({track(0, "en", 1), track(0, "fr", 2)}, {});
    core->make_held_audio_cycle();
    EXPECT_TRUE(selected_rows().empty());
    EXPECT_FALSE(core->media.held_audio_cycle);
}

TEST_F(TrackControl, SwitchReportsAndHowTheShellAddressesATrack) {
    core->audio_track_switched(1, true);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"Audio track changed", 14}));
    auto& catalog = probed({track(0, "en", 1), track(0, "fr", 2)}, {});
    core->audio_track_switched(1, false);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"Couldn't switch audio track", 15}));
    core->audio_track_switched(1, true);
    EXPECT_EQ(toast(), (std::pair<std::string, std::uint8_t>{"French \u00b7 AAC stereo \u00b7 48 kHz", 14}));
    core->media.active_audio_track = TrackKey{7, 1};
    core->audio_track_switched(1, true);  // the reported active track wins over the row
    EXPECT_EQ(toast().first, "English \u00b7 AAC stereo \u00b7 48 kHz");

    catalog.set_locator(1, ff::TrackLocator{ff::TrackLocator::FfStream{3}});
    catalog.set_locator(2, ff::TrackLocator{ff::TrackLocator::AvOption{ff::AvGroup::Audible, {'4'}}});
    EXPECT_EQ(core->audio_row_ff_stream(0), 3);
    EXPECT_EQ(core->audio_row_ff_stream(1), -1);
    EXPECT_EQ(core->audio_row_ff_stream(2), -1);
    EXPECT_EQ(core->audio_row_ff_stream(-1), -1);
    EXPECT_TRUE(core->audio_row_av_plist(0).empty());
    EXPECT_EQ(core->audio_row_av_plist(1), std::vector<std::uint8_t>{'4'});
    // Either way a row names its demuxer stream; a row without a locator names none.
    EXPECT_EQ(core->audio_row_stream(0), 3);
    EXPECT_EQ(core->audio_row_stream(1), 4);
    EXPECT_EQ(core->audio_row_stream(2), -1);
    catalog.set_locator(2, ff::TrackLocator{ff::TrackLocator::AvOption{ff::AvGroup::Audible, {'4', 'x'}}});
    EXPECT_EQ(core->audio_row_stream(1), -1) << "digits only";
}

TEST_F(TrackControl, AStreamReportedBeforeTheTracksAreReadMakesTheFirstCycleMoveOn) {
    // The player opens with stream 2 (English) playing before the probe has answered.
    core->set_active_audio_stream(2);
    EXPECT_FALSE(core->media.active_audio_track);
    auto& catalog = probed({track(0, "en", 1), track(0, "fr", 2)}, {});
    catalog.set_locator(1, ff::TrackLocator{ff::TrackLocator::AvOption{ff::AvGroup::Audible, {'2'}}});
    catalog.set_locator(2, ff::TrackLocator{ff::TrackLocator::AvOption{ff::AvGroup::Audible, {'3'}}});
    core->cycle_audio_track(true);
    EXPECT_EQ(selected_rows(), std::vector<std::uint64_t>{1}) << "French, not the English already playing";
    const auto rows = core->audio_picker_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].active) << "the menu's checkmark";
    EXPECT_FALSE(rows[1].active);
    // The switch lands: the toast names the track that now plays.
    core->set_active_audio_stream(3);
    core->audio_track_switched(1, true);
    EXPECT_EQ(toast().first, "French \u00b7 AAC stereo \u00b7 48 kHz");
    core->cycle_audio_track(true);
    EXPECT_EQ(selected_rows(), std::vector<std::uint64_t>{0});

    // A stream no row carries, none at all, and a report made for another item mark no row.
    for (const std::int64_t stream : {9, -1}) {
        core->set_active_audio_stream(stream);
        EXPECT_FALSE(core->media.active_audio_track) << stream;
    }
    core->set_active_audio_stream(2);
    core->content.displayed = 1;
    ActiveVideoBackend::Native other;
    other.item = 1;
    other.session = 2;
    other.state = VideoPlayState::Playing;
    core->media.video = ActiveVideoBackend{other};
    core->media.active_audio_track.reset();
    core->pipeline.item_details.insert_or_assign(1, entry());
    for (const auto& r : core->audio_picker_rows()) EXPECT_FALSE(r.active);
    // A row report is the newer word.
    core->content.displayed = 0;
    play();
    core->set_active_audio_row(1);
    EXPECT_EQ(core->media.active_audio_track, (TrackKey{7, 2}));
    EXPECT_EQ(core->audio_picker_rows().at(1).active, true);
}

}  // namespace
}  // namespace kz::engine
