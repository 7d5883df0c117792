// The subtitle picker and the subtitle cycle key of the video on screen.
//
// Writes: the subtitle selection, the settings key `subtitles` (saved at once), toasts.

#include "engine/app_core.h"
#include "engine/media/track_rows.h"

namespace kz::engine {

// Null when nothing is displayed, or when the item has no details entry or no track list in it.
// The pointer refers into pipeline.item_details, so it must not be kept after that entry changes
// or goes.
const decode::ffmpeg::MediaTrackCatalog* AppCore::current_catalog() const {
    if (!content.displayed) return nullptr;
    const auto it = pipeline.item_details.find(*content.displayed);
    if (it == pipeline.item_details.end() || !it->second.tracks) return nullptr;
    return &*it->second.tracks;
}

std::vector<panels::PickerRow> AppCore::subtitle_picker_rows() {
    if (!video_active_for_displayed()) return {};
    // Comes before the lookup, because current_catalog only reads what is already in item_details
    // and requests nothing.
    ensure_exif_cached(*content.displayed);
    const auto* catalog = current_catalog();
    if (!catalog) return {};
    return tracks::subtitle_picker_rows(*catalog, media.subtitles.selection());
}

// `row` indexes picker_choices, the same list tracks::subtitle_picker_rows turns into one row per
// choice, so both must keep the same order. A row past the end is ignored.
void AppCore::select_subtitle_row(std::size_t row) {
    if (!video_active_for_displayed()) return;
    const auto* catalog = current_catalog();
    if (!catalog) return;
    const auto choices = subtitle::picker_choices(*catalog);
    if (row < choices.size()) apply_subtitle_choice(choices[row]);
}

void AppCore::apply_subtitle_choice(const SubtitleChoice& choice) {
    const auto* catalog = current_catalog();
    if (!catalog) return;
    std::string text;
    switch (choice.kind) {
        case SubtitleChoice::Kind::Off:
            text = "Subtitles off";
            break;
        case SubtitleChoice::Kind::Automatic:
            text = "Subtitles automatic";
            break;
        case SubtitleChoice::Kind::Track: {
            const auto* track = subtitle::subtitle_track(*catalog, choice.key);
            // A key that no longer matches a track in the catalog still gets a toast, with general
            // wording.
            text = track ? tracks::track_summary(*track) : std::string("Subtitles on");
            break;
        }
    }
    auto& selection = media.subtitles.selection();
    // Applied before selection.on is read below, since the saved setting and the toast's icon both
    // follow the new state.
    selection.apply(choice, *catalog);
    prefs.settings.subtitles = selection.on;
    show_toast_icon(text, selection.on ? ToastIcon::SubtitlesOn : ToastIcon::SubtitlesOff);
    save_settings();  // after the toast: a failure to save is the toast left up
}

void AppCore::cycle_subtitle_track() {
    if (!video_active_for_displayed()) return;
    ensure_exif_cached(*content.displayed);
    const auto* catalog = current_catalog();
    if (!catalog) return show_toast_icon("Reading tracks\u2026", ToastIcon::SubtitlesOn);
    // Stays empty when the selection resolves to no track, and next_track then has no current
    // track to go on from. Tracks marked unreadable are passed along with it.
    std::optional<TrackKey> current;
    if (const auto* showing = media.subtitles.selection().resolve(*catalog)) current = TrackKey::of(*showing);
    const auto next = subtitle::next_track(*catalog, current, media.subtitles.selection().unreadable);
    if (!next) return show_toast_icon("No subtitle tracks", ToastIcon::SubtitlesOff);
    // Takes the same path as a picker row, so the toast and the saved setting behave alike.
    apply_subtitle_choice(SubtitleChoice::track(*next));
}

bool AppCore::subtitle_tracks_known() const { return video_active_for_displayed() && current_catalog() != nullptr; }

}  // namespace kz::engine
