#include "render/gl_renderer.h"

// Our GL header must come before any other GL header.
#include "render/gl_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "render/headless_gl_host.h"
#include "render/image_texture.h"
#include "render/planar_frame_info.h"
#include "render_fixture.h"

namespace kz::render {
namespace {

using testing::HasSubstr;
using testing_support::capture_trace;
using testing_support::captured_trace;
using testing_support::nearest_rgba8_texture;
using testing_support::Rgba;
using testing_support::solid_rgba8;

std::vector<std::uint8_t> solid_half(std::uint32_t w, std::uint32_t h, std::array<float, 4> c) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 8);
    for (std::size_t i = 0; i < px.size(); i += 8)
        for (int k = 0; k < 4; ++k) {
            const _Float16 v = static_cast<_Float16>(c[k]);
            std::memcpy(px.data() + i + k * 2, &v, 2);
        }
    return px;
}

SlotIdentity id(std::size_t item, std::uint64_t gen = 1, RepKind rep = RepKind::Fit) { return {item, gen, rep}; }

// The renderer starts with a dark grey 2 x 2 image on its own letterbox, so that both show.
class GlRendererTest : public testing_support::RendererFixture {
protected:
    void SetUp() override {
        first_colour_ = kFirst;
        first_side_ = 2;
        black_letterbox_ = false;
        start(40, 30);
    }

    // Linear RGBA of the scene texture at a pixel counted from the top, after a frame drawn through
    // it (set_one_pass(false)).
    std::array<float, 4> scene_at(std::uint32_t x, std::uint32_t y) {
        const auto [w, h] = r_->surface_size();
        const auto texels = host_->read_texture_rgba32f(r_->scene_texture(), w, h);
        EXPECT_FALSE(texels.empty());
        std::array<float, 4> out{};
        if (texels.empty()) return out;
        std::memcpy(out.data(), texels.data() + (std::size_t{h - 1 - y} * w + x) * 4, sizeof out);
        return out;
    }
    // A 40 x 20 picture, each column a colour of its own, every row the same (so that which way up a copy
    // goes cannot matter): a video's frame at its own size on the 40 x 30 surface, in kInPlaceBox.
    static std::vector<std::uint8_t> column_gradient() {
        std::vector<std::uint8_t> gradient;
        for (std::uint32_t y = 0; y < 20; ++y)
            for (std::uint32_t x = 0; x < 40; ++x)
                gradient.insert(gradient.end(), {static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(255 - x * 6),
                                                 static_cast<std::uint8_t>(x * 3 + 7), 255});
        return gradient;
    }
    static constexpr PixelBox kInPlaceBox{0, 5, 40, 20};
    // A frame as mpv draws it in place: the letterbox anyhow, the picture of `texture` (column_gradient's)
    // in its box; then the renderer's frame, which must keep it in place.
    std::vector<std::uint8_t> in_place_frame(GLuint texture) {
        EXPECT_TRUE(r_->takes_video_in_place());
        EXPECT_TRUE(host_->make_current());
        glBindFramebuffer(GL_FRAMEBUFFER, host_->framebuffer());
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        GLuint read = 0;
        glGenFramebuffers(1, &read);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBlitFramebuffer(0, 0, 40, 20, 0, 5, 40, 25, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, host_->framebuffer());
        glDeleteFramebuffers(1, &read);
        r_->video_drawn_in_place(kInPlaceBox);
        auto px = frame();
        EXPECT_TRUE(r_->last_frame_video_in_place());
        return px;
    }

    // A 4 x 2 green texture such as a video player hands over, sampled nearest (the context is current).
    static GLuint green_video_texture() { return nearest_rgba8_texture(4, 2, solid_rgba8(4, 2, kGreen)); }
    bool upload(std::size_t slot, Rgba colour, SlotIdentity identity, std::uint32_t w = 4, std::uint32_t h = 4) {
        const auto px = solid_rgba8(w, h, colour);
        return r_->upload_slot(slot, px, w, h, {}, false, 1.0f, false, identity);
    }

    static constexpr Rgba kFirst{9, 9, 9, 255};
    static constexpr Rgba kRed{255, 0, 0, 255};
    static constexpr Rgba kGreen{0, 255, 0, 255};
    static constexpr Rgba kBlue{0, 0, 255, 255};
    static constexpr Rgba kWhite{255, 255, 255, 255};
    static constexpr Rgba kLetterbox{10, 10, 12, 255};
};

TEST_F(GlRendererTest, StartsWithTheFirstImageAnSdrSurfaceAndFifoOnASoftwareRasteriser) {
    EXPECT_EQ(r_->surface_size(), (Size2{40, 30}));
    EXPECT_EQ(r_->image_size(), (Size2{2, 2}));
    EXPECT_EQ(r_->draw_source(), DrawSource::Single);
    EXPECT_EQ(r_->hdr_surface_wants_edr(), std::nullopt);
    EXPECT_TRUE(r_->supports_p010()) << "GL 3.3 samples R16 and RG16";
    EXPECT_EQ(r_->present_mode(), PresentMode::Fifo) << host_->renderer_name();
    EXPECT_EQ(host_->swap_interval(), 1);
    const auto px = frame();
    EXPECT_EQ(at(px, 20, 15), kFirst);
    EXPECT_EQ(at(px, 0, 15), kLetterbox) << "a square image on a wide surface leaves bars";
}

TEST(PresentMode, FifoWhenForcedOrOnACpuRasteriser) {
    EXPECT_TRUE(is_present_fifo_forced("1"));
    for (const char* other : {"true", "0", "", " 1", "1 "}) EXPECT_FALSE(is_present_fifo_forced(other)) << other;
    EXPECT_FALSE(is_present_fifo_forced(std::nullopt));

    EXPECT_EQ(preferred_present_mode(false, false), PresentMode::Mailbox);
    EXPECT_EQ(preferred_present_mode(true, false), PresentMode::Fifo);
    EXPECT_EQ(preferred_present_mode(false, true), PresentMode::Fifo);
}

TEST_F(GlRendererTest, LetterboxClearsTheSceneInLinearLight) {
    r_->set_letterbox(10, 10, 12);
    r_->clear_image();
    r_->set_one_pass(false);
    const auto px = frame();
    const auto s = scene_at(3, 3);
    EXPECT_NEAR(s[0], 0.0030, 0.00005);
    EXPECT_NEAR(s[1], 0.0030, 0.00005);
    EXPECT_NEAR(s[2], 0.0037, 0.00005);
    EXPECT_EQ(s[3], 1.0f);
    for (const auto& p : {at(px, 0, 0), at(px, 20, 15), at(px, 39, 29)}) EXPECT_EQ(p, kLetterbox);
}

TEST_F(GlRendererTest, ToneMapsFloatImagesAgainstTheirPeak) {
    const struct {
        const char* what;
        float value, peak;
        std::uint8_t byte;
    } cases[] = {
        {"params.x 4: 4.0 maps to white", 4.0f, 4.0f, 255},
        {"params.x 4: 1.0 maps to 0.53125 before encoding", 1.0f, 4.0f, 194},
        {"params.x 1 leaves [0, 1] alone: 0.5", 0.5f, 1.0f, 188},
        {"params.x 1 clips 4.0", 4.0f, 1.0f, 255},
        {"a peak that is not a number counts as 1", 0.5f, std::numeric_limits<float>::quiet_NaN(), 188},
        {"negative values become black", -2.0f, 1.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto px = solid_half(4, 4, {c.value, c.value, c.value, 1.0f});
        r_->set_image(px, 4, 4, {}, true, c.peak);
        const auto out = frame();
        const Rgba p = at(out, 20, 15);
        EXPECT_NEAR(p[0], c.byte, 1);
        EXPECT_EQ(p[3], 255);
    }
}

TEST_F(GlRendererTest, ShaderModesReachLinearLight) {
    decode::ColorTransform parametric;  // gamma 2.2 and a matrix that swaps red and green
    parametric.mode = decode::TransferMode::Parametric;
    parametric.params = {2.2f, 1, 0, 0, 0, 0, 0};
    parametric.matrix = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    const auto srgb = solid_rgba8(1, 1, {128, 64, 255, 255});
    const auto half = solid_half(1, 1, {0.25f, 2.5f, 0.0f, 1.0f});
    const struct {
        const char* what;
        std::span<const std::uint8_t> px;
        decode::ColorTransform colour;
        bool is_float;
        std::array<float, 3> linear;
    } cases[] = {
        {"mode 0: sRGB curve", srgb, {}, false, {0.21586f, 0.05127f, 1.0f}},
        {"mode 1: parametric curve then matrix", srgb, parametric, false, {0.04925f, 0.21775f, 1.0f}},
        {"mode 2: already linear", half, {}, true, {0.25f, 2.5f, 0.0f}},
    };
    r_->set_one_pass(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r_->set_image(c.px, 1, 1, c.colour, c.is_float, 1.0f);
        frame();
        const auto s = scene_at(20, 15);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s[k], c.linear[k], 0.002) << "channel " << k;
    }
}

