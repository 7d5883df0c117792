// The HUD's per-draw cost at scale 2: a toast with its icon, the info line, and a two-line subtitle
// (a cache miss, drawn afresh, and a cache hit). Targets: under 1 ms a toast, under 2 ms a subtitle
// miss, under 10 µs a hit.
//
// Each of ours runs beside cairo doing the same work on the same face: a rounded panel, the icon
// through librsvg, and the text drawn five times (four halo offsets, then the text); for the subtitle
// the two centred lines, stroked for the outline, then filled. Ratio Ours/Ref near 1.0 means we cost
// what the general library costs.
//
// Memory: the panels allocate their bitmap on every draw; glibc hands back freed blocks of this size,
// so the figures are for reused memory. The *Fresh* runs release the heap's free memory after each
// draw (malloc_trim), so every draw touches new pages.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hud/hud.h"
#include "hud/subtitle_rasterizer.h"

namespace {

constexpr const char* kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

const kz::hud::Hud& hud() {
    static const kz::hud::Hud h = [] {
        kz::hud::FontFiles files;
        files.regular = {kRegular};
        files.semibold = {{kRegular, 0.03f}};
        files.bold = {{kBold, 0.0f}};
        return *kz::hud::Hud::load_from(files);
    }();
    return h;
}

// As the engine draws them at scale 2.
constexpr float kToastSize = 52;  // max(2 x 26, 16)
constexpr std::uint32_t kToastPad = 24;
constexpr const char* kToastText = "Saved";
constexpr float kInfoSize = 26;
constexpr std::uint32_t kInfoPad = 12;
constexpr const char* kInfoText = "IMG_2041.jpg   4032 x 3024   3.2 MB   12 / 840";

void BM_Toast_Ours(benchmark::State& state) {
    const auto svg = kz::hud::icon::toast_svg(3);
    for (auto _ : state) benchmark::DoNotOptimize(hud().render_panel_icon(kToastText, kToastPad, svg, hud().theme().bg, kToastSize));
}
BENCHMARK(BM_Toast_Ours)->Unit(benchmark::kMicrosecond);

void BM_InfoLine_Ours(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hud().render_panel(kInfoText, kInfoPad, hud().theme().bg, kInfoSize));
}
BENCHMARK(BM_InfoLine_Ours)->Unit(benchmark::kMicrosecond);

// The reference: one cairo ARGB surface per draw, like ours.
struct CairoFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    cairo_font_face_t* cairo = nullptr;
    CairoFace() {
        FT_Init_FreeType(&lib);
        FT_New_Face(lib, kRegular, 0, &face);
        cairo = cairo_ft_font_face_create_for_ft_face(face, 0);
    }
};
const CairoFace& cairo_face() {
    static const CairoFace f;
    return f;
}

void rounded(cairo_t* cr, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void cairo_panel(const char* text, std::uint32_t pad, float size, const char* svg, int width, int height) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    rounded(cr, width, height, std::round(size * 0.5));
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_fill(cr);
    double x = std::round(pad * 1.7);
    if (svg != nullptr) {
        RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), std::strlen(svg), nullptr);
        const double ih = std::round(size * 0.92);
        const RsvgRectangle viewport{x, pad + 4.0, ih * 448 / 512, ih};
        rsvg_handle_render_document(h, cr, &viewport, nullptr);
        g_object_unref(h);
        x += viewport.width + std::round(size * 0.4);
    }
    cairo_set_font_face(cr, cairo_face().cairo);
    cairo_set_font_size(cr, size);
    const double base = pad + size * 0.93;
    const double o = std::max(std::round(size * 0.06), 1.0);
    const double offsets[5][2] = {{o, 0}, {-o, 0}, {0, o}, {0, -o}, {0, 0}};
    for (int i = 0; i < 5; ++i) {
        if (i < 4)
            cairo_set_source_rgba(cr, 0, 0, 0, 0.65);
        else
            cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, x + offsets[i][0], base + offsets[i][1]);
        cairo_show_text(cr, text);
    }
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

void BM_Toast_Ref(benchmark::State& state) {
    const auto panel = *hud().render_panel_icon(kToastText, kToastPad, kz::hud::icon::toast_svg(3), hud().theme().bg, kToastSize);
    const std::string svg(*kz::hud::icon::toast_svg(3));
    for (auto _ : state)
        cairo_panel(kToastText, kToastPad, kToastSize, svg.c_str(), static_cast<int>(panel.width), static_cast<int>(panel.height));
}
BENCHMARK(BM_Toast_Ref)->Unit(benchmark::kMicrosecond);

