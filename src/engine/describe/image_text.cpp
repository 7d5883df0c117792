#include "engine/describe/image_text.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <numbers>

#include "common/ascii_text.h"
#include "common/utf8.h"
#include "decode/downscale.h"
#include "engine/clipboard_pixels.h"
#include "engine/decode_item.h"
#include "engine/describe/http_exchange.h"

namespace kz::engine::image_text {
namespace {


std::size_t scalar_count(std::string_view s) {
    // Every byte that does not continue a sequence starts a scalar value (the text is valid UTF-8).
    return static_cast<std::size_t>(
        std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

ImageText failed(std::vector<std::string> codes, std::string note) { return {std::move(codes), {}, std::move(note)}; }

struct PixFree {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;
struct BoxaFree {
    void operator()(Boxa* b) const { boxaDestroy(&b); }
};
struct BoxFree {
    void operator()(Box* b) const { boxDestroy(&b); }
};
using BoxPtr = std::unique_ptr<Box, BoxFree>;
struct TextFree {
    void operator()(char* p) const { delete[] p; }
};

// Tesseract's engine with the English model loaded: used by one job at a time.
struct Ocr {
    tesseract::TessBaseAPI api;
    ~Ocr() { api.End(); }
};

// Loading the model takes 100-200 ms, as long as reading a small page: one loaded engine is kept
// between jobs (for the process's life, never torn down at exit) and handed to the next job.
std::mutex spare_mutex;
Ocr* spare_engine = nullptr;

[[nodiscard]] std::expected<std::unique_ptr<Ocr>, std::string> take_engine() {
    {
        std::lock_guard lock(spare_mutex);
        if (spare_engine) return std::unique_ptr<Ocr>(std::exchange(spare_engine, nullptr));
    }
    auto ocr = std::make_unique<Ocr>();
    ocr->api.SetVariable("debug_file", "/dev/null");  // no warnings on the viewer's standard error
    if (ocr->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        return std::unexpected(std::string("the English language data for Tesseract is not installed"));
    return ocr;
}

void give_back(std::unique_ptr<Ocr> ocr) {
    ocr->api.Clear();
    std::lock_guard lock(spare_mutex);
    if (!spare_engine) spare_engine = ocr.release();
}

// Small letters are enlarged until their x-height is about this many pixels: Tesseract reads best there.
constexpr double kLetterTarget = 30;
// Never enlarged more than this (beyond it the shapes measured are rarely letters).
constexpr double kMaxEnlarge = 5;

// Several jobs may run at once; each keeps to its own thread rather than fanning out. Tesseract asks
// for fixed thread counts in its parallel loops, which only a cap on active levels overrides (0: every
// region runs on the thread that meets it). Tesseract brings
// the OpenMP runtime with it, so the setters are found at run time rather than linked.
void limit_openmp_to_this_thread() {
    using SetInt = void (*)(int);
    // Both are settings of the calling thread; each job sets them on its own.
    static const auto set_levels = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    static const auto set_threads = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (set_levels) set_levels(0);
    if (set_threads) set_threads(1);
}

// Leptonica reports through its own messages on standard error; its calls' results say all we need.
void quiet_leptonica() {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

PixPtr grey_pix(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height) {
    PixPtr pix(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), 8));
    if (!pix) return pix;
    l_uint32* data = pixGetData(pix.get());
    const l_int32 wpl = pixGetWpl(pix.get());
    for (std::uint32_t y = 0; y < height; ++y) {
        l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
        const std::uint8_t* src = grey.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) SET_DATA_BYTE(line, x, src[x]);
    }
    return pix;
}

// The picture in colour as Leptonica keeps it, laid over white like the grey plane and fitted into
// fit_width x fit_height one channel at a time (by area, as the grey plane is), so no second full-size
// colour copy is ever held.
PixPtr colour_pix(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                  std::uint32_t fit_width, std::uint32_t fit_height) {
    PixPtr pix(pixCreate(static_cast<l_int32>(fit_width), static_cast<l_int32>(fit_height), 32));
    if (!pix) return pix;
    const std::size_t count = std::size_t{width} * height;
    std::vector<std::uint8_t> plane(count);
    for (const int channel : {COLOR_RED, COLOR_GREEN, COLOR_BLUE}) {
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned c = rgba[i * 4 + static_cast<std::size_t>(channel)], a = rgba[i * 4 + 3];
            plane[i] = static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
        }
        std::vector<std::uint8_t> shrunk;
        std::span<const std::uint8_t> fitted = plane;
        if (fit_width != width || fit_height != height) {
            shrunk = shrink_grey(plane, width, height, fit_width, fit_height);
            fitted = shrunk;
        }
        if (fitted.size() != std::size_t{fit_width} * fit_height) return nullptr;
        l_uint32* data = pixGetData(pix.get());
        const l_int32 wpl = pixGetWpl(pix.get());
        for (std::uint32_t y = 0; y < fit_height; ++y) {
            l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
            const std::uint8_t* src = fitted.data() + std::size_t{y} * fit_width;
            for (std::uint32_t x = 0; x < fit_width; ++x) SET_DATA_BYTE(line + x, channel, src[x]);
        }
    }
    return pix;
}

// Ink black, paper white, by Sauvola's threshold over a window of 2 x half_window + 1 pixels: the
// local mean lowered where the ground is flat, so shading and texture do not turn into ink.
PixPtr binarise(Pix* grey, int half_window) {
    const int width = pixGetWidth(grey), height = pixGetHeight(grey);
    half_window = std::min(half_window, (std::min(width, height) - 3) / 2);
    if (half_window >= 2) {
        Pix* bin = nullptr;
        // Tiles of about 500 pixels keep the window sums small on large pages.
        const int nx = std::max(1, width / 500), ny = std::max(1, height / 500);
        if (pixSauvolaBinarizeTiled(grey, half_window, 0.34f, nx, ny, nullptr, &bin) == 0 && bin) return PixPtr(bin);
        pixDestroy(&bin);
    }
    return PixPtr(pixThresholdToBinary(grey, 128));  // too small for a window
}

// The typical height of the letters in pixels: the median height of the ink shapes that could be
// letters (at least 4 pixels high, not wider than four times their height, below a third of the
// page). Most lower-case letters are as high as the x-height, so the median lands on or just above it.
// 0 when there are too few shapes to tell, or when their heights spread too widely for lines of text
// (texture in a photo): such a page is not enlarged.
int letter_height(Pix* bin) {
    std::unique_ptr<Boxa, BoxaFree> boxes(pixConnCompBB(bin, 8));
    if (!boxes) return 0;
    const l_int32 count = boxaGetCount(boxes.get());
    const l_int32 tallest = pixGetHeight(bin) / 3;
    std::vector<int> heights;
    for (l_int32 i = 0; i < count; ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h) != 0) continue;
        if (h >= 4 && h < tallest && w <= 4 * h) heights.push_back(h);
    }
    if (heights.size() < 10) return 0;
    std::ranges::sort(heights);
    const int low = heights[heights.size() / 4], high = heights[heights.size() * 3 / 4];
    if (high > 3 * low) return 0;
    return heights[heights.size() / 2];
}

// The angle in degrees by which the lines of text are turned (within 10 degrees either way), or 0
// when it is too small to matter or the lines do not say clearly.
float skew_degrees(Pix* bin, int letter) {
    // Lines must survive the reduction the sweep works at.
    const l_int32 sweep_reduction = letter >= 24 ? 4 : letter >= 12 ? 2 : 1;
    l_float32 angle = 0, confidence = 0;
    if (pixFindSkewSweepAndSearch(bin, &angle, &confidence, sweep_reduction, std::min(sweep_reduction, 2), 10.0f,
                                  0.5f, 0.01f) != 0)
        return 0;
    // Leptonica's own deskew takes the same limits.
    if (confidence < 3.0f || std::fabs(angle) < 0.1f) return 0;
    return angle;
}

// The page as Tesseract should see it: ink in black on white, upright, small letters enlarged.
struct Page {
    PixPtr bin;
    double scale = 1;
};

[[nodiscard]] std::expected<Page, std::string> prepare_page(Pix* page) {
    // Light letters on a dark ground (a screen, a painted sign) become dark ones on light, as the
    // threshold and Tesseract take ink to be.
    l_uint32 median = 255;
    const bool dark = pixGetRankValue(page, 2, 0.5f, &median) == 0 && median < 100;
    PixPtr inverted(dark ? pixInvert(nullptr, page) : nullptr);
    Pix* grey = inverted ? inverted.get() : page;
    // Letter size and skew are measured on the page as it comes.
    PixPtr first = binarise(grey, 12);
    if (!first) return std::unexpected(std::string("image build"));
    const int letter = letter_height(first.get());
    const float angle = skew_degrees(first.get(), letter);
    first.reset();

    const int width = pixGetWidth(grey), height = pixGetHeight(grey);
    const double room = std::min(kMaxEnlarge, static_cast<double>(kOcrMaxSide) / std::max(width, height));
    double scale = letter > 0 ? std::clamp(kLetterTarget / letter, 1.0, std::max(1.0, room)) : 1.0;
    if (scale < 1.05) scale = 1;
    PixPtr sized(scale > 1 ? pixScale(grey, static_cast<l_float32>(scale), static_cast<l_float32>(scale))
                           : pixClone(grey));
    if (!sized) return std::unexpected(std::string("image build"));

    // The window spans a few letters, whatever their size.
    const int window = letter > 0 ? std::max(8, static_cast<int>(std::lround(letter * scale))) : 15;
    PixPtr bin = binarise(sized.get(), window);
    sized.reset();
    if (!bin) return std::unexpected(std::string("image build"));
    // Turned on the black-and-white page, so the corners brought in are plain paper, not new edges.
    if (angle != 0) {
        PixPtr upright(pixRotate(bin.get(), angle * std::numbers::pi_v<float> / 180, L_ROTATE_SAMPLING,
                                 L_BRING_IN_WHITE, 0, 0));
        if (upright) bin = std::move(upright);
    }
    return Page{std::move(bin), scale};
}

// Words Tesseract itself is less sure of than this (out of 100) are dropped: on a photograph they are
// nearly always texture read as letters (bricks, foliage, grain), while printed words score 80 and up.
constexpr float kMinWordConfidence = 60;

bool is_alnum_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80); }

