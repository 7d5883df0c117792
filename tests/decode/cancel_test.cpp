// Cancelling decodes: every long decoder reads the caller's flag as it goes and stops soon after it is
// raised, with the "cancelled" error and its buffers released. Each input takes a good while to decode
// (moderate sizes keep the program quick on two cores); a flag raised from another thread once the decode
// is under way (signalled by the decode's own looks at the flag) ends it at its next look.

#include "decode/cancel.h"

#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <malloc.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "anim_fixtures.h"
#include "decode/animation/animation.h"
#include "decode/decode_entry.h"
#include "decode/downscale.h"
#include "decode/pixel_recycler.h"
#include "jpeg_fixture.h"

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Cheap pseudo-random samples: enough entropy that every codec has real work per pixel.
std::uint8_t noise(std::uint32_t x, std::uint32_t y, int c) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u ^ static_cast<std::uint32_t>(c + 1) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // Half smooth gradient, half noise: compresses somewhat, decodes slowly.
    return static_cast<std::uint8_t>(((x + y * 3 + c * 40) & 0xFF) / 2 + (h & 0x7F));
}

void append_png(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

Bytes make_png(std::uint32_t width, std::uint32_t height) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_png, nullptr);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(std::size_t{width} * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = noise(x, y, c);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// 16-bit RGB in deflated strips of 16 rows, as scanners and editors write them.
Bytes make_tiff16(std::uint32_t width, std::uint32_t height) {
    const auto path = std::filesystem::temp_directory_path() / ("kz_cancel_" + std::to_string(::getpid()) + ".tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint16_t> row(std::size_t{width} * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<std::uint16_t>(noise(x, y, c) * 257);
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    Bytes file = testing::read_file(path);
    std::filesystem::remove(path);
    return file;
}

Bytes make_jxl(std::uint32_t width, std::uint32_t height) {
    std::unique_ptr<JxlEncoder, decltype(&JxlEncoderDestroy)> enc(JxlEncoderCreate(nullptr), &JxlEncoderDestroy);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = width;
    info.ysize = height;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.uses_original_profile = JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS) return {};
    JxlColorEncoding color;
    JxlColorEncodingSetToSRGB(&color, JXL_FALSE);
    JxlEncoderSetColorEncoding(enc.get(), &color);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    JxlEncoderSetFrameDistance(settings, 1.0f);
    std::vector<std::uint8_t> samples(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) samples[(std::size_t{y} * width + x) * 3 + c] = noise(x, y, c);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) != JXL_ENC_SUCCESS) return {};
    JxlEncoderCloseInput(enc.get());
    Bytes out(1 << 20);
    std::uint8_t* next = out.data();
    std::size_t avail = out.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(enc.get(), &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT) {
        const std::size_t used = next - out.data();
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    if (status != JXL_ENC_SUCCESS) return {};
    out.resize(next - out.data());
    return out;
}

Bytes make_webp(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) rgb[(std::size_t{y} * width + x) * 3 + c] = noise(x, y, c);
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {};
    config.method = 0;
    config.quality = 80;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    if (!WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(width * 3))) return {};
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &picture) != 0;
    WebPPictureFree(&picture);
    Bytes out = ok ? Bytes(writer.mem, writer.mem + writer.size) : Bytes{};
    WebPMemoryWriterClear(&writer);
    return out;
}

// 2,000 frames of 48 x 48 that each change every pixel.
Bytes make_long_gif() {
    std::vector<testing::GifFrame> frames(2000);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto& f = frames[i];
        f.width = f.height = 48;
        f.delay_cs = 4;
        f.indices.resize(48 * 48);
        for (std::size_t p = 0; p < f.indices.size(); ++p)
            f.indices[p] = static_cast<std::uint8_t>((p * 7 + i + p / 48) % 4);
    }
    return testing::make_gif(48, 48, frames);
}

