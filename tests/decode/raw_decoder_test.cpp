#include "decode/raw_decoder.h"

#include "decode/decode_entry.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/decoder_fault.h"
#include "jpeg_fixture.h"

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A baseline JPEG of one flat grey.
Bytes make_jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
    testing::JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.sample = [grey](std::uint32_t, std::uint32_t, int) { return grey; };
    return testing::make_jpeg(spec);
}

// The start of a little-endian TIFF file, as RAW files begin, with one directory holding the
// Orientation field.
Bytes tiff_with_orientation(std::uint16_t orientation) {
    return {'I',
            'I',
            42,
            0,
            8,
            0,
            0,
            0,  // header, first directory at 8
            1,
            0,  // one entry
            0x12,
            0x01,
            3,
            0,
            1,
            0,
            0,
            0,  // tag 274, SHORT, count 1
            static_cast<std::uint8_t>(orientation),
            0,
            0,
            0,
            0,
            0,
            0,
            0};  // no next directory
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A stream that walks as a complete JPEG (APP0, SOS, entropy data, EOI) but that libjpeg rejects: it
// has no frame header.
Bytes jpeg_without_frame(std::size_t entropy_bytes) {
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x02};
    out.resize(out.size() + entropy_bytes, 0x55);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

using Size = std::pair<std::uint32_t, std::uint32_t>;

// What the stand-in demosaic returns and what it saw.
struct DemosaicStage {
    std::optional<Size> result_size;
    std::atomic<int> calls{0};
    std::string thread_name;
    std::size_t stack_bytes = 0;
    std::size_t bytes_seen = 0;
    bool on_caller_thread = false;
};
DemosaicStage stage;
pthread_t test_thread;

std::optional<raw::Rgba> fake_demosaic(std::span<const std::uint8_t> bytes) {
    ++stage.calls;
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    stage.thread_name = name;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stage.stack_bytes);
    pthread_attr_destroy(&attr);
    stage.bytes_seen = bytes.size();
    stage.on_caller_thread = pthread_equal(pthread_self(), test_thread);
    if (!stage.result_size) return std::nullopt;
    raw::Rgba out;
    out.width = stage.result_size->first;
    out.height = stage.result_size->second;
    out.pixels.assign(std::size_t{out.width} * out.height * 4, 200);
    return out;
}

TEST(RawDecoder, ChoosesBetweenEmbeddedPreviewAndDemosaic) {
    const Bytes big = make_jpeg(4000, 16, 90);
    const Bytes small = make_jpeg(1616, 10, 90);
    const Bytes smaller = make_jpeg(100, 10, 90);
    const Bytes upright = tiff_with_orientation(1);
    const Bytes turned = tiff_with_orientation(6);
    const struct {
        const char* what;
        Bytes file;
        bool allow_preview;
        std::optional<Size> demosaic;
        Size expect;
        bool preview;
        bool demosaiced;
    } cases[] = {
        {"preview of 4000 on its long side",
         join({upright, smaller, big}),
         false,
         Size{5000, 10},
         {4000, 16},
         false,
         false},
        {"small preview accepted by the caller",
         join({upright, small, smaller}),
         true,
         Size{5000, 10},
         {1616, 10},
         true,
         false},
        {"small preview, larger demosaic", join({upright, small}), false, Size{3000, 20}, {3000, 20}, false, true},
        {"small preview, demosaic fails", join({upright, small}), false, std::nullopt, {1616, 10}, true, true},
        {"small preview, smaller demosaic", join({upright, small}), false, Size{1000, 10}, {1616, 10}, true, true},
        {"demosaic as large as the preview", join({upright, small}), false, Size{10, 1616}, {10, 1616}, false, true},
        {"corrupt largest stream, next one used",
         join({upright, jpeg_without_frame(9000), small}),
         true,
         std::nullopt,
         {1616, 10},
         true,
         false},
        {"three bytes go straight to the demosaic", {0xFF, 0xD8, 0xFF}, false, Size{50, 40}, {50, 40}, false, true},
        {"preview turned by the file's orientation",
         join({turned, big}),
         false,
         std::nullopt,
         {16, 4000},
         false,
         false},
        {"demosaic not turned by the file's orientation",
         join({turned, smaller}),
         false,
         Size{300, 20},
         {300, 20},
         false,
         true},
    };
    test_thread = pthread_self();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stage.result_size = c.demosaic;
        stage.calls = 0;
        auto image = raw::decode(c.file, std::nullopt, c.allow_preview, fake_demosaic);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, "RAW");
        EXPECT_EQ(image->width, c.expect.first);
        EXPECT_EQ(image->height, c.expect.second);
        EXPECT_EQ(image->preview, c.preview);
        EXPECT_EQ(stage.calls, c.demosaiced ? 1 : 0);
        if (!c.demosaiced) continue;
        // The demosaic ran on its own named thread with the large stack, on its own copy of the file,
        // and was over before decode returned.
        EXPECT_EQ(stage.thread_name, raw::kDemosaicThreadName);
        EXPECT_GE(stage.stack_bytes, raw::kDemosaicStackBytes);
        EXPECT_FALSE(stage.on_caller_thread);
        EXPECT_EQ(stage.bytes_seen, c.file.size());
    }
}