TEST_F(GlRendererTest, PlacesTheImageBelowTheContentTopInset) {
    start(1000, 800);
    r_->set_content_top_inset(52);
    const auto px = solid_rgba8(1000, 500, kRed);
    r_->set_image(px, 1000, 500, {}, false, 1.0f);
    // Fit in a 1000 x 748 area: 1000 x 500 at row 124 of the area, row 176 of the surface.
    const auto out = frame();
    EXPECT_EQ(at(out, 500, 175), kLetterbox);
    EXPECT_EQ(at(out, 500, 176), kRed);
    EXPECT_EQ(at(out, 500, 675), kRed);
    EXPECT_EQ(at(out, 500, 676), kLetterbox);
}

TEST_F(GlRendererTest, DrawsImagesUprightAndRotated) {
    start(4, 4);
    // 2 x 2: red, green on top; blue, white below.
    std::vector<std::uint8_t> px;
    for (const Rgba& c : {kRed, kGreen, kBlue, kWhite}) px.insert(px.end(), c.begin(), c.end());
    r_->set_image(px, 2, 2, {}, false, 1.0f);
    const struct {
        Rotation rotation;
        Rgba top_left, top_right, bottom_left, bottom_right;
    } cases[] = {
        {Rotation::R0, kRed, kGreen, kBlue, kWhite},
        {Rotation::R90, kBlue, kRed, kWhite, kGreen},
        {Rotation::R180, kWhite, kBlue, kGreen, kRed},
        {Rotation::R270, kGreen, kWhite, kRed, kBlue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rotation));
        ViewTransform view;
        view.rotation = c.rotation;
        r_->set_view(view);
        const auto out = frame();
        EXPECT_EQ(at(out, 0, 0), c.top_left);
        EXPECT_EQ(at(out, 3, 0), c.top_right);
        EXPECT_EQ(at(out, 0, 3), c.bottom_left);
        EXPECT_EQ(at(out, 3, 3), c.bottom_right);
    }
}

// An image at its own size with its corner on a pixel corner is drawn texel for pixel: sampled
// nearest, which there is what linear sampling gives, so each pixel is its texel. Anywhere else
// (half a pixel off the grid, zoomed, scaled to fit) it is filtered as before: a checkerboard blends.
TEST_F(GlRendererTest, DrawsTexelForPixelOnlyWhereEachTexelMeetsOnePixel) {
    const auto checkers = [](std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> px;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const Rgba& c = (x + y) % 2 ? kWhite : kBlack;
                px.insert(px.end(), c.begin(), c.end());
            }
        return px;
    };
    const struct {
        const char* what;
        std::uint32_t w, h;
        Rotation rotation;
        float zoom;
        std::uint32_t inset;
        bool texel_for_pixel;
    } cases[] = {
        {"as tall as the surface, 2 px in from each side", 36, 30, Rotation::R0, 1.0f, 0, true},
        {"turned a quarter", 30, 36, Rotation::R90, 1.0f, 0, true},
        {"below a top inset", 40, 26, Rotation::R0, 1.0f, 4, true},
        {"half a pixel off the grid", 37, 30, Rotation::R0, 1.0f, 0, false},
        {"zoomed in", 36, 30, Rotation::R0, 2.0f, 0, false},
        {"scaled down to fit", 80, 60, Rotation::R0, 1.0f, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(40, 30);
        r_->set_content_top_inset(c.inset);
        const auto px = checkers(c.w, c.h);
        r_->set_image(px, c.w, c.h, {}, false, 1.0f);
        ViewTransform view;
        view.rotation = c.rotation;
        view.zoom = c.zoom;
        r_->set_view(view);
        const auto out = frame();
        EXPECT_EQ(r_->last_frame_texel_for_pixel(), c.texel_for_pixel);
        std::size_t blended = 0;
        for (std::uint32_t y = 0; y < 30; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) {
                const Rgba p = at(out, x, y);
                blended += p != kBlack && p != kWhite && p != kLetterbox;
            }
        if (!c.texel_for_pixel) {
            EXPECT_GT(blended, 0u);
            continue;
        }
        EXPECT_EQ(blended, 0u);
        if (c.rotation != Rotation::R0) continue;
        const std::uint32_t left = (40 - c.w) / 2, top = c.inset + (30 - c.inset - c.h) / 2;
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x)
                ASSERT_EQ(at(out, left + x, top + y), (x + y) % 2 ? kWhite : kBlack) << x << "," << y;
    }
}

