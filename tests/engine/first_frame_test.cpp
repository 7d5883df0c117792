// The first frame drawn on the CPU against the renderer's own frame on the headless EGL host: the same
// pixels within one 8-bit step for the placements a launch meets (fitted at whole and half-pixel
// offsets, enlarged, drawn smaller without mip levels, rotated, under an inset, other scale modes), and
// none for what the renderer draws otherwise than one straight pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/first_frame.h"
#include "render/gl_renderer.h"
#include "render/headless_gl_host.h"

namespace kz::engine {
namespace {

using render::Rotation;
using render::ScaleMode;

// A picture with detail in every channel, so that a sample from the wrong texel or with the wrong
// weights shows.
decode::DecodedImage textured(std::uint32_t w, std::uint32_t h) {
    decode::DecodedImage image;
    image.width = image.source_width = w;
    image.height = image.source_height = h;
    image.pixels.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.pixels.data() + (std::size_t{y} * w + x) * 4;
            p[0] = static_cast<std::uint8_t>((x * 37 + y * 11) & 0xFF);
            p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.3 + y * 0.2));
            p[2] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
            p[3] = 255;
        }
    return image;
}

// The renderer's frame of `image` under `spec`, rows top to bottom as 0xFFRRGGBB.
std::vector<std::uint32_t> renderer_frame(const decode::DecodedImage& image, const FirstFrameSpec& spec) {
    auto host = render::HeadlessGlHost::create(spec.width, spec.height);
    EXPECT_TRUE(host) << host.error();
    if (!host) return {};
    std::vector<std::uint32_t> out;
    {
        auto renderer = render::GlRenderer::create(
            **host, {std::span(image.pixels.data(), image.pixels.size()), image.width, image.height, {}, 1.0f, false});
        EXPECT_TRUE(renderer) << renderer.error();
        if (!renderer) return {};
        (*renderer)->set_letterbox(spec.letterbox[0], spec.letterbox[1], spec.letterbox[2]);
        (*renderer)->set_content_top_inset(spec.top_inset);
        (*renderer)->set_view(spec.view);
        const auto drawn = (*renderer)->render();
        EXPECT_TRUE(drawn && *drawn);
        const auto rgba = (*host)->read_rgba8();
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
            out.push_back(0xFF000000u | std::uint32_t{rgba[i]} << 16 | std::uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
    }
    return out;
}

// The largest difference of one channel between the frames, and where it is.
struct Difference {
    int most = 0;
    std::size_t at = 0;
};
Difference compare(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    Difference d;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int diff = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
            if (diff > d.most) d = {diff, i};
        }
    return d;
}

TEST(FirstFrame, MatchesTheRenderersFrameWithinOneStep) {
    const struct {
        const char* name;
        std::uint32_t iw, ih, w, h, inset;
        Rotation rotation;
        ScaleMode mode;
        float zoom;
    } cases[] = {
        {"fitted, whole-pixel margins", 200, 120, 240, 120, 0, Rotation::R0, ScaleMode::Fit, 1},
        {"fitted, half-pixel margins", 201, 120, 240, 120, 0, Rotation::R0, ScaleMode::Fit, 1},
        {"fitted on both sides, odd sizes", 233, 97, 233, 150, 0, Rotation::R0, ScaleMode::Fit, 1},
        {"a small picture enlarged", 37, 23, 301, 207, 0, Rotation::R0, ScaleMode::Fit, 1},
        {"under an inset", 120, 80, 200, 181, 27, Rotation::R0, ScaleMode::Fit, 1},
        // A photo fitted to the whole surface, then drawn below a toolbar's inset a little smaller.
        {"fitted to the surface, smaller under an inset", 300, 200, 300, 200, 23, Rotation::R0, ScaleMode::Fit, 1},
        {"smaller under an inset, odd sizes", 301, 211, 301, 211, 37, Rotation::R0, ScaleMode::Fit, 1},
        {"turned, smaller under an inset", 200, 300, 300, 200, 19, Rotation::R90, ScaleMode::Fit, 1},
        {"much smaller", 400, 300, 150, 101, 0, Rotation::R0, ScaleMode::Fit, 1},
        {"turned a quarter", 90, 140, 300, 170, 0, Rotation::R90, ScaleMode::Fit, 1},
        {"turned half", 61, 45, 250, 160, 0, Rotation::R180, ScaleMode::Fit, 1},
        {"turned three quarters", 45, 70, 160, 250, 5, Rotation::R270, ScaleMode::Fit, 1},
        {"filled", 64, 40, 203, 157, 0, Rotation::R0, ScaleMode::Fill, 1},
        {"one to one, larger than the surface", 260, 190, 201, 151, 0, Rotation::R0, ScaleMode::Original, 1},
        {"zoomed", 50, 30, 220, 140, 0, Rotation::R0, ScaleMode::Fit, 1.7f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = textured(c.iw, c.ih);
        FirstFrameSpec spec;
        spec.width = c.w;
        spec.height = c.h;
        spec.top_inset = c.inset;
        spec.view.rotation = c.rotation;
        spec.view.scale_mode = c.mode;
        spec.view.zoom = c.zoom;
        spec.letterbox = {30, 144, 222};
        const auto frame = compose_first_frame(image, spec);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->pixels.size(), std::size_t{c.w} * c.h);
        const auto gl = renderer_frame(image, spec);
        ASSERT_EQ(gl.size(), frame->pixels.size());
        const Difference d = compare(frame->pixels, gl);
        EXPECT_LE(d.most, 1) << "at x=" << d.at % c.w << " y=" << d.at / c.w << ": cpu " << std::hex
                             << frame->pixels[d.at] << ", renderer " << gl[d.at];
    }
}

TEST(FirstFrame, LeavesToTheRendererWhatItDrawsOtherwise) {
    FirstFrameSpec spec;
    spec.width = 200;
    spec.height = 100;
    const auto plain = textured(100, 50);
    ASSERT_TRUE(compose_first_frame(plain, spec));

    auto translucent = plain;
    translucent.pixels[4 * 77 + 3] = 254;
    auto wide_gamut = plain;
    wide_gamut.color.mode = decode::TransferMode::Parametric;
    auto bright = plain;
    bright.peak = 4.0f;
    auto half_float = plain;
    half_float.pixel_format = decode::PixelFormat::Rgba16F;
    auto short_buffer = plain;
    short_buffer.pixels.resize(short_buffer.pixels.size() - 4);
    const auto shrunk = textured(400, 200);  // drawn at half its size
    const struct {
        const char* name;
        const decode::DecodedImage& image;
        std::uint32_t w, h;
        bool mip_levels;
    } cases[] = {
        {"a pixel not opaque", translucent, 200, 100, false},
        {"a colour transform", wide_gamut, 200, 100, false},
        {"brighter than SDR white", bright, 200, 100, false},
        {"half floats", half_float, 200, 100, false},
        {"fewer bytes than its size", short_buffer, 200, 100, false},
        {"drawn smaller than its pixels from mip levels", shrunk, 200, 100, true},
        {"an empty surface", plain, 0, 100, false},
        {"a surface too large", plain, kFirstFrameMaxSide + 1, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirstFrameSpec s = spec;
        s.width = c.w;
        s.height = c.h;
        s.mip_levels = c.mip_levels;
        EXPECT_FALSE(compose_first_frame(c.image, s));
    }
    // Mip levels matter only where the picture is drawn smaller.
    FirstFrameSpec whole = spec;
    whole.mip_levels = true;
    EXPECT_TRUE(compose_first_frame(plain, whole));
}

}  // namespace
}  // namespace kz::engine
