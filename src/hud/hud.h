#pragma once
// The HUD: every on-screen panel of the viewer (toasts, the info line, the progress line, the detail
// table, paragraphs, the shortcut sheet, the folder tree, the progress pie) drawn on the processor
// into a straight-alpha RGBA `Canvas` of exactly the size its content needs. The engine hands the
// bitmaps to the renderer's overlay layers, which only place and blend them.
//
// A `Hud` holds three font faces, found through fontconfig when it is made (the engine's LazyHud makes
// it when a panel first draws text) and never changed afterwards, and the current `Theme`. Text is
// laid out glyph by glyph (no shaping, no kerning); weights without a face of their own are drawn
// with a synthetically widened regular face. Every panel renderer lays out from scratch; the only
// state kept between calls is the cache of glyphs and table lines rasterized before (hud_fonts.h),
// which never changes a pixel of the result. All of them give nothing when the regular face has no
// horizontal line metrics. The HUD is used on the main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hud/canvas.h"
#include "hud/color.h"
#include "hud/icon.h"
#include "hud/panel_rows.h"
#include "hud/theme.h"
#include "hud/tree_panel.h"

namespace kz::hud {

// One glyph of a laid-out line: its metrics, its coverage bitmap (metrics.width x metrics.height
// bytes, rows top to bottom) and where its pen sits from the start of the line.
struct PlacedGlyph {
    GlyphMetrics metrics;
    std::vector<std::uint8_t> coverage;
    float pen_x = 0;
};

struct LaidOutLine {
    std::vector<PlacedGlyph> glyphs;
    float width = 0;  // the sum of all advances
};

// The regular face's horizontal metrics at one pixel size.
struct LineMetrics {
    float ascent = 0;              // above the baseline
    std::uint32_t line_height = 1;  // at least 1
};

// A font file to try and the emboldening it gets (0: none; 0.03 makes a semibold, 0.06 a bold).
struct FontCandidate {
    std::string path;
    float factor = 0;
};

// The files tried for each face, in order; the first that reads and parses wins.
struct FontFiles {
    std::vector<std::string> regular;
    std::vector<FontCandidate> semibold;
    std::vector<FontCandidate> bold;
};

class Hud {
public:
    // The sans-serif faces fontconfig finds for regular, semibold (weight 600) and bold; a weight
    // the system lacks falls back to the regular file with emboldening. None without any regular face.
    static std::optional<Hud> load();
    // The same from fixed files (tests pin their fonts this way). Failures are silent: the next
    // candidate is tried.
    static std::optional<Hud> load_from(const FontFiles& files);
    // Where load() looks: the fontconfig answers as candidate lists.
    static FontFiles system_font_files();

    Hud(Hud&&) noexcept;
    Hud& operator=(Hud&&) noexcept;
    ~Hud();

    const Theme& theme() const { return theme_; }
    void set_theme(const Theme& theme) { theme_ = theme; }
    bool has_semibold_face() const;
    bool has_bold_face() const;

    // The regular face's ascent and line height at the size; none when the face has no horizontal
    // line metrics.
    std::optional<LineMetrics> line_metrics(float size_px) const;

    // The text (UTF-8; broken sequences show as U+FFFD) glyph by glyph at the weight and size.
    LaidOutLine layout(std::string_view text, Weight weight, float size_px) const;
    // Only the width layout() would give, without rasterizing.
    float measure(std::string_view text, Weight weight, float size_px) const;
    // The text unchanged when it fits the width, else its longest prefix (whole characters) that
    // fits with "…" after it, else "…" alone.
    std::string fit_text(std::string_view text, Weight weight, float size_px, float max_width) const;

    // Draws the line with its halo: four passes in the halo colour at alpha 0.65, offset by
    // max(round(size * 0.06), 1) pixels right, left, down and up, then the line in its colour.
    static void draw_line(Rgb halo, Canvas& canvas, const LaidOutLine& line, Rgb colour, float x, float baseline,
                          float size_px);
    // The same halo around an icon, then the icon's own pixels, its top-left corner at (x, y).
    static void draw_icon(Rgb halo, Canvas& canvas, const Icon& icon, int x, int y, float size_px);

    // The one-line panel (info line, toasts): the text in one line, a leading icon when the SVG
    // text is given and rasterizes. With empty text and an icon, a square holding the icon; with
    // empty text and no icon, nothing.
    std::optional<Canvas> render_panel(std::string_view text, std::uint32_t pad, Rgba background,
                                       float size_px) const;
    std::optional<Canvas> render_panel_icon(std::string_view text, std::uint32_t pad,
                                            std::optional<std::string_view> svg, Rgba background,
                                            float size_px) const;
    // A title line over a label, a progress bar and an optional detail text.
    std::optional<Canvas> render_panel_progress(std::string_view title, std::uint32_t pad, const ProgressRow& row,
                                                Rgba background, float size_px) const;
    // Headings and key/value pairs in two columns; nothing for no rows.
    std::optional<Canvas> render_table(std::span<const TableRow> rows, std::uint32_t pad, Rgba background,
                                       float size_px) const;
    // The folder tree: a window of rows around the current one, with "{} more" lines that page, and
    // the hit rectangles of every line that can be clicked.
    std::optional<TreePanel> render_tree(std::span<const TreeRow> rows, std::uint32_t pad, Rgba background,
                                         std::int32_t available_height, std::int32_t page,
                                         std::optional<TreeHit> hover, float size_px) const;
    // Lines word-wrapped into the width and cut to the height with a "… {} more lines" note.
    std::optional<Canvas> render_paragraph(std::span<const ParagraphLine> lines, std::uint32_t pad,
                                           Rgba background, std::uint32_t max_width, std::int32_t max_height,
                                           float size_px) const;
    // The lines as the paragraph panel shows them: blank lines empty, lines wider than ww wrapped at
    // white space (runs of it collapse), words wider than ww broken between characters.
    std::vector<ParagraphLine> wrap_lines(std::span<const ParagraphLine> lines, float ww, float size_px) const;
    // Titled sections of label and key rows flowed into equal columns that fit the height.
    std::optional<Canvas> render_shortcuts(std::span<const ShortcutSection> sections, Rgba background,
                                           std::int32_t max_height, float size_px) const;

private:
    struct Fonts;
    // The advance of each character of the text as layout() places it, emboldening included.
    std::vector<float> advances(std::string_view text, Weight weight, float size_px) const;
    explicit Hud(std::unique_ptr<Fonts> fonts);

    std::unique_ptr<Fonts> fonts_;
    Theme theme_ = Theme::DARK;
};

// The circular progress pie, s x s with s = max(size, 8): the filled sector runs clockwise from 12
// o'clock over the fraction; the emphasis (0 to 1) raises the opacity of both parts.
Canvas render_pie(std::uint32_t size, bool dark, float fraction, float emphasis);

}  // namespace kz::hud