// A page's reading: text-line boxes grouped by Tesseract's blocks in its reading order, and how much
// confident text it holds (letters and digits of the words kept, each weighed by its confidence).
struct Reading {
    std::vector<std::vector<OcrLineBox>> blocks;
    double score = 0;
};

// How a page is handed to Tesseract: already black and white at some scale (prepared), or grey as the
// picture comes, for Tesseract's own global threshold (plain).
struct PageInput {
    Pix* pix = nullptr;
    double scale = 1;
    bool plain = false;
    // Layout analysis finds columns and blocks; a single block reads the page row by row, which some
    // layouts need (a receipt's prices, right of their items, are otherwise left out).
    tesseract::PageSegMode layout = tesseract::PSM_AUTO;
};

[[nodiscard]] std::expected<Reading, std::string> read_page(Ocr& ocr, const PageInput& input, std::stop_token stop) {
    // On the plain page Tesseract tries a line inverted when it reads badly (light text on dark); the
    // prepared page is already dark on light, where that would only double the work on texture.
    ocr.api.SetVariable("tessedit_do_invert", input.plain ? "1" : "0");
    ocr.api.SetPageSegMode(input.layout);
    ocr.api.SetImage(input.pix);
    // A plain page states no resolution, so Tesseract estimates it from the letters it finds; the
    // prepared page's letters were enlarged towards the size it reads best, which it is told.
    if (!input.plain) ocr.api.SetSourceResolution(static_cast<int>(std::lround(96 * input.scale)));
    const auto width = static_cast<float>(pixGetWidth(input.pix));
    const auto height = static_cast<float>(pixGetHeight(input.pix));

    tesseract::ETEXT_DESC monitor;
    struct CancelState {
        std::stop_token stop;
    } cancel{stop};
    monitor.cancel = [](void* state, int) { return static_cast<CancelState*>(state)->stop.stop_requested(); };
    monitor.cancel_this = &cancel;
    if (ocr.api.Recognize(&monitor) != 0) {
        if (stop.stop_requested()) return std::unexpected(std::string("cancelled"));
        return std::unexpected(std::string("the recogniser gave up on this image"));
    }

    Reading reading;
    std::unique_ptr<tesseract::ResultIterator> it(ocr.api.GetIterator());
    if (!it) return reading;
    // Word by word: a line keeps the words of it that were read with confidence, and goes when they
    // hold fewer than three letters or digits, unless every word of it was read nearly surely ("OK").
    OcrLineBox line;
    std::size_t line_letters = 0;
    double line_score = 0;
    bool line_whole = true;
    float line_lowest = 100;
    auto end_line = [&] {
        const bool keep = line_letters >= 3 || (line_letters > 0 && line_whole && line_lowest >= 90);
        if (keep) {
            reading.blocks.back().push_back(std::move(line));
            reading.score += line_score;
        }
        line = {};
        line_letters = 0;
        line_score = 0;
        line_whole = true;
        line_lowest = 100;
    };
    bool first = true;
    do {
        if (first || it->IsAtBeginningOf(tesseract::RIL_BLOCK)) {
            if (!first) end_line();
            reading.blocks.emplace_back();
        } else if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            end_line();
        }
        if (first || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            int left = 0, top = 0, right = 0, bottom = 0;
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                // The ink's box is as tall as the letters a line happens to hold; the line's own height
                // (ascenders to descenders from its baseline) is the same for every line of a font, so
                // gaps between lines compare alike whatever their letters.
                float row_height = 0, descenders = 0, ascenders = 0;
                int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                it->RowAttributes(&row_height, &descenders, &ascenders);
                if (row_height > 0 && it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) {
                    const float baseline = (static_cast<float>(y1) + static_cast<float>(y2)) / 2;
                    top = std::min(top, static_cast<int>(std::lround(baseline - row_height - descenders)));
                    bottom = std::max(bottom, static_cast<int>(std::lround(baseline - descenders)));
                }
                line.x = static_cast<float>(left) / width;
                line.y = static_cast<float>(top) / height;
                line.w = static_cast<float>(right - left) / width;
                line.h = static_cast<float>(bottom - top) / height;
            }
        }
        first = false;
        const float confidence = it->Confidence(tesseract::RIL_WORD);
        std::unique_ptr<char, TextFree> text(it->GetUTF8Text(tesseract::RIL_WORD));
        const std::string word = text ? std::string(trim_ascii(utf8_lossy(text.get()))) : std::string();
        if (word.empty()) continue;
        const auto letters = static_cast<std::size_t>(std::ranges::count_if(word, is_alnum_byte));
        // Short words are where texture passes for letters most: they must be nearly sure.
        if (confidence < kMinWordConfidence || (letters < 3 && confidence < 85)) {
            line_whole = false;
            continue;
        }
        if (!line.text.empty()) line.text += ' ';
        line.text += word;
        line_letters += letters;
        line_lowest = std::min(line_lowest, confidence);
        line_score += static_cast<double>(letters) * confidence / 100;
    } while (it->Next(tesseract::RIL_WORD));
    end_line();
    return reading;
}

