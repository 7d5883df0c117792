#pragma once
// The engine's contract with the bridge. The bridge turns every shell call that changes state into
// one CoreEvent and hands it to AppCore::handle; everything the engine wants the shell to do is
// appended to its EffectQueue as a CoreEffect, which the bridge drains oldest first after each call.
//
// Conventions:
// - Events and effects are values: every text, path and record is owned by the event or effect.
// - Each case is a nested struct (`CoreEffect::SetTitle`); the case in use is the variant `what`.
// - Effects have fixed numeric codes (`CoreEffect::Code`): the bridge maps them to the shell's own
//   cases by number. Codes 41 and 45 are not used by any case the engine queues.
// - Queue rules: effects keep the order they were appended in; nothing is removed from the middle or
//   reordered; PanelsChanged is appended only when none is already waiting, every other case always.
// - Main thread only; nothing here locks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/open_plan.h"
#include "decode/ffmpeg/ff_input.h"
#include "engine/keymap/action.h"
#include "engine/keymap/keymap.h"
#include "engine/keymap/kz_key.h"
#include "engine/media/session_id.h"
#include "engine/secret_string.h"
#include "engine/settings/settings.h"
#include "render/view_transform.h"
#include "source/resolved.h"

namespace kz::engine {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// The dialogs the engine asks the shell to show; the code is what crosses the bridge.
enum class DialogKind : std::uint8_t {
    About = 0,
    Settings = 1,
    Confirm = 2,
    Message = 3,
    Password = 4,
    AskImage = 5,
    Loading = 6,
    Scanning = 7,
};

// The pointer shapes of SetCursor.
enum class CursorShape : std::uint8_t { Default = 0, Hidden = 1, Grab = 2, Grabbing = 3, Pointer = 4 };

// What a dialog the bridge showed answered.
struct DialogAnswer {
    struct Dismissed {
        DialogKind kind;  // the kind the bridge last showed
    };
    struct PasswordSubmitted {
        SecretString password;
    };
    struct PasswordCancelled {};
    struct AskSubmitted {
        std::string question;
    };
    // Either may be absent: the settings window sends settings, the shortcut editor a keymap.
    struct SettingsEdited {
        std::unique_ptr<Settings> settings;
        std::optional<Keymap> keymap;
    };
    struct SettingsClosed {};
    struct LoadingCancelled {};
    struct ScanningCancelled {};
    struct Confirmed {
        bool yes = false;
    };
    struct Closed {};

    std::variant<Dismissed, PasswordSubmitted, PasswordCancelled, AskSubmitted, SettingsEdited, SettingsClosed,
                 LoadingCancelled, ScanningCancelled, Confirmed, Closed>
        what;
};

// One shell call that changes the engine's state.
struct CoreEvent {
    struct KeyDown {
        bool ctrl = false;
        bool shift = false;
        bool alt = false;
        bool cmd = false;
        bool repeat = false;  // the platform's auto-repeat flag
        KzKey key = KzKey::Space;
    };
    struct KeyUp {
        KzKey key = KzKey::Space;
    };
    struct FocusLost {};
    struct OsThemeChanged {
        bool dark = false;
    };
    struct Tick {
        Instant now;
        // How long after its refresh on the shell's frame link this tick runs (the link fired late, the
        // GUI thread still busy); zero for a tick that no refresh asked for.
        Duration late{0};
    };
    struct Resized {
        std::uint32_t width = 0;  // pixels
        std::uint32_t height = 0;
        float scale = 1.0f;  // backing scale
    };
    struct PointerMoved {
        float x = 0;  // surface pixels
        float y = 0;
    };
    enum class ScrollUnit : std::uint8_t { Lines = 0, Pixels = 1 };
    struct Scroll {
        ScrollUnit unit = ScrollUnit::Lines;
        float dx = 0;
        float dy = 0;
        // Whether Control was down when the wheel turned, as the event itself says; absent, the state
        // of the last key-down counts.
        std::optional<bool> ctrl;
    };
    struct Pinch {
        float delta = 0;  // magnification change
    };
    struct DoubleTap {};
    struct MenuAction {
        Action action = Action::Next;
    };
    struct Dialog {
        DialogAnswer answer;
    };
    // A snapshot of everything a running folder scan has found so far.
    struct ScanBatch {
        source::Resolved resolved;
    };
    struct ScanEnded {};
    struct ArchiveOpened {
        source::Resolved resolved;
    };

    std::variant<KeyDown, KeyUp, FocusLost, OsThemeChanged, Tick, Resized, PointerMoved, Scroll, Pinch, DoubleTap,
                 MenuAction, Dialog, ScanBatch, ScanEnded, ArchiveOpened>
        what;
};

// What a copy command puts on the clipboard.
struct ClipboardPayload {
    struct Text {
        std::string text;
        std::optional<std::string> toast;  // the confirmation the shell may show
        std::optional<std::filesystem::path> file;  // a copied path, also offered as text/uri-list
    };
    struct Image {
        std::vector<std::uint8_t> rgba;  // straight (not premultiplied) RGBA8, rows without gaps
        std::optional<std::filesystem::path> file;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };

