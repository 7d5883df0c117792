// make_sdl_output as the program sees it: the output itself lives in kz_sdl.so.
#include "audio/sdl_table.h"
#include "common/plugin_loader.h"

namespace kz::audio {

std::expected<std::unique_ptr<AudioOutput>, std::string> make_sdl_output() {
    auto table = plugin::load<SdlTable>("sdl");
    if (!table) return std::unexpected(plugin::unavailable("Sound", table.error()));
    return (*table)->make();
}

}  // namespace kz::audio