// Live heap bytes (small blocks and mapped ones), after the recycler let go of what it kept.
std::size_t heap_in_use() {
    drop_recycled_buffers();
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Counts the decode's looks at its flag; at look `raise_at` it wakes the raiser thread and waits until the
// flag is up, so that this very look already sees it.
struct Raiser {
    static inline std::atomic<std::uint64_t> looks{0};
    static inline std::uint64_t raise_at = 0;  // 0: never
    static inline std::atomic<bool> wanted{false};
    static inline std::atomic<bool>* flag = nullptr;
    static inline Clock::time_point raised_at;

    static void on_look() {
        if (looks.fetch_add(1, std::memory_order_relaxed) + 1 != raise_at) return;
        wanted.store(true);
        wanted.notify_one();
        flag->wait(false);  // raised by the other thread
    }
};

struct DecodeRun {
    bool ok = false;
    std::string error;
    bool cancelled = false;
    std::uint64_t looks = 0;
    Clock::duration decode_time{};
    Clock::duration after_raise{};
};

using DecodeFn = std::function<std::expected<void, DecodeError>(CancelRef cancel)>;

// Runs `decode` with a flag raised at look `raise_at` (0: never) by a second thread.
DecodeRun run(const DecodeFn& decode, std::uint64_t raise_at) {
    std::atomic<bool> flag{false};
    Raiser::looks = 0;
    Raiser::raise_at = raise_at;
    Raiser::wanted = false;
    Raiser::flag = &flag;
    std::jthread raiser([&] {
        if (raise_at == 0) return;
        Raiser::wanted.wait(false);
        Raiser::raised_at = Clock::now();
        flag.store(true, std::memory_order_release);
        flag.notify_all();
    });
    set_cancel_poll_hook(&Raiser::on_look);
    const auto t0 = Clock::now();
    auto result = decode(&flag);
    const auto t1 = Clock::now();
    set_cancel_poll_hook(nullptr);
    if (raise_at != 0 && !Raiser::wanted) {  // the decode ended before the raise: let the thread go
        Raiser::wanted = true;
        Raiser::wanted.notify_one();
    }
    raiser.join();
    DecodeRun r;
    r.ok = result.has_value();
    if (!result) {
        r.error = result.error().to_string();
        r.cancelled = result.error().is_cancelled();
    }
    r.looks = Raiser::looks;
    r.decode_time = t1 - t0;
    if (raise_at != 0 && flag.load()) r.after_raise = t1 - Raiser::raised_at;
    return r;
}

DecodeFn still(std::string name, const Bytes& bytes, std::optional<FitBox> fit = std::nullopt) {
    return [name, &bytes, fit](CancelRef cancel) -> std::expected<void, DecodeError> {
        auto image = decode_named_bytes(name, bytes, fit, false, builtin_decoders(), cancel);
        if (!image) return std::unexpected(image.error());
        return {};
    };
}

struct Inputs {
    Bytes png, tiff, jpeg, jxl, webp, gif;
    PixelBuffer big_rgba;
    static constexpr std::uint32_t kRgbaW = 3000, kRgbaH = 2000;
};

// Made once for the whole program.
const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs i;
        i.png = make_png(3000, 2000);
        i.tiff = make_tiff16(2000, 1500);
        testing::JpegSpec jpeg;
        jpeg.width = 3000;
        jpeg.height = 2000;
        jpeg.quality = 92;
        jpeg.sample = noise;
        i.jpeg = testing::make_jpeg(jpeg);
        i.jxl = make_jxl(1600, 1200);
        i.webp = make_webp(2000, 1500);
        i.gif = make_long_gif();
        i.big_rgba.resize(std::size_t{Inputs::kRgbaW} * Inputs::kRgbaH * 4);
        for (std::size_t p = 0; p < i.big_rgba.size(); ++p) i.big_rgba[p] = static_cast<std::uint8_t>(p * 31 >> 3);
        return i;
    }();
    return in;
}

TEST(DecodeCancel, EachLongDecoderStopsAtItsNextLookAfterTheRaise) {
    const Inputs& in = inputs();
    const struct {
        const char* what;
        DecodeFn decode;
    } cases[] = {
        {"PNG 6 MP (rows)", still("big.png", in.png)},
        {"TIFF 16-bit in strips", still("big.tif", in.tiff)},
        {"JPEG 6 MP (scanlines)", still("big.jpg", in.jpeg)},
        {"JPEG 6 MP fitted (resampler bands)", still("big.jpg", in.jpeg, FitBox{1250, 850})},
        {"JPEG XL (input pieces)", still("big.jxl", in.jxl)},
        {"WebP (input pieces)", still("big.webp", in.webp)},
        {"GIF of 2,000 frames (frames)",
         [&](CancelRef cancel) -> std::expected<void, DecodeError> {
             auto anim = animation::decode_animation_cancellable(in.gif, std::nullopt, *cancel);
             if (!anim) return std::unexpected(anim.error());
             return {};
         }},
        {"resampler, one band thread",
         [&](CancelRef cancel) -> std::expected<void, DecodeError> {
             auto out = common::resample_rgba8(in.big_rgba, Inputs::kRgbaW, Inputs::kRgbaH, 900, 600, 1, cancel);
             if (!out) return std::unexpected(DecodeError::msg(out.error()));
             return {};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Uncancelled, the decode succeeds and looks at its flag all along the way.
        const DecodeRun whole = run(c.decode, 0);
        ASSERT_TRUE(whole.ok) << whole.error;
        ASSERT_GE(whole.looks, 8u);

        // Raised a quarter of the way in, the flag ends it at that look, with everything it held released.
        const std::size_t before = heap_in_use();
        const DecodeRun cut = run(c.decode, whole.looks / 4);
        EXPECT_FALSE(cut.ok);
        EXPECT_TRUE(cut.cancelled) << cut.error;
        // The resampler runs up to 8 bands side by side: each other band may look once more, and the
        // resampler once as it returns.
        EXPECT_LE(cut.looks, whole.looks / 4 + 8) << "looks went on after the flag was up";
        EXPECT_LE(heap_in_use(), before + (std::size_t{4} << 20));
        std::printf(
            "[ cancel ] %-38s whole %5lld ms (%llu looks), stopped %4lld us after the raise\n", c.what,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(whole.decode_time).count()),
            static_cast<unsigned long long>(whole.looks),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(cut.after_raise).count()));
    }
}

TEST(DecodeCancel, AFlagRaisedBeforeTheStartEndsTheDecodeWithoutAFallback) {
    const Inputs& in = inputs();
    std::atomic<bool> raised{true};
    for (const auto* name : {"big.png", "big.jpg", "big.jxl", "big.webp", "big.tif"}) {
        SCOPED_TRACE(name);
        const std::string_view ext = std::string_view(name).substr(4);
        const Bytes& bytes = ext == "png"   ? in.png
                             : ext == "jpg" ? in.jpeg
                             : ext == "jxl" ? in.jxl
                             : ext == "tif" ? in.tiff
                                            : in.webp;
        auto image = decode_named_bytes(name, bytes, std::nullopt, false, builtin_decoders(), &raised);
        ASSERT_FALSE(image);
        EXPECT_TRUE(image.error().is_cancelled()) << image.error().to_string();
    }
}

}  // namespace
}  // namespace kz::decode
