/*
 * Translates one engine effect into the case the shell receives, by visiting the effect's variant
 * with one lambda per alternative. Strings are moved or converted on the way, enum values become
 * names from the two tables, and deadlines and positions become seconds. The mapping keeps no
 * state: the current time comes in as an argument. Paths turn into lossy text, except in
 * RevealPath, which keeps the raw bytes. Scan and archive starts and cancels all collapse into
 * Other, while SetWake splits into two cases.
 */
#include "bridge/core_effect_ffi.h"

#include <array>
#include <chrono>

#include "common/overloaded.h"
#include "common/utf8.h"

namespace kz::bridge {
namespace {

// Indexed by the numeric value of engine::DialogKind, so the order must follow that enum. A new
// kind needs its name at the matching place, or the shell gets "" or a wrong name.
constexpr std::array<std::string_view, 8> kDialogNames = {"about",    "settings",  "confirm", "message",
                                                          "password", "ask_image", "loading", "scanning"};
// Indexed by engine::CursorShape in the same way; the first entry is also the fallback for unknown
// shapes.
constexpr std::array<std::string_view, 5> kCursorNames = {"default", "hidden", "grab", "grabbing", "pointer"};

// Converts whole seconds and the remainder separately, so the fraction is not rounded away inside
// one large tick count. The divisor requires a Duration that counts nanoseconds: 2.5 s becomes 2 +
// 500000000 / 1e9.
double seconds_of(engine::Duration d) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(secs.count()) + static_cast<double>((d - secs).count()) / 1e9;
}

}  // namespace

// The cast to an unsigned type turns a negative value into a huge one, so a single comparison
// covers both ends. The view points at a string literal and never expires.
std::string_view dialog_kind_name(engine::DialogKind kind) {
    const auto code = static_cast<std::size_t>(kind);
    return code < kDialogNames.size() ? kDialogNames[code] : "";
}

// Unlike a dialog kind, an unknown shape gets a usable name, "default".
std::string_view cursor_name(engine::CursorShape shape) {
    const auto code = static_cast<std::size_t>(shape);
    return code < kCursorNames.size() ? kCursorNames[code] : kCursorNames[0];
}

// The early return keeps the result from going negative. A deadline 250 ms ahead gives 0.25.
double seconds_until(engine::Instant deadline, engine::Instant now) {
    if (deadline <= now) return 0;
    return seconds_of(deadline - now);
}

