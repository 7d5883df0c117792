// Which subtitle track a selection resolves to, what picking a choice records, the picker's choices and
// the track the cycle key goes to next, on hand-built catalogs.

#include "engine/subtitle/selection.h"

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

namespace ff = decode::ffmpeg;

struct Sub {
    std::optional<std::string> lang;
    bool is_default = false;
    bool forced = false;
    bool sdh = false;
    std::uint8_t capability = 1;
};

ff::MediaTrackCatalog catalog_of(std::uint64_t owner, std::vector<Sub> subs) {
    ff::MediaTrackCatalog c;
    c.owner = owner;
    std::uint64_t id = 10;
    for (const auto& s : subs) {
        ff::MediaTrack t;
        t.kind = 1;
        t.owner = owner;
        t.id = id++;
        t.language = s.lang;
        t.flags.is_default = s.is_default;
        t.flags.forced = s.forced;
        t.flags.hearing_impaired = s.sdh;
        t.capability = s.capability;
        c.subtitles.tracks.push_back(t);
    }
    return c;
}

// The position of the resolved track in the catalog's subtitle list, -1 for none.
int pos(const ff::MediaTrackCatalog& c, const ff::MediaTrack* t) {
    return t ? static_cast<int>(t - c.subtitles.tracks.data()) : -1;
}

TEST(SubtitleSelection, DefaultsThenTheChosenLanguageCarriesToTheNextVideo) {
    const auto first = catalog_of(1, {{"en", false, false, true}, {"en"}, {"fr", false, true}, {"de", true}});
    SubtitleSelection s;
    s.on = true;
    EXPECT_EQ(pos(first, s.resolve(first)), 3);  // German: default and not forced
    s.apply(SubtitleChoice::track({1, 11}), first);
    EXPECT_EQ(pos(first, s.resolve(first)), 1);
    EXPECT_EQ(s.preferred_language, std::optional<std::string>("en"));

    // English scores 8 + 2 + 1 = 11 against English SDH's 8 + 2 = 10; the old key matches nothing here.
    const auto next = catalog_of(2, {{"fr"}, {"en", false, false, true}, {"en"}});
    EXPECT_EQ(pos(next, s.resolve(next)), 2);
    // A tag written otherwise names the same language.
    const auto spelled = catalog_of(3, {{"fr"}, {"ENG"}});
    EXPECT_EQ(pos(spelled, s.resolve(spelled)), 1);

    // pt-BR against pt and pt-PT: the primary subtag alone (4) for both, and the earlier wins.
    SubtitleSelection pt;
    pt.on = true;
    pt.preferred_language = "pt-BR";
    const auto portuguese = catalog_of(4, {{"de", true}, {"pt"}, {"pt-PT"}});
    EXPECT_EQ(pos(portuguese, pt.resolve(portuguese)), 1);
    // No candidate in the language: the fallbacks.
    pt.preferred_language = "ko";
    EXPECT_EQ(pos(portuguese, pt.resolve(portuguese)), 0);
    const auto forced_only = catalog_of(5, {{"en", true, true}, {"fr", false, true}});
    EXPECT_EQ(pos(forced_only, pt.resolve(forced_only)), 0);  // every track forced: the first
    const auto no_default = catalog_of(6, {{"en", false, true}, {"fr"}});
    EXPECT_EQ(pos(no_default, pt.resolve(no_default)), 1);  // the first that is not forced
}

TEST(SubtitleSelection, ForcedSubtitlesInTheAudiosLanguageWhileOff) {
    const auto c = catalog_of(1, {{"en"}, {"fr", false, true}});
    SubtitleSelection s;
    s.on = false;
    s.always_forced = true;
    EXPECT_EQ(s.resolve(c), nullptr);
    EXPECT_EQ(pos(c, s.resolve_display(c, "fr")), 1);
    EXPECT_EQ(pos(c, s.resolve_display(c, "fre")), 1);
    EXPECT_EQ(s.resolve_display(c, "de"), nullptr);
    EXPECT_EQ(s.resolve_display(c, std::nullopt), nullptr);
    s.always_forced = false;
    EXPECT_EQ(s.resolve_display(c, "fr"), nullptr);
    s.on = true;
    EXPECT_EQ(pos(c, s.resolve_display(c, "fr")), 0);
}

TEST(SubtitleSelection, BitmapTracksAreNeverChosen) {
    const auto c = catalog_of(1, {{"en", true, false, false, 3}, {"fr", false, false, false, 4}});
    SubtitleSelection s;
    s.on = true;
    s.explicit_track = TrackKey{1, 10};
    EXPECT_EQ(s.resolve(c), nullptr);
    EXPECT_EQ(subtitle::picker_choices(c), std::vector<SubtitleChoice>{SubtitleChoice::off()});
    EXPECT_EQ(subtitle::next_track(c, std::nullopt), std::nullopt);
}