// LibRaw can throw from inside the demosaic (an allocation): the exception stays on its thread and
// fails the decode, never the process.
TEST(RawDecoder, AnExceptionInTheDemosaicFailsTheDecode) {
    const auto throwing = [](std::span<const std::uint8_t>) -> std::optional<raw::Rgba> {
        throw std::runtime_error("no room for the image");
    };
    auto image = catch_panics([&] { return raw::decode(Bytes{1, 2, 3}, std::nullopt, false, throwing); });
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, "decoder panicked: raw demosaic: no room for the image");
}

TEST(RawDecoder, FitsAndFailsWithTheSpecifiedText) {
    stage.result_size = Size{800, 600};
    auto image = raw::decode(Bytes{1, 2, 3}, FitBox{400, 400}, false, fake_demosaic);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 400u);
    EXPECT_EQ(image->height, 300u);
    EXPECT_EQ(image->source_width, 800u);

    stage.result_size = std::nullopt;
    for (const Bytes& file : {Bytes{}, Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, jpeg_without_frame(50)}) {
        image = raw::decode(file, std::nullopt, true, fake_demosaic);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message, "no decodable embedded preview and demosaic failed");
    }
}

// A minimal DNG: one 64 x 64 RGGB mosaic of 12-bit samples, uncompressed, with the fields LibRaw needs
// to identify and develop it.
Bytes make_dng() {
    constexpr std::uint32_t side = 64;
    struct Field {
        std::uint16_t tag, type;
        std::uint32_t count;
        Bytes value;  // little-endian, as stored
    };
    const auto u16 = [](std::initializer_list<std::uint16_t> v) {
        Bytes b;
        for (auto x : v) b.insert(b.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8)});
        return b;
    };
    const auto u32 = [](std::initializer_list<std::int32_t> v) {
        Bytes b;
        for (auto x : v)
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * i)));
        return b;
    };
    const auto text = [](const char* t) { return Bytes(t, t + std::strlen(t) + 1); };
    std::vector<Field> fields = {
        {254, 4, 1, u32({0})},                                                        // full-resolution image
        {256, 4, 1, u32({side})},                                                     // width
        {257, 4, 1, u32({side})},                                                     // height
        {258, 3, 1, u16({16})},                                                       // bits per sample
        {259, 3, 1, u16({1})},                                                        // uncompressed
        {262, 3, 1, u16({32803})},                                                    // colour filter array
        {271, 2, 5, text("Test")},                                                    // make
        {272, 2, 4, text("Cam")},                                                     // model
        {273, 4, 1, {}},                                                              // strip offset, filled in below
        {274, 3, 1, u16({1})},                                                        // orientation
        {277, 3, 1, u16({1})},                                                        // samples per pixel
        {278, 4, 1, u32({side})},                                                     // rows per strip
        {279, 4, 1, u32({side * side * 2})},                                          // strip bytes
        {33421, 3, 2, u16({2, 2})},                                                   // CFA repeat pattern
        {33422, 1, 4, {0, 1, 1, 2}},                                                  // RGGB
        {50706, 1, 4, {1, 4, 0, 0}},                                                  // DNG version
        {50708, 2, 9, text("Test Cam")},                                              // unique camera model
        {50717, 4, 1, u32({4095})},                                                   // white level
        {50721, 10, 9, u32({1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1})},  // colour matrix: unit
        {50778, 3, 1, u16({21})},                                                     // calibrated under D65
    };
    const std::uint32_t ifd_size = 2 + 12 * static_cast<std::uint32_t>(fields.size()) + 4;
    Bytes extra;
    const std::uint32_t extra_at = 8 + ifd_size;
    Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const Bytes count = u16({static_cast<std::uint16_t>(fields.size())});
    out.insert(out.end(), count.begin(), count.end());
    std::vector<std::size_t> strip_slot;
    for (const Field& f : fields) {
        Bytes entry = u16({f.tag, f.type});
        const Bytes n = u32({static_cast<std::int32_t>(f.count)});
        entry.insert(entry.end(), n.begin(), n.end());
        if (f.tag == 273) {
            strip_slot.push_back(out.size() + entry.size());
            entry.resize(entry.size() + 4);
        } else if (f.value.size() <= 4) {
            entry.insert(entry.end(), f.value.begin(), f.value.end());
            entry.resize(12, 0);
        } else {
            const Bytes at = u32({static_cast<std::int32_t>(extra_at + extra.size())});
            entry.insert(entry.end(), at.begin(), at.end());
            extra.insert(extra.end(), f.value.begin(), f.value.end());
            if (extra.size() % 2) extra.push_back(0);
        }
        out.insert(out.end(), entry.begin(), entry.end());
    }
    out.insert(out.end(), 4, 0);  // no next directory
    out.insert(out.end(), extra.begin(), extra.end());
    const Bytes strip_at = u32({static_cast<std::int32_t>(out.size())});
    std::copy(strip_at.begin(), strip_at.end(), out.begin() + strip_slot[0]);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::uint16_t base[4] = {3000, 2000, 2000, 1000};  // R, G, G, B sites
            const Bytes v = u16({static_cast<std::uint16_t>(base[(y % 2) * 2 + x % 2] * (x + y + 8) / 140)});
            out.insert(out.end(), v.begin(), v.end());
        }
    }
    return out;
}

