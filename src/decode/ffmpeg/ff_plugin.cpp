#include "decode/ffmpeg/ff_plugin.h"

#include "common/plugin_loader.h"

#ifndef KZ_FFMPEG_LINKED
extern "C" const char kz_ffmpeg_check[];  // written with the call stubs
#endif

namespace kz::decode::ffmpeg {

std::expected<void, std::string> ff_available() {
#ifdef KZ_FFMPEG_LINKED
    return {};  // FFmpeg is linked in where there are no call stubs
#else
    auto ready = plugin::stubs_ready("ffmpeg", kz_ffmpeg_check);
    if (!ready) return std::unexpected(plugin::unavailable("Video", ready.error()));
    return {};
#endif
}

}  // namespace kz::decode::ffmpeg
