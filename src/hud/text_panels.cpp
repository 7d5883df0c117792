// The paragraph panel (word-wrapped, cut to a height with a note of the lines left out) and the
// keyboard shortcut sheet (titled sections flowed into equal columns).
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "hud/hud.h"

namespace kz::hud {

namespace {

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int iround(float v) { return static_cast<int>(std::round(v)); }

// The words of a text: maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
    // The words are views into `text`, so the caller has to keep its bytes alive for as long as it
    // uses them.
    std::vector<std::string_view> words;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // U8_NEXT works with 32-bit signed offsets, so the scan stops at INT32_MAX bytes.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t word_start = -1;
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        // U8_NEXT gives a negative value for ill-formed bytes; they count as part of a word.
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && word_start >= 0) {
            // `at` was taken before U8_NEXT moved `i` on, so the word ends just before the white
            // space: in "ab cd" the first word is bytes 0 to 1.
            words.push_back(text.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(at - word_start)));
            word_start = -1;
        } else if (!space && word_start < 0) {
            word_start = at;
        }
    }
    // A text that doesn't end in white space leaves its last word open; it is closed here.
    if (word_start >= 0) words.push_back(text.substr(static_cast<std::size_t>(word_start)));
    return words;
}

bool is_blank(std::string_view text) { return words_of(text).empty(); }

// Byte length of the character starting at text[i].
std::size_t char_length(std::string_view text, std::size_t i) {
    // `i` must be below text.size(). U8_NEXT then consumes at least one byte, even of an
    // ill-formed sequence, so the result is never 0 and a loop stepping by it moves on.
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto j = static_cast<std::int32_t>(i);
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    UChar32 c = 0;
    U8_NEXT(s, j, n, c);
    return static_cast<std::size_t>(j) - i;
}

}  // namespace

std::vector<ParagraphLine> Hud::wrap_lines(std::span<const ParagraphLine> lines, float ww, float size_px) const {
    std::vector<ParagraphLine> out;
    for (const ParagraphLine& line : lines) {
        // A blank line stays as one empty line, so the spacing between paragraphs survives and
        // counts towards the height.
        if (is_blank(line.text)) {
            out.push_back({"", line.weight});
            continue;
        }
        // A line that fits goes through untouched, inner white space included; a wrapped one has
        // each run of white space between words reduced to one space.
        if (measure(line.text, line.weight, size_px) <= ww) {
            out.push_back(line);
            continue;
        }
        // Widths add up glyph by glyph (no kerning), so each candidate's width grows from the last
        // in the same order of additions as measuring it afresh, without going over the text again.
        const std::vector<float> space = advances(" ", line.weight, size_px);
        const float space_w = space.empty() ? 0.0f : space.front();
        std::string current;
        float current_w = 0;
        auto emit = [&](std::string text) { out.push_back({std::move(text), line.weight}); };
        for (std::string_view word : words_of(line.text)) {
            const std::vector<float> adv = advances(word, line.weight, size_px);
            // With ww = 100 and a current line of 60, a space of 5 and a word of 30 make 95, so
            // the word joins; a word of 40 makes 105 and starts a new line. The first word on a
            // line pays for no space.
            float candidate_w = current.empty() ? 0.0f : current_w + space_w;
            for (float a : adv) candidate_w += a;
            if (candidate_w <= ww) {
                if (!current.empty()) current += ' ';
                current.append(word);
                current_w = candidate_w;
                continue;
            }
            // The exchange leaves `current` empty. `current_w` keeps its old value, which does no
            // harm: it is read only when `current` holds text, and both are set together.
            if (!current.empty()) emit(std::exchange(current, {}));
            float word_w = 0;
            for (float a : adv) word_w += a;
            if (word_w <= ww) {
                current = std::string(word);
                current_w = word_w;
                continue;
            }
            // A word wider than the line is broken between characters, never fewer than one a line.
            std::string buffer;
            float buffer_w = 0;
            std::size_t chars = 0;
            // `i` walks the bytes of the word and `k` its characters, one advance for each; `len`
            // ties the two together when a character takes several bytes.
            for (std::size_t i = 0, k = 0; i < word.size() && k < adv.size(); ++k) {
                const std::size_t len = char_length(word, i);
                buffer.append(word.substr(i, len));
                buffer_w += adv[k];
                ++chars;
                // For "abc" with characters 6 wide and ww = 10, "ab" measures 12, so "a" goes out
                // and "b" starts the next line; then "b" goes out and "c" is left. A lone
                // character wider than ww still gets its line.
                if (chars >= 2 && buffer_w > ww) {
                    emit(buffer.substr(0, buffer.size() - len));
                    buffer = std::string(word.substr(i, len));
                    buffer_w = adv[k];
                    chars = 1;
                }
                i += len;
            }
            // The tail of a broken word becomes the current line, so the next word can still join
            // it.
            current = std::move(buffer);
            current_w = buffer_w;
        }
        if (!current.empty()) emit(std::move(current));
    }

    return out;
}

