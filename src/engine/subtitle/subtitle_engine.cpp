#include "engine/subtitle/subtitle_engine.h"

namespace kz::engine {

SubtitleEngine SubtitleEngine::from_settings(const Settings& settings) {
    SubtitleEngine e;
    e.on_ = settings.subtitles;
    e.forced_ = settings.forced_subtitles;
    e.style_ = settings.subtitle_style.clamped();
    return e;
}

}  // namespace kz::engine
