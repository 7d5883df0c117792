#include "decode/straight_alpha.h"

#include <algorithm>

namespace kz::decode {

void unpremultiply_rgba8(std::span<std::uint8_t> rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const std::uint32_t a = rgba[i + 3];
        if (a == 0 || a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            // A premultiplied value above alpha is malformed input; clamp rather than wrap.
            const std::uint32_t v = (std::uint32_t{rgba[i + c]} * 255 + a / 2) / a;
            rgba[i + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255));
        }
    }
}

}  // namespace kz::decode