std::optional<Canvas> Hud::render_paragraph(std::span<const ParagraphLine> lines, std::uint32_t pad,
                                            Rgba background, std::uint32_t max_width, std::int32_t max_height,
                                            float size_px) const {
    if (lines.empty()) return std::nullopt;
    const auto lm = line_metrics(size_px);
    if (!lm) return std::nullopt;
    // The side padding is wider than the one above and below: a pad of 10 gives 17 pixels left and
    // right.
    const int hpad = iround(static_cast<float>(pad) * 1.7f);
    // With max_width 300 and hpad 17 the text gets 266 pixels. When the padding eats the whole
    // width, one font size remains to wrap in.
    const float ww = std::max(static_cast<float>(max_width) - 2.0f * static_cast<float>(hpad), size_px);

    std::vector<ParagraphLine> out = wrap_lines(lines, ww, size_px);

    const auto lh = static_cast<std::int64_t>(lm->line_height);
    // Signed 64-bit arithmetic lets padding larger than max_height give a negative count instead
    // of wrapping round. The minimum of 2 leaves room for one line of text and the note, even if
    // the panel then exceeds max_height.
    const std::int64_t m = std::max<std::int64_t>((std::int64_t{max_height} - 2 * std::int64_t{pad}) / lh, 2);
    if (static_cast<std::int64_t>(out.size()) > m) {
        // The note takes one of the m lines: with 10 lines and m = 4, three are kept, the note is
        // the fourth and it says 7.
        const std::size_t dropped = out.size() - static_cast<std::size_t>(m - 1);
        out.resize(static_cast<std::size_t>(m - 1));
        out.push_back({"… " + std::to_string(dropped) + " more lines", Weight::Regular});
    }

    std::vector<LaidOutLine> laid;
    laid.reserve(out.size());
    float widest = 0;
    for (const ParagraphLine& l : out) {
        // Layout happens after the cut, so a long line that was dropped doesn't widen the panel.
        laid.push_back(layout(l.text, l.weight, size_px));
        widest = std::max(widest, laid.back().width);
    }
    // The panel shrinks to its widest line. The limit at ww matters for what wrapping can't
    // narrow: a single wide character, or the note, which is added after wrapping.
    const auto w = static_cast<std::uint32_t>(std::ceil(std::min(widest, ww))) + 2 * static_cast<std::uint32_t>(hpad);
    const auto h = lm->line_height * static_cast<std::uint32_t>(laid.size()) + 2 * pad;
    Canvas c = Canvas::create(w, h, background, std::round(size_px * 0.5f));
    for (std::size_t i = 0; i < laid.size(); ++i)
        draw_line(theme_.halo, c, laid[i], theme_.fg, static_cast<float>(hpad),
                  lm->ascent + static_cast<float>(pad) + static_cast<float>(i * lm->line_height), size_px);
    return c;
}

