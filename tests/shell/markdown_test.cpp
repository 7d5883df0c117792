/*
 * Pins down how Markdown text is cut up and made into HTML for display. MarkdownBlock::parse is
 * checked for its split into headings, list items and paragraphs, and inline_rich_text for styling
 * one run of text while escaping the rest. The helpers around them are covered too: the plain
 * variant, the clipping of long texts and the test for web links. Tables of input and expected
 * output carry most of the rules, and two tests feed about 1 MB to show that long input is
 * handled.
 */
#include "shell/panels/markdown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kz::shell {
namespace {

using K = MarkdownBlock::Kind;

// These four build expected blocks in field order: kind, level, marker, text. Level is 0 except
// for headings, and the marker is empty except for numbered items, where it holds the digits
// without their dot.
MarkdownBlock heading(int level, std::string text) { return {K::Heading, level, {}, std::move(text)}; }
MarkdownBlock bullet(std::string text) { return {K::Bullet, 0, {}, std::move(text)}; }
MarkdownBlock numbered(std::string marker, std::string text) { return {K::Numbered, 0, std::move(marker), std::move(text)}; }
MarkdownBlock para(std::string text) { return {K::Paragraph, 0, {}, std::move(text)}; }

// Only a newline ends a line. Neighbouring paragraph lines join with one space, and a blank line
// or a list item ends the paragraph; text after an item starts a new paragraph instead of
// continuing the item. Trimming comes before the marker is judged, so "#   " shrinks to "#" and is
// a paragraph. A bullet loses its sign and one space only: "-   spaced" keeps two of its three
// spaces, while numbered text is trimmed fully.
TEST(MarkdownBlocks, LinesBecomeBlocks) {
    const struct {
        const char* what;
        std::string text;
        std::vector<MarkdownBlock> expect;
    } cases[] = {
        {"empty", "", {}},
        {"blank lines", " \n\t\n\u3000\n", {}},
        {"two lines join", "a red\nbicycle", {para("a red bicycle")}},
        {"a blank line splits", "one\n\ntwo", {para("one"), para("two")}},
        {"## heading", "## Colours", {heading(2, "Colours")}},
        {"spaces after the signs trimmed", "###    Light   ", {heading(3, "Light")}},
        {"levels 1 and 6", "# a\n###### f", {heading(1, "a"), heading(6, "f")}},
        {"seven signs", "####### seven", {para("####### seven")}},
        {"no space after the signs", "##word", {para("##word")}},
        {"lone #", "#", {para("#")}},
        {"# then trailing blanks", "#   ", {para("#")}},
        {"tab after the signs", "#\tx", {para("#\tx")}},
        {"- alone", "-", {para("-")}},
        {"- and blanks only", "-   ", {para("-")}},
        {"bullets", "- a\n* b\n+ c", {bullet("a"), bullet("b"), bullet("c")}},
        {"extra spaces stay in the item", "-   spaced", {bullet("  spaced")}},
        {"*word* is a paragraph", "*word* here", {para("*word* here")}},
        {"-word is a paragraph", "-word", {para("-word")}},
        {"indented bullets come out flat", "- top\n    - nested\n\t+ tab", {bullet("top"), bullet("nested"), bullet("tab")}},
        {"1. x", "1. x", {numbered("1", "x")}},
        {"many digits, text trimmed", "12.   twelve  ", {numbered("12", "twelve")}},
        {"1.x", "1.x", {para("1.x")}},
        {"1)", "1) one", {para("1) one")}},
        {"3.14 is", "3.14 is pi", {para("3.14 is pi")}},
        {"dot first", ". x", {para(". x")}},
        {"dot last", "1.", {para("1.")}},
        {"letters before the dot", "a1. x", {para("a1. x")}},
        {"Roman numeral", "\u2163. four", {numbered("\u2163", "four")}},
        {"Arabic-Indic digits", "\u0663. three", {numbered("\u0663", "three")}},
        {"superscript two", "\u00B2. two", {numbered("\u00B2", "two")}},
        {"a paragraph ends at a list",
         "Intro line\nmore\n- item\nafter",
         {para("Intro line more"), bullet("item"), para("after")}},
        {"ideographic space trimmed", "\u3000## wide\u3000", {heading(2, "wide")}},
        {"no-break space trimmed", "\u00A0text\u00A0", {para("text")}},
        {"carriage return is not a line end", "a\r\nb", {para("a\r b")}},
        {"quotes, fences, rules stay text", "> q\n```\n---", {para("> q ``` ---")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MarkdownBlock::parse(c.text), c.expect);
    }
}

TEST(MarkdownBlocks, MalformedUtf8PassesThroughAndLongLinesStayLinear) {
    // Two cut-off sequences and two bytes that are never valid UTF-8. The newline after \xC3 must
    // still end the line, though a continuation byte was due there; the first two lines then join
    // as one paragraph, bytes unchanged.
    const std::string bad = "\xC3\n\xE2\x82\n- \xFF\xFE";
    EXPECT_EQ(MarkdownBlock::parse(bad), (std::vector<MarkdownBlock>{para("\xC3 \xE2\x82"), bullet("\xFF\xFE")}));

    // A 1 MB line of digits with a late dot: one pass, one block.
    std::string digits(1 << 20, '7');
    digits += ". end";
    const auto blocks = MarkdownBlock::parse(digits);
    // Stops the test here on a wrong count, since blocks[0] is read next.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].kind, K::Numbered);
    EXPECT_EQ(blocks[0].text, "end");
}

// Rich text would otherwise collapse runs of blanks; pre-wrap keeps cases such as "  two  " as
// typed. The inner text must already be escaped.
std::string wrap(const std::string& inner) { return "<span style=\"white-space: pre-wrap;\">" + inner + "</span>"; }

// Entities are decoded first and the result escaped, so "&lt;b&gt;" comes back as text and never
// as a tag. A link becomes an anchor only for http or https; otherwise just its words remain, even
// for "http&#58;//", where the entity spells a colon. Block markers at the start stay literal,
// because the input is one inline run. Each line-break character turns into a blank, so "\r\n"
// gives two.
TEST(MarkdownInline, StylesSpansAndEscapesEverythingElse) {
    const struct {
        const char* what;
        std::string text;
        std::string expect;
    } cases[] = {
        {"plain", "a cat", "a cat"},
        {"emphasis and strong", "*soft* and **bold**", "<i>soft</i> and <b>bold</b>"},
        {"strikethrough and code", "~~old~~ `x < y`", "<s>old</s> <code>x &lt; y</code>"},
        {"*word* keeps its emphasis", "*word*", "<i>word</i>"},
        {"web link", "[site](https://example.org/?a=1&b=\"2\")",
         "<a href=\"https://example.org/?a=1&amp;b=&quot;2&quot;\">site</a>"},
        {"scheme case", "[s](HTTP://x.org)", "<a href=\"HTTP://x.org\">s</a>"},
        {"file link inert", "[pw](file:///etc/passwd)", "pw"},
        {"javascript link inert", "[x](javascript:alert(1))", "x"},
        {"custom scheme inert", "[x](kzarchive://entry/1)", "x"},
        {"relative link inert", "[x](/etc/passwd)", "x"},
        {"entity-spelt scheme inert", "[x](http&#58;//a.org)", "x"},
        {"autolink to a file inert", "<file:///etc/passwd>", "&lt;file:///etc/passwd&gt;"},
        {"autolink mid-text", "see <file:///etc/passwd>", "see file:///etc/passwd"},
        {"raw HTML stays text", "a <b onclick=x>b</b>", "a &lt;b onclick=x&gt;b&lt;/b&gt;"},
        {"image shows its words only", "![a cat](file:///tmp/x.png)", "a cat"},
        {"entities decoded then escaped", "&lt;b&gt; &amp; &#233; &#x1F600; &#0; &bogus;",
         "&lt;b&gt; &amp; \u00E9 \U0001F600 \uFFFD &amp;bogus;"},
        {"NUL becomes the replacement", std::string("a\0b", 3), "a\uFFFDb"},
        {"blanks around kept", "  two  ", "  two  "},
        {"four leading blanks are not code", "    *x*", "    <i>x</i>"},
        {"line breaks are blanks", "a\r\n# b", "a  # b"},
        {"quote marker literal", "> q", "&gt; q"},
        {"heading marker literal", "# h", "# h"},
        {"list markers literal", "- a", "- a"},
        {"ordered markers literal", "1) a", "1) a"},
        {"1. literal", "1.", "1."},
        {"rule literal", "***", "***"},
        {"fence literal", "```c", "```c"},
        {"tilde fence literal", "~~~", "~~~"},
        {"setext underline literal", "===", "==="},
        {"table pipe literal", "| a |", "| a |"},
        {"reference definition kept", "[r]: http://x", "[r]: http://x"},
        {"leading link still styled", "[w](http://a.org) end", "<a href=\"http://a.org\">w</a> end"},
        {"quote characters", "it's \"so\"", "it&#39;s &quot;so&quot;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inline_rich_text(c.text), wrap(c.expect));
    }
    // The plain variant leaves the asterisks alone but shares the escaping and the wrapper.
    EXPECT_EQ(plain_rich_text("*a* <b>"), wrap("*a* &lt;b&gt;"));
}

TEST(MarkdownInline, LongTextsAreClippedAtAWholeCharacter) {
    EXPECT_EQ(clip_for_display("short", 8), "short");
    // The limit is inclusive: eight bytes fit in 8 and get no ellipsis.
    EXPECT_EQ(clip_for_display("exactly8", 8), "exactly8");
    EXPECT_EQ(clip_for_display("abcdefghij", 8), "abcdefgh \u2026");
    // "\u00E9" is two bytes: a cut after its first byte keeps neither.
    EXPECT_EQ(clip_for_display("abcdefg\u00E9xyz", 8), "abcdefg \u2026");
    // The emoji takes bytes 3 to 6, so a cut at 4 would split it; the cut moves back to 2, leaving
    // "ab".
    EXPECT_EQ(clip_for_display("ab\U0001F600cd", 4), "ab \u2026");
    // With no limit passed, kShownTextCap applies. The 4 extra bytes are the blank and the
    // three-byte ellipsis.
    EXPECT_EQ(clip_for_display(std::string(1 << 20, 'x')).size(), kShownTextCap + 4);
}

// The scheme matches in any letter case and something must follow the slashes. A leading blank or
// a newline inside rules the link out.
TEST(MarkdownInline, WebLinksOnly) {
    for (const char* yes : {"http://a", "https://a.org/x", "HtTpS://A"}) EXPECT_TRUE(is_web_link(yes)) << yes;
    for (const char* no : {"", "http://", "https:", "file:///etc/passwd", "javascript:alert(1)", "ftp://a",
                           " http://a", "http://a\nb", "httpx://a", "//a.org"})
        EXPECT_FALSE(is_web_link(no)) << no;
}

TEST(MarkdownInline, HostileReplyStaysLinearAndBalanced) {
    // Nested emphasis and brackets, 1 MB: no crash, every tag written closed.
    std::string hostile;
    while (hostile.size() < (1u << 20)) hostile += "**[*_`~~[a](";
    // A steady clock, so a change of system time cannot distort the measurement.
    const auto start = std::chrono::steady_clock::now();
    const std::string html = inline_rich_text(hostile);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << "far from linear";
    for (const char* tag : {"b", "i", "s", "code", "a"}) {
        // An anchor carries an href, so its opening is matched as "<a " with a blank. The others
        // are matched up to ">", which keeps "<s>" from also counting the wrapping "<span".
        const std::string open = std::string("<") + tag + (std::string(tag) == "a" ? " " : ">");
        const std::string close = std::string("</") + tag + ">";
        std::size_t opens = 0, closes = 0;
        // Angle brackets from the input come out as entities, so these searches count only tags
        // the converter wrote.
        for (std::size_t i = html.find(open); i != std::string::npos; i = html.find(open, i + 1)) ++opens;
        for (std::size_t i = html.find(close); i != std::string::npos; i = html.find(close, i + 1)) ++closes;
        EXPECT_EQ(opens, closes) << tag;
    }
}

}  // namespace
}  // namespace kz::shell
