#pragma once
// giflib reading from memory, shared by the still reader (first frame) and the animation reader (every frame).

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kz::decode {

// The bytes giflib reads through; it must outlive the handle opened on it.
struct GifMemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

struct GifClose {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifClose>;

// Opens a GIF over `input`; null on failure, with giflib's error code in `error`.
GifHandle open_gif(GifMemoryInput& input, int& error);

}  // namespace kz::decode