void BM_InfoLine_Ref(benchmark::State& state) {
    const auto panel = *hud().render_panel(kInfoText, kInfoPad, hud().theme().bg, kInfoSize);
    for (auto _ : state)
        cairo_panel(kInfoText, kInfoPad, kInfoSize, nullptr, static_cast<int>(panel.width), static_cast<int>(panel.height));
}
BENCHMARK(BM_InfoLine_Ref)->Unit(benchmark::kMicrosecond);

void BM_Toast_Fresh(benchmark::State& state) {
    const auto svg = kz::hud::icon::toast_svg(3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(hud().render_panel_icon(kToastText, kToastPad, svg, hud().theme().bg, kToastSize));
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Toast_Fresh)->Unit(benchmark::kMicrosecond);

// The default subtitle style on a 2880 x 1800 surface (1440 x 900 at scale 2): 4 % font size,
// outline 2/47.5 of it, 90 % line width; the shadow case adds the style's default shadow.
kz::hud::SubtitleParams subtitle_params(bool shadow) {
    kz::hud::SubtitleParams p;
    p.font_family = "DejaVu Sans";
    p.font_px = 72;
    p.color = {255, 255, 255, 255};
    p.outline_px = 72 * 0.042105265f;
    p.outline_color = {0, 0, 0, 255};
    if (shadow) p.shadow = kz::hud::SubtitleShadowParams{0, 72 * 0.042105265f, 72 * 0.042105265f, {0, 0, 0, 204}};
    p.max_width = 2880 * 0.9f;
    p.line_spacing = 1.2f;
    p.opacity = 1;
    return p;
}
const std::vector<std::string> kSubtitle = {"I told you we should have taken the earlier train,",
                                            "but nobody ever listens to me."};

kz::hud::SubtitleRasterizer& rasterizer() {
    static kz::hud::SubtitleRasterizer r = kz::hud::SubtitleRasterizer::create();
    return r;
}

void subtitle_miss(benchmark::State& state, bool shadow, bool fresh) {
    auto a = subtitle_params(shadow), b = a;
    b.opacity = 0.999f;  // looks the same, misses the cache
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rasterizer().render(kSubtitle, (flip = !flip) ? a : b));
        if (fresh) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
    }
}
void BM_SubtitleMiss_Ours(benchmark::State& state) { subtitle_miss(state, false, false); }
void BM_SubtitleMissShadow_Ours(benchmark::State& state) { subtitle_miss(state, true, false); }
void BM_SubtitleMiss_Fresh(benchmark::State& state) { subtitle_miss(state, false, true); }
BENCHMARK(BM_SubtitleMiss_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubtitleMissShadow_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubtitleMiss_Fresh)->Unit(benchmark::kMicrosecond);

void BM_SubtitleHit_Ours(benchmark::State& state) {
    const auto p = subtitle_params(true);
    rasterizer().render(kSubtitle, p);
    for (auto _ : state) benchmark::DoNotOptimize(rasterizer().render(kSubtitle, p));
}
BENCHMARK(BM_SubtitleHit_Ours);

// cairo: both lines centred, stroked for the outline, then filled, on a surface of our bitmap's size.
void BM_SubtitleMiss_Ref(benchmark::State& state) {
    const auto p = subtitle_params(false);
    const kz::hud::SubtitleBitmap ours = *rasterizer().render(kSubtitle, p);
    for (auto _ : state) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(ours.width),
                                                        static_cast<int>(ours.height));
        cairo_t* cr = cairo_create(s);
        cairo_set_font_face(cr, cairo_face().cairo);
        cairo_set_font_size(cr, p.font_px);
        for (std::size_t i = 0; i < kSubtitle.size(); ++i) {
            cairo_text_extents_t ext;
            cairo_text_extents(cr, kSubtitle[i].c_str(), &ext);
            cairo_move_to(cr, (ours.width - ext.x_advance) / 2, ours.pad + p.font_px * (1.0 + 1.2 * i));
            cairo_text_path(cr, kSubtitle[i].c_str());
        }
        cairo_set_line_width(cr, 2 * p.outline_px);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_stroke_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        cairo_surface_flush(s);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
}
BENCHMARK(BM_SubtitleMiss_Ref)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
