// Text recognition on photographs of everyday things, made here: signs on brick walls at several sizes
// and angles, a page, a screenshot, a receipt, a label, light text on dark grounds. Each is read by the
// viewer and by Tesseract as it comes (the whole picture, its own defaults), and the viewer must read
// it nearly right, never worse than that, and print no line that is only noise.
#include <dlfcn.h>
#include <tesseract/baseapi.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "engine/describe/image_text.h"
#include "image_fixtures.h"

namespace kz::engine::image_text {
namespace {

using namespace testing;

constexpr Rgb kCream{236, 226, 200}, kBrown{60, 35, 25}, kWhite{250, 250, 250}, kBlack{20, 20, 20};

// Joins with one space, as character_error_rate reads line breaks, so where a line was broken does
// not count as an error.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : " ") + line;
    return out;
}

Picture crop(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    Picture out = white_picture(width, height);
    // Negative offsets slide the wanted corner to (0, 0), and place() clips the rest. Any part
    // that lies outside the source stays white.
    place(out, picture, -int(x), -int(y));
    return out;
}

// Lines of text centred on a board of their colour, the first line in `title` letters: a sign.
Picture sign(const std::vector<std::string>& lines, int title, int body, Font title_font, Rgb board, Rgb ink) {
    // The widest line sets the board's width, each measured in the font and size it is drawn with
    // below.
    int width = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        width = std::max(width, text_width(lines[i], i == 0 ? title : body, i == 0 ? title_font : Font::Sans));
    const int pad = body * 2;
    // Leaves one `pad` below the last baseline. For the large bakery sign (72, 34, four lines)
    // that is 136 + 108 + 153 = 397, with the last baseline at 329.
    const int height = pad * 2 + title * 3 / 2 + int(lines.size() - 1) * body * 3 / 2;
    Picture out = white_picture(std::uint32_t(width + 2 * pad), std::uint32_t(height));
    fill_rect(out, 0, 0, int(out.width), int(out.height), board);
    int baseline = pad + title;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int px = i == 0 ? title : body;
        const Font font = i == 0 ? title_font : Font::Sans;
        draw_text_in(out, lines[i], (int(out.width) - text_width(lines[i], px, font)) / 2, baseline, px, font, ink);
        // After the title the step is larger by half the title's size, so the body starts clear of
        // the big letters: 36 + 51 = 87 for sizes 72 and 34, then 51 a line.
        baseline += (i == 0 ? title / 2 : 0) + body * 3 / 2;
    }
    return out;
}

// The board hung in the middle of a wall, the wall photographed (turned by `degrees`, cropped to
// `width` x `height`) and saved as a JPEG.
Picture on_brick(const Picture& board, std::uint32_t width, std::uint32_t height, double degrees, std::uint32_t seed) {
    // Turning brings white corners in, so a turned wall is built larger and cut back: 1200 x 800
    // gets 240 on each side, enough at these few degrees for the crop to hold only wall.
    const std::uint32_t margin = degrees == 0 ? 0 : std::max(width, height) / 5;
    Picture wall = brick_ground(width + 2 * margin, height + 2 * margin, seed);
    place(wall, board, int(wall.width - board.width) / 2, int(wall.height - board.height) / 2);
    if (degrees != 0) wall = crop(turned(wall, degrees), margin, margin, width, height);
    // Compression comes after turning and cropping, so its blocks line up with the final picture,
    // as in a camera's file.
    jpeg_round_trip(wall, 75);
    return wall;
}

// The first line is the title. It has to stand above kPhotos, which joins it into the expected
// text during static initialisation.
const std::vector<std::string> kBakery = {"BAKERY ROSA", "Fresh bread every morning", "Open 7:00 - 18:00",
                                          "Tel. 0151 555 0142"};

// `make` is a function so that a picture is drawn only when its test runs. `name` becomes part of
// the test's name and so must be unique and made of letters, digits and underscores.
struct PhotoCase {
    const char* name;
    std::function<Picture()> make;
    std::string truth;
};

