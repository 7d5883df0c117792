/*
 * Feeds giflib from memory through a callback whose position lives in the caller's input.
 */
#include "decode/gif_input.h"

#include <algorithm>
#include <cstring>

namespace kz::decode {
namespace {

int read_input(GifFileType* gif, GifByteType* out, int length) {
    auto* in = static_cast<GifMemoryInput*>(gif->UserData);
    // Short at the end: 10 asked with 4 left copies 4, then 0.
    const std::size_t n = std::min<std::size_t>(length < 0 ? 0 : length, in->bytes.size() - in->pos);
    std::memcpy(out, in->bytes.data() + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

}  // namespace

GifHandle open_gif(GifMemoryInput& input, int& error) { return GifHandle(DGifOpen(&input, read_input, &error)); }

}  // namespace kz::decode
