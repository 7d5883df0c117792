#include "decode/ffmpeg/ff_plugin.h"

#include "common/plugin_loader.h"
#include "decode/ffmpeg/ff_input.h"

#ifndef KZ_FFMPEG_LINKED
extern "C" const char kz_ffmpeg_check[];  // written with the call stubs
#endif

namespace kz::decode::ffmpeg {

std::expected<void, std::string> ff_available() {
#ifndef KZ_FFMPEG_LINKED  // FFmpeg is linked in where there are no call stubs
    auto ready = plugin::stubs_ready("ffmpeg", kz_ffmpeg_check);
    if (!ready) return std::unexpected(plugin::unavailable("Video", ready.error()));
#endif
    ff_init();  // the allocation cap holds before any FFmpeg call, the file player's included
    return {};
}

}  // namespace kz::decode::ffmpeg
