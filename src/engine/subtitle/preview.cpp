/*
 * Draws a sample of a subtitle style as an opaque RGBA image: a synthetic wide picture between
 * background-coloured bars, with two lines of text blended over it. The drawing happens on a
 * canvas at least as tall as 16:9 for its width, and the requested height is cut out of that at
 * the end. The text has to be placed before the cut, since its top row can move the row where the
 * cut starts.
 */
#include "engine/subtitle/preview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/subtitle/subtitle_engine.h"

namespace kz::engine::subtitle_preview {

std::vector<std::uint8_t> render_preview(hud::SubtitleRasterizer& rasterizer, const SubtitleStyle& style,
                                         std::uint32_t width, std::uint32_t height, Rgb background) {
    // A zero side counts as 1, which keeps the divisions by the picture size below defined; a side
    // or canvas over its limit gives an empty vector, before anything is allocated.
    const std::uint32_t W = std::max(width, 1u);
    const std::uint32_t H = std::max(height, 1u);
    constexpr std::uint32_t kSide = hud::SubtitleRasterizer::kMaxSide;
    if (W > kSide || H > kSide) return {};
    const float Hf = std::max(static_cast<float>(W) / 1.7777778f, static_cast<float>(H));
    const auto Hc = static_cast<std::uint32_t>(std::ceil(Hf));
    if (static_cast<std::uint64_t>(W) * Hc * 4 > kMaxCanvasBytes) return {};

    const float fw = static_cast<float>(W);
    // Hf is at least fw / 1.78, so fw / 2.39 is the smaller: the picture spans the width, with
    // bars above and below. For 1920x400 the canvas is about 1080 rows and the picture about 803,
    // from row 138.
    const float ph = std::min(fw / 2.39f, Hf);
    const float pw = ph * 2.39f;
    const float px0 = (fw - pw) / 2;
    const float py0 = (Hf - ph) / 2;
    const float py1 = py0 + ph;

    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(W) * Hc * 4);
    const std::array<std::uint8_t, 4> bg{background.r, background.g, background.b, 255};
    for (std::uint32_t y = 0; y < Hc; ++y) {
        std::uint8_t* row = canvas.data() + static_cast<std::size_t>(y) * W * 4;
        const float cy = static_cast<float>(y) + 0.5f;
        if (cy < py0 || cy >= py1) {
            for (std::uint32_t x = 0; x < W; ++x) std::copy(bg.begin(), bg.end(), row + x * 4);
            continue;
        }
        const float fy = std::clamp((cy - py0) / ph, 0.0f, 1.0f);
        // Dimming starts 72% of the way down the picture and reaches a factor of 0.72 at its
        // bottom edge.
        const float t = std::clamp((fy - 0.72f) / 0.28f, 0.0f, 1.0f);
        const float d = 1 - 0.28f * t;
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint8_t* p = row + x * 4;
            const float cx = static_cast<float>(x) + 0.5f;
            if (!(cx >= px0 && cx < px0 + pw)) {
                std::copy(bg.begin(), bg.end(), p);
                continue;
            }
            const float fx = std::clamp((cx - px0) / pw, 0.0f, 1.0f);
            const float s = fx * fx * (3 - 2 * fx);
            // A vertical glow that peaks at 72% of the width and fades to nothing 16% to either
            // side; there red is about 177 * 0.81 + 28 + 46 = 217 before dimming.
            const float g = std::clamp(1 - std::abs(fx - 0.72f) / 0.16f, 0.0f, 1.0f);
            const auto channel = [&](float v) { return static_cast<std::uint8_t>(std::clamp(v * d, 0.0f, 255.0f)); };
            p[0] = channel(177 * s + 28 + 46 * g);
            p[1] = channel(164 * s + 34 + 44 * g);
            p[2] = channel(132 * s + 46 + 30 * g);
            p[3] = 255;
        }
    }

    // A canvas taller than asked shows its lower part, where subtitles are, unless they were lifted
    // above it: then the rows from the text's top down.
    std::uint32_t first_row = Hc > H ? Hc - H : 0;
    static const std::vector<std::string> kSample{"The quick brown fox", "jumps over the lazy dog"};
    const hud::SubtitleBitmap* bitmap = rasterizer.render(kSample, style.to_params(fw, Hf));
    if (bitmap && bitmap->width > 0 && bitmap->height > 0 &&
        bitmap->rgba.size() >= static_cast<std::size_t>(bitmap->width) * bitmap->height * 4) {
        const subtitle::Rect at = subtitle::place(bitmap->width, bitmap->height, bitmap->pad, {px0, py0, pw, ph}, fw,
                                                  Hf, style.vertical_offset_pct);
        const auto x0 = static_cast<std::int64_t>(std::round(at.x));
        const auto y0 = static_cast<std::int64_t>(std::round(at.y));
        // The cut only ever moves up, so at least H rows remain below it.
        if (y0 < static_cast<std::int64_t>(first_row)) first_row = static_cast<std::uint32_t>(std::max<std::int64_t>(y0, 0));
        for (std::uint32_t r = 0; r < bitmap->height; ++r) {
            const std::int64_t cy = y0 + r;
            if (cy < 0 || cy >= Hc) continue;
            for (std::uint32_t c = 0; c < bitmap->width; ++c) {
                const std::int64_t cx = x0 + c;
                if (cx < 0 || cx >= W) continue;
                const std::uint8_t* s = bitmap->rgba.data() + (static_cast<std::size_t>(r) * bitmap->width + c) * 4;
                const unsigned a = s[3];
                if (a == 0) continue;
                std::uint8_t* p = canvas.data() + (static_cast<std::size_t>(cy) * W + static_cast<std::size_t>(cx)) * 4;
                // Straight alpha, with 127 added to round to nearest: 255 at alpha 128 over 100
                // gives 178. The canvas alpha stays 255.
                for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((s[k] * a + p[k] * (255 - a) + 127) / 255);
            }
        }
    }

    if (Hc > H) {
        canvas.erase(canvas.begin(), canvas.begin() + static_cast<std::ptrdiff_t>(first_row) * W * 4);
        canvas.resize(static_cast<std::size_t>(W) * H * 4);
    }
    return canvas;
}

}  // namespace kz::engine::subtitle_preview