// The better of two readings of one picture: as it comes (in colour, Tesseract's own threshold) and
// prepared (binarised, small letters enlarged, set straight). Neither wins everywhere: preparing helps
// small text on uneven or busy grounds, and can break large letters apart or raise texture to ink.
[[nodiscard]] std::expected<Reading, std::string> read_best(Ocr& ocr, Pix* colour, Pix* grey, std::stop_token stop) {
    auto plain = read_page(ocr, {colour, 1, true}, stop);
    if (!plain) return plain;
    if (stop.stop_requested()) return std::unexpected(std::string("cancelled"));
    auto page = prepare_page(grey);
    if (!page) return std::unexpected(page.error());
    if (stop.stop_requested()) return std::unexpected(std::string("cancelled"));
    PageInput best{page->bin.get(), page->scale, false};
    auto reading = read_page(ocr, best, stop);
    if (!reading) return reading;
    if (plain->score >= reading->score) {
        best = {colour, 1, true};
        reading = std::move(plain);
    }
    if (reading->score == 0 || stop.stop_requested()) return reading;
    // The winner read once more as one block; kept only when that finds clearly more.
    best.layout = tesseract::PSM_SINGLE_BLOCK;
    auto as_block = read_page(ocr, best, stop);
    if (!as_block) return as_block;
    return as_block->score > 1.15 * reading->score ? std::move(*as_block) : std::move(*reading);
}