    std::variant<Text, Image> what;
};

// The menu items' state, compared whole: the bridge queues MenuStateChanged when it differs from the
// last one it handed over.
struct MenuState {
    render::ScaleMode scale = render::ScaleMode::Fit;
    bool info_basic = false;
    bool info_full = false;
    bool panels_hidden = false;
    bool panels_present = false;
    bool recursive = false;
    bool fullscreen = false;
    bool slideshow = false;
    bool show_archives = false;
    bool mute_live_audio = false;
    bool subtitles = false;
    bool item_shown = false;
    bool pinned_here = false;
    bool pin_and_item = false;
    bool rotation_savable = false;
    bool revealable = false;
    bool scan_running = false;
    std::optional<std::string> undo_label;

    friend bool operator==(const MenuState&, const MenuState&) = default;
};

// One request from the engine to the shell.
struct CoreEffect {
    enum class Code : std::uint8_t {
        RequestRender = 0,
        SetWake = 1,
        SetTitle = 2,
        SetCursor = 3,
        SetWindowMode = 4,
        HideWindow = 5,
        Quit = 6,
        OpenFilePanel = 7,
        OpenFolderPanel = 8,
        BeginArchiveOpen = 9,
        BeginDirScan = 10,
        ShowDialog = 11,
        ConfirmDelete = 12,
        CloseDialog = 13,
        SetDialogChecking = 14,
        CancelDirScan = 15,
        CancelArchiveLoad = 16,
        MenuStateChanged = 17,
        PanelsChanged = 18,
        ReportError = 19,
        WriteClipboard = 20,
        RevealPath = 21,
        ShowContextMenu = 22,
        StartLiveAudio = 23,
        StopLiveAudio = 24,
        PauseLiveAudio = 25,
        ResumeLiveAudio = 26,
        StartVideoAudio = 27,
        SelectAudioTrack = 28,
        StopVideoAudio = 29,
        PauseVideoAudio = 30,
        SeekVideoAudio = 31,
        ResumeVideoAudio = 32,
        SetVideoAudioMuted = 33,
        PlayVideo = 34,
        PlayVideoBytes = 35,
        PlaySampleBuffer = 36,
        RequestVideoPoster = 37,
        PauseVideo = 38,
        ResumeVideo = 39,
        SeekVideoBy = 40,
        StepVideo = 42,
        SetVideoMuted = 43,
        StopVideo = 44,
        ShellFlowAction = 46,
    };

    struct RequestRender {};
    struct SetWake {
        std::optional<Instant> deadline;  // none: no wake needed
    };
    struct SetTitle {
        std::string title;
    };
    struct SetCursor {
        CursorShape cursor = CursorShape::Default;
    };
    struct SetWindowMode {
        bool full_screen = false;
    };
    struct HideWindow {};
    struct Quit {};
    struct OpenFilePanel {
        std::filesystem::path start_folder;
    };
    struct OpenFolderPanel {
        std::filesystem::path start_folder;
    };
    // Carried out by the bridge itself.
    struct BeginArchiveOpen {
        std::optional<SecretString> password;
        std::string archive;
    };
    // Carried out by the bridge itself: the folders to scan and whether to recurse.
    struct BeginDirScan {
        open::OpenPlan::Folders source;
        std::optional<std::filesystem::path> cursor;  // the item to keep as cursor
    };
    struct ShowDialog {
        DialogKind kind = DialogKind::About;
    };
    // The bridge shows it as a confirm dialog with its own text.
    struct ConfirmDelete {
        std::string name;
        std::string trash_refusal;  // why the Trash could not take it ("No space left on device"), or empty
    };
    struct CloseDialog {};
    struct SetDialogChecking {};
    struct CancelDirScan {};
    struct CancelArchiveLoad {};
    struct MenuStateChanged {
        MenuState state;
    };
    struct PanelsChanged {};
    struct ReportError {
        std::string message;
    };
    struct WriteClipboard {
        ClipboardPayload payload;
    };
    struct RevealPath {
        std::filesystem::path path;
    };
    struct ShowContextMenu {
        bool item_shown = false;
        bool video_or_motion = false;
        bool has_file = false;
        bool full_screen = false;
        bool pinned = false;
        bool shown_is_pinned = false;
    };
    struct StartLiveAudio {
        double start_secs = 0;
        std::filesystem::path path;  // the motion file
    };
    struct StopLiveAudio {};
    struct PauseLiveAudio {};
    struct ResumeLiveAudio {};
    // The bridge stashes the audio input for the shell's session audio.
    struct StartVideoAudio {
        VideoSessionId session = 0;
        bool muted = false;
        decode::ffmpeg::VideoInput input;
        // The stream time of the pictures' time 0: the sound's positions are put on the pictures' timeline.
        std::optional<double> picture_origin_secs;
    };
    struct SelectAudioTrack {
        std::uint64_t track = 0;
    };
    struct StopVideoAudio {};
    struct PauseVideoAudio {};
    struct SeekVideoAudio {
        Duration position{};
    };
    struct ResumeVideoAudio {};
    struct SetVideoAudioMuted {
        bool muted = false;
    };
    struct PlayVideo {
        bool muted = false;
        VideoSessionId session = 0;
        double start_secs = 0;
        std::string path;
    };
    struct PlayVideoBytes {
        bool muted = false;
        VideoSessionId session = 0;
        std::string name;
        double start_secs = 0;
    };
    // The bridge stashes the demuxer and audio inputs for the shell's sample-buffer path.
    struct PlaySampleBuffer {
        VideoSessionId session = 0;
        bool muted = false;
        double start_secs = 0;
        decode::ffmpeg::VideoInput input;
    };
    struct RequestVideoPoster {
        std::uint64_t request_id = 0;
        std::uint64_t item = 0;
        std::string name;
        std::uint32_t max_edge = 0;
    };
    struct PauseVideo {
        VideoSessionId session = 0;
    };
    struct ResumeVideo {
        VideoSessionId session = 0;
    };
    struct SeekVideoBy {
        VideoSessionId session = 0;
        std::uint64_t seek_gen = 0;
        std::int64_t offset_ms = 0;
    };
    struct StepVideo {
        VideoSessionId session = 0;
        bool forward = true;
    };
    struct SetVideoMuted {
        VideoSessionId session = 0;
        bool muted = false;
    };
    struct StopVideo {
        VideoSessionId session = 0;
    };
    // An action the engine leaves to the shell.
    struct ShellFlowAction {
        Action action = Action::Quit;
    };

