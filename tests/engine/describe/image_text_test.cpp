/*
 * Checks reading text and QR codes out of images, from small helpers up to whole pages. Grouping,
 * cleaning, clipboard text, grey conversion and shrinking get hand-made input whose result can be
 * worked out exactly. The page cases draw text or codes into an RGBA picture, pass it through
 * analyze_rgba and compare the codes, lines and note that come back. Since the test draws the text
 * itself, it knows what to expect; where recognition may slip, the lines are joined and held to a
 * character error rate instead of an exact match.
 */
#include "engine/describe/image_text.h"

#include <gtest/gtest.h>

#include "image_fixtures.h"

namespace kz::engine::image_text {
namespace {

using testing::character_error_rate;
using testing::clear_picture;
using testing::draw_paragraph;
using testing::draw_qr;
using testing::draw_text;
using testing::Font;
using testing::Payload;
using testing::Picture;
using testing::white_picture;

// 360 characters of ordinary prose: enough lines for layout analysis, short enough for a quick test.
const std::string kNotice =
    "The harbour museum opens at nine every morning except on public holidays. Visitors may bring small "
    "bags, but large luggage must stay in the lockers near the main entrance. Guided tours leave from the "
    "courtyard at ten, twelve and three o'clock; tickets cost eight euros for adults and four for children "
    "under fourteen. Please ask our staff at the desk for help.";

// Puts a space before a line only once there is text in front of it. Comparing the joined text
// makes a check independent of where lines or paragraphs were broken.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : " ") + line;
    return out;
}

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
    // Lines are trimmed before they are compared, so " Hello " and "Hello" count as a repeat. Only
    // neighbours collapse: the last "Hello" stays because "World" stands between.
    EXPECT_EQ(clean_lines({" Hello ", "Hello", "", "  ", "World", "Hello"}),
              (std::vector<std::string>{"Hello", "World", "Hello"}));
}

// The initialisers give codes first, then lines. The toast counts characters, not UTF-8 bytes: the
// accented word is 6 bytes but 5 characters. The newline that joins "ab" and "cd" on the clipboard
// is not counted either, hence 4. Once there is a QR code the toast names the codes instead of a
// character count, and the clipboard puts codes ahead of text.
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
    // The bytes FF and FE never occur in UTF-8, so this code is left out of the result while its
    // two neighbours are still returned.
    draw_qr(picture, std::string("\xFF\xFE raw bytes"), 320, 20, 240, Payload::Latin1);
    draw_qr(picture, "second", 620, 20, 240);
    const auto grey = grey_plane(picture.rgba, picture.width, picture.height);
    auto codes = read_qr_codes(grey, picture.width, picture.height);
    // Sorting keeps the check independent of the order in which the codes are found.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<std::string>{"https://example.org/\u00fcber", "second"}));

    // A zero side, or sides that do not multiply to the buffer's length (901 x 300 is 300 more
    // than it holds), give an empty list.
    EXPECT_TRUE(read_qr_codes(grey, 0, 300).empty());
    EXPECT_TRUE(read_qr_codes(grey, 901, 300).empty());
}

// The weights 77, 150 and 29 add up to 256, so the shift by 8 divides by their sum: the first
// pixel is 4640 >> 8 = 18, the last 31850 >> 8 = 124. Black at alpha 128 lets 127 parts of the
// white paper through.
TEST(ImageTextRecognition, GreyPlaneLaysPixelsOverWhite) {
    // Opaque pixels by the weights; transparent ones are paper whatever colour they store.
    EXPECT_EQ(grey_plane(std::vector<std::uint8_t>{10, 20, 30, 255, 0, 0, 0, 0, 0, 0, 0, 128, 200, 100, 50, 255}, 4, 1),
              (std::vector<std::uint8_t>{(77 * 10 + 150 * 20 + 29 * 30) >> 8, 255, 127, (77 * 200 + 150 * 100 + 29 * 50) >> 8}));
    // Four RGBA pixels need 16 bytes; a buffer of 12 gives an empty plane.
    EXPECT_TRUE(grey_plane(std::vector<std::uint8_t>(12), 2, 2).empty());
}

TEST(ImageTextRecognition, FindsQrCodesOnTransparentGround) {
    // Only the dark modules are painted: everything else is transparent black, as a clear PNG stores it.
    Picture picture = clear_picture(400, 300);
    draw_qr(picture, "kz://clear", 60, 20, 260, Payload::Plain, false);
    // Dark modules and transparent black would have the same grey if alpha were ignored, so the
    // code can be found only when the picture is laid over white first.
    const ImageText found = analyze_rgba(picture.rgba, picture.width, picture.height);
    EXPECT_EQ(found.codes, std::vector<std::string>{"kz://clear"});
    EXPECT_FALSE(found.note);
}