TEST(SubtitleSelection, ApplyingChoices) {
    const auto c = catalog_of(1, {{"en", false, true, true}, {std::nullopt}});
    SubtitleSelection s;
    s.apply(SubtitleChoice::track({1, 10}), c);
    EXPECT_TRUE(s.on);
    EXPECT_EQ(s.explicit_track, (TrackKey{1, 10}));
    EXPECT_EQ(s.preferred_language, std::optional<std::string>("en"));
    EXPECT_TRUE(s.prefer_forced);
    EXPECT_TRUE(s.prefer_hearing_impaired);
    s.apply(SubtitleChoice::off(), c);
    EXPECT_FALSE(s.on);
    EXPECT_EQ(s.explicit_track, (TrackKey{1, 10}));  // kept for when subtitles come back
    s.apply(SubtitleChoice::track({1, 11}), c);      // a track without a language
    EXPECT_EQ(s.preferred_language, std::nullopt);
    s.apply(SubtitleChoice::track({1, 99}), c);      // no longer listed: on, and resolve falls back
    EXPECT_TRUE(s.on);
    EXPECT_EQ(pos(c, s.resolve(c)), 1);
    s.apply(SubtitleChoice::automatic(), c);
    EXPECT_TRUE(s.on);
    EXPECT_EQ(s.explicit_track, std::nullopt);
    EXPECT_EQ(s.preferred_language, std::nullopt);
}

TEST(SubtitleSelection, ChoicesAndCyclingWrapOverDisplayableTracks) {
    const auto c = catalog_of(1, {{"en"}, {"ja", false, false, false, 3}, {"fr"}, {"de", false, false, false, 2}});
    EXPECT_EQ(subtitle::picker_choices(c),
              (std::vector<SubtitleChoice>{SubtitleChoice::off(), SubtitleChoice::automatic(), SubtitleChoice::track({1, 10}),
                                           SubtitleChoice::track({1, 12}), SubtitleChoice::track({1, 13})}));
    using K = std::optional<TrackKey>;
    const std::pair<K, K> steps[] = {
        {std::nullopt, TrackKey{1, 10}}, {TrackKey{1, 10}, TrackKey{1, 12}}, {TrackKey{1, 12}, TrackKey{1, 13}},
        {TrackKey{1, 13}, TrackKey{1, 10}},  // wraps
        {TrackKey{1, 11}, TrackKey{1, 10}},  // a bitmap track: from the first
        {TrackKey{2, 12}, TrackKey{1, 10}},  // another catalog's key
    };
    for (const auto& [from, to] : steps) EXPECT_EQ(subtitle::next_track(c, from), to);

    // Unreadable tracks are stepped over, the one showing included; a lone track wraps to itself.
    const std::vector<TrackKey> skip = {{1, 12}};
    const std::pair<K, K> skipping[] = {
        {std::nullopt, TrackKey{1, 10}}, {TrackKey{1, 10}, TrackKey{1, 13}}, {TrackKey{1, 12}, TrackKey{1, 13}},
        {TrackKey{1, 13}, TrackKey{1, 10}},
    };
    for (const auto& [from, to] : skipping) EXPECT_EQ(subtitle::next_track(c, from, skip), to);
    const auto lone = catalog_of(3, {{"en"}});
    EXPECT_EQ(subtitle::next_track(lone, TrackKey{3, 10}), (K{TrackKey{3, 10}}));
    EXPECT_EQ(subtitle::next_track(lone, TrackKey{3, 10}, {{3, 10}}), std::nullopt);
}

TEST(SubtitleSelection, UnreadableTracksAreNeverResolvedUntilPickedAgain) {
    const auto c = catalog_of(1, {{"en", true}, {"fr"}, {"fr", false, true}});
    SubtitleSelection s;
    s.on = true;
    s.apply(SubtitleChoice::track({1, 10}), c);
    s.mark_unreadable({1, 10});
    EXPECT_EQ(pos(c, s.resolve(c)), 1) << "the explicit and default track is passed over";
    s.mark_unreadable({1, 11});
    s.mark_unreadable({1, 11});
    EXPECT_EQ(s.unreadable.size(), 2u);
    EXPECT_EQ(pos(c, s.resolve(c)), 2);
    s.on = false;
    EXPECT_EQ(pos(c, s.resolve_display(c, std::string("fr"))), 2) << "the forced track in the audio's language";
    s.mark_unreadable({1, 12});
    EXPECT_EQ(s.resolve_display(c, std::string("fr")), nullptr);
    s.apply(SubtitleChoice::track({1, 10}), c);
    EXPECT_EQ(pos(c, s.resolve(c)), 0);
    // Only the latest are kept.
    for (std::uint64_t id = 0; id < 100; ++id) s.mark_unreadable({7, id});
    EXPECT_LE(s.unreadable.size(), 64u);
    EXPECT_EQ(s.unreadable.back(), (TrackKey{7, 99}));
}

}  // namespace
}  // namespace kz::engine