// Boards: large flat areas that hold something (a sign, a plate, a label), found as connected tiles of
// little contrast whose outline encloses busier tiles (the letters). On a textured ground (brick,
// leaves) the text of a board reads far better on its own than with the wall around it.
std::vector<BoxPtr> find_boards(Pix* grey) {
    std::vector<BoxPtr> boards;
    const int width = pixGetWidth(grey), height = pixGetHeight(grey);
    const int tile = std::clamp(std::min(width, height) / 40, 8, 32);
    PixPtr spread(pixGetAverageTiled(grey, tile, tile, L_STANDARD_DEVIATION));
    if (!spread) return boards;
    // Grain and JPEG noise stay below this; an edge, a letter or a joint between bricks does not.
    PixPtr flat(pixThresholdToBinary(spread.get(), 10));
    if (!flat) return boards;
    Pixa* parts = nullptr;
    std::unique_ptr<Boxa, BoxaFree> boxes(pixConnComp(flat.get(), &parts, 8));
    struct PixaFree {
        void operator()(Pixa* p) const { pixaDestroy(&p); }
    };
    std::unique_ptr<Pixa, PixaFree> owned_parts(parts);
    if (!boxes || !parts) return boards;
    const int tiles_x = pixGetWidth(flat.get()), tiles_y = pixGetHeight(flat.get());
    const l_int32 count = std::min<l_int32>(boxaGetCount(boxes.get()), 4096);  // bounded whatever the picture
    struct Candidate {
        l_int32 x, y, w, h;
        l_int32 flat_tiles;
    };
    std::vector<Candidate> found;
    for (l_int32 i = 0; i < count; ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h) != 0) continue;
        // The whole page flat (paper, a screen) is read as it is; tiny areas are the faces of bricks.
        if (w * 10 >= tiles_x * 9 && h * 10 >= tiles_y * 9) continue;
        if (w < 4 || h < 3 || w * h * 50 < tiles_x * tiles_y) continue;
        l_int32 on = 0;
        PixPtr part(pixaGetPix(parts, i, L_CLONE));
        if (!part || pixCountPixels(part.get(), &on, nullptr) != 0) continue;
        // A board's flat tiles surround its letters: at least a quarter of its outline is flat.
        if (on * 4 < w * h) continue;
        found.push_back({x, y, w, h, on});
    }
    std::ranges::sort(found, [](const Candidate& a, const Candidate& b) { return a.flat_tiles > b.flat_tiles; });
    if (found.size() > 3) found.resize(3);
    for (const auto& c : found)
        boards.emplace_back(boxCreate(c.x * tile, c.y * tile, std::min(c.w * tile, width - c.x * tile),
                                   std::min(c.h * tile, height - c.y * tile)));
    return boards;
}