// Each truth lists the text in reading order, top to bottom and left to right, because it is
// compared as one string; text read in another order counts as errors.
const PhotoCase kPhotos[] = {
    {"bakery_sign_large", [] { return on_brick(sign(kBakery, 72, 34, Font::SansBold, kCream, kBrown), 1400, 900, 0, 1); },
     joined(kBakery)},
    {"bakery_sign_small", [] { return on_brick(sign(kBakery, 30, 15, Font::SansBold, kCream, kBrown), 640, 420, 0, 2); },
     joined(kBakery)},
    {"bakery_sign_turned", [] { return on_brick(sign(kBakery, 56, 26, Font::SansBold, kCream, kBrown), 1200, 800, 5, 3); },
     joined(kBakery)},
    {"street_sign_white_on_green",
     [] { return on_brick(sign({"Station Road", "Town Centre 1 km"}, 64, 30, Font::SansBold, {20, 110, 60}, kWhite), 1100, 700, -3, 4); },
     "Station Road Town Centre 1 km"},
    {"door_plate_turned",
     [] { return on_brick(sign({"Dr. Anna Weber", "Dentist", "Monday - Friday 9 - 17"}, 40, 24, Font::Serif, {182, 182, 188}, kBlack), 1000, 700, -4, 5); },
     "Dr. Anna Weber Dentist Monday - Friday 9 - 17"},
    {"page",
     [] {
         // Text is drawn on a sheet of its own, so that it can be turned without turning the
         // paper's texture.
         Picture ink = white_picture(900, 560);
         draw_paragraph(ink,
                        "The library will close early on Friday for the annual inventory. Books due that day may "
                        "be returned on Monday without a fine. The reading room on the second floor stays open "
                        "until six o'clock for members who have booked a desk in advance.",
                        60, 60, 20, 780, Font::Serif);
         Picture page = photo_ground(ink.width, ink.height, 6);
         // The white corners the turn brings in vanish here, since white ink leaves the paper
         // unchanged.
         print_on(page, turned(ink, 2));
         jpeg_round_trip(page, 72);
         return page;
     },
     "The library will close early on Friday for the annual inventory. Books due that day may be returned on "
     "Monday without a fine. The reading room on the second floor stays open until six o'clock for members who "
     "have booked a desk in advance."},
    {"screenshot",
     [] {
         // Neither turned nor compressed: small, sharp letters are the difficulty in this case.
         Picture shot = plain_ground(640, 300, {238, 238, 238}, 7);
         fill_rect(shot, 0, 0, 640, 28, {214, 214, 214});
         draw_text_in(shot, "File   Edit   View   Help", 12, 19, 13, Font::Sans, kBlack);
         draw_text_in(shot, "Save changes to the document before closing?", 40, 90, 15, Font::SansBold, kBlack);
         draw_text_in(shot, "Your changes will be lost if you don't save them.", 40, 122, 13, Font::Sans, kBlack);
         fill_rect(shot, 380, 220, 100, 32, {250, 250, 250});
         // The blue button carries white text beside a light button with black text, so both
         // polarities occur on one row.
         fill_rect(shot, 500, 220, 100, 32, {53, 132, 228});
         draw_text_in(shot, "Cancel", 406, 241, 13, Font::Sans, kBlack);
         draw_text_in(shot, "Save", 533, 241, 13, Font::Sans, kWhite);
         return shot;
     },
     "File Edit View Help Save changes to the document before closing? Your changes will be lost if you don't "
     "save them. Cancel Save"},
    {"receipt_on_table",
     [] {
         Picture table = plain_ground(700, 760, {92, 62, 40}, 8);
         Picture paper = plain_ground(420, 640, {246, 244, 238}, 9);
         // Runs of spaces line up the prices in the monospaced font; the truth can have single
         // spaces because the comparison collapses them.
         const char* rows[] = {"CORNER CAFE", "Espresso        2.40", "Croissant       1.90",
                               "Orange juice    3.50", "TOTAL           7.80", "Thank you!"};
         int baseline = 70;
         for (const char* row : rows) {
             draw_text_in(paper, row, 40, baseline, 22, Font::Mono, {40, 40, 48});
             baseline += 44;
         }
         // Centres the paper: 140 on the left and right, 60 above and below.
         place(table, paper, 140, 60);
         Picture photo = turned(table, 2);
         jpeg_round_trip(photo, 78);
         // Cuts away the white corners from the turn while keeping the whole paper, which at 2
         // degrees reaches only about 11 pixels further out on each side.
         return crop(photo, 100, 40, 500, 680);
     },
     "CORNER CAFE Espresso 2.40 Croissant 1.90 Orange juice 3.50 TOTAL 7.80 Thank you!"},
    {"jar_label",
     [] {
         Picture shelf = plain_ground(800, 560, {200, 205, 210}, 10);
         // Uses sign() without a wall, so the label lies off-centre on an almost even ground.
         place(shelf, sign({"Organic Honey", "500 g", "Best before 03/2027"}, 48, 26, Font::Serif, {240, 200, 60}, {50, 30, 10}), 150, 120);
         jpeg_round_trip(shelf, 75);
         return shelf;
     },
     "Organic Honey 500 g Best before 03/2027"},
    {"departure_screen_light_on_dark",
     [] {
         Picture screen = plain_ground(900, 420, {18, 28, 68}, 11);
         draw_text_in(screen, "Platform 2", 60, 110, 56, Font::SansBold, kWhite);
         draw_text_in(screen, "Next train 14:25 to Harbour", 60, 220, 36, Font::Sans, {250, 210, 60});
         draw_text_in(screen, "Delayed by 5 minutes", 60, 300, 36, Font::Sans, kWhite);
         jpeg_round_trip(screen, 80);
         return screen;
     },
     "Platform 2 Next train 14:25 to Harbour Delayed by 5 minutes"},
    {"chalkboard_light_on_dark_over_brick",
     [] {
         // The board is dark on a mid-toned wall, so the text is lighter than its board while the
         // wall lies between the two.
         return on_brick(sign({"Soup of the Day", "Tomato and Basil", "Bread included 4.50"}, 48, 30, Font::Serif, {44, 48, 46}, {232, 232, 226}),
                         1200, 800, 3, 12);
     },
     "Soup of the Day Tomato and Basil Bread included 4.50"},
    {"poster_over_photo",
     [] {
         // No board here: the letters sit straight on the noise, whose level changes beneath a
         // single line.
         Picture poster = photo_ground(900, 1100, 13);
         draw_text_in(poster, "Summer Concert", 90, 220, 96, Font::Serif, {30, 20, 60});
         draw_text_in(poster, "Saturday 12 July at 8 pm", 160, 700, 40, Font::Sans, {30, 20, 60});
         draw_text_in(poster, "City Park Bandstand", 210, 780, 40, Font::Sans, {30, 20, 60});
         jpeg_round_trip(poster, 75);
         return poster;
     },
     "Summer Concert Saturday 12 July at 8 pm City Park Bandstand"},
};