TEST(RawDecoder, DemosaicsSensorDataWithLibRaw) {
    const Bytes dng = make_dng();
    const auto pixels = raw::demosaic_full(dng);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 64u);
    EXPECT_EQ(pixels->height, 64u);
    EXPECT_EQ(pixels->pixels.size(), 64u * 64 * 4);
    EXPECT_EQ(pixels->pixels[3], 255);

    // The whole road: no embedded preview, so the real demosaic on its worker thread.
    auto image = raw::decode(dng, FitBox{32, 32}, false);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->format, "RAW");
    EXPECT_FALSE(image->preview);
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->source_width, 64u);
}

TEST(RawDecoder, LibRawRefusesWhatIsNotSensorData) {
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    EXPECT_FALSE(raw::demosaic_full(png));
    EXPECT_FALSE(raw::demosaic_full(tiff_with_orientation(1)));
    EXPECT_FALSE(raw::demosaic_full({}));
}

// Marker-level streams for the candidate search: FF D8, then `body`, then FF D9 unless told otherwise.
Bytes stream(std::initializer_list<std::uint8_t> body, bool with_end = true) {
    Bytes out = {0xFF, 0xD8};
    out.insert(out.end(), body);
    if (with_end) out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// 20000 streams that each start a walk through all the others (FF 01 needs no length) and end without
// an end-of-image marker; a bare signature with its end follows them.
Bytes many_broken_streams() {
    Bytes out;
    for (int i = 0; i < 20000; ++i) out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0x01});
    out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xD9});
    return out;
}

TEST(RawDecoder, FindsEveryCompleteJpegStreamLargestFirst) {
    const Bytes app = stream({0xFF, 0xE1, 0x00, 0x04, 0xAA, 0xBB});        // 10 bytes
    const Bytes app_other = stream({0xFF, 0xE2, 0x00, 0x04, 0xCC, 0xDD});  // 10 bytes too
    // Entropy data with stuffing (FF 00) and a restart marker (FF D3) that must not end the scan.
    const Bytes scan = stream({0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56});  // 15 bytes
    const Bytes fill = stream({0xFF, 0xFF, 0xFF, 0xE0, 0x00, 0x02});  // fill bytes before a marker
    const Bytes junk = {0x00, 0xFF, 0x12, 0x34};
    using R = raw::PreviewRange;
    const struct {
        const char* what;
        Bytes file;
        std::vector<R> expect;
    } cases[] = {
        {"largest first", join({junk, app, junk, scan}), {R{18, 33}, R{4, 14}}},
        {"equal lengths keep file order", join({app_other, app}), {R{0, 10}, R{10, 20}}},
        {"fill bytes", fill, {R{0, 10}}},
        {"no end of image", stream({0xFF, 0xE0, 0x00, 0x04, 1, 2}, false), {}},
        {"segment length below 2", stream({0xFF, 0xE0, 0x00, 0x01, 1, 2}), {}},
        {"segment runs past the end", stream({0xFF, 0xE0, 0x40, 0x00, 1, 2}), {}},
        {"scan never ends", stream({0xFF, 0xDA, 0x00, 0x02, 1, 0xFF, 0x00}, false), {}},
        {"broken stream, then a whole one inside it",
         join({Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40}, app}),
         {R{6, 16}}},
        {"three bytes", {0xFF, 0xD8, 0xFF}, {}},
        {"only a signature", {0xFF, 0xD8, 0xFF, 0xD9}, {R{0, 4}}},
        {"thousands of broken streams", many_broken_streams(), {R{4 * 20000, 4 * 20000 + 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raw::largest_preview(c.file), c.expect);
    }
}

TEST(RawDecoder, IsReachedByExtensionInAnyCase) {
    const Bytes file = join({tiff_with_orientation(1), make_jpeg(4000, 16, 90)});
    for (const char* name : {"PHOTO.NEF", "a/b/shot.dng", "x.raw"}) {
        SCOPED_TRACE(name);
        auto image = decode_named_bytes(name, file, std::nullopt, false);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, "RAW");
    }
    // PNG bytes under a RAW name stay with the RAW decoder: no embedded JPEG, no sensor data.
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    auto image = decode_named_bytes("x.raw", png, std::nullopt, false);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, "no decodable embedded preview and demosaic failed");
}

}  // namespace
}  // namespace kz::decode
