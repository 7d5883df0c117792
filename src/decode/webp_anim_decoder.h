#pragma once
// libwebp's animation decoder as both the still reader (first frame) and the animation reader (every frame)
// use it: straight-alpha RGBA canvases, decoded on the calling thread.

#include <webp/demux.h>

#include <expected>
#include <memory>
#include <string>

namespace kz::decode {

struct WebPAnimDecoderFree {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
using WebPAnimDecoderPtr = std::unique_ptr<WebPAnimDecoder, WebPAnimDecoderFree>;

// The decoder over `data`, which must outlive it; fails with a short reason (without a "webp: " prefix).
[[nodiscard]] std::expected<WebPAnimDecoderPtr, std::string> open_webp_anim_decoder(const WebPData& data);

}  // namespace kz::decode
