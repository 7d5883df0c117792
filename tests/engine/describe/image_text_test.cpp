#include "engine/describe/image_text.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"

namespace kz::engine::image_text {
namespace {

using testing::draw_qr;
using testing::draw_text;
using testing::Payload;
using testing::white_picture;

TEST(ImageTextParagraphs, GroupsLinesByTheirGaps) {
    const struct {
        const char* what;
        std::vector<OcrLineBox> boxes;
        std::vector<std::string> paragraphs;
    } cases[] = {
        {"tops beat left edges",
         {{"left", 0.1f, 0.101f, 0.2f, 0.02f}, {"right", 0.6f, 0.100f, 0.2f, 0.02f}},
         {"right left"}},
        {"a gap of 0.011 joins", {{"one", 0, 0.1f, 1, 0.02f}, {"two", 0, 0.131f, 1, 0.02f}}, {"one two"}},
        {"a gap of 0.013 splits", {{"one", 0, 0.1f, 1, 0.02f}, {"two", 0, 0.133f, 1, 0.02f}}, {"one", "two"}},
        {"blank boxes drop out", {{"  ", 0, 0.1f, 1, 0.02f}, {" a ", 0, 0.5f, 1, 0.02f}}, {"a"}},
        {"the taller line sets the limit", {{"big", 0, 0.1f, 1, 0.1f}, {"small", 0, 0.25f, 1, 0.01f}}, {"big small"}},
        {"zero heights still order", {{"b", 0, 0.2f, 1, 0}, {"a", 0, 0.2f, 1, 0}}, {"b a"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(group_paragraphs(c.boxes), c.paragraphs);
    }
}

TEST(ImageTextParagraphs, CleansRepeatsAndBlanks) {
    EXPECT_EQ(clean_lines({" Hello ", "Hello", "", "  ", "World", "Hello"}),
              (std::vector<std::string>{"Hello", "World", "Hello"}));
}

TEST(ImageTextCopy, ToastsAndClipboardText) {
    const struct {
        ImageText text;
        std::string toast, clipboard;
    } cases[] = {
        {{{}, {"caf\u00e9s"}, {}}, "Copied 5 characters", "caf\u00e9s"},
        {{{}, {"ab", "cd"}, {}}, "Copied 4 characters", "ab\ncd"},
        {{{"https://x"}, {"Hi"}, {}}, "Copied text + 1 QR code", "https://x\nHi"},
        {{{"a", "b", "c"}, {}, {}}, "Copied 3 QR codes", "a\nb\nc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast);
        EXPECT_EQ(c.text.copy_toast(), c.toast);
        EXPECT_EQ(c.text.clipboard_text(), c.clipboard);
    }
}

TEST(ImageTextRecognition, ReadsQrCodesOnTheFullImage) {
    auto picture = white_picture(900, 300);
    draw_qr(picture, "https://example.org/\u00fcber", 20, 20, 240, Payload::Utf8);
    draw_qr(picture, std::string("\xFF\xFE raw bytes"), 320, 20, 240, Payload::Latin1);
    draw_qr(picture, "second", 620, 20, 240);
    const auto grey = grey_plane(picture.rgba, picture.width, picture.height);
    auto codes = read_qr_codes(grey, picture.width, picture.height);
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"https://example.org/\u00fcber", "second"}));

    EXPECT_EQ(grey_plane(std::vector<std::uint8_t>{10, 20, 30, 0}, 1, 1),
              std::vector<std::uint8_t>{(77 * 10 + 150 * 20 + 29 * 30) >> 8});
    EXPECT_TRUE(read_qr_codes(grey, 0, 300).empty());
    EXPECT_TRUE(read_qr_codes(grey, 901, 300).empty());
}

TEST(ImageTextRecognition, ReadsRenderedParagraphs) {
    auto picture = white_picture(560, 300);
    draw_text(picture, "Opening hours", 30, 60, 36);
    draw_text(picture, "Monday to Friday", 30, 106, 36);
    draw_text(picture, "Closed on Sunday", 30, 250, 36);
    const ImageText found = analyze_rgba(picture.rgba, picture.width, picture.height);
    EXPECT_FALSE(found.note) << *found.note;
    EXPECT_TRUE(found.codes.empty());
    EXPECT_EQ(found.lines, (std::vector<std::string>{"Opening hours Monday to Friday", "Closed on Sunday"}));
}

TEST(ImageTextRecognition, BadBuffersGiveNotes) {
    EXPECT_EQ(analyze_rgba({}, 0, 0).note, "Text recognition failed");
    EXPECT_EQ(analyze_rgba(std::vector<std::uint8_t>(12), 2, 2).note, "Text recognition failed (bad image)");
    EXPECT_EQ(analyze_rgba(std::vector<std::uint8_t>(16, 255), 0, 4).note, "Text recognition failed (bad image)");
    const auto blank = analyze_rgba(white_picture(64, 64).rgba, 64, 64);
    EXPECT_FALSE(blank.note);
    EXPECT_TRUE(blank.lines.empty());
    EXPECT_TRUE(blank.codes.empty());
}

}  // namespace
}  // namespace kz::engine::image_text
