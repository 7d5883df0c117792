// The subtitle track chosen for a video from the user's standing choice.

#include "engine/subtitle/selection.h"

#include <algorithm>

#include "common/ascii_text.h"

namespace kz::engine {

namespace ff = decode::ffmpeg;

namespace subtitle {

bool displayable(const ff::MediaTrack& track) { return track.capability == 1 || track.capability == 2; }

// Display names are compared instead of the tags themselves, so two spellings of a tag match
// whenever the catalog code gives them one name.
bool same_language(std::string_view a, std::string_view b) {
    return equals_ignoring_ascii_case(ff::tracks::language_display(a), ff::tracks::language_display(b));
}

// "pt-BR" and "pt_BR" both give "pt"; a tag with neither separator comes back whole. The result
// views the argument's characters, so the tag has to outlive it.
std::string_view primary_subtag(std::string_view tag) { return tag.substr(0, tag.find_first_of("-_")); }

// The pointer leads into the catalog's own track list, so it is good only while that catalog lives
// and its list is left alone.
const ff::MediaTrack* subtitle_track(const ff::MediaTrackCatalog& catalog, TrackKey key) {
    for (const auto& t : catalog.subtitles.tracks)
        if (TrackKey::of(t) == key) return &t;
    return nullptr;
}

std::vector<SubtitleChoice> picker_choices(const ff::MediaTrackCatalog& catalog) {
    std::vector<SubtitleChoice> out{SubtitleChoice::off()};
    for (const auto& t : catalog.subtitles.tracks)
        if (displayable(t)) {
            // A size of one means that only Off is listed so far, so Automatic goes in once, just
            // ahead of the first displayable track.
            if (out.size() == 1) out.push_back(SubtitleChoice::automatic());
            out.push_back(SubtitleChoice::track(TrackKey::of(t)));
        }
    return out;
}

// One pass finds both answers: the first usable track after `current`, returned at once, and the
// first usable track overall, kept for wrapping. With tracks A, B, C and `current` C, the loop
// ends without a successor and A is returned.
std::optional<TrackKey> next_track(const ff::MediaTrackCatalog& catalog, std::optional<TrackKey> current,
                                   const std::vector<TrackKey>& skip) {
    const ff::MediaTrack* first = nullptr;
    bool take_next = false;
    for (const auto& t : catalog.subtitles.tracks) {
        if (!displayable(t)) continue;
        const bool skipped = std::ranges::find(skip, TrackKey::of(t)) != skip.end();
        if (take_next && !skipped) return TrackKey::of(t);
        if (!first && !skipped) first = &t;
        // Set after the return test above, so `current` is not taken as its own successor. It is
        // set even when `current` is in `skip`, so the cycle goes on from that place and does not
        // restart at the top.
        if (current && TrackKey::of(t) == *current) take_next = true;
    }
    if (!first) return std::nullopt;
    return TrackKey::of(*first);
}

}  // namespace subtitle

void SubtitleSelection::mark_unreadable(TrackKey key) {
    if (std::ranges::find(unreadable, key) != unreadable.end()) return;
    constexpr std::size_t kKept = 64;
    // At 64 keys the oldest makes room for the new one; the early return above keeps each key in
    // the list once.
    if (unreadable.size() == kKept) unreadable.erase(unreadable.begin());
    unreadable.push_back(key);
}

bool SubtitleSelection::is_unreadable(const ff::MediaTrack& track) const {
    return std::ranges::find(unreadable, TrackKey::of(track)) != unreadable.end();
}

const ff::MediaTrack* SubtitleSelection::resolve(const ff::MediaTrackCatalog& catalog) const {
    if (!on) return nullptr;
    const auto& tracks = catalog.subtitles.tracks;
    const auto usable = [&](const ff::MediaTrack& t) { return subtitle::displayable(t) && !is_unreadable(t); };
    // An explicit track that is absent here or unreadable is no dead end: the language and default
    // rules below still run.
    if (explicit_track)
        if (const auto* t = subtitle::subtitle_track(catalog, *explicit_track); t && usable(*t)) return t;
    if (preferred_language) {
        const std::string_view wanted_primary = subtitle::primary_subtag(*preferred_language);
        const ff::MediaTrack* best = nullptr;
        int best_score = -1;
        for (const auto& t : tracks) {
            if (!usable(t) || !t.language) continue;
            int score = 0;
            // The weights keep language first: a same-language track with neither flag agreeing
            // scores 8, above the 4 + 2 + 1 = 7 that a primary subtag match can reach.
            if (subtitle::same_language(*t.language, *preferred_language))
                score = 8;
            else if (subtitle::same_language(subtitle::primary_subtag(*t.language), wanted_primary))
                score = 4;
            else
                continue;
            if (t.flags.forced == prefer_forced) score += 2;
            if (t.flags.hearing_impaired == prefer_hearing_impaired) score += 1;
            if (score > best_score) {
                best = &t;
                best_score = score;
            }
        }
        if (best) return best;
    }
    const ff::MediaTrack* unforced = nullptr;
    const ff::MediaTrack* any = nullptr;
    for (const auto& t : tracks) {
        if (!usable(t)) continue;
        // A default track that is not forced ends the search; a forced default has no priority
        // here. With a forced default followed by a plain track, the plain one is returned.
        if (t.flags.is_default && !t.flags.forced) return &t;
        if (!unforced && !t.flags.forced) unforced = &t;
        if (!any) any = &t;
    }
    return unforced ? unforced : any;
}

const ff::MediaTrack* SubtitleSelection::resolve_display(const ff::MediaTrackCatalog& catalog,
                                                         const std::optional<std::string>& audio_language) const {
    if (const auto* t = resolve(catalog)) return t;
    // Reaching this with `on` set means no track was usable, so the forced search can only find
    // something while subtitles are off.
    if (!audio_language || !always_forced) return nullptr;
    for (const auto& t : catalog.subtitles.tracks)
        if (subtitle::displayable(t) && !is_unreadable(t) && t.flags.forced && t.language &&
            subtitle::same_language(*t.language, *audio_language))
            return &t;
    return nullptr;
}

void SubtitleSelection::apply(const SubtitleChoice& choice, const ff::MediaTrackCatalog& catalog) {
    switch (choice.kind) {
        case SubtitleChoice::Kind::Off:
            // The explicit track and language stay as they were; Off changes nothing but the
            // switch.
            on = false;
            return;
        case SubtitleChoice::Kind::Automatic:
            on = true;
            // The two flavour preferences may keep old values, since `resolve` reads them only
            // when a language is set.
            explicit_track.reset();
            preferred_language.reset();
            return;
        case SubtitleChoice::Kind::Track:
            on = true;
            explicit_track = choice.key;
            std::erase(unreadable, choice.key);  // asked for again: read it again
            if (const auto* t = subtitle::subtitle_track(catalog, choice.key)) {
                preferred_language = t->language;
                prefer_hearing_impaired = t->flags.hearing_impaired;
                prefer_forced = t->flags.forced;
            } else {
                // Without the track its language is unknown, and keeping the former one would tie
                // this pick to an earlier track's language.
                preferred_language.reset();
            }
            return;
    }
}

}  // namespace kz::engine
