// Cancelling decodes: every long decoder reads the caller's flag as it goes and stops soon after it is
// raised, with the "cancelled" error and its buffers released. Each input takes a good while to decode
// (moderate sizes keep the program quick on two cores); a flag raised from another thread once the decode
// is under way (signalled by the decode's own looks at the flag) ends it at its next look.

#include "decode/cancel.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "anim_fixtures.h"
#include "big_inputs.h"
#include "decode/animation/animation.h"
#include "decode/decode_entry.h"
#include "decode/downscale.h"
#include "decode/pixel_recycler.h"
#include "jpeg_fixture.h"

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace testing::big;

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

void put_le(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Uncompressed files for the readers with pixel loops of their own, filled with a pattern.
Bytes make_bmp24(std::uint32_t w, std::uint32_t h) {
    const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
    Bytes b{'B', 'M'};
    put_le(b, 54 + stride * h, 4);
    put_le(b, 0, 4);
    put_le(b, 54, 4);
    for (std::uint32_t v : {40u, w, h}) put_le(b, v, 4);
    put_le(b, 1, 2);
    put_le(b, 24, 2);
    for (std::uint32_t v : {0u, stride * h, 2835u, 2835u, 0u, 0u}) put_le(b, v, 4);
    for (std::size_t i = 0; i < std::size_t{stride} * h; ++i) b.push_back(static_cast<std::uint8_t>(i * 13 >> 2));
    return b;
}

Bytes make_ppm(std::uint32_t w, std::uint32_t h) {
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(header.begin(), header.end());
    for (std::size_t i = 0; i < std::size_t{w} * h * 3; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 >> 3));
    return b;
}

Bytes make_farbfeld(std::uint32_t w, std::uint32_t h) {
    Bytes b{'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
    for (std::uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    for (std::size_t i = 0; i < std::size_t{w} * h * 8; ++i) b.push_back(static_cast<std::uint8_t>(i * 5 >> 2));
    return b;
}

// 32-bit BGRA with an alpha mask, no compression.
Bytes make_dds32(std::uint32_t w, std::uint32_t h) {
    Bytes b{'D', 'D', 'S', ' '};
    put_le(b, 124, 4);
    put_le(b, 0x100F, 4);  // caps, height, width, pitch, pixel format
    put_le(b, h, 4);
    put_le(b, w, 4);
    put_le(b, w * 4, 4);
    for (int i = 0; i < 13; ++i) put_le(b, 0, 4);  // depth, mip count, reserved
    for (std::uint32_t v : {32u, 0x41u, 0u, 32u, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u}) put_le(b, v, 4);
    put_le(b, 0x1000, 4);  // caps: a texture
    for (int i = 0; i < 4; ++i) put_le(b, 0, 4);
    for (std::size_t i = 0; i < std::size_t{w} * h * 4; ++i) b.push_back(static_cast<std::uint8_t>(i * 11 >> 3));
    return b;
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
    Bytes png, tiff, jpeg, jxl, webp, gif, dng, bmp, ppm, farbfeld, dds;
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
        i.dng = make_dng(2000, 1500);
        i.bmp = make_bmp24(3000, 2000);
        i.ppm = make_ppm(3000, 2000);
        i.farbfeld = make_farbfeld(2000, 1500);
        i.dds = make_dds32(2000, 1500);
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
        {"camera RAW demosaic (LibRaw's progress)", still("big.dng", in.dng)},
        {"BMP 6 MP (rows)", still("big.bmp", in.bmp)},
        {"PPM 6 MP (bands)", still("big.ppm", in.ppm)},
        {"farbfeld 3 MP (samples)", still("big.ff", in.farbfeld)},
        {"DDS 3 MP uncompressed (pixels)", still("big.dds", in.dds)},
        {"GIF of 2,000 frames (frames)",
         [&](CancelRef cancel) -> std::expected<void, DecodeError> {
             auto anim = animation::decode_animation_cancellable(in.gif, std::nullopt, *cancel);
             if (!anim) return std::unexpected(anim.error());
             return {};
         }},
        {"resampler, one band thread",
         [&](CancelRef cancel) -> std::expected<void, DecodeError> {
             auto out = common::resample_rgba8(in.big_rgba, Inputs::kRgbaW, Inputs::kRgbaH, 900, 600, 1, cancel);
             if (!out) return fail_or_cancelled(out.error(), cancel);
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

// An AVIF tile grid stops before libheif decodes it (libheif offers no way in once it has started). The
// same bytes decode without the flag, so the stop is the decoder's check and not a failure turned into
// a cancel.
TEST(DecodeCancel, APreRaisedFlagStopsAnAvifGridBeforeLibheifDecodes) {
    const Bytes grid = testing::read_file(KZ_TEST_DATA "/decode/grid_2x2.avif");
    ASSERT_FALSE(grid.empty());
    ASSERT_TRUE(decode_named_bytes("grid_2x2.avif", grid, std::nullopt, false, builtin_decoders()));
    std::atomic<bool> raised{true};
    auto image = decode_named_bytes("grid_2x2.avif", grid, std::nullopt, false, builtin_decoders(), &raised);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().is_cancelled()) << image.error().to_string();
}

}  // namespace
}  // namespace kz::decode
