/*
 * Builds the keyboard help as a fixed table of four sections whose shortcut texts are looked up
 * again at each call. Most rows ask the keymap passed in, for one action or for two joined by a
 * slash; others read the menu chord, and two carry literal text. Nothing is cached here, so a
 * changed keymap shows only after `help_sections` is called again.
 */
#include "engine/panels/help.h"

namespace kz::engine::panels {

namespace {

// A fixed menu accelerator as the menus and the Shortcuts pane show it, read from the one table the
// menus are built from.
std::string fixed(Action action) {
    // An action without a menu chord gives an empty string: its row keeps the label and shows no
    // shortcut.
    auto chord = keymap::menu_chord(action);
    return chord ? chord->display_styled(false) : std::string();
}

}  // namespace

std::vector<HelpSection> help_sections(const Keymap& km) {
    using A = Action;
    auto key = [&](A a) { return km.keymap_shortcut(a); };
    // The separator is written whatever the two lookups return. The arguments must follow the
    // order of the words in the label, as "Zoom out / in" passes ZoomOut first.
    auto pair = [&](A a, A b) { return km.help_shortcut(a) + " / " + km.help_shortcut(b); };
    // Sections and rows appear in the order written here. The video seek row shows the chords of
    // PanLeft and PanRight.
    return {
        {"Browse",
         {{"Next image", key(A::Next)},
          {"Previous image", key(A::Prev)},
          {"Random image", key(A::Random)},
          {"Previous random", key(A::RandomPrev)},
          {"Slideshow", key(A::Slideshow)},
          {"Slideshow faster / slower", pair(A::SlideshowFaster, A::SlideshowSlower)}}},
        {"View & Zoom",
         {{"Fit to screen", key(A::ScaleFit)},
          {"Crop to fill", key(A::ScaleFill)},
          {"Toggle 1:1 and fit", key(A::ToggleOriginal)},
          {"Zoom out / in", pair(A::ZoomOut, A::ZoomIn)},
          {"Pan", "← ↑ ↓ →"},
          {"Rotate right / left", pair(A::RotateCw, A::RotateCcw)},
          {"Flip / pin compare", pair(A::CompareToggle, A::ComparePin)},
          {"Quick Full Screen", key(A::Fullscreen)}}},
        {"Animation",
         {{"Play / pause", key(A::PlayPause)},
          {"Previous / next frame", pair(A::FramePrev, A::FrameNext)},
          {"Seek back / forward (video)", pair(A::PanLeft, A::PanRight)},
          {"Previous / next audio track", pair(A::AudioPrev, A::AudioNext)},
          {"Mute sound (videos, motion photos)", key(A::MuteLiveAudio)},
          {"Subtitles on/off", key(A::ToggleSubtitles)},
          {"Next subtitle track", key(A::SubtitleCycle)}}},
        {"Files & App",
         {{"Open file", key(A::OpenFile)},
          {"Open folder", key(A::OpenFolder)},
          {"Copy image", fixed(A::Copy)},
          {"Copy file path", fixed(A::CopyPath)},
          {"Save rotation", fixed(A::SaveRotation)},
          {"Undo", fixed(A::Undo)},
          {"Move to Trash", fixed(A::Delete)},
          {"Delete permanently", fixed(A::DeletePermanent)},
          {"Recursive (this folder)", key(A::Recursive)},
          {"Info panel", key(A::Info)},
          {"Detailed info panel", fixed(A::FullExif)},
          {"Text in image", key(A::ShowText)},
          {"Folder tree", key(A::FolderTree)},
          {"Thumbnails", key(A::Thumbnails)},
          {"Hide/show panels", key(A::TogglePanels)},
          {"Parent folder", key(A::OpenParent)},
          {"Previous / next folder", pair(A::PrevFolder, A::NextFolder)},
          {"Settings", fixed(A::Settings)},
          {"Quit", key(A::Quit)},
          {"Help", "/ / ?"}}},
    };
}

}  // namespace kz::engine::panels
