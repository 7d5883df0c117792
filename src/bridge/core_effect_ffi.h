#pragma once
// The 42 effects the shell performs, as the bridge hands them out of AppCoreHandle::next_effect. The
// engine queues CoreEffects; the bridge carries out a few itself (scan and archive starts and cancels),
// caches large payloads for the shell to pull (clipboard, menu state, dialog texts) and maps the rest
// one to one with map_effect. Each case is a nested struct; `Case` numbers them in declaration order,
// and `what` holds the alternatives in that same order, so `case_of()` is the variant's index.
//
// Paths travel as lossy UTF-8 text. A SetWake carries seconds from "now" (never negative).

#include <cstdint>
#include <string>
#include <variant>

#include "engine/contract.h"

namespace kz::bridge {

struct CoreEffectFfi {
    enum class Case : std::uint8_t {
        RequestRender = 0,
        SetTitle = 1,
        SetWake = 2,
        ClearWake = 3,
        Quit = 4,
        ShellFlowAction = 5,
        ReportError = 6,
        OpenFilePanel = 7,
        OpenFolderPanel = 8,
        SetCursor = 9,
        WriteClipboard = 10,
        RevealPath = 11,
        StartLiveAudio = 12,
        StopLiveAudio = 13,
        PauseLiveAudio = 14,
        ResumeLiveAudio = 15,
        PlayVideo = 16,
        PlayVideoBytes = 17,
        PlaySampleBuffer = 18,
        RequestVideoPoster = 19,
        StopVideo = 20,
        PauseVideo = 21,
        ResumeVideo = 22,
        SelectAudioTrack = 23,
        SeekVideoBy = 24,
        StepVideo = 25,
        SetVideoMuted = 26,
        StartVideoAudio = 27,
        StopVideoAudio = 28,
        PauseVideoAudio = 29,
        ResumeVideoAudio = 30,
        SeekVideoAudio = 31,
        SetVideoAudioMuted = 32,
        SetWindowMode = 33,
        HideWindow = 34,
        MenuStateChanged = 35,
        PanelsChanged = 36,
        ShowContextMenu = 37,
        ShowDialog = 38,
        CloseDialog = 39,
        SetDialogChecking = 40,
        Other = 41,
    };

    struct RequestRender {};
    struct SetTitle {
        std::string title;
    };
    struct SetWake {
        double seconds = 0;  // from now until the engine's deadline; 0 when it has passed
    };
    struct ClearWake {};
    struct Quit {};
    struct ShellFlowAction {
        std::string action;  // "quit", "toggle_toolbar", "pan_left", ...
    };
    struct ReportError {
        std::string message;
    };
    struct OpenFilePanel {
        std::string start_folder;
    };
    struct OpenFolderPanel {
        std::string start_folder;
    };
    struct SetCursor {
        std::string cursor;  // "default", "hidden", "grab", "grabbing", "pointer"
    };
    struct WriteClipboard {};  // pull the payload with the clipboard getters
    struct RevealPath {
        std::string path;  // the file's path bytes as they are on disk (maybe not UTF-8)
    };
    struct StartLiveAudio {
        std::string path;
        double position_secs = 0;
    };
    struct StopLiveAudio {};
    struct PauseLiveAudio {};
    struct ResumeLiveAudio {};
    struct PlayVideo {
        std::string path;
        std::uint64_t session = 0;
        bool muted = false;
        double start_secs = 0;
    };
    struct PlayVideoBytes {
        std::string name;
        std::uint64_t session = 0;
        bool muted = false;
        double start_secs = 0;
    };
    struct PlaySampleBuffer {
        std::uint64_t session = 0;
        bool muted = false;
        double start_secs = 0;
    };
    struct RequestVideoPoster {
        std::uint64_t request_id = 0;
        std::uint64_t item = 0;
        std::string name;
        std::uint32_t max_edge = 0;
    };
    struct StopVideo {
        std::uint64_t session = 0;
    };
    struct PauseVideo {
        std::uint64_t session = 0;
    };
    struct ResumeVideo {
        std::uint64_t session = 0;
    };
    struct SelectAudioTrack {
        std::size_t track = 0;
    };
    struct SeekVideoBy {
        std::uint64_t session = 0;
        std::uint64_t seek_seq = 0;
        std::int64_t offset_ms = 0;
    };
    struct StepVideo {
        std::uint64_t session = 0;
        bool forward = true;
    };
    struct SetVideoMuted {
        std::uint64_t session = 0;
        bool muted = false;
    };
    struct StartVideoAudio {
        std::uint64_t session = 0;
        bool muted = false;
    };
    struct StopVideoAudio {};
    struct PauseVideoAudio {};
    struct ResumeVideoAudio {};
    struct SeekVideoAudio {
        double seconds = 0;
    };
    struct SetVideoAudioMuted {
        bool muted = false;
    };
    struct SetWindowMode {
        bool fullscreen = false;
    };
    struct HideWindow {};
    struct MenuStateChanged {};  // read AppCoreHandle::menu_state
    struct PanelsChanged {};
    struct ShowContextMenu {
        bool item_shown = false;
        bool video_or_motion = false;
        bool has_file = false;
        bool fullscreen = false;
        bool pinned = false;
        bool shown_is_pinned = false;
    };
    struct ShowDialog {
        std::string kind;  // "about", "settings", "confirm", "message", "password", "ask_image", "loading", "scanning"
    };
    struct CloseDialog {};
    struct SetDialogChecking {};
    struct Other {};

    std::variant<RequestRender, SetTitle, SetWake, ClearWake, Quit, ShellFlowAction, ReportError, OpenFilePanel,
                 OpenFolderPanel, SetCursor, WriteClipboard, RevealPath, StartLiveAudio, StopLiveAudio, PauseLiveAudio,
                 ResumeLiveAudio, PlayVideo, PlayVideoBytes, PlaySampleBuffer, RequestVideoPoster, StopVideo,
                 PauseVideo, ResumeVideo, SelectAudioTrack, SeekVideoBy, StepVideo, SetVideoMuted, StartVideoAudio,
                 StopVideoAudio, PauseVideoAudio, ResumeVideoAudio, SeekVideoAudio, SetVideoAudioMuted, SetWindowMode,
                 HideWindow, MenuStateChanged, PanelsChanged, ShowContextMenu, ShowDialog, CloseDialog,
                 SetDialogChecking, Other>
        what;

    Case case_of() const { return static_cast<Case>(what.index()); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(what);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&what);
    }
};

// The shell's name of a dialog kind ("about" .. "scanning"); "" for a value past the table.
std::string_view dialog_kind_name(engine::DialogKind kind);
// The shell's name of a cursor shape ("default" .. "pointer").
std::string_view cursor_name(engine::CursorShape shape);
// Seconds from `now` until `deadline`, 0 when it has passed.
double seconds_until(engine::Instant deadline, engine::Instant now);
// Text for the shell from a path; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The one-to-one conversion of an effect into the shell's case; `now` turns a wake deadline into
// seconds. The effects the bridge carries out itself (scan and archive starts and cancels) map to
// Other; ConfirmDelete maps to ShowDialog "confirm" (the handle builds its text first).
CoreEffectFfi map_effect(engine::CoreEffect effect, engine::Instant now);

}  // namespace kz::bridge