// The page read as a whole and, where it has boards, board by board; the reading with more confident
// text wins.
[[nodiscard]] std::expected<std::vector<std::vector<OcrLineBox>>, std::string> recognise_blocks(Pix* colour, Pix* grey,
                                                                                                std::stop_token stop) {
    limit_openmp_to_this_thread();
    quiet_leptonica();

    auto engine = take_engine();
    if (!engine) return std::unexpected(engine.error());
    std::unique_ptr<Ocr> ocr = std::move(*engine);
    // Handed on when this job is done with it, whichever way it ends (declared before the results'
    // iterators, so it goes after them).
    struct GiveBack {
        std::unique_ptr<Ocr>& ocr;
        ~GiveBack() { give_back(std::move(ocr)); }
    } give_back_at_end{ocr};

    auto whole = read_best(*ocr, colour, grey, stop);
    if (!whole) return std::unexpected(whole.error());
    std::vector<BoxPtr> boards = find_boards(grey);
    std::erase(boards, nullptr);
    std::ranges::sort(boards, [](const auto& a, const auto& b) { return a->y < b->y; });
    Reading by_board;
    const auto width = static_cast<float>(pixGetWidth(grey)), height = static_cast<float>(pixGetHeight(grey));
    for (const auto& board : boards) {
        if (stop.stop_requested()) return std::unexpected(std::string("cancelled"));
        PixPtr board_colour(pixClipRectangle(colour, board.get(), nullptr));
        PixPtr board_grey(pixClipRectangle(grey, board.get(), nullptr));
        if (!board_colour || !board_grey) continue;
        auto reading = read_best(*ocr, board_colour.get(), board_grey.get(), stop);
        if (!reading) return std::unexpected(reading.error());
        // Lines placed back on the page, so that boards keep their order with the rest.
        const float bw = static_cast<float>(board->w), bh = static_cast<float>(board->h);
        for (auto& block : reading->blocks) {
            for (auto& line : block) {
                line.x = (static_cast<float>(board->x) + line.x * bw) / width;
                line.y = (static_cast<float>(board->y) + line.y * bh) / height;
                line.w = line.w * bw / width;
                line.h = line.h * bh / height;
            }
            by_board.blocks.push_back(std::move(block));
        }
        by_board.score += reading->score;
    }
    return by_board.score > whole->score ? std::move(by_board.blocks) : std::move(whole->blocks);
}

}  // namespace