// A frame with nothing over the picture skips the scene texture; on screen it is the frame drawn
// through it: opaque sRGB pictures byte for byte, the rest within one 8-bit step, at every placement.
TEST_F(GlRendererTest, OnePassFramesMatchTheSceneTextureRoad) {
    start(64, 48);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    const auto noise = [&](std::uint32_t w, std::uint32_t h, bool opaque) {
        std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(opaque && i % 4 == 3 ? 255 : next());
        return px;
    };
    std::vector<std::uint8_t> hdr(std::size_t{29} * 17 * 8);
    for (std::size_t i = 0; i < hdr.size(); i += 2) {
        const _Float16 v = static_cast<_Float16>(i % 8 == 6 ? 1.0f : static_cast<float>(next()) / 64.0f);
        std::memcpy(hdr.data() + i, &v, 2);
    }
    decode::ColorTransform parametric;
    parametric.mode = decode::TransferMode::Parametric;
    parametric.params = {2.2f, 1, 0, 0, 0, 0, 0};
    parametric.matrix = {0.9f, 0.1f, 0, 0.05f, 0.95f, 0, 0, 0.2f, 0.8f};
    const auto opaque = noise(37, 23, true);
    const auto translucent = noise(23, 37, false);
    const auto large = noise(300, 200, true);
    const struct {
        const char* what;
        std::span<const std::uint8_t> px;
        std::uint32_t w, h;
        decode::ColorTransform colour;
        bool is_float, ring, exact;
        float peak;
    } pictures[] = {
        {"opaque sRGB", opaque, 37, 23, {}, false, false, true, 1.0f},
        {"translucent sRGB over the letterbox", translucent, 23, 37, {}, false, false, false, 1.0f},
        {"parametric curve and matrix", opaque, 37, 23, parametric, false, false, false, 1.0f},
        {"half-float tone-mapped against peak 4", hdr, 29, 17, {}, true, false, false, 4.0f},
        {"ring slot with mips, shrunk", large, 300, 200, {}, false, true, true, 1.0f},
    };
    const struct {
        const char* what;
        ViewTransform view;
    } views[] = {
        {"fit", {}},
        {"original size", {.scale_mode = ScaleMode::Original}},
        {"zoomed in and panned", {.pan_x = 7, .pan_y = -5, .zoom = 3.3f}},
        {"zoomed out", {.zoom = 0.3f}},
        {"fill, a quarter turn", {.rotation = Rotation::R90, .scale_mode = ScaleMode::Fill}},
        {"half a turn", {.rotation = Rotation::R180}},
        {"three quarter turns, zoomed", {.zoom = 1.7f, .rotation = Rotation::R270}},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.what);
        if (picture.ring) {
            r_->reserve_ring(1, 64, 48);
            ASSERT_TRUE(r_->upload_slot(0, picture.px, picture.w, picture.h, picture.colour, picture.is_float,
                                        picture.peak, true, id(1)));
            ASSERT_TRUE(r_->present_slot(0, id(1)));
        } else {
            r_->set_image(picture.px, picture.w, picture.h, picture.colour, picture.is_float, picture.peak);
        }
        for (const auto& letterbox : {kLetterbox, Rgba{200, 120, 40, 255}}) {
            r_->set_letterbox(letterbox[0], letterbox[1], letterbox[2]);
            for (const auto& v : views) {
                SCOPED_TRACE(v.what);
                r_->set_view(v.view);
                const auto frames = both_passes();
                EXPECT_LE(frames.max_step, picture.exact ? 0 : 1);
            }
        }
    }

    // Storage keeps no word about its last texels: a translucent picture filled in steps into the
    // spare of an opaque one still blends over the letterbox.
    r_->reserve_ring(2, 64, 48);
    const auto opaque_frame = noise(64, 48, true);
    const auto translucent_frame = noise(64, 48, false);
    ASSERT_TRUE(r_->upload_slot(1, opaque_frame, 64, 48, {}, false, 1.0f, false, id(2)));
    r_->release_slots(std::vector<std::size_t>{1});
    const auto reused = r_->upload_counts().reused;
    ASSERT_TRUE(r_->begin_slot_upload(1, translucent_frame, 64, 48, {}, false, 1.0f, false, id(3)));
    while (r_->slot_upload_running()) ASSERT_NE(r_->step_slot_upload(64 * 8 * 4), StagedUpload::Failed);
    EXPECT_EQ(r_->upload_counts().reused, reused + 1) << "the spare was filled";
    ASSERT_TRUE(r_->present_slot(1, id(3)));
    EXPECT_LE(both_passes().max_step, 1);

    // No picture: the letterbox alone.
    r_->clear_image();
    EXPECT_EQ(both_passes().max_step, 0);
    // Layers blend in linear light, so the box they cover goes through the scene texture; the rest of
    // the frame is still one pass. Both together are the two-pass frame.
    const auto toast = solid_rgba8(10, 4, {255, 255, 255, 128});
    const auto line = solid_rgba8(30, 3, {0, 200, 255, 200});
    const auto tree = solid_rgba8(50, 40, {90, 90, 90, 230});
    for (const auto& picture : {opaque, translucent}) {
        r_->set_image(picture, 37, 23, {}, false, 1.0f);
        r_->set_view({.zoom = 1.7f});
        const auto bare = frame();
        r_->set_toast(OverlayBitmap{toast, 10, 4}, 2);
        r_->set_info_line(OverlayBitmap{line, 30, 3}, 1, 0);
        const auto mixed = frame();
        EXPECT_FALSE(r_->last_frame_one_pass());
        const auto box = r_->layer_box();
        ASSERT_TRUE(box);
        EXPECT_LT(box->height, 48u / 2) << "the layers lie along the bottom";
        r_->set_one_pass(false);
        const auto whole = frame();
        r_->set_one_pass(true);
        int step = 0;
        for (std::size_t i = 0; i < mixed.size(); ++i) step = std::max(step, std::abs(int{mixed[i]} - int{whole[i]}));
        EXPECT_LE(step, &picture == &opaque ? 0 : 1);
        EXPECT_NE(at(mixed, 32, 44), at(bare, 32, 44)) << "the toast shows";
        r_->set_toast(std::nullopt, 0);
    }
    // A layer over most of the surface: the whole frame goes through the scene texture.
    r_->set_tree(OverlayBitmap{tree, 50, 40}, 0);
    frame();
    EXPECT_FALSE(r_->last_frame_one_pass());
    for (auto layer : {&GlRenderer::set_toast, &GlRenderer::set_tree}) (r_.get()->*layer)(std::nullopt, 0);
    r_->set_info_line(std::nullopt, 0, 0);
    EXPECT_FALSE(r_->layer_box());
    frame();
    EXPECT_TRUE(r_->last_frame_one_pass());
}

TEST_F(GlRendererTest, SetImageReusesItsTextureWhileSizeAndFormatRepeat) {
    const auto a = solid_rgba8(800, 600, kRed);
    const auto b = solid_rgba8(800, 600, kGreen);
    const auto c = solid_rgba8(800, 601, kBlue);
    r_->set_image(a, 800, 600, {}, false, 1.0f);
    const std::uint32_t first = r_->single_texture();
    r_->set_image(b, 800, 600, {}, false, 1.0f);
    EXPECT_EQ(r_->single_texture(), first);
    EXPECT_EQ(at(frame(), 20, 15), kGreen) << "the reused texture holds the new pixels";
    r_->set_image(c, 800, 601, {}, false, 1.0f);
    EXPECT_NE(r_->single_texture(), first);
    EXPECT_EQ(r_->image_size(), (Size2{800, 601}));
}

TEST_F(GlRendererTest, RefusesPixelsThatDoNotFillTheImageAndKeepsWhatItShows) {
    r_->reserve_ring(2, 40, 30);
    const std::vector<std::uint8_t> short_px(10);
    capture_trace();
    r_->set_image(short_px, 4, 4, {}, false, 1.0f);
    EXPECT_FALSE(r_->upload_slot(0, short_px, 4, 4, {}, false, 1.0f, false, id(1)));
    const std::string err = captured_trace();
    EXPECT_THAT(err, HasSubstr("[kz-render] set_image refused: 10 bytes for a 4x4 RGBA8 image"));
    EXPECT_THAT(err, HasSubstr("[kz-render] upload_slot refused: slot 0: 10 bytes"));
    EXPECT_FALSE(r_->slot_info(0));
    EXPECT_EQ(r_->image_size(), (Size2{2, 2}));
    EXPECT_EQ(at(frame(), 20, 15), kFirst);
}

TEST_F(GlRendererTest, ShrinksImagesBeyondTheLargestTextureSide) {
    start(40, 30, {.max_texture_side = 64});
    r_->reserve_ring(2, 40, 30);
    const auto px = solid_rgba8(200, 100, kGreen);
    ASSERT_TRUE(r_->upload_slot(0, px, 200, 100, {}, false, 1.0f, true, id(1, 1, RepKind::Original)));
    // Half floats too: a texture the GL cannot make would draw black.
    const auto half = solid_half(100, 200, {0.0f, 0.0f, 1.0f, 1.0f});
    ASSERT_TRUE(r_->upload_slot(1, half, 100, 200, {}, true, 1.0f, false, id(2)));
    const struct {
        std::size_t slot;
        std::uint32_t tw, th, w, h;
        bool is_float;
        Rgba colour;
    } cases[] = {{0, 64, 32, 200, 100, false, kGreen}, {1, 32, 64, 100, 200, true, kBlue}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        const auto info = r_->slot_info(c.slot);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->clamped);
        EXPECT_EQ(info->is_float, c.is_float);
        EXPECT_EQ((Size2{info->texture_width, info->texture_height}), (Size2{c.tw, c.th}));
        ASSERT_TRUE(r_->present_slot(c.slot, info->identity));
        EXPECT_EQ(r_->image_size(), (Size2{c.w, c.h})) << "shows at the size the engine passed";
        EXPECT_EQ(at(frame(), 20, 15), c.colour);
    }
    EXPECT_EQ(clamped_extent(20000, 10000, 16384), (Extent{16384, 8192}));
}