TEST(ImageTextRecognition, ShrinksTheGreyPlaneByArea) {
    // Each target pixel is the mean of the source area it covers. For 2 x 1 the left half is (0 +
    // 100 + 10 + 30 + 0 + 0) / 6 = 23 and the right half 500 / 6 = 83, both rounded. From three
    // columns to two, each target covers 1.5 columns: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) /
    // 1.5 = 150.
    const std::vector<std::uint8_t> grey = {0, 100, 200, 50, 10, 30, 250, 0, 0, 0, 0, 0};  // 4 x 3
    // Halved across, one row of three averaged down.
    EXPECT_EQ(shrink_grey(grey, 4, 3, 2, 1), (std::vector<std::uint8_t>{23, 83}));
    // Three columns to two: the middle one is shared half and half.
    EXPECT_EQ(shrink_grey(std::vector<std::uint8_t>{0, 90, 180}, 3, 1, 2, 1), (std::vector<std::uint8_t>{30, 150}));
    // An unchanged size gives the input back. Enlarging, a zero side or a buffer that does not
    // match the stated source size gives an empty plane.
    EXPECT_EQ(shrink_grey(grey, 4, 3, 4, 3), grey);
    EXPECT_TRUE(shrink_grey(grey, 4, 3, 5, 3).empty());
    EXPECT_TRUE(shrink_grey(grey, 4, 3, 0, 1).empty());
    EXPECT_TRUE(shrink_grey(grey, 4, 4, 2, 2).empty());
}

TEST(ImageTextRecognition, ReadsRenderedParagraphs) {
    auto picture = white_picture(560, 300);
    // The first two lines are 46 pixels apart and the third follows 144 further down, so grouping
    // has to join the first pair and keep the last line separate.
    draw_text(picture, "Opening hours", 30, 60, 36);
    draw_text(picture, "Monday to Friday", 30, 106, 36);
    draw_text(picture, "Closed on Sunday", 30, 250, 36);
    const ImageText found = analyze_rgba(picture.rgba, picture.width, picture.height);
    EXPECT_FALSE(found.note) << *found.note;
    EXPECT_TRUE(found.codes.empty());
    EXPECT_EQ(found.lines, (std::vector<std::string>{"Opening hours Monday to Friday", "Closed on Sunday"}));
}

TEST(ImageTextRecognition, ReadsPagesLargerThanTheBox) {
    // 5200 x 900 is read at 2600 x 450, where the 60-pixel text is about 30 high.
    Picture picture = white_picture(5200, 900);
    draw_text(picture, "Platform four for the coastal express", 200, 300, 120);
    draw_text(picture, "Departure delayed by twenty minutes", 200, 700, 120);
    const ImageText found = analyze_rgba(picture.rgba, picture.width, picture.height);
    EXPECT_FALSE(found.note);
    // The expected text has 73 characters, so a rate of 0.015 leaves room for one wrong character:
    // 1 / 73 is about 0.014, 2 / 73 about 0.027.
    EXPECT_LE(character_error_rate(joined(found.lines),
                                   "Platform four for the coastal express Departure delayed by twenty minutes"),
              0.015);
}

TEST(ImageTextRecognition, KeepsColumnsApart) {
    // Two columns whose lines stand side by side: each column is its own paragraph, not every row of
    // both interleaved.
    Picture picture = white_picture(900, 520);
    // draw_paragraph returns the lines as it wrapped them, which joined turns into the expected
    // paragraph.
    const auto left = draw_paragraph(picture,
                                     "Trains to the north leave from the upper hall every hour, and the last one "
                                     "leaves shortly before midnight on weekdays. On Sundays the first train waits "
                                     "for the ferry from the islands.",
                                     30, 40, 18, 300, Font::Sans);
    const auto right = draw_paragraph(picture,
                                      "Buses to the airport stop outside the west door at night, and tickets are "
                                      "sold by the driver for cash only. Luggage goes in the hold below the "
                                      "seats, never in the aisle.",
                                      520, 40, 18, 300, Font::Sans);
    // With fewer lines the columns would hardly overlap row by row, and the test would no longer
    // show that they are kept apart.
    ASSERT_GE(left.size(), 4u);
    ASSERT_GE(right.size(), 4u);
    const ImageText found = analyze_rgba(picture.rgba, picture.width, picture.height);
    EXPECT_EQ(found.lines, (std::vector<std::string>{joined(left), joined(right)}));
}

