// Track summaries, the track sections of the details tab and the picker rows.

#include "engine/media/track_rows.h"

#include "common/ascii_text.h"
#include "common/number_text.h"
#include "common/utf8.h"

namespace kz::engine::tracks {

namespace ff = decode::ffmpeg;
using panels::DetailRow;

namespace {

// Shown in place of a summary for tracks that are known by count only.
constexpr std::string_view kUnavailable = "Details unavailable";

}  // namespace

bool looks_like_commentary(std::string_view text) { return ascii_lower(text).find("commentary") != std::string::npos; }

// Gives kilohertz with up to two decimals and no trailing zeros: 44100 becomes "44.1 kHz" and
// 48000 becomes "48 kHz".
std::string format_sample_rate(std::uint32_t hz) {
    std::string text = fixed_text(static_cast<double>(hz) / 1000.0, 2);
    // Zeros are stripped only after a decimal point, so the zeros of a whole number survive.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        // For 48000 the loop leaves "48.", so the point goes as well.
        if (text.back() == '.') text.pop_back();
    }
    return text + " kHz";
}

// Collects the parts that apply, in a fixed order, and joins them with a middle dot. A default
// subtitle track with the hearing impaired flag and a language displayed as English reads "English
// (SDH) · Default".
std::string track_summary(const ff::MediaTrack& track) {
    const bool subtitle = track.kind == 1;
    const bool audio = track.kind == 0;
    std::vector<std::string> parts;
    std::string language;
    if (track.language) {
        language = ff::tracks::language_display(*track.language);
        std::string part = language;
        // The accessibility flag joins the language here only when the track kind fits; the flag
        // parts further down cover the remaining cases, so it is named exactly once.
        if (subtitle && track.flags.hearing_impaired) part += " (SDH)";
        if (audio && track.flags.audio_description) part += " (Audio description)";
        parts.push_back(std::move(part));
    }
    if (track.audio) {
        const auto& a = *track.audio;
        if (a.channel_layout && !a.channel_layout->empty()) {
            // Label and layout form one part, with a space instead of a dot between them.
            parts.push_back(track.label.empty() ? *a.channel_layout : track.label + " " + *a.channel_layout);
        } else {
            if (!track.label.empty()) parts.push_back(track.label);
            // A channel count of 0 counts as unknown and adds nothing.
            if (a.channels != 0)
                parts.push_back(a.channels == 1 ? std::string("1 channel") : std::to_string(a.channels) + " channels");
        }
        if (a.sample_rate > 0) parts.push_back(format_sample_rate(a.sample_rate));
    } else if (!track.label.empty()) {
        parts.push_back(track.label);
    }
    if (track.title) {
        const std::string_view title = trim_unicode_space(*track.title);
        bool keep = !title.empty() && !looks_like_commentary(title);
        // `language` holds the display form, so a title that merely repeats the language already
        // listed is dropped, ignoring ASCII case.
        if (keep && track.language && ascii_lower(title) == ascii_lower(language)) keep = false;
        if (keep && track.flags.hearing_impaired) {
            const std::string lower = ascii_lower(title);
            // Checked only when the flag is set, since the flag already puts this fact in the
            // summary.
            for (std::string_view word : {"sdh", "hearing impaired", "hearing-impaired"})
                if (lower.find(word) != std::string::npos) keep = false;
        }
        if (keep) parts.emplace_back(title);
    }
    if (track.flags.is_default) parts.emplace_back("Default");
    if (track.flags.forced) parts.emplace_back("Forced");
    if (track.flags.commentary) parts.emplace_back("Commentary");
    // The exact opposite of the condition for the "(SDH)" suffix above: without a language there
    // is no part to attach it to, and other kinds never get it.
    if (track.flags.hearing_impaired && (!track.language || !subtitle)) parts.emplace_back("Hearing impaired");
    if (track.flags.audio_description && (!track.language || !audio)) parts.emplace_back("Audio description");
    if (track.external) parts.emplace_back("External");
    if (subtitle && track.capability != 1 && track.capability != 2) parts.emplace_back("Unsupported");

    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += " \u00b7 ";
        out += p;
    }
    // Tags and titles come from the file: shown as text whatever their bytes.
    return is_utf8(out) ? out : utf8_lossy(out);
}