    // Alternatives in code order; code() maps the position to the number.
    std::variant<RequestRender, SetWake, SetTitle, SetCursor, SetWindowMode, HideWindow, Quit, OpenFilePanel,
                 OpenFolderPanel, BeginArchiveOpen, BeginDirScan, ShowDialog, ConfirmDelete, CloseDialog,
                 SetDialogChecking, CancelDirScan, CancelArchiveLoad, MenuStateChanged, PanelsChanged, ReportError,
                 WriteClipboard, RevealPath, ShowContextMenu, StartLiveAudio, StopLiveAudio, PauseLiveAudio,
                 ResumeLiveAudio, StartVideoAudio, SelectAudioTrack, StopVideoAudio, PauseVideoAudio, SeekVideoAudio,
                 ResumeVideoAudio, SetVideoAudioMuted, PlayVideo, PlayVideoBytes, PlaySampleBuffer, RequestVideoPoster,
                 PauseVideo, ResumeVideo, SeekVideoBy, StepVideo, SetVideoMuted, StopVideo, ShellFlowAction>
        what;

    Code code() const;
    // The case's name as written above ("SetTitle"), for tests and diagnostics.
    const char* name() const;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(what);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&what);
    }
};

// The engine's effect queue, drained from the front by the bridge.
class EffectQueue {
public:
    // Appends at the end; a PanelsChanged only when none is waiting.
    void push(CoreEffect effect);
    template <class T>
    void push(T effect_case) {
        push(CoreEffect{std::move(effect_case)});
    }
    // Whether a case with this code is waiting.
    bool contains(CoreEffect::Code code) const;
    // The oldest effect, removed; none when the queue is empty.
    std::optional<CoreEffect> pop_front();

    bool empty() const { return effects_.empty(); }
    std::size_t size() const { return effects_.size(); }
    const std::deque<CoreEffect>& items() const { return effects_; }
    // The codes waiting, oldest first.
    std::vector<CoreEffect::Code> codes() const;
    void clear() { effects_.clear(); }

private:
    std::deque<CoreEffect> effects_;
};

// What a key press means under the keymap.
struct KeyResolution {
    enum class Kind : std::uint8_t {
        Nothing,    // auto-repeat, or an unbound chord
        Action,     // a one-shot action
        NavPress,   // next, prev, random, random_prev
        Hold,       // pan and zoom while held
        FrameStep,  // frame_next, frame_prev
    };
    Kind kind = Kind::Nothing;
    engine::Action action = engine::Action::Next;  // meaningful unless kind is Nothing

    friend bool operator==(const KeyResolution&, const KeyResolution&) = default;
};

namespace contract {

// Auto-repeat never reaches the keymap (holding is the held-key map's business); otherwise the chord
// of the key and the four modifiers is looked up and grouped by action code: 0-3 NavPress, 4-9 Hold,
// 50-51 FrameStep, anything else bound Action.
KeyResolution resolve_key_down(const Keymap& keymap, KzKey key, bool ctrl, bool shift, bool alt, bool cmd, bool repeat);

}  // namespace contract

}  // namespace kz::engine