TEST(ImageTextRecognition, BadBuffersGiveNotes) {
    // No image at all gives the plain note; a buffer that disagrees with its sides, or a zero side
    // with bytes behind it, adds "(bad image)".
    EXPECT_EQ(analyze_rgba({}, 0, 0).note, "Text recognition failed");
    EXPECT_EQ(analyze_rgba(std::vector<std::uint8_t>(12), 2, 2).note, "Text recognition failed (bad image)");
    EXPECT_EQ(analyze_rgba(std::vector<std::uint8_t>(16, 255), 0, 4).note, "Text recognition failed (bad image)");
    // A blank page is a success with nothing found, so it carries no note.
    const auto blank = analyze_rgba(white_picture(64, 64).rgba, 64, 64);
    EXPECT_FALSE(blank.note);
    EXPECT_TRUE(blank.lines.empty());
    EXPECT_TRUE(blank.codes.empty());
    // Slivers of noise too thin for a threshold window, a skew search or the shrink's rounding still
    // end in a result (whatever the recogniser makes of them).
    for (const auto& [w, h] : {std::pair{1u, 1u}, {5u, 3u}, {9000u, 2u}, {1u, 6000u}, {2601u, 7u}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        std::vector<std::uint8_t> noise(std::size_t{w} * h * 4);
        // The multiplication comes before the shift, and the cast keeps the low 8 bits of the
        // result: index 1 gives 187. The noise depends only on the index, so a failure repeats on
        // the next run.
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        const ImageText found = analyze_rgba(std::move(noise), w, h);
        EXPECT_TRUE(found.codes.empty());
    }
}

// Text of 12 to 16 pixels in two faces, as it comes in a photograph: on a mottled, grainy ground,
// saved as a JPEG of quality 70, turned a few degrees. One test a case, so that they run side by side.
struct PageCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    Font font;
    // Text size; the page, its margins and the wrap width are multiples of it.
    int pixels;
    bool photo;
    double degrees;
    double most_errors;
};

class ImageTextPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(ImageTextPages, ReadsTheNoticeWithFewErrors) {
    const PageCase c = GetParam();
    // Margins of 3 and a wrap width of 42 make up the 48 text sizes of the page's width. At 12
    // pixels that is a 576-pixel page with lines of up to 504.
    Picture ink = white_picture(48 * c.pixels, 24 * c.pixels);
    draw_paragraph(ink, kNotice, 3 * c.pixels, 3 * c.pixels, c.pixels, 42 * c.pixels, c.font);
    // Turning comes before the ground is made, so that the ground takes the size of the turned
    // picture and its grain stays upright.
    if (c.degrees != 0) ink = testing::turned(ink, c.degrees);
    Picture page = ink;
    if (c.photo) {
        // The last argument differs from one photo case to the next, for example 12 * 10 - 5 =
        // 115. It has to stay positive, because converting a negative double to an unsigned type
        // is undefined.
        page = testing::photo_ground(ink.width, ink.height, static_cast<std::uint32_t>(c.pixels * 10 + c.degrees));
        testing::print_on(page, ink);
        // Saving comes last, so that the JPEG losses affect ink and ground together.
        testing::jpeg_round_trip(page, 70);
    }
    const ImageText found = analyze_rgba(page.rgba, page.width, page.height);
    EXPECT_FALSE(found.note);
    const std::string text = joined(found.lines);
    // For the 360 characters of the notice, 0.015 allows 5 errors and 0.05 allows 18. The
    // recognised text is printed on failure.
    EXPECT_LE(character_error_rate(text, kNotice), c.most_errors) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageTextPages,
    ::testing::Values(PageCase{"clean_sans_12", Font::Sans, 12, false, 0, 0.015},
                      PageCase{"clean_serif_16", Font::Serif, 16, false, 0, 0.015},
                      PageCase{"turned_clean_serif_14", Font::Serif, 14, false, -3, 0.05},
                      PageCase{"photo_sans_14", Font::Sans, 14, true, 0, 0.05},
                      PageCase{"photo_serif_12", Font::Serif, 12, true, 0, 0.05},
                      PageCase{"photo_sans_12_turned_2", Font::Sans, 12, true, 2, 0.05},
                      PageCase{"photo_serif_14_turned_4", Font::Serif, 14, true, 4, 0.05},
                      PageCase{"photo_sans_16_turned_minus_7", Font::Sans, 16, true, -7, 0.05},
                      PageCase{"photo_serif_12_turned_minus_5", Font::Serif, 12, true, -5, 0.05}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kz::engine::image_text