// `list.state` picks the form: 0 and 2 list the tracks that were read, 1 has at most a count, and
// any other value falls back on `presence`, where 1 means present, 0 means absent and anything
// else adds no row.
std::vector<DetailRow> track_section(std::string_view title, const ff::TrackSet& list, std::uint8_t presence) {
    std::vector<DetailRow> rows;
    const std::string name(title);
    switch (list.state) {
        case 0:
        case 2: {
            // `total` is optional, and an empty one does not equal 0, so "No" needs a count that
            // is known to be zero.
            if (list.state == 0 && list.total == 0) {
                rows.push_back({name, "No"});
                break;
            }
            rows.push_back(DetailRow::heading(name));
            for (std::size_t i = 0; i < list.tracks.size(); ++i)
                rows.push_back({"Track " + std::to_string(i + 1), track_summary(list.tracks[i])});
            if (list.state == 2) {
                // With a total of 5 and 3 tracks read, the closing row says 2 more. Comparing
                // first also keeps the unsigned subtraction from wrapping.
                if (list.total && *list.total > list.tracks.size())
                    rows.push_back(DetailRow::text(std::to_string(*list.total - list.tracks.size()) + " more \u2014 " +
                                                   std::string(kUnavailable)));
                else
                    rows.push_back(DetailRow::text("More tracks exist \u2014 " + std::string(kUnavailable)));
            }
            break;
        }
        case 1:
            // Without a count, or with a count of 0, the section adds no rows at all, not even a
            // heading.
            if (list.total && *list.total > 0) {
                rows.push_back(DetailRow::heading(name));
                for (std::uint32_t i = 1; i <= *list.total; ++i)
                    rows.push_back({"Track " + std::to_string(i), std::string(kUnavailable)});
            }
            break;
        default:
            if (presence == 1) rows.push_back({name, "Present \u2014 details unavailable"});
            if (presence == 0) rows.push_back({name, "No"});
            break;
    }
    return rows;
}

std::vector<DetailRow> track_rows(const ff::MediaTrackCatalog& catalog, std::uint8_t audio) {
    auto rows = track_section("Audio", catalog.audio, audio);
    // Subtitles have no separate presence value here; 2 matches neither presence check, so an
    // unknown list leaves the section out.
    for (auto& r : track_section("Subtitles", catalog.subtitles, 2)) rows.push_back(std::move(r));
    return rows;
}

std::vector<panels::PickerRow> audio_picker_rows(std::span<const ff::MediaTrack> tracks, std::optional<TrackKey> active) {
    std::vector<panels::PickerRow> rows;
    rows.reserve(tracks.size());
    // Compares keys, not positions, so the mark does not depend on the order of `tracks`; without
    // an active key no row is marked.
    for (const auto& t : tracks) rows.push_back({track_summary(t), active && *active == TrackKey::of(t)});
    return rows;
}

std::vector<panels::PickerRow> subtitle_picker_rows(const ff::MediaTrackCatalog& catalog,
                                                    const SubtitleSelection& selection) {
    // The mark follows the track the selection resolves to: null marks Off, and Automatic is never
    // marked itself, even when it led to the marked track.
    const auto* resolved = selection.resolve(catalog);
    std::vector<panels::PickerRow> rows;
    for (const auto& choice : subtitle::picker_choices(catalog)) {
        switch (choice.kind) {
            case SubtitleChoice::Kind::Off:
                rows.push_back({"Off", resolved == nullptr});
                break;
            case SubtitleChoice::Kind::Automatic:
                rows.push_back({"Automatic", false});
                break;
            case SubtitleChoice::Kind::Track: {
                const auto* t = subtitle::subtitle_track(catalog, choice.key);
                // A choice without a matching track still gets a row, with empty text, because
                // AppCore::select_subtitle_row finds the choice by row number.
                rows.push_back({t ? track_summary(*t) : std::string(), resolved && TrackKey::of(*resolved) == choice.key});
                break;
            }
        }
    }
    return rows;
}

}  // namespace kz::engine::tracks
