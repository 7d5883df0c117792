#pragma once
// Subtitles as one premultiplied RGBA bitmap: the lines of the cues active at the playhead, shaped
// and wrapped into centred lines, with an optional rounded box behind them, an optional blurred drop
// shadow, an optional outline and an overall opacity. Any installed font family and complex scripts
// can be shown (see subtitle_text.h).
//
// The rasterizer is built once off the main thread (loading the font configuration is slow), then
// moved to the main thread and used there only. It keeps the last bitmap: a call with the same lines
// and parameters answers it again without drawing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hud/subtitle_params.h"

namespace kz::hud {

namespace subtitle {
class TextSystem;
}

struct SubtitleBitmap {
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, premultiplied, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pad = 0;  // the margin between each edge and the text block
};

class SubtitleRasterizer {
public:
    // The largest side a subtitle bitmap may have.
    static constexpr std::uint32_t kMaxSide = 16384;

    static SubtitleRasterizer create();
    SubtitleRasterizer(SubtitleRasterizer&&) noexcept;
    SubtitleRasterizer& operator=(SubtitleRasterizer&&) noexcept;
    ~SubtitleRasterizer();

    // The bitmap of the lines (joined with line feeds) in the style; valid until the next call. None
    // for blank text (which also forgets the kept bitmap), for text that lays out to nothing, and for
    // a bitmap side outside 1..kMaxSide (these two keep the kept bitmap).
    const SubtitleBitmap* render(std::span<const std::string> lines, const SubtitleParams& params);

private:
    struct Cached {
        std::string text;
        SubtitleParams params;
        SubtitleBitmap bitmap;
    };
    explicit SubtitleRasterizer(std::unique_ptr<subtitle::TextSystem> text);

    std::unique_ptr<subtitle::TextSystem> text_;
    std::optional<Cached> cache_;
};

namespace subtitle {

// One box-blur pass of radius r along rows (horizontal) or columns: each output is the floor of the
// mean of the inputs within r that lie inside the image.
void box_pass(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::uint32_t r,
              bool horizontal);

// A premultiplied image as four planes (red, green, blue, alpha) of one byte a pixel: the form the
// compositing passes work on, interleaved into RGBA once at the end.
struct PremulPlanes {
    PremulPlanes(std::uint32_t width, std::uint32_t height);  // transparent
    std::vector<std::uint8_t> interleave() const;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<std::vector<std::uint8_t>, 4> planes;
};

// Premultiplied source-over of the colour through the mask (one byte a pixel), in integers.
void over(PremulPlanes& image, std::span<const std::uint8_t> mask, Rgba colour);

// The outline mask: at each pixel the largest mask value within a disc of the radius (offsets (i, j)
// with sqrt(i² + j²) <= radius).
std::vector<std::uint8_t> dilate(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                                 float radius);

}  // namespace subtitle
}  // namespace kz::hud
