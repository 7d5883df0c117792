#pragma once
// Everything a user can trigger from a key, a menu item, a toolbar button or the shortcut editor.
// The code (the enumerator's value) is fixed: it orders key conflicts and help rows, and key
// resolution groups actions by it (0-3 navigation presses, 4-9 held pan and zoom, 50-51 frame steps).
// The id is the action's key in keymap.toml and the name the shell sends from menus and buttons.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::engine {

enum class Action : std::uint8_t {
    Next,
    Prev,
    Random,
    RandomPrev,
    PanLeft,
    PanRight,
    PanUp,
    PanDown,
    ZoomIn,
    ZoomOut,
    ScaleFit,
    ScaleFill,
    ScaleOriginal,
    ToggleOriginal,
    RotateCw,
    RotateCcw,
    ComparePin,
    CompareToggle,
    Copy,
    CopyPath,
    CopyImageDetails,
    CopyText,
    ShowText,
    Describe,
    AskImage,
    CopyDescription,
    Reveal,
    SaveRotation,
    Delete,
    DeletePermanent,
    Undo,
    OpenFile,
    OpenFolder,
    Info,
    FullExif,
    Help,
    FolderTree,
    Thumbnails,
    TogglePanels,
    OpenParent,
    PrevFolder,
    NextFolder,
    Fullscreen,
    Recursive,
    ShowArchives,
    CancelScan,
    Slideshow,
    SlideshowFaster,
    SlideshowSlower,
    PlayPause,
    FrameNext,
    FramePrev,
    MuteLiveAudio,
    ToggleSubtitles,
    SubtitleCycle,
    AudioNext,
    AudioPrev,
    ToggleToolbar,
    Settings,
    About,
    Quit,
};

inline constexpr std::size_t kActionCount = 61;
// Where an optional action crosses a boundary as a byte, none is this value.
inline constexpr std::uint8_t kNoAction = 255;

// Every action in code order.
inline constexpr std::array<Action, kActionCount> kAllActions = [] {
    std::array<Action, kActionCount> all{};
    for (std::size_t i = 0; i < kActionCount; ++i) all[i] = static_cast<Action>(i);
    return all;
}();

constexpr std::uint8_t action_code(Action a) { return static_cast<std::uint8_t>(a); }
// The action of a code; none past the end.
std::optional<Action> action_from_code(std::uint8_t code);

// "zoom_in": lower-case ASCII letters and underscores, unique.
std::string_view action_id(Action a);
// "Zoom in": the text the shortcut editor and its conflict note show.
std::string_view action_label(Action a);
// The action whose id is exactly `id` (case-sensitive, no trimming); none when no id matches.
std::optional<Action> action_from_id(std::string_view id);

}  // namespace kz::engine
