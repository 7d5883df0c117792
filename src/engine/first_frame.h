#pragma once
// The launch's first frame drawn on the CPU, for the window to show while its GL canvas is still being
// made: the decoded picture placed, sampled and set on the letterbox exactly as the renderer's scene
// and present passes draw an SDR picture with nothing over it (a textured quad sampled bilinearly from
// the stored 8-bit values with 8-bit sub-texel weights, pixel centres inside the quad's edges covered,
// the rest the letterbox). Its pixels are those of the renderer's frame within one 8-bit step (on Mesa's
// llvmpipe nearly all the same), so that the GL canvas can take over without a visible change.
//
// Only what the renderer draws as one straight pass qualifies: an opaque RGBA8 picture in plain sRGB at
// SDR white, drawn no smaller than its pixels when its texture has mip levels (smaller, it would sample
// them; a fit image has none and is sampled bilinearly at any size). Anything else gives none, and the
// window waits for its canvas as before.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "decode/decoded_image.h"
#include "render/view_transform.h"

namespace kz::engine {

// The largest surface a first frame is drawn for (both sides): a bigger one is left to the canvas.
inline constexpr std::uint32_t kFirstFrameMaxSide = 16384;

// Where and on what the picture is drawn: the surface in pixels, the rows at its top the picture keeps
// clear of, the view (scale mode, zoom, pan, rotation), the letterbox colour (sRGB bytes), and whether
// the renderer's texture of the picture has mip levels (a whole-resolution image does, a fit image
// does not).
struct FirstFrameSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t top_inset = 0;
    render::ViewTransform view;
    std::array<std::uint8_t, 3> letterbox{0, 0, 0};
    bool mip_levels = false;
};

struct FirstFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Rows top to bottom, each pixel 0xFFRRGGBB (the layout of QImage::Format_RGB32).
    std::vector<std::uint32_t> pixels;
};

// The frame for `image` under `spec`; none when the picture does not qualify (see above), the surface is
// empty or larger than kFirstFrameMaxSide, or the pixel buffer is shorter than its size says.
std::optional<FirstFrame> compose_first_frame(const decode::DecodedImage& image, const FirstFrameSpec& spec);

}  // namespace kz::engine