TEST_F(GlRendererTest, RingRefusesWrongSlotsAndOccupants) {
    r_->reserve_ring(4, 40, 30);
    ASSERT_TRUE(upload(1, kRed, id(12, 3)));
    const struct {
        const char* what;
        std::size_t slot;
        SlotIdentity expected;
        const char* message;  // empty: refused silently
    } cases[] = {
        {"beyond the ring", 4, id(12, 3), ""},
        {"empty slot", 0, id(12, 3), ""},
        {"same item, newer content", 1, id(12, 4),
         "[kz-render] present_slot(1) REFUSED — wrong occupant: slot holds SlotIdentity { item: 12, content_gen: 3, "
         "rep: Fit }, core expected SlotIdentity { item: 12, content_gen: 4, rep: Fit }\n"},
        {"other representation", 1, id(12, 3, RepKind::Original),
         "[kz-render] present_slot(1) REFUSED — wrong occupant: slot holds SlotIdentity { item: 12, content_gen: 3, "
         "rep: Fit }, core expected SlotIdentity { item: 12, content_gen: 3, rep: Original }\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        capture_trace();
        EXPECT_FALSE(r_->present_slot(c.slot, c.expected));
        EXPECT_EQ(captured_trace(), c.message);
        EXPECT_EQ(r_->present_index(), std::nullopt);
    }
    capture_trace();
    EXPECT_FALSE(upload(4, kRed, id(13)));
    EXPECT_EQ(captured_trace(), "[kz-render] upload_slot refused: slot 4 >= ring capacity 4\n");

    EXPECT_TRUE(r_->present_slot(1, id(12, 3)));
    EXPECT_EQ(r_->draw_source(), DrawSource::RingSlot);
    EXPECT_EQ(r_->image_size(), (Size2{4, 4}));
    EXPECT_EQ(at(frame(), 20, 15), kRed);
}

TEST_F(GlRendererTest, ReuploadingThePresentedSlotShowsTheNewImage) {
    r_->reserve_ring(2, 40, 30);
    ASSERT_TRUE(upload(0, kRed, id(1)));
    ASSERT_TRUE(r_->present_slot(0, id(1)));
    ASSERT_TRUE(upload(0, kBlue, id(2)));
    EXPECT_EQ(r_->present_index(), 0u);
    EXPECT_EQ(at(frame(), 20, 15), kBlue);
}

TEST_F(GlRendererTest, OverwritingASlotReusesItsTextureOnlyWhenNothingElseShowsIt) {
    r_->reserve_ring(2, 40, 30);
    ASSERT_TRUE(upload(0, kRed, id(1)));
    const std::uint32_t texture = r_->slot_info(0)->texture;
    ASSERT_TRUE(upload(0, kBlue, id(2)));
    EXPECT_EQ(r_->slot_info(0)->texture, texture) << "same size and format, no other reference";
    EXPECT_EQ(r_->slot_info(0)->identity, id(2));

    // Stashed, the occupant keeps its texture and pixels; the slot gets a new one.
    ASSERT_TRUE(r_->present_slot(0, id(2)));
    ASSERT_TRUE(r_->stash_fit(0, 0));
    ASSERT_TRUE(upload(0, kGreen, id(3)));
    EXPECT_NE(r_->slot_info(0)->texture, texture);
    EXPECT_EQ(at(frame(), 20, 15), kGreen) << "the presented slot shows its new occupant";
    ASSERT_TRUE(r_->present_stash(0));
    EXPECT_EQ(at(frame(), 20, 15), kBlue);
}

TEST_F(GlRendererTest, HeldImageStaysOnScreenAcrossRingRebuilds) {
    r_->reserve_ring(8, 40, 30);
    ASSERT_TRUE(upload(3, kGreen, id(7), 6, 4));
    ASSERT_TRUE(r_->present_slot(3, id(7)));

    r_->reserve_ring(4, 40, 30);
    EXPECT_EQ(r_->present_index(), std::nullopt);
    EXPECT_EQ(r_->ring_capacity(), 4u);
    EXPECT_FALSE(r_->slot_info(3)) << "the new ring starts empty";
    ASSERT_TRUE(r_->held_info());
    EXPECT_EQ(r_->held_info()->identity, id(7));
    EXPECT_EQ(r_->image_size(), (Size2{6, 4}));
    EXPECT_EQ(r_->draw_source(), DrawSource::Held);
    EXPECT_EQ(at(frame(), 20, 15), kGreen);

    // A second rebuild with nothing presented keeps the held image.
    r_->reserve_ring(6, 40, 30);
    EXPECT_EQ(r_->draw_source(), DrawSource::Held);

    // Presenting a slot drops the held image; clear_image drops everything.
    ASSERT_TRUE(upload(0, kRed, id(8)));
    ASSERT_TRUE(r_->present_slot(0, id(8)));
    EXPECT_FALSE(r_->held_info());
    r_->clear_image();
    EXPECT_EQ(r_->draw_source(), DrawSource::Blank);
    EXPECT_EQ(r_->present_index(), std::nullopt);
    EXPECT_EQ(at(frame(), 20, 15), kLetterbox);
}

TEST_F(GlRendererTest, RemapKeepsMovedSlotsAndSkipsTheRest) {
    r_->reserve_ring(8, 40, 30);
    ASSERT_TRUE(upload(5, kRed, id(5)));
    ASSERT_TRUE(upload(6, kBlue, id(6)));
    ASSERT_TRUE(upload(7, kWhite, id(7)));
    const SlotRemap remaps[] = {{5, 2, 5}, {6, 2, 6}, {7, 9, 7}, {1, 3, 1}};
    EXPECT_EQ(r_->remap_ring(8, remaps), (std::vector<std::size_t>{2}));
    ASSERT_TRUE(r_->slot_info(2));
    EXPECT_EQ(r_->slot_info(2)->identity, id(5));
    for (std::size_t s : {3u, 5u, 6u, 7u}) EXPECT_FALSE(r_->slot_info(s)) << s;
}

TEST_F(GlRendererTest, RemapKeepsTheShownSlotOnScreen) {
    r_->reserve_ring(8, 40, 30);
    ASSERT_TRUE(upload(5, kRed, id(5), 8, 2));
    ASSERT_TRUE(upload(6, kBlue, id(6)));
    ASSERT_TRUE(r_->present_slot(6, id(6)));

    // The shown slot is left behind: it becomes the held image.
    const SlotRemap first[] = {{5, 0, 5}};
    EXPECT_EQ(r_->remap_ring(4, first), (std::vector<std::size_t>{0}));
    ASSERT_TRUE(r_->held_info());
    EXPECT_EQ(r_->held_info()->identity, id(6));
    EXPECT_EQ(at(frame(), 20, 15), kBlue);

    // The shown slot moves: it is still drawn, from its new place, until the next present.
    ASSERT_TRUE(r_->present_slot(0, id(5)));
    const SlotRemap second[] = {{0, 1, 5}};
    EXPECT_EQ(r_->remap_ring(2, second), (std::vector<std::size_t>{1}));
    EXPECT_EQ(r_->present_index(), std::nullopt);
    EXPECT_EQ(r_->draw_source(), DrawSource::Held);
    EXPECT_EQ(r_->image_size(), (Size2{8, 2}));
    EXPECT_EQ(at(frame(), 20, 15), kRed);
    EXPECT_TRUE(r_->present_slot(1, id(5)));
}

// What the renderer refuses is the engine's business, and the engine goes on: a user reading the
// terminal can do nothing about it, so nothing reaches standard error unless tracing is on.
TEST_F(GlRendererTest, RefusalsStayOffStandardErrorWithoutTheTrace) {
    r_->reserve_ring(4, 40, 30);
    ASSERT_TRUE(upload(1, kRed, id(1)));
    ASSERT_TRUE(upload(3, kGreen, id(3)));
    ASSERT_TRUE(r_->present_slot(3, id(3)));
    const std::vector<std::uint8_t> short_pixels(10);
    const struct {
        const char* what;
        std::function<bool()> refused;
    } cases[] = {
        {"a stash of a slot not on screen", [&] { return !r_->stash_fit(1, 1); }},
        {"an upload beyond the ring", [&] { return !upload(4, kRed, id(4)); }},
        {"an upload of too few bytes",
         [&] { return !r_->upload_slot(0, short_pixels, 4, 4, {}, false, 1.0f, false, id(5)); }},
        {"a slot of another occupant", [&] { return !r_->present_slot(1, id(1, 9)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(c.refused());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(GlRendererTest, StashKeepsAFitImageAcrossAResize) {
    r_->reserve_ring(4, 40, 30);
    ASSERT_TRUE(upload(3, kGreen, id(3)));
    ASSERT_TRUE(upload(1, kRed, id(1)));

    const struct {
        const char* what;
        std::size_t stash, slot;
        bool presented;
        const char* message;
    } refusals[] = {
        {"stash index 2", 2, 3, false, ""},
        {"nothing presented", 1, 3, false,
         "[kz-render] stash_fit refused: ring slot 3 is not presented (present_idx=None)\n"},
        {"another slot presented", 1, 1, true,
         "[kz-render] stash_fit refused: ring slot 1 is not presented (present_idx=Some(3))\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        if (c.presented) ASSERT_TRUE(r_->present_slot(3, id(3)));
        capture_trace();
        EXPECT_FALSE(r_->stash_fit(c.stash, c.slot));
        EXPECT_EQ(captured_trace(), c.message);
    }

    ASSERT_TRUE(r_->present_slot(3, id(3)));
    EXPECT_TRUE(r_->stash_fit(1, 3));
    capture_trace();
    EXPECT_FALSE(r_->present_stash(0)) << "empty entry";
    EXPECT_EQ(captured_trace(), "");
    EXPECT_EQ(r_->present_index(), 3u) << "a refused present_stash changes nothing";

    // The ring is rebuilt and the image cleared; the stash still shows the image.
    r_->reserve_ring(4, 40, 30);
    r_->clear_image();
    r_->resize(50, 20);
    host_->resize(50, 20);
    ASSERT_TRUE(r_->present_stash(1));
    EXPECT_EQ(r_->draw_source(), DrawSource::Held);
    EXPECT_EQ(r_->present_index(), std::nullopt);
    EXPECT_EQ(at(frame(), 25, 10), kGreen);
    ASSERT_TRUE(r_->stash_info(1));

    r_->clear_stash(1);
    r_->clear_stash(7);  // ignored
    EXPECT_FALSE(r_->stash_info(1));
    EXPECT_EQ(at(frame(), 25, 10), kGreen) << "the held image keeps its own reference";
}

// A video's player may draw its frame straight into the host's framebuffer before the render: that
// render leaves the frame's box as it is and clears only the letterbox around it. It is offered only for
// an SDR picture whose layers leave most of the frame alone, and heeded for the one render it was said for.
TEST_F(GlRendererTest, AVideoDrawnInPlaceIsLeftAsItIsWithItsLetterboxAround) {
    ASSERT_TRUE(host_->make_current());
    const GLuint texture = green_video_texture();
    EXPECT_FALSE(r_->takes_video_in_place()) << "no video";
    r_->set_video_texture(VideoTexture{GpuTexture{texture}, 4, 2, VideoTransfer::Srgb, {}, 1.0f});
    ASSERT_TRUE(r_->takes_video_in_place());
    const auto player_draws_red = [&] {  // as mpv would: the whole framebuffer
        ASSERT_TRUE(host_->make_current());
        glBindFramebuffer(GL_FRAMEBUFFER, host_->framebuffer());
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    player_draws_red();
    glEnable(GL_SCISSOR_TEST);  // and the box's top half white (GL counts rows from the bottom)
    glScissor(0, 30 - 11, 40, 5);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    r_->video_drawn_in_place(PixelBox{5, 6, 20, 10});  // x 5..24, y 6..15
    auto px = frame();
    EXPECT_TRUE(r_->last_frame_video_in_place());
    for (const auto [x, y] : {std::pair{5u, 6u}, {24u, 10u}}) EXPECT_EQ(at(px, x, y), kWhite) << x << "," << y;
    for (const auto [x, y] : {std::pair{5u, 11u}, {24u, 15u}}) EXPECT_EQ(at(px, x, y), kRed) << x << "," << y;
    for (const auto [x, y] : {std::pair{4u, 10u}, {25u, 10u}, {14u, 5u}, {14u, 16u}, {0u, 0u}, {39u, 29u}})
        EXPECT_EQ(at(px, x, y), kLetterbox) << x << "," << y;
    const auto copied = r_->read_video_frame(1u << 20);  // the frame as it shows, at its own size
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->width, 4u);
    EXPECT_EQ(copied->height, 2u);
    const auto copied_at = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* p = copied->pixels.data() + (y * copied->width + x) * 4;
        return Rgba{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(copied_at(0, 0), kWhite) << "rows top to bottom";
    EXPECT_EQ(copied_at(3, 1), kRed);
    EXPECT_FALSE(r_->read_video_frame(7)) << "more pixels than asked for";

    px = frame();  // not said again: the texture, as before
    EXPECT_FALSE(r_->last_frame_video_in_place());
    EXPECT_EQ(at(px, 20, 15), kGreen);

    r_->set_subtitle_overlay(OverlayBitmap{solid_rgba8(36, 24, kWhite), 36, 24}, 2, 2);
    EXPECT_FALSE(r_->takes_video_in_place()) << "a layer over most of the frame takes it all through the scene";
    player_draws_red();
    r_->video_drawn_in_place(PixelBox{5, 6, 20, 10});
    px = frame();
    EXPECT_FALSE(r_->last_frame_video_in_place());
    EXPECT_EQ(at(px, 1, 15), kGreen) << "drawn from the texture";
    r_->set_subtitle_overlay(std::nullopt, 0, 0);
    EXPECT_TRUE(r_->takes_video_in_place());

    r_->set_video_texture(VideoTexture{GpuTexture{texture}, 4, 2, VideoTransfer::Pq, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 4.0f});
    EXPECT_FALSE(r_->takes_video_in_place()) << "an HDR signal is tone-mapped by the renderer";
    r_->set_video_texture(std::nullopt);
    EXPECT_FALSE(r_->takes_video_in_place());
    ASSERT_TRUE(host_->make_current());
    glDeleteTextures(1, &texture);
}

// Layers over a video drawn in place (a subtitle) are blended over it as over its texture: the same
// pixels to the bit, its edges half transparent, inside the picture and across its edge onto the
// letterbox. A cue that comes, moves or goes shows on the very frame drawn next, in place each time, and
// a copy of the frame is the picture alone, as from the texture.
TEST_F(GlRendererTest, LayersOverAVideoDrawnInPlaceShowAsOverItsTexture) {
    ASSERT_TRUE(host_->make_current());
    const std::vector<std::uint8_t> gradient = column_gradient();
    const GLuint texture = nearest_rgba8_texture(40, 20, gradient);
    r_->set_video_texture(VideoTexture{GpuTexture{texture}, 40, 20, VideoTransfer::Srgb, {}, 1.0f});
    // A premultiplied cue: opaque white in its middle rows, half and quarter alpha above and below.
    std::vector<std::uint8_t> cue;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
            const std::uint8_t a = y == 0 ? 64 : y == 3 ? 128 : 255;
            const std::uint8_t c = x % 3 == 0 ? a / 2 : a;  // glyph-like steps along the row
            cue.insert(cue.end(), {c, c, c, a});
        }
    const auto in_place_frame = [&] { return this->in_place_frame(texture); };
    const auto same = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        for (std::uint32_t y = 0; y < 30; ++y)
            for (std::uint32_t x = 0; x < 40; ++x)
                if (at(a, x, y) != at(b, x, y))
                    return ::testing::AssertionFailure() << "they differ at " << x << "," << y;
        return ::testing::AssertionSuccess();
    };
    const auto plain = frame();
    const struct {
        const char* what;
        float x, y;
    } places[] = {{"inside the picture", 14, 16}, {"across its lower edge", 3, 23}, {"moved", 20, 8}};
    for (const auto& c : places) {
        SCOPED_TRACE(c.what);
        r_->set_subtitle_overlay(OverlayBitmap{cue, 12, 4}, c.x, c.y);
        const auto through_texture = frame();
        ASSERT_FALSE(r_->last_frame_video_in_place());
        EXPECT_FALSE(same(through_texture, plain)) << "the cue is drawn";
        EXPECT_TRUE(same(in_place_frame(), through_texture));
        const auto copied = r_->read_video_frame(1u << 20);
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->pixels, gradient) << "the picture alone";
    }
    r_->set_subtitle_overlay(std::nullopt, 0, 0);
    EXPECT_TRUE(same(in_place_frame(), plain)) << "the cue gone";

    r_->set_video_texture(std::nullopt);
    ASSERT_TRUE(host_->make_current());
    glDeleteTextures(1, &texture);
}

// The UI layer's pieces (the window's toolbar band, a toast) over a video its player drew into the framebuffer:
// the frame stays drawn in place however much of it they cover, since they go over the finished frame, each
// over its own box; they show there as over the picture through its texture, and a copy of the frame is the
// picture alone.
TEST_F(GlRendererTest, UiPiecesOverAVideoDrawnInPlaceKeepItInPlace) {
    ASSERT_TRUE(host_->make_current());
    const std::vector<std::uint8_t> gradient = column_gradient();
    const GLuint texture = nearest_rgba8_texture(40, 20, gradient);
    r_->set_video_texture(VideoTexture{GpuTexture{texture}, 40, 20, VideoTransfer::Srgb, {}, 1.0f});
    const auto in_place_frame = [&] { return this->in_place_frame(texture); };
    const auto plain = in_place_frame();
    // Premultiplied pieces: a dark glass band over the top rows and the picture's first, a toast whose alpha
    // steps along its rows, a veil over the whole frame.
    const auto band = solid_rgba8(40, 6, {10, 10, 20, 150});
    std::vector<std::uint8_t> toast;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
            const auto a = static_cast<std::uint8_t>(255 - x * 20);
            toast.insert(toast.end(), {static_cast<std::uint8_t>(a * 9 / 10), static_cast<std::uint8_t>(a / 2),
                                       static_cast<std::uint8_t>(a / (y + 1)), a});
        }
    const auto veil = solid_rgba8(40, 30, {0, 30, 0, 60});
    const std::vector<std::uint8_t> cue(12 * 4 * 4, 200);  // premultiplied grey, most of the way opaque
    const struct {
        const char* what;
        std::vector<UiPiece> pieces;
        bool cue;  // the core's subtitle layer beneath them
    } cases[] = {
        {"a band and a toast", {{{band, 40, 6}, 0, 0}, {{toast, 12, 4}, 14, 22}}, false},
        {"a veil over the whole frame", {{{veil, 40, 30}, 0, 0}}, false},
        {"over a cue", {{{band, 40, 6}, 0, 0}, {{toast, 12, 4}, 14, 16}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cue) r_->set_subtitle_overlay(OverlayBitmap{cue, 12, 4}, 10, 17);
        const auto beneath = c.cue ? in_place_frame() : plain;
        ASSERT_TRUE(r_->set_ui_overlay(c.pieces));
        const auto shown = in_place_frame();
        // Each pixel: the pieces over what lay beneath, as encoded, in order.
        std::string differs;
        for (std::uint32_t y = 0; y < 30 && differs.empty(); ++y)
            for (std::uint32_t x = 0; x < 40 && differs.empty(); ++x) {
                const Rgba under = at(beneath, x, y), got = at(shown, x, y);
                for (int k = 0; k < 3; ++k) {
                    double want = under[k];
                    for (const UiPiece& p : c.pieces) {
                        const std::int64_t px = x - p.left, py = y - p.top;
                        if (px < 0 || py < 0 || px >= p.bitmap.width || py >= p.bitmap.height) continue;
                        const std::size_t i = (static_cast<std::size_t>(py) * p.bitmap.width + px) * 4;
                        want = p.bitmap.pixels[i + k] + want * (255 - p.bitmap.pixels[i + 3]) / 255.0;
                    }
                    if (std::abs(got[k] - want) > 1.0)
                        differs = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) +
                                  ": " + std::to_string(got[k]) + " for " + std::to_string(want);
                }
            }
        EXPECT_EQ(differs, "") << "the pieces over the frame";
        const auto through_texture = frame();
        ASSERT_FALSE(r_->last_frame_video_in_place());
        EXPECT_EQ(through_texture, shown) << "the same frame as through the picture's texture";
        (void)in_place_frame();
        const auto copied = r_->read_video_frame(1u << 20);
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->pixels, gradient) << "the picture alone";
        ASSERT_TRUE(r_->set_ui_overlay({}));
        r_->set_subtitle_overlay(std::nullopt, 0, 0);
    }
    EXPECT_EQ(in_place_frame(), plain) << "the pieces gone";

    r_->set_video_texture(std::nullopt);
    ASSERT_TRUE(host_->make_current());
    glDeleteTextures(1, &texture);
}

// A player's picture shows whether or not a still lies beneath it: its poster may never have come (a
// resize dropped it, or it could not be decoded), and the picture is the player's frames alone. Without
// the texture the blank canvas is the letterbox again.
TEST_F(GlRendererTest, AVideoTextureShowsWithNoStillBeneath) {
    ASSERT_TRUE(host_->make_current());
    const GLuint texture = green_video_texture();
    r_->clear_image();
    ASSERT_EQ(r_->draw_source(), DrawSource::Blank);
    r_->set_video_texture(VideoTexture{GpuTexture{texture}, 4, 2, VideoTransfer::Srgb, {}, 1.0f});
    EXPECT_EQ(at(frame(), 20, 15), kGreen) << "the player's frame";
    r_->set_subtitle_overlay(OverlayBitmap{solid_rgba8(4, 4, kWhite), 4, 4}, 2, 2);
    EXPECT_EQ(at(frame(), 20, 15), kGreen) << "through the scene pass, a layer over it";
    r_->set_subtitle_overlay(std::nullopt, 0, 0);
    r_->set_video_texture(std::nullopt);
    EXPECT_EQ(at(frame(), 20, 15), kLetterbox);
    ASSERT_TRUE(host_->make_current());
    glDeleteTextures(1, &texture);
}

// A frame its player drew into a window's own framebuffer is gone from there once the window is
// swapped: a copy takes the frame the player draws again offscreen the same way (not the window's
// pixels), and none when the player cannot draw it again. The redraw holds for that frame alone.
TEST_F(GlRendererTest, AVideoDrawnOnAWindowIsDrawnAgainForACopy) {
    ASSERT_TRUE(host_->make_current());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const auto green = solid_rgba8(4, 2, kGreen);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, green.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    r_->set_video_texture(VideoTexture{GpuTexture{texture}, 4, 2, VideoTransfer::Srgb, {}, 1.0f});
    ASSERT_TRUE(r_->takes_video_in_place());
    // As mpv draws: red over the whole target, the box's top half white (GL counts rows from the bottom).
    const auto player_draws = [&](GLuint framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 30 - 11, 40, 5);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    };
    const auto window_swapped = [&] {  // what a window's framebuffer holds after its swap
        ASSERT_TRUE(host_->make_current());
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    const auto copied_at = [](const RgbaPicture& copied, std::size_t x, std::size_t y) {
        const std::uint8_t* p = copied.pixels.data() + (y * copied.width + x) * 4;
        return Rgba{p[0], p[1], p[2], p[3]};
    };

    int redraws = 0;
    player_draws(host_->framebuffer());
    r_->video_drawn_in_place(PixelBox{5, 6, 20, 10}, [&](std::uint32_t framebuffer) {
        ++redraws;
        player_draws(framebuffer);
        return true;
    });
    frame();
    window_swapped();
    const auto copied = r_->read_video_frame(1u << 20);
    ASSERT_TRUE(copied);
    EXPECT_EQ(redraws, 1);
    ASSERT_EQ(copied->width, 4u);
    ASSERT_EQ(copied->height, 2u);
    EXPECT_EQ(copied_at(*copied, 0, 0), kWhite) << "the frame drawn again, rows top to bottom";
    EXPECT_EQ(copied_at(*copied, 3, 1), kRed);

    player_draws(host_->framebuffer());
    r_->video_drawn_in_place(PixelBox{5, 6, 20, 10}, [](std::uint32_t) { return false; });
    frame();
    window_swapped();
    EXPECT_FALSE(r_->read_video_frame(1u << 20)) << "no copy rather than the window's pixels";

    player_draws(host_->framebuffer());
    r_->video_drawn_in_place(PixelBox{5, 6, 20, 10});  // into a framebuffer that keeps it
    frame();
    const auto kept = r_->read_video_frame(1u << 20);
    ASSERT_TRUE(kept);
    EXPECT_EQ(copied_at(*kept, 0, 0), kWhite) << "read where it was drawn";
    EXPECT_EQ(redraws, 1) << "an earlier frame's redraw is not asked";

    r_->set_video_texture(std::nullopt);
    ASSERT_TRUE(host_->make_current());
    glDeleteTextures(1, &texture);
}

TEST_F(GlRendererTest, ResizeIgnoresZeroAndUnchangedSizes) {
    const std::uint32_t scene = r_->scene_texture();
    r_->resize(0, 10);
    r_->resize(40, 30);
    EXPECT_EQ(r_->surface_size(), (Size2{40, 30}));
    EXPECT_EQ(r_->scene_texture(), scene);
    r_->resize(64, 48);
    host_->resize(64, 48);
    EXPECT_EQ(r_->surface_size(), (Size2{64, 48}));
    const auto out = frame();
    EXPECT_EQ(at(out, 32, 24), kFirst);
    EXPECT_EQ(at(out, 0, 24), kLetterbox);
}

TEST_F(GlRendererTest, EdrHeadroomIsAtLeastOne) {
    r_->set_edr_headroom(0.5f);
    EXPECT_EQ(r_->present_params(), (std::array<float, 4>{1, 1, 0, 0}));
    r_->set_edr_headroom(3.0f);
    EXPECT_EQ(r_->present_params(), (std::array<float, 4>{1, 3, 0, 0}));
    r_->set_edr_headroom(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(r_->present_params()[1], 1.0f);
    EXPECT_EQ(r_->hdr_surface_wants_edr(), std::nullopt);
}

// A host whose context can go away, as a window system's may.
class FlakyHost final : public GlHost {
public:
    explicit FlakyHost(HeadlessGlHost& inner) : inner_(inner) {}
    bool make_current() override { return !lost && inner_.make_current(); }
    std::uint64_t context_id() const override { return inner_.context_id(); }
    std::uint32_t framebuffer() const override { return inner_.framebuffer(); }
    Size2 size_px() const override { return inner_.size_px(); }
    float scale() const override { return inner_.scale(); }
    void set_swap_interval(int interval) override { inner_.set_swap_interval(interval); }
    bool lost = false;

private:
    HeadlessGlHost& inner_;
};

// A renderer of a side x side first image on a 40 x 30 FlakyHost.
class FlakyHostTest : public testing::Test {
protected:
    void start(std::uint32_t side) {
        auto inner = HeadlessGlHost::create(40, 30);
        ASSERT_TRUE(inner) << inner.error();
        inner_ = std::move(*inner);
        host_ = std::make_unique<FlakyHost>(*inner_);
        px_ = solid_rgba8(side, side, {1, 2, 3, 255});
        auto r = GlRenderer::create(*host_, {px_, side, side, {}, 1.0f, false});
        ASSERT_TRUE(r) << r.error();
        r_ = std::move(*r);
    }
    void TearDown() override { r_.reset(); }

    std::unique_ptr<HeadlessGlHost> inner_;
    std::unique_ptr<FlakyHost> host_;
    std::vector<std::uint8_t> px_;
    std::unique_ptr<GlRenderer> r_;
};

TEST_F(FlakyHostTest, ALostContextDropsFramesAndRefusesUploads) {
    start(2);
    r_->reserve_ring(2, 40, 30);

    host_->lost = true;
    capture_trace();
    const auto drawn = r_->render();
    EXPECT_FALSE(r_->upload_slot(0, px_, 2, 2, {}, false, 1.0f, false, id(1)));
    EXPECT_EQ(captured_trace(),
              "render: surface Lost — backend=Gl config=40x30 present_mode=Fifo — NOT reconfigured (surface "
              "reported no usable caps), frame dropped\n"
              "[kz-render] upload_slot refused: slot 0: the GL context cannot be made current\n");
    ASSERT_TRUE(drawn.has_value());
    EXPECT_FALSE(*drawn);

    host_->lost = false;
    const auto again = r_->render();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again) << "the next frame tries again";
}

// Sixteen textures of whichever context is current, standing for another GL user's objects.
std::vector<GLuint> make_bystander_textures() {
    std::vector<GLuint> names(16);
    glGenTextures(16, names.data());
    for (GLuint t : names) {
        glBindTexture(GL_TEXTURE_2D, t);  // a name becomes a texture when first bound
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return names;
}

int surviving_textures(const std::vector<GLuint>& names) {
    int alive = 0;
    for (GLuint t : names) alive += glIsTexture(t) == GL_TRUE;
    return alive;
}

// Every operation that lets go of textures, run while the renderer's own context is unavailable and
// another one is current: none of them may delete through the other context.
TEST_F(FlakyHostTest, ALostContextNeverDeletesThroughAnotherContext) {
    start(4);
    GlRenderer& renderer = *r_;
    const auto& px = px_;
    renderer.reserve_ring(5, 40, 30);
    for (std::size_t slot = 0; slot < 5; ++slot)
        ASSERT_TRUE(renderer.upload_slot(slot, px, 4, 4, {}, false, 1.0f, false, id(slot)));
    ASSERT_TRUE(renderer.present_slot(0, id(0)));
    ASSERT_TRUE(renderer.stash_fit(0, 0));
    ASSERT_TRUE(renderer.present_slot(1, id(1)));
    ASSERT_TRUE(renderer.stash_fit(1, 1));
    const std::size_t spare_slot = 4;
    renderer.release_slots({&spare_slot, 1});
    ASSERT_EQ(renderer.spare_count(), 1u);

    auto other = HeadlessGlHost::create(8, 8);  // now current
    ASSERT_TRUE(other) << other.error();
    const auto names = make_bystander_textures();
    host_->lost = true;
    capture_trace();
    // With the context lost nothing can be presented; what counts is that no call touches the names.
    (void)renderer.present_stash(0);
    renderer.clear_stash(0);
    (void)renderer.present_slot(2, id(2));
    const SlotRemap keep{3, 0, 3};
    renderer.remap_ring(4, {&keep, 1});
    renderer.clear_image();
    renderer.reserve_ring(2, 40, 30);
    renderer.clear_stash(1);
    renderer.set_spare_room(0);
    r_.reset();
    captured_trace();
    ASSERT_TRUE((*other)->make_current());
    EXPECT_EQ(surviving_textures(names), 16);
}

// A window system may destroy the context and make another: the renderer forgets its old names (they
// would now name the new context's objects), builds its objects anew, draws blank and takes uploads.
TEST(GlRendererHost, ANewContextIsAdoptedWithoutTouchingItsObjects) {
    auto host = HeadlessGlHost::create(40, 30);
    ASSERT_TRUE(host) << host.error();
    const auto grey = solid_rgba8(4, 4, {9, 9, 9, 255});
    auto r = GlRenderer::create(**host, {grey, 4, 4, {}, 1.0f, false});
    ASSERT_TRUE(r) << r.error();
    GlRenderer& renderer = **r;
    renderer.set_letterbox(0, 0, 0);
    renderer.reserve_ring(3, 40, 30);
    for (std::size_t slot = 0; slot < 3; ++slot)
        ASSERT_TRUE(renderer.upload_slot(slot, grey, 4, 4, {}, false, 1.0f, false, id(slot)));
    ASSERT_TRUE(renderer.present_slot(0, id(0)));
    ASSERT_TRUE(renderer.stash_fit(0, 0));
    EXPECT_EQ(renderer.context_generation(), 0u);

    const std::uint64_t before = (*host)->context_id();
    ASSERT_TRUE((*host)->recreate_context());
    EXPECT_NE((*host)->context_id(), before);
    const auto names = make_bystander_textures();  // the same numbers the renderer held
    renderer.clear_stash(0);
    renderer.reserve_ring(3, 40, 30);
    EXPECT_EQ(surviving_textures(names), 16);
    EXPECT_EQ(renderer.context_generation(), 1u);
    EXPECT_EQ(renderer.draw_source(), DrawSource::Blank);
    EXPECT_FALSE(renderer.slot_info(1)) << "slots of the old context are gone";

    ASSERT_TRUE(renderer.render().value_or(false));
    auto out = (*host)->read_rgba8();
    EXPECT_EQ((Rgba{out[(15 * 40 + 20) * 4], out[(15 * 40 + 20) * 4 + 1], out[(15 * 40 + 20) * 4 + 2], 255}),
              (Rgba{0, 0, 0, 255}));
    const auto red = solid_rgba8(4, 4, {255, 0, 0, 255});
    ASSERT_TRUE(renderer.upload_slot(1, red, 4, 4, {}, false, 1.0f, false, id(7)));
    ASSERT_TRUE(renderer.present_slot(1, id(7)));
    ASSERT_TRUE(renderer.render().value_or(false));
    out = (*host)->read_rgba8();
    EXPECT_EQ(out[(15 * 40 + 20) * 4], 255);
    EXPECT_EQ(surviving_textures(names), 16);
    r->reset();
}

// A resize while the context is away is not lost: the scene texture follows at the next frame.
TEST_F(FlakyHostTest, TheSceneTextureFollowsAResizeMadeWhileTheContextWasAway) {
    start(2);
    host_->lost = true;
    r_->resize(64, 48);
    r_->resize(64, 48);
    host_->lost = false;
    inner_->resize(64, 48);
    ASSERT_TRUE(r_->render().value_or(false));
    EXPECT_FALSE(inner_->read_texture_rgba32f(r_->scene_texture(), 64, 48).empty()) << "the scene texture is 64x48";
}

// Detached, the renderer may outlive its host: it refuses work and its destructor touches nothing.
TEST(GlRendererHost, ADetachedRendererOutlivesItsHost) {
    auto host = HeadlessGlHost::create(8, 8);
    ASSERT_TRUE(host) << host.error();
    const auto px = solid_rgba8(2, 2, {1, 2, 3, 255});
    auto r = GlRenderer::create(**host, {px, 2, 2, {}, 1.0f, false});
    ASSERT_TRUE(r) << r.error();
    (*r)->reserve_ring(1, 8, 8);
    ASSERT_TRUE((*r)->upload_slot(0, px, 2, 2, {}, false, 1.0f, false, id(1)));
    (*r)->detach_host();
    host->reset();
    capture_trace();
    EXPECT_FALSE((*r)->upload_slot(0, px, 2, 2, {}, false, 1.0f, false, id(2)));
    EXPECT_FALSE((*r)->render().value_or(true));
    captured_trace();
    r->reset();
}

TEST(GlRendererHost, AnEmptyDrawableGivesAOnePixelSurface) {
    auto host = HeadlessGlHost::create(0, 0);
    ASSERT_TRUE(host) << host.error();
    const std::vector<std::uint8_t> px(4, 255);
    auto r = GlRenderer::create(**host, {px, 1, 1, {}, 1.0f, false});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)->surface_size(), (Size2{1, 1}));
    (*r)->resize(0, 5);
    EXPECT_EQ((*r)->surface_size(), (Size2{1, 1}));
    EXPECT_TRUE((*r)->render().value_or(false));
    r->reset();
}

TEST(GlRendererHost, CreationNamesWhatIsWrongWithTheFirstImage) {
    auto host = HeadlessGlHost::create(4, 4);
    ASSERT_TRUE(host) << host.error();
    auto r = GlRenderer::create(**host, {{}, 0, 0, {}, 1.0f, false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "first image: image of 0x0 has no pixels");
}

// A window's own framebuffer (here a pbuffer's, which the GL keeps the same way, rows top down in a
// software rasteriser) gets the same frame to the bit as a framebuffer object: pictures drawn at
// fractions of a texel (smaller, larger, panned, turned), a planar video frame, and a frame through
// the scene texture with a layer over it. The texture coordinates interpolated in one and in the other
// differ in their last bits, which the filter's 8-bit weights turn into whole rows a level apart.
TEST(SurfaceBuffer, GetsTheSameFramesAsAFramebufferObject) {
    constexpr std::uint32_t kW = 97, kH = 61;
    struct Road {
        std::unique_ptr<HeadlessGlHost> host;
        std::unique_ptr<GlRenderer> r;
    };
    const auto first = solid_rgba8(2, 2, {9, 9, 9, 255});
    const auto road = [&](HeadlessGlHost::Target target) {
        Road out;
        auto host = HeadlessGlHost::create(kW, kH, target);
        EXPECT_TRUE(host) << host.error();
        if (!host) return out;
        out.host = std::move(*host);
        auto renderer = GlRenderer::create(*out.host, {first, 2, 2, {}, 1.0f, false}, {});
        EXPECT_TRUE(renderer) << renderer.error();
        if (renderer) out.r = std::move(*renderer);
        return out;
    };
    Road fbo = road(HeadlessGlHost::Target::FramebufferObject);
    Road surface = road(HeadlessGlHost::Target::SurfaceBuffer);
    ASSERT_TRUE(fbo.r && surface.r);
    // Both roads, the same steps; the frames, rows top to bottom.
    const auto both = [&](const auto& step) {
        for (Road* each : {&fbo, &surface}) step(*each->r);
    };
    const auto frames_match = [&] {
        std::vector<std::uint8_t> frames[2];
        int k = 0;
        for (Road* each : {&fbo, &surface}) {
            auto drawn = each->r->render();
            EXPECT_TRUE(drawn.has_value() && *drawn);
            frames[k++] = each->host->read_rgba8();
        }
        std::size_t differ = 0;
        for (std::size_t i = 0; i < frames[0].size(); ++i) differ += frames[0][i] != frames[1][i];
        EXPECT_EQ(frames[0].size(), frames[1].size());
        EXPECT_EQ(differ, 0u) << "values that differ between the two targets";
    };

    std::uint32_t seed = 777;
    const auto noise = [&](std::uint32_t w, std::uint32_t h) {
        std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
        for (std::size_t i = 0; i < px.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            px[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : seed >> 24);
        }
        return px;
    };
    const auto large = noise(411, 287), small = noise(37, 23);
    const struct {
        const char* what;
        const std::vector<std::uint8_t>& px;
        std::uint32_t w, h;
    } pictures[] = {{"drawn smaller", large, 411, 287}, {"drawn larger", small, 37, 23}};
    const struct {
        const char* what;
        ViewTransform view;
    } views[] = {
        {"fit", {}},
        {"zoomed in and panned", {.pan_x = 7.3f, .pan_y = -5.6f, .zoom = 1.37f}},
        {"a quarter turn", {.rotation = Rotation::R90}},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.what);
        both([&](GlRenderer& r) { r.set_image(picture.px, picture.w, picture.h, {}, false, 1.0f); });
        for (const auto& v : views) {
            SCOPED_TRACE(v.what);
            both([&](GlRenderer& r) { r.set_view(v.view); });
            frames_match();
        }
        both([&](GlRenderer& r) { r.set_view({}); });
    }
    {
        SCOPED_TRACE("through the scene texture, a layer over it");
        const auto toast = solid_rgba8(31, 9, {255, 255, 255, 128});
        both([&](GlRenderer& r) {
            r.set_image(small, 37, 23, {}, false, 1.0f);
            r.set_toast(OverlayBitmap{toast, 31, 9}, 3);
            r.set_one_pass(false);
        });
        frames_match();
        both([&](GlRenderer& r) {
            r.set_toast(std::nullopt, 0);
            r.set_one_pass(true);
        });
    }
    {
        SCOPED_TRACE("a planar video frame");
        constexpr std::uint32_t kVw = 45, kVh = 27;
        std::vector<std::uint8_t> y(std::size_t{kVw} * kVh), uv(std::size_t{(kVw + 1) / 2} * ((kVh + 1) / 2) * 2);
        for (auto* plane : {&y, &uv})
            for (auto& sample : *plane) {
                seed = seed * 1664525u + 1013904223u;
                sample = static_cast<std::uint8_t>(16 + (seed >> 24) % 220);
            }
        both([&](GlRenderer& r) {
            r.set_video_planar(y, uv, kVw, kVh, PlanarFrameInfo{});
            EXPECT_TRUE(r.planar_active());
        });
        frames_match();
    }
}

}  // namespace
}  // namespace kz::render
