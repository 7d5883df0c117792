#pragma once
// A renderer on an offscreen EGL host, with readback helpers, for the tests of the layers, mips,
// derivation and video planes. CI has Mesa, so failing to make a host fails the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/trace.h"
#include "render/gl_api.h"
#include "render/gl_renderer.h"
#include "render/headless_gl_host.h"

namespace kz::render::testing_support {

using Rgba = std::array<std::uint8_t, 4>;
using Linear = std::array<float, 4>;

inline std::vector<std::uint8_t> solid_rgba8(std::uint32_t w, std::uint32_t h, Rgba c) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) std::memcpy(px.data() + i, c.data(), 4);
    return px;
}

// The renderer's refusals are development traces: on standard error only while tracing is on. A test
// that reads them turns tracing on, captures standard error, and reads its lines without their stamps.
inline void capture_trace() {
    kz::set_trace_enabled(true);
    testing::internal::CaptureStderr();
}
inline std::string captured_trace() {
    const std::string err = testing::internal::GetCapturedStderr();
    kz::set_trace_enabled(false);
    std::string out;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string_view line(err.data() + at, end - at);
        if (line.starts_with("KZ[")) line.remove_prefix(std::min(line.find("] "), line.size() - 2) + 2);
        out.append(line);
        at = end;
    }
    return out;
}

// An RGBA8 texture of `w` x `h` pixels, rows as given, sampled nearest: a frame as a video's player hands
// it over. Needs a current context; the caller deletes it.
inline GLuint nearest_rgba8_texture(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

inline float srgb_decode(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

class RendererFixture : public testing::Test {
protected:
    static constexpr Rgba kBlack{0, 0, 0, 255};

    void start(std::uint32_t w, std::uint32_t h, RendererOptions options = {}) {
        r_.reset();  // the renderer goes before the host whose context it lives in
        host_.reset();
        auto host = HeadlessGlHost::create(w, h);
        ASSERT_TRUE(host) << host.error();
        host_ = std::move(*host);
        const auto first = solid_rgba8(first_side_, first_side_, first_colour_);
        auto renderer = GlRenderer::create(*host_, {first, first_side_, first_side_, {}, 1.0f, false}, options);
        ASSERT_TRUE(renderer) << renderer.error();
        r_ = std::move(*renderer);
        if (black_letterbox_) r_->set_letterbox(0, 0, 0);
    }
    void resize(std::uint32_t w, std::uint32_t h) {
        r_->resize(w, h);
        host_->resize(w, h);
    }
    void TearDown() override { r_.reset(); }

    std::vector<std::uint8_t> frame() {
        auto drawn = r_->render();
        EXPECT_TRUE(drawn.has_value() && *drawn);
        return host_->read_rgba8();
    }
    Rgba at(const std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y) const {
        Rgba out;
        std::memcpy(out.data(), px.data() + (std::size_t{y} * host_->size_px().first + x) * 4, 4);
        return out;
    }
    // The scene texture (linear light) after a frame drawn through it, rows top to bottom.
    std::vector<float> scene() {
        r_->set_one_pass(false);
        EXPECT_TRUE(r_->render().has_value());
        r_->set_one_pass(true);
        const auto [w, h] = r_->surface_size();
        const auto texels = host_->read_texture_rgba32f(r_->scene_texture(), w, h);
        std::vector<float> out(texels.size());
        const std::size_t row = std::size_t{w} * 4;
        for (std::uint32_t y = 0; y < h && !texels.empty(); ++y)
            std::memcpy(out.data() + y * row, texels.data() + (h - 1 - y) * row, row * sizeof(float));
        return out;
    }
    // The same frame drawn in one pass and through the scene texture, and the largest difference of
    // one channel between them. The first frame must be drawn in one pass.
    struct PassPair {
        std::vector<std::uint8_t> one_pass, two_pass;
        int max_step = 0;
    };
    PassPair both_passes() {
        PassPair out;
        out.one_pass = frame();
        EXPECT_TRUE(r_->last_frame_one_pass());
        r_->set_one_pass(false);
        out.two_pass = frame();
        EXPECT_FALSE(r_->last_frame_one_pass());
        r_->set_one_pass(true);
        for (std::size_t i = 0; i < out.one_pass.size() && i < out.two_pass.size(); ++i)
            out.max_step = std::max(out.max_step, std::abs(int{out.one_pass[i]} - int{out.two_pass[i]}));
        return out;
    }

    Linear scene_at(const std::vector<float>& s, std::uint32_t x, std::uint32_t y) const {
        Linear out{};
        std::memcpy(out.data(), s.data() + (std::size_t{y} * r_->surface_size().first + x) * 4, sizeof out);
        return out;
    }

    // What start() makes: a square first image of one colour, and a black letterbox or the renderer's
    // own. Most tests want a black texel on black; a fixture that looks at the start changes these.
    Rgba first_colour_ = kBlack;
    std::uint32_t first_side_ = 1;
    bool black_letterbox_ = true;

    std::unique_ptr<HeadlessGlHost> host_;
    std::unique_ptr<GlRenderer> r_;
};

}  // namespace kz::render::testing_support
