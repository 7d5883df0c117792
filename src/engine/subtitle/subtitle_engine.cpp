#include "engine/subtitle/subtitle_engine.h"

namespace kz::engine {

SubtitleEngine SubtitleEngine::from_settings(const Settings& settings) {
    SubtitleEngine e;
    e.selection_.on = settings.subtitles;
    e.selection_.always_forced = settings.forced_subtitles;
    e.style_ = settings.subtitle_style.clamped();
    return e;
}

}  // namespace kz::engine
