// Action dispatch: every user command is an Action (61 ids). Most call the operation that owns the
// behaviour; full screen, subtitles and mute are carried out here; toggle_toolbar and quit are the
// shell's (ShellFlowAction). Also the canvas context menu's flags.
//
// Writes: windowed, window_mode_changed_at, the settings' fullscreen, subtitles and mute fields (saved
// through save_settings), the launch mute override, and the mute state of the active video.

#include "engine/app_core.h"

namespace kz::engine {

// Runs to the end of one case and returns; there is no default, so a value without a case does
// nothing, and a compiler that warns on unhandled enumerators can point out a newly added action.
// Cases that need the shell or a dialog only queue an effect in effects, so the request has not
// been carried out when this returns.
void AppCore::dispatch_action(Action action) {
    using A = Action;
    switch (action) {
        case A::Next:
            advance(0);
            return;
        case A::Prev:
            advance(1);
            return;
        case A::Random:
            advance(2);
            return;
        case A::RandomPrev:
            advance(3);
            return;
        case A::PanLeft:
        case A::PanRight:
        case A::PanUp:
        case A::PanDown:
            return;  // panning happens only while the key is held
        case A::ZoomIn:
            // 1.25 and the 0.8 of ZoomOut are reciprocals (1.25 × 0.8 = 1); change them together
            // to keep the two steps symmetrical.
            zoom_step(1.25f);
            return;
        case A::ZoomOut:
            zoom_step(0.8f);
            return;
        case A::ScaleFit:
            set_scale_mode(render::ScaleMode::Fit);
            return;
        case A::ScaleFill:
            set_scale_mode(render::ScaleMode::Fill);
            return;
        case A::ScaleOriginal:
            set_scale_mode(render::ScaleMode::Original);
            return;
        case A::ToggleOriginal:
            // The mode before Original is not remembered: from Fill, the first press gives
            // Original and the second gives Fit, not Fill.
            set_scale_mode(view.scale_mode == render::ScaleMode::Original ? render::ScaleMode::Fit
                                                                          : render::ScaleMode::Original);
            return;
        case A::RotateCw:
            rotate(true);
            return;
        case A::RotateCcw:
            rotate(false);
            return;
        case A::ComparePin:
            // On the item that is already pinned this removes the pin; on another item it moves
            // the pin there and forgets the item to return to.
            compare_pin_cmd();
            return;
        case A::CompareToggle:
            // With no pin yet this pins the displayed item. Otherwise it jumps to the pin and
            // notes where it came from, or, when the pin is already on screen, jumps back to that
            // noted item if it is still within the list.
            compare_toggle_cmd();
            return;
        case A::Copy:
            copy_image();
            return;
        case A::CopyPath:
            copy_path();
            return;
        case A::CopyImageDetails:
            copy_image_details();
            return;
        case A::CopyText:
            copy_image_text();
            return;
        case A::ShowText:
            toggle_image_text();
            return;
        case A::Describe:
            describe_image();
            return;
        case A::AskImage:
            ask_image();
            return;
        case A::CopyDescription:
            copy_description();
            return;
        case A::Reveal:
            reveal_in_file_manager();
            return;
        case A::SaveRotation:
            save_rotation();
            return;
        case A::Delete:
            delete_to_trash();
            return;
        case A::DeletePermanent:
            request_delete_confirm();
            return;
        case A::Undo:
            undo();
            return;
        case A::OpenFile:
            open_picker(false);
            return;
        case A::OpenFolder:
            open_picker(true);
            return;
        case A::Info:
            toggle_info(false);
            return;
        case A::FullExif:
            toggle_info(true);
            return;
        case A::Help:
            toggle_help();
            return;
        case A::FolderTree:
            toggle_folder_tree();
            return;
        case A::Thumbnails:
            toggle_thumbnails();
            return;
        case A::TogglePanels:
            toggle_panels();
            return;
        case A::OpenParent:
            open_parent_cmd();
            return;
        case A::PrevFolder:
            open_sibling_cmd(-1);
            return;
        case A::NextFolder:
            open_sibling_cmd(1);
            return;
        case A::Fullscreen:
            toggle_fullscreen();
            return;
        case A::Recursive:
            toggle_recursive();
            return;
        case A::ShowArchives:
            toggle_show_archives();
            return;
        case A::CancelScan:
            // The toast depends on the returned flag, so a press that cancelled nothing does not
            // claim a stopped scan.
            if (cancel_scan_command()) show_toast_icon("Scan stopped", ToastIcon::None);
            return;
        case A::Slideshow:
            toggle_slideshow();
            return;
        case A::SlideshowFaster:
            // The sign runs against the speed: faster passes -1, slower passes 1.
            adjust_slideshow(-1);
            return;
        case A::SlideshowSlower:
            adjust_slideshow(1);
            return;
        case A::PlayPause:
            toggle_play_pause();
            return;
        case A::FrameNext:
            frame_step(1);
            return;
        case A::FramePrev:
            frame_step(-1);
            return;
        case A::MuteLiveAudio:
            toggle_mute();
            return;
        case A::ToggleSubtitles:
            toggle_subtitles();
            return;
        case A::SubtitleCycle:
            cycle_subtitle_track();
            return;
        case A::AudioNext:
            cycle_audio_track(true);
            return;
        case A::AudioPrev:
            cycle_audio_track(false);
            return;
        case A::ToggleToolbar:
            effects.push(CoreEffect::ShellFlowAction{A::ToggleToolbar});
            return;
        case A::Settings:
            effects.push(CoreEffect::ShowDialog{DialogKind::Settings});
            return;
        case A::About:
            effects.push(CoreEffect::ShowDialog{DialogKind::About});
            return;
        case A::Quit:
            effects.push(CoreEffect::ShellFlowAction{A::Quit});
            return;
    }
}

// Flips the engine's own record of the window state at once and queues the real change as an
// effect, so later code in the engine already sees the new state.
void AppCore::toggle_fullscreen() {
    time.window_mode_changed_at = now();
    // Read before the flip below: windowed true means the window is going to full screen, so
    // full_screen is true. Taken after the flip, it would ask for the mode the window is already
    // in.
    const bool full_screen = surface.windowed;
    surface.windowed = !surface.windowed;
    prefs.settings.fullscreen = full_screen;
    // Not saved here: the bridge saves pending settings before it changes the window mode.
    effects.push(CoreEffect::SetWindowMode{full_screen});
}

void AppCore::toggle_subtitles() {
    // Captured once before set_on, so the live state, the saved setting and the toast all derive
    // from the same old value.
    const bool was_on = media.subtitles.on();
    media.subtitles.set_on(!was_on);
    prefs.settings.subtitles = !was_on;
    if (was_on)
        show_toast_icon("Subtitles off", ToastIcon::SubtitlesOff);
    else
        show_toast_icon("Subtitles on", ToastIcon::SubtitlesOn);
    save_settings();  // after the toast: a failure to save is the toast left up
}

// Works out the mute state now in effect, inverts it, stores it as the setting, then brings both
// live photo sound and the active video in line with it.
void AppCore::toggle_mute() {
    bool muted = prefs.settings.mute_live_audio;
    // A launch choice outranks the saved setting. With the setting false and a launch mute of
    // true, the effective state is true and this toggle gives false; starting from the setting
    // alone would give true, and the first press would change nothing.
    if (input.launch && input.launch->mute) muted = *input.launch->mute;
    // Must follow the read above. Once cleared, the next toggle starts from the setting written
    // below.
    if (input.launch) input.launch->mute.reset();  // the launch's choice lasts until the first toggle
    muted = !muted;
    prefs.settings.mute_live_audio = muted;
    const auto& playback = media.playback;
    // Sound starts only if a live photo is playing on screen and its motion path can be found; it
    // begins at the current playback position to join the motion midway.
    if (!muted && content.displayed && playback && playback->playing &&
        playback->anim.kind == decode::AnimKind::LivePhoto)
        if (auto path = live_motion_path(*content.displayed))
            effects.push(CoreEffect::StartLiveAudio{playback->position_secs(), std::move(*path)});
    // Queued on every mute, without checking whether live audio is running.
    if (muted) effects.push(CoreEffect::StopLiveAudio{});
    if (media.video) {
        if (auto* native = std::get_if<ActiveVideoBackend::Native>(&media.video->what)) {
            // The native backend keeps its own muted flag, so it is updated together with the
            // effect, which names the session it applies to.
            native->muted = muted;
            effects.push(CoreEffect::SetVideoMuted{native->session, muted});
        } else {
            effects.push(CoreEffect::SetVideoAudioMuted{muted});
        }
    }
    show_toast_icon("", muted ? ToastIcon::Muted : ToastIcon::Unmuted);
    save_settings();  // after the toast: a failure to save is the toast left up
}

void AppCore::show_context_menu() {
    const auto item = content.displayed;
    if (!item) return;
    // Either sign is enough: the item has motion, or its name maps to a video container.
    const bool media_item = has_motion(*item) || video_container_of(content.source->name(*item)).has_value();
    // The flags are positional, so keep their order in step with ShowContextMenu. The last
    // compares two optionals: item holds a value here, so an absent pin never counts as a match.
    effects.push(CoreEffect::ShowContextMenu{true, media_item, content.source->path(*item).has_value(),
                                             !surface.windowed, content.compare_pin.has_value(),
                                             content.compare_pin == item});
}

}  // namespace kz::engine
