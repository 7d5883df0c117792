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
#include <cmath>
#include <cstring>
#include <expected>
#include <memory>

#include "common/utf8.h"
#include "decode/downscale.h"
#include "engine/clipboard_pixels.h"
#include "engine/decode_item.h"
#include "engine/describe/http_exchange.h"

namespace kz::engine::image_text {
namespace {

using describe::trim_blanks;

std::size_t scalar_count(std::string_view s) {
    // Every byte that does not continue a sequence starts a scalar value (the text is valid UTF-8).
    return static_cast<std::size_t>(
        std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

ImageText failed(std::vector<std::string> codes, std::string note) { return {std::move(codes), {}, std::move(note)}; }

struct PixFree {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
struct TextFree {
    void operator()(char* p) const { delete[] p; }
};

// Tesseract's engine, for one job: it is not shared between threads.
struct Ocr {
    tesseract::TessBaseAPI api;
    ~Ocr() { api.End(); }
};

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

// Text-line boxes of straight RGBA8 pixels, or the reason recognition failed.
std::expected<std::vector<OcrLineBox>, std::string> recognise_lines(const std::vector<std::uint8_t>& rgba,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::stop_token stop) {
    limit_openmp_to_this_thread();
    std::unique_ptr<Pix, PixFree> pix(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), 32));
    if (!pix) return std::unexpected(std::string("image build"));
    l_uint32* data = pixGetData(pix.get());
    const l_int32 wpl = pixGetWpl(pix.get());
    for (std::uint32_t y = 0; y < height; ++y) {
        l_uint32* row = data + static_cast<std::size_t>(y) * wpl;
        const std::uint8_t* src = rgba.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = src + std::size_t{x} * 4;
            // Transparent areas read as white paper, not as black ink.
            const unsigned a = p[3];
            auto over_white = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            row[x] = over_white(p[0]) << 24 | over_white(p[1]) << 16 | over_white(p[2]) << 8 | 0xFF;
        }
    }

    auto ocr = std::make_unique<Ocr>();
    ocr->api.SetVariable("debug_file", "/dev/null");  // no warnings on the viewer's standard error
    if (ocr->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        return std::unexpected(std::string("the English language data for Tesseract is not installed"));
    // Light text on dark ground is rare in photos; trying every line inverted as well doubles the work.
    ocr->api.SetVariable("tessedit_do_invert", "0");
    ocr->api.SetPageSegMode(tesseract::PSM_AUTO);
    ocr->api.SetImage(pix.get());
    ocr->api.SetSourceResolution(96);

    tesseract::ETEXT_DESC monitor;
    struct CancelState {
        std::stop_token stop;
    } cancel{stop};
    monitor.cancel = [](void* state, int) { return static_cast<CancelState*>(state)->stop.stop_requested(); };
    monitor.cancel_this = &cancel;
    if (ocr->api.Recognize(&monitor) != 0) {
        if (stop.stop_requested()) return std::unexpected(std::string("cancelled"));
        return std::unexpected(std::string("the recogniser gave up on this image"));
    }

    std::vector<OcrLineBox> boxes;
    std::unique_ptr<tesseract::ResultIterator> it(ocr->api.GetIterator());
    if (!it) return boxes;
    const auto level = tesseract::RIL_TEXTLINE;
    do {
        std::unique_ptr<char, TextFree> text(it->GetUTF8Text(level));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!text || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
        OcrLineBox box;
        box.text = utf8_lossy(text.get());
        box.x = static_cast<float>(left) / static_cast<float>(width);
        box.y = static_cast<float>(top) / static_cast<float>(height);
        box.w = static_cast<float>(right - left) / static_cast<float>(width);
        box.h = static_cast<float>(bottom - top) / static_cast<float>(height);
        boxes.push_back(std::move(box));
    } while (it->Next(level));
    return boxes;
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
        grey[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
    }
    return grey;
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
    std::vector<std::string> codes;
    if (sized) codes = read_qr_codes(grey_plane(rgba, width, height), width, height);

    if (rgba.empty()) return failed(std::move(codes), "Text recognition failed");
    if (width > kOcrMaxSide || height > kOcrMaxSide) {
        auto fitted = decode::downscale_rgba8(decode::PixelBuffer(rgba.begin(), rgba.end()), width, height,
                                              kOcrMaxSide, kOcrMaxSide);
        if (!fitted || fitted->pixels.empty()) return failed(std::move(codes), "Text recognition failed");
        rgba.assign(fitted->pixels.begin(), fitted->pixels.end());
        width = fitted->width;
        height = fitted->height;
    }
    if (width == 0 || height == 0 || rgba.size() != std::uint64_t{width} * height * 4)
        return failed(std::move(codes), "Text recognition failed (bad image)");

    auto boxes = recognise_lines(rgba, width, height, stop);
    if (!boxes) return failed(std::move(codes), "Text recognition failed (" + boxes.error() + ")");
    return {std::move(codes), clean_lines(group_paragraphs(std::move(*boxes))), std::nullopt};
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
    for (auto& b : boxes) b.text = std::string(trim_blanks(b.text));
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
        const std::string_view t = trim_blanks(line);
        if (t.empty() || (!out.empty() && out.back() == t)) continue;
        out.emplace_back(t);
    }
    return out;
}

}  // namespace kz::engine::image_text
