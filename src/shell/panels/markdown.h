#pragma once
// Light Markdown for texts the core shows in the inspector (a model's image description, recognised
// text). Two halves, both plain C++ with no GUI toolkit:
//
// - `MarkdownBlock::parse` reads the text line by line into headings, bullet and numbered items and
//   paragraphs. Indentation never matters; anything else (code fences, quotes, tables) stays
//   paragraph text.
// - `inline_rich_text` styles one block's text (emphasis, strong, strikethrough, code spans, links)
//   through md4c and writes a small rich-text subset for a QLabel. The text is untrusted: every piece
//   is HTML-escaped, raw HTML stays text, images show their description only, and only `http` and
//   `https` links become links; any other scheme (`file:`, `javascript:`, ...) stays inert text.
//
// Both are linear in the text's length and never fail: input md4c cannot read comes back escaped
// and unstyled. Invalid UTF-8 passes through unchanged (the caller's decoder replaces it).

#include <string>
#include <string_view>
#include <vector>

namespace kz::shell {

struct MarkdownBlock {
    enum class Kind { Heading, Bullet, Numbered, Paragraph };
    Kind kind = Kind::Paragraph;
    int level = 0;       // headings: 1..6
    std::string marker;  // numbered items: the number before the dot, without the dot
    std::string text;

    bool operator==(const MarkdownBlock&) const = default;

    // The blocks of `text` in order; an empty or blank text gives none.
    static std::vector<MarkdownBlock> parse(std::string_view text);
};

// One block's text with its inline Markdown as QLabel rich text (a <span> with white-space:
// pre-wrap around <b>, <i>, <s>, <code>, <br> and <a href> for http(s) links).
std::string inline_rich_text(std::string_view text);

// The text HTML-escaped (&, <, >, ", ') and wrapped like `inline_rich_text`, styled by nothing.
std::string plain_rich_text(std::string_view text);

// Text laid out on screen is capped: Qt takes seconds to lay out a megabyte-long paragraph. A text
// longer than `cap` bytes gives its first bytes up to a whole character at most `cap`, followed by
// " …"; a shorter one comes back unchanged. What the core holds (and copies) is not touched.
inline constexpr std::size_t kShownTextCap = 32 * 1024;
std::string clip_for_display(std::string_view text, std::size_t cap = kShownTextCap);

// Whether a link target may open: an absolute http or https URL (scheme case-insensitive).
bool is_web_link(std::string_view href);

}  // namespace kz::shell