std::string ImageText::clipboard_text() const {
    std::string out;
    bool first = true;
    for (const auto* list : {&codes, &lines})
        for (const auto& s : *list) {
            if (!first) out += '\n';
            out += s;
            first = false;
        }
    return out;
}

std::string ImageText::copy_toast() const {
    const std::size_t n = codes.size();
    const std::string qr = n == 1 ? std::string("1 QR code") : std::to_string(n) + " QR codes";
    if (!lines.empty() && n == 0) {
        std::size_t chars = 0;
        for (const auto& line : lines) chars += scalar_count(line);
        return "Copied " + std::to_string(chars) + " characters";
    }
    if (!lines.empty()) return "Copied text + " + qr;
    return "Copied " + qr;
}

std::vector<std::uint8_t> grey_plane(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    const std::size_t count = std::size_t{width} * height;
    std::vector<std::uint8_t> grey;
    if (rgba.size() / 4 < count) return grey;
    grey.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = rgba.data() + i * 4;
        unsigned r = p[0], g = p[1], b = p[2];
        // Transparent areas read as white paper, not as black ink (a code on a clear sheet is a code).
        if (const unsigned a = p[3]; a != 255) {
            auto over_white = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            r = over_white(r);
            g = over_white(g);
            b = over_white(b);
        }
        grey[i] = static_cast<std::uint8_t>((77u * r + 150u * g + 29u * b) >> 8);
    }
    return grey;
}

std::vector<std::uint8_t> shrink_grey(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t dst_width, std::uint32_t dst_height) {
    std::vector<std::uint8_t> out;
    if (width == 0 || height == 0 || dst_width == 0 || dst_height == 0 || dst_width > width || dst_height > height ||
        grey.size() < std::size_t{width} * height)
        return out;
    out.resize(std::size_t{dst_width} * dst_height);
    const double step_x = static_cast<double>(width) / dst_width, step_y = static_cast<double>(height) / dst_height;
    const double area = step_x * step_y;
    // One output row at a time: the source rows it covers summed by their covered share, then the
    // columns of that sum by theirs.
    std::vector<float> rows(width);
    for (std::uint32_t oy = 0; oy < dst_height; ++oy) {
        std::ranges::fill(rows, 0.0f);
        const double y0 = oy * step_y, y1 = std::min<double>(height, (oy + 1) * step_y);
        for (auto y = static_cast<std::uint32_t>(y0); y < height && y < y1; ++y) {
            const auto share = static_cast<float>(std::min<double>(y1, y + 1) - std::max<double>(y0, y));
            const std::uint8_t* src = grey.data() + std::size_t{y} * width;
            for (std::uint32_t x = 0; x < width; ++x) rows[x] += share * src[x];
        }
        std::uint8_t* dst = out.data() + std::size_t{oy} * dst_width;
        for (std::uint32_t ox = 0; ox < dst_width; ++ox) {
            const double x0 = ox * step_x, x1 = std::min<double>(width, (ox + 1) * step_x);
            double sum = 0;
            for (auto x = static_cast<std::uint32_t>(x0); x < width && x < x1; ++x)
                sum += (std::min<double>(x1, x + 1) - std::max<double>(x0, x)) * rows[x];
            dst[ox] = static_cast<std::uint8_t>(std::clamp(std::lround(sum / area), 0L, 255L));
        }
    }
    return out;
}

std::vector<std::string> read_qr_codes(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height) {
    std::vector<std::string> codes;
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        grey.size() != std::uint64_t{width} * height)
        return codes;
    ZXing::ImageView view(grey.data(), static_cast<int>(width), static_cast<int>(height), ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const auto& bytes = result.bytes();
        std::string payload(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Our own check: the library would guess a character set and convert; we keep only UTF-8 as sent.
        if (payload.empty() || !is_utf8(payload)) continue;
        codes.push_back(std::move(payload));
    }
    return codes;
}