// The conversion works one way only: two names that differ just in invalid bytes can give the same
// text. Code that must find the file again keeps the native bytes, as the tree rows do.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// Takes the effect by value because the lambdas move strings out of it.
CoreEffectFfi map_effect(engine::CoreEffect effect, engine::Instant now) {
    using E = engine::CoreEffect;
    using F = CoreEffectFfi;
    // In each lambda the inner braces build the case struct and the outer ones place it in `what`.
    // Its type picks the alternative, and case_of() follows from that. There is no catch-all
    // lambda, so a new engine effect does not compile until it is mapped here.
    return std::visit(
        Overloaded{
            [](E::RequestRender&) -> F { return {F::RequestRender{}}; },
            [&](E::SetWake& e) -> F {
                // No deadline means the timer is to be cleared, which differs from SetWake with 0
                // seconds, a deadline already reached.
                if (!e.deadline) return {F::ClearWake{}};
                return {F::SetWake{seconds_until(*e.deadline, now)}};
            },
            [](E::SetTitle& e) -> F { return {F::SetTitle{std::move(e.title)}}; },
            [](E::SetCursor& e) -> F { return {F::SetCursor{std::string(cursor_name(e.cursor))}}; },
            [](E::SetWindowMode& e) -> F { return {F::SetWindowMode{e.full_screen}}; },
            [](E::HideWindow&) -> F { return {F::HideWindow{}}; },
            [](E::Quit&) -> F { return {F::Quit{}}; },
            [](E::OpenFilePanel& e) -> F { return {F::OpenFilePanel{path_text(e.start_folder)}}; },
            [](E::OpenFolderPanel& e) -> F { return {F::OpenFolderPanel{path_text(e.start_folder)}}; },
            [](E::BeginArchiveOpen&) -> F { return {F::Other{}}; },
            [](E::BeginDirScan&) -> F { return {F::Other{}}; },
            [](E::ShowDialog& e) -> F { return {F::ShowDialog{std::string(dialog_kind_name(e.kind))}}; },
            [](E::ConfirmDelete&) -> F { return {F::ShowDialog{"confirm"}}; },
            [](E::CloseDialog&) -> F { return {F::CloseDialog{}}; },
            [](E::SetDialogChecking&) -> F { return {F::SetDialogChecking{}}; },
            [](E::CancelDirScan&) -> F { return {F::Other{}}; },
            [](E::CancelArchiveLoad&) -> F { return {F::Other{}}; },
            [](E::MenuStateChanged&) -> F { return {F::MenuStateChanged{}}; },
            [](E::PanelsChanged&) -> F { return {F::PanelsChanged{}}; },
            [](E::ReportError& e) -> F { return {F::ReportError{std::move(e.message)}}; },
            [](E::WriteClipboard&) -> F { return {F::WriteClipboard{}}; },
            [](E::RevealPath& e) -> F { return {F::RevealPath{e.path.native()}}; },  // bytes, not text
            [](E::ShowContextMenu& e) -> F {
                // Six bools matched by position alone: the order must be that of the fields in
                // ShowContextMenu, and the compiler would accept a swap.
                return {F::ShowContextMenu{e.item_shown, e.video_or_motion, e.has_file, e.full_screen, e.pinned,
                                           e.shown_is_pinned}};
            },
            [](E::StartLiveAudio& e) -> F {
                return {F::StartLiveAudio{path_text(e.path), e.start_secs}};
            },
            [](E::StopLiveAudio&) -> F { return {F::StopLiveAudio{}}; },
            [](E::PauseLiveAudio&) -> F { return {F::PauseLiveAudio{}}; },
            [](E::ResumeLiveAudio&) -> F { return {F::ResumeLiveAudio{}}; },
            [](E::StartVideoAudio& e) -> F {
                return {F::StartVideoAudio{e.session, e.muted}};
            },
            [](E::SelectAudioTrack& e) -> F { return {F::SelectAudioTrack{static_cast<std::size_t>(e.track)}}; },
            [](E::StopVideoAudio&) -> F { return {F::StopVideoAudio{}}; },
            [](E::PauseVideoAudio&) -> F { return {F::PauseVideoAudio{}}; },
            [](E::SeekVideoAudio& e) -> F { return {F::SeekVideoAudio{seconds_of(e.position)}}; },
            [](E::ResumeVideoAudio&) -> F { return {F::ResumeVideoAudio{}}; },
            [](E::SetVideoAudioMuted& e) -> F { return {F::SetVideoAudioMuted{e.muted}}; },
            [](E::PlayVideo& e) -> F {
                return {F::PlayVideo{utf8_lossy(e.path), e.session, e.muted, e.start_secs}};
            },
            [](E::PlayVideoBytes& e) -> F {
                // Carries the name and the session but not the video's data.
                return {F::PlayVideoBytes{std::move(e.name), e.session, e.muted, e.start_secs}};
            },
            [](E::PlaySampleBuffer& e) -> F {
                return {F::PlaySampleBuffer{e.session, e.muted, e.start_secs}};
            },
            [](E::RequestVideoPoster& e) -> F {
                // request_id and item are both 64-bit numbers side by side, so here too only the
                // order keeps them apart.
                return {F::RequestVideoPoster{e.request_id, e.item, std::move(e.name), e.max_edge}};
            },
            [](E::PauseVideo& e) -> F { return {F::PauseVideo{e.session}}; },
            [](E::ResumeVideo& e) -> F { return {F::ResumeVideo{e.session}}; },
            [](E::SeekVideoBy& e) -> F {
                // The offset stays in milliseconds, while SeekVideoAudio hands over its position
                // in seconds.
                return {F::SeekVideoBy{e.session, e.seek_gen, e.offset_ms}};
            },
            [](E::StepVideo& e) -> F {
                return {F::StepVideo{e.session, e.forward}};
            },
            [](E::SetVideoMuted& e) -> F {
                return {F::SetVideoMuted{e.session, e.muted}};
            },
            [](E::StopVideo& e) -> F { return {F::StopVideo{e.session}}; },
            [](E::ShellFlowAction& e) -> F { return {F::ShellFlowAction{std::string(engine::action_id(e.action))}}; },
        },
        effect.what);
}

}  // namespace kz::bridge