// Tesseract with its own defaults on the picture as it is, as its command line reads a file. Its
// parallel loops are kept to this thread: the text is the same, and a team of spinning threads per
// test on a busy machine made one picture take minutes instead of seconds.
std::string plain_tesseract(const Picture& picture) {
    using SetInt = void (*)(int);
    // Looks the OpenMP functions up at run time, so the test need not link to OpenMP; if none is
    // loaded, the lookup gives null and the step is skipped. The settings stay in force after this
    // function returns.
    if (const auto set_levels = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
        set_levels(0);
    if (const auto set_threads = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads")))
        set_threads(1);
    tesseract::TessBaseAPI api;
    // Sends Tesseract's own messages away, so that they do not mix with the test's output.
    api.SetVariable("debug_file", "/dev/null");
    // If Init fails, the empty text scores an error rate of 1 against any truth that is not empty.
    if (api.Init(nullptr, "eng") != 0) return {};
    // The command line uses this mode by default, but the library on its own starts with a single
    // block, so it has to be set.
    api.SetPageSegMode(tesseract::PSM_AUTO);
    // Four bytes a pixel and rows without padding, which is how Picture stores them.
    api.SetImage(picture.rgba.data(), int(picture.width), int(picture.height), 4, int(picture.width) * 4);
    // GetUTF8Text hands over an array made with new[], which the caller must delete.
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    std::string out = text ? text.get() : "";
    api.End();
    return out;
}

// A line is noise when none of its words of two or more letters or digits stands in the truth.
bool is_noise(const std::string& line, const std::string& truth) {
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        // Keeps only letters and digits, so "Tel." is looked up as "Tel". Case counts, and a match
        // inside a longer word is enough: "read" is found in "bread".
        std::string core;
        for (char c : word)
            if (std::isalnum(static_cast<unsigned char>(c))) core += c;
        // One matching word clears the whole line. Single characters prove nothing and are passed
        // over, so a line such as "| -" or an empty one is noise.
        if (core.size() >= 2 && truth.find(core) != std::string::npos) return false;
    }
    return true;
}

class ImageTextPhotos : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(ImageTextPhotos, ReadsNearlyRightAndNeverWorseThanPlainTesseract) {
    const PhotoCase& c = GetParam();
    // Made once, so both readers see exactly the same pixels.
    const Picture picture = c.make();
    const double plain = character_error_rate(plain_tesseract(picture), c.truth);
    const ImageText found = analyze_rgba(picture.rgba, picture.width, picture.height);
    // A note ends the test at once, with its text as the message, before any scoring.
    ASSERT_FALSE(found.note) << *found.note;
    const std::string text = joined(found.lines);
    const double ours = character_error_rate(text, c.truth);
    // Both rates go into the test report, also when the test passes, so a slow drift can be seen.
    RecordProperty("cer", std::to_string(ours));
    RecordProperty("plain_cer", std::to_string(plain));
    // At most 5 % of the truth's length: the bakery text has 74 bytes, so 3 edits pass (0.041) and
    // 4 fail (0.054).
    EXPECT_LE(ours, 0.05) << text;
    // A tie passes, so a picture that both read perfectly is fine.
    EXPECT_LE(ours, plain) << text << "\nplain Tesseract's error rate: " << plain;
    // Checked line by line because a short stray line might cost too few edits to break the limit
    // above.
    for (const auto& line : found.lines) EXPECT_FALSE(is_noise(line, c.truth)) << "noise line: " << line;
}

// Names each test after its case instead of a running number, so a single picture can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, ImageTextPhotos, ::testing::ValuesIn(kPhotos),
                         [](const ::testing::TestParamInfo<PhotoCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kz::engine::image_text
