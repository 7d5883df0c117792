#pragma once
// The entry points of kz_sdl.so (common/plugin_loader.h): SDL2 and the sound servers behind it are mapped
// only when a video first plays sound.

#include <memory>

#include "audio/output.h"

namespace kz::audio {

struct SdlTable {
    std::unique_ptr<AudioOutput> (*make)();
};

}  // namespace kz::audio
