#include "decode/webp_anim_decoder.h"

namespace kz::decode {

std::expected<WebPAnimDecoderPtr, std::string> open_webp_anim_decoder(const WebPData& data) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(std::string("decoder version mismatch"));
    options.color_mode = MODE_RGBA;  // straight alpha
    options.use_threads = 0;
    WebPAnimDecoderPtr decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return std::unexpected(std::string("cannot create the animation decoder"));
    return decoder;
}

}  // namespace kz::decode