std::optional<Canvas> Hud::render_shortcuts(std::span<const ShortcutSection> sections, Rgba background,
                                            std::int32_t max_height, float size_px) const {
    if (sections.empty()) return std::nullopt;
    const auto lm = line_metrics(size_px);
    if (!lm) return std::nullopt;
    // The lower limits keep the spacing from collapsing at small sizes: at size 4, 1.1 times the
    // size rounds to 4, so 6 is used.
    const int pad = std::max(iround(size_px * 1.1f), 6);
    const int column_gap = std::max(iround(size_px * 2.2f), 12);
    const int section_gap = std::max(iround(size_px * 0.85f), 8);
    const int band_pad = std::max(iround(size_px * 0.2f), 1);
    const int band_ext = std::max(iround(size_px * 0.5f), 3);
    const int row_gap = iround(size_px * 0.3f);
    const float key_gap = static_cast<float>(std::max(iround(size_px * 1.6f), 10));
    const int lh = static_cast<int>(lm->line_height);
    const int band_h = lh + 2 * band_pad;

    struct Row {
        LaidOutLine label;
        std::vector<LaidOutLine> keys;  // pieces, with a separator before every piece but the first
        float keys_width = 0;
    };
    // `column` and `y` are filled in once all sections are measured; `y` counts from the top of
    // the column, without the panel's padding.
    struct Section {
        LaidOutLine title;
        std::vector<Row> rows;
        int width = 0;
        int height = 0;
        int column = 0;
        int y = 0;
    };
    const LaidOutLine separator = layout(" / ", Weight::Semibold, size_px);
    static constexpr std::string_view kSeparator = " / ";
    std::vector<Section> laid;
    laid.reserve(sections.size());
    int cw = 0;
    for (const ShortcutSection& s : sections) {
        Section sec;
        sec.title = layout(s.title, Weight::Semibold, size_px);
        float width = sec.title.width;
        for (const ShortcutRow& r : s.rows) {
            Row row;
            row.label = layout(r.label, Weight::Regular, size_px);
            std::string_view keys = r.keys;
            // "A / B" gives the pieces "A" and "B". When no separator is left, `at` is npos,
            // substr takes the whole rest and the loop ends, so even empty keys give one piece.
            for (bool first = true;; first = false) {
                const std::size_t at = keys.find(kSeparator);
                if (!first) row.keys_width += separator.width;
                row.keys.push_back(layout(keys.substr(0, at), Weight::Semibold, size_px));
                row.keys_width += row.keys.back().width;
                if (at == std::string_view::npos) break;
                keys.remove_prefix(at + kSeparator.size());
            }
            // key_gap is the least distance between a label and its keys; in narrower rows the
            // distance grows, because the keys are aligned to the right.
            width = std::max(width, row.label.width + key_gap + row.keys_width);
            sec.rows.push_back(std::move(row));
        }
        sec.width = static_cast<int>(std::ceil(width));
        sec.height = band_h + row_gap + lh * static_cast<int>(sec.rows.size());
        // One width serves all columns, so it has to be the widest section's.
        cw = std::max(cw, sec.width);
        laid.push_back(std::move(sec));
    }

    int columns = 1, used = 0, tallest = 0;
    for (Section& sec : laid) {
        int y = used == 0 ? 0 : used + section_gap;
        // With 200 used, a gap of 10 and a height of 100, a max_height of 300 is exceeded by 310
        // and a new column starts. The test on `used` keeps a first section that is too tall from
        // leaving an empty column before it. Sections are never split.
        if (used != 0 && static_cast<std::int64_t>(used) + section_gap + sec.height > max_height) {
            ++columns;
            y = 0;
        }
        sec.column = columns - 1;
        sec.y = y;
        used = y + sec.height;
        tallest = std::max(tallest, used);
    }
    // Gaps lie only between columns: with pad 10, cw 100, three columns and a gap of 20, the width
    // is 20 + 300 + 40 = 360.
    const int w = 2 * pad + cw * columns + column_gap * (columns - 1);
    const int h = tallest + 2 * pad;
    Canvas c = Canvas::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), background,
                              std::round(size_px * 0.5f));
    const float band_radius = std::round(size_px * 0.25f);
    for (const Section& sec : laid) {
        const int x = (cw + column_gap) * sec.column + pad;
        const int top = sec.y + pad;
        // The band reaches band_ext past the column on both sides, which stays within `pad` and
        // the column gap, as both are larger multiples of the font size with larger minimums.
        c.fill_round_rect(x - band_ext, top, cw + 2 * band_ext, band_h, theme_.fg, band_radius, 0.08f);
        draw_line(theme_.halo, c, sec.title, theme_.fg, static_cast<float>(x),
                  lm->ascent + static_cast<float>(top + band_pad), size_px);
        for (std::size_t i = 0; i < sec.rows.size(); ++i) {
            const Row& row = sec.rows[i];
            const float base =
                lm->ascent + static_cast<float>(top + band_h + row_gap) + static_cast<float>(i) * static_cast<float>(lh);
            draw_line(theme_.halo, c, row.label, theme_.fg, static_cast<float>(x), base, size_px);
            // keys_width includes the separators, so the last piece ends exactly at the column's
            // right edge.
            float kx = static_cast<float>(x + cw) - row.keys_width;
            for (std::size_t k = 0; k < row.keys.size(); ++k) {
                if (k > 0) {
                    draw_line(theme_.halo, c, separator, theme_.faint, kx, base, size_px);
                    kx += separator.width;
                }
                draw_line(theme_.halo, c, row.keys[k], theme_.dim, kx, base, size_px);
                kx += row.keys[k].width;
            }
        }
    }
    return c;
}

}  // namespace kz::hud
