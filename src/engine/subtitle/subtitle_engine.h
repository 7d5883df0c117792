#pragma once
// The engine's subtitles: whether they are on, whether forced subtitles show when they are off, and
// the style they are drawn in. Cue loading and rasterizing join this object with the timed-media work;
// until then it holds the settings' choices and is never busy.

#include "engine/settings/settings.h"
#include "engine/subtitle/selection.h"
#include "engine/subtitle/subtitle_style.h"

namespace kz::engine {

class SubtitleEngine {
public:
    // The settings' style and on and forced flags.
    static SubtitleEngine from_settings(const Settings& settings);

    bool on() const { return selection_.on; }
    // What the `toggle_subtitles` action flips.
    void set_on(bool on) { selection_.on = on; }
    bool forced() const { return selection_.always_forced; }
    // A settings edit: the new style and forced flag; the on flag is the user's toggle and stays.
    void apply_style(const SubtitleStyle& style, bool forced) {
        style_ = style;
        selection_.always_forced = forced;
    }
    // The user's standing choice of track, with the on and forced flags.
    const SubtitleSelection& selection() const { return selection_; }
    SubtitleSelection& selection() { return selection_; }
    const SubtitleStyle& style() const { return style_; }
    // Loading cues or building the rasterizer.
    bool busy() const { return false; }

private:
    SubtitleSelection selection_;
    SubtitleStyle style_;
};

}  // namespace kz::engine