ImageText analyze_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                       std::stop_token stop) {
    const bool sized = width != 0 && height != 0 && rgba.size() == std::uint64_t{width} * height * 4;
    if (!sized) {
        // The order of the notes: nothing at all, then a size that could not be shrunk, then a bad size.
        const bool big = width > kOcrMaxSide || height > kOcrMaxSide;
        return failed({}, rgba.empty() || big ? "Text recognition failed" : "Text recognition failed (bad image)");
    }
    // The grey plane serves the QR search and the prepared page, the colour picture (fitted into the
    // recognition box) Tesseract's own reading; the full-size colour pixels go before the QR search
    // allocates its own.
    std::vector<std::uint8_t> grey = grey_plane(rgba, width, height);
    const auto fitted = decode::common::fit_size(width, height, kOcrMaxSide, kOcrMaxSide);
    const std::uint32_t page_width = fitted ? fitted->width : width, page_height = fitted ? fitted->height : height;
    PixPtr colour = colour_pix(rgba, width, height, page_width, page_height);
    std::vector<std::uint8_t>().swap(rgba);
    if (!colour) return failed({}, "Text recognition failed (image build)");
    std::vector<std::string> codes = read_qr_codes(grey, width, height);
    if (stop.stop_requested()) return failed(std::move(codes), "Text recognition failed (cancelled)");

    if (fitted) {
        grey = shrink_grey(grey, width, height, page_width, page_height);
        width = page_width;
        height = page_height;
        if (grey.empty()) return failed(std::move(codes), "Text recognition failed");
    }
    PixPtr pix = grey_pix(grey, width, height);
    std::vector<std::uint8_t>().swap(grey);
    if (!pix) return failed(std::move(codes), "Text recognition failed (image build)");

    auto blocks = recognise_blocks(colour.get(), pix.get(), stop);
    if (!blocks) return failed(std::move(codes), "Text recognition failed (" + blocks.error() + ")");
    std::vector<std::string> paragraphs;
    for (auto& block : *blocks)
        for (auto& paragraph : group_paragraphs(std::move(block))) paragraphs.push_back(std::move(paragraph));
    return {std::move(codes), clean_lines(std::move(paragraphs)), std::nullopt};
}

ImageText scan_job(const source::SharedSource& source, std::size_t item, render::Rotation rotation,
                   std::stop_token stop) {
    std::atomic<bool> cancel{false};
    std::stop_callback on_stop(stop, [&cancel] { cancel.store(true); });
    auto decoded = decode_item_cancellable(source, item, std::nullopt, false, cancel);
    if (!decoded) return failed({}, "Can't read this image (" + decode_error_text(decoded.error()) + ")");
    auto upright = upright_rgba8(std::move(*decoded), rotation);
    if (!upright) return failed({}, "Can't read this image (" + upright.error() + ")");
    return analyze_rgba(std::move(upright->pixels), upright->width, upright->height, stop);
}

std::vector<std::string> group_paragraphs(std::vector<OcrLineBox> boxes) {
    for (auto& b : boxes) b.text = std::string(trim_ascii(b.text));
    std::erase_if(boxes, [](const OcrLineBox& b) { return b.text.empty(); });
    std::ranges::stable_sort(boxes, [](const OcrLineBox& a, const OcrLineBox& b) {
        if (auto c = std::strong_order(a.y, b.y); c != 0) return c < 0;
        return std::strong_order(a.x, b.x) < 0;
    });
    std::vector<std::string> out;
    if (boxes.empty()) return out;
    std::string current = boxes.front().text;
    constexpr float kEpsilon = 1.1920929e-7f;  // single-precision epsilon, 2^-23
    for (std::size_t i = 1; i < boxes.size(); ++i) {
        const OcrLineBox& a = boxes[i - 1];
        const OcrLineBox& b = boxes[i];
        const float gap = b.y - (a.y + a.h);
        const float limit = 0.6f * std::max({a.h, b.h, kEpsilon});
        if (gap <= limit) {
            if (!current.empty()) current += ' ';
            current += b.text;
        } else {
            out.push_back(std::move(current));
            current = b.text;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::vector<std::string> clean_lines(std::vector<std::string> lines) {
    std::vector<std::string> out;
    for (auto& line : lines) {
        const std::string_view t = trim_ascii(line);
        if (t.empty() || (!out.empty() && out.back() == t)) continue;
        out.emplace_back(t);
    }
    return out;
}

}  // namespace kz::engine::image_text
