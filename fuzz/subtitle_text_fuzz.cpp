// Subtitle cue text from any file, through the subtitle rasterizer (shaping, bidirectional order, line
// breaking, effects) and the HUD's paragraph and one-line panels (wrapping and fitting). The first
// bytes choose the style; the rest, split at 0x1E, are the lines. A bitmap, when there is one, must
// have the size it claims and be premultiplied (no channel above its alpha).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "hud/hud.h"
#include "hud/subtitle_rasterizer.h"

namespace {

// Built once, before the inputs: loading the font configuration is slow.
kz::hud::SubtitleRasterizer& shared_rasterizer() {
    static kz::hud::SubtitleRasterizer r = kz::hud::SubtitleRasterizer::create();
    return r;
}
const std::optional<kz::hud::Hud>& shared_hud() {
    static const std::optional<kz::hud::Hud> h = kz::hud::Hud::load();
    return h;
}

}  // namespace

// fontconfig leaks a few bytes parsing its own configuration files, unreachable from anything of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// libFuzzer calls this before any input; the replay driver does not, and the statics then start on
// the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    shared_rasterizer();
    shared_hud();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kz::hud::SubtitleRasterizer& rasterizer = shared_rasterizer();
    const std::optional<kz::hud::Hud>& hud = shared_hud();
    if (size < 4) return 0;
    kz::hud::SubtitleParams p;
    p.font_px = 6.0f + static_cast<float>(data[0] % 40);
    p.max_width = 8.0f + static_cast<float>(data[1]) * 2.0f;
    p.outline_px = static_cast<float>(data[2] % 5) * 0.7f;
    p.color = {255, 255, 255, 255};
    p.outline_color = {0, 0, 0, 255};
    // Blur radii on both sides of 7 (the two blur paths), offsets of either sign.
    if (data[3] & 1)
        p.shadow = kz::hud::SubtitleShadowParams{static_cast<float>(data[2] % 9) - 4.5f, 2.5f - static_cast<float>(data[1] % 6),
                                                 static_cast<float>(data[3] >> 3) * 0.5f, {0, 0, 0, 200}};
    if (data[3] & 2) p.background = {10, 10, 10, 128};
    p.background_pad = 4;
    p.background_radius = 6;
    p.line_spacing = 1.1f;
    p.opacity = (data[3] & 4) ? 0.5f : 1.0f;
    std::vector<std::string> lines(1);
    for (std::size_t i = 4; i < size; ++i) {
        if (data[i] == 0x1E)
            lines.emplace_back();
        else
            lines.back() += static_cast<char>(data[i]);
    }
    if (const kz::hud::SubtitleBitmap* b = rasterizer.render(lines, p)) {
        if (b->rgba.size() != std::size_t{b->width} * b->height * 4) std::abort();
        for (std::size_t i = 0; i < b->rgba.size(); i += 4)
            if (b->rgba[i] > b->rgba[i + 3] || b->rgba[i + 1] > b->rgba[i + 3] || b->rgba[i + 2] > b->rgba[i + 3])
                std::abort();
    }
    if (hud) {
        std::vector<kz::hud::ParagraphLine> paragraph;
        for (const auto& l : lines) paragraph.push_back({l, kz::hud::Weight::Regular});
        const auto c = hud->render_paragraph(paragraph, 4, {0, 0, 0, 153}, 8 + data[1], 200, p.font_px);
        if (c && c->rgba.size() != std::size_t{c->width} * c->height * 4) std::abort();
        const std::string fitted = hud->fit_text(lines.front(), kz::hud::Weight::Semibold, p.font_px, p.max_width);
        if (hud->measure(fitted, kz::hud::Weight::Semibold, p.font_px) > p.max_width && fitted != "…" &&
            fitted != lines.front())
            std::abort();
    }
    return 0;
}
