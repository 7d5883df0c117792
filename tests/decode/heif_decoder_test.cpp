#include "decode/heif_decoder.h"

#include "decode/decode_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <libheif/heif.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "anim_fixtures.h"
#include "decode/isobmff.h"
#include "icc_fixture.h"

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
struct Rgba {
    std::uint16_t r, g, b, a;
};

// What a test file holds. Pixels come from `paint` as samples of `bits` depth.
struct HeifSpec {
    int width = 64;
    int height = 48;
    heif_compression_format codec = heif_compression_HEVC;
    bool alpha = false;
    bool premultiplied = false;
    int bits = 8;
    std::optional<std::array<std::uint16_t, 3>> nclx;  // primaries, transfer, matrix
    Bytes icc;
    heif_orientation orientation = heif_orientation_normal;
    std::function<Rgba(int x, int y)> paint = [](int, int) { return Rgba{128, 128, 128, 255}; };
};

heif_error write_to_vector(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Encodes one picture into the context; the caller releases the handle.
heif_image_handle* add_image(heif_context* ctx, const HeifSpec& spec) {
    const bool deep = spec.bits > 8;
    const heif_chroma chroma =
        deep ? (spec.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (spec.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    const int channels = spec.alpha ? 4 : 3;
    heif_image* raw = nullptr;
    EXPECT_EQ(heif_image_create(spec.width, spec.height, heif_colorspace_RGB, chroma, &raw).code, heif_error_Ok);
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(raw, &heif_image_release);
    EXPECT_EQ(heif_image_add_plane(raw, heif_channel_interleaved, spec.width, spec.height, spec.bits).code,
              heif_error_Ok);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const Rgba px = spec.paint(x, y);
            const std::uint16_t samples[4] = {px.r, px.g, px.b, px.a};
            for (int c = 0; c < channels; ++c) {
                if (deep) {
                    std::uint8_t* p = plane + y * stride + (x * channels + c) * 2;
                    p[0] = samples[c] & 0xFF;
                    p[1] = samples[c] >> 8;
                } else {
                    plane[y * stride + x * channels + c] = static_cast<std::uint8_t>(samples[c]);
                }
            }
        }
    }
    if (spec.premultiplied) heif_image_set_premultiplied_alpha(raw, 1);
    std::unique_ptr<heif_color_profile_nclx, decltype(&heif_nclx_color_profile_free)> nclx(
        heif_nclx_color_profile_alloc(), &heif_nclx_color_profile_free);
    if (spec.nclx) {
        heif_nclx_color_profile_set_color_primaries(nclx.get(), (*spec.nclx)[0]);
        heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), (*spec.nclx)[1]);
        heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), (*spec.nclx)[2]);
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(raw, nclx.get());
    }
    if (!spec.icc.empty()) heif_image_set_raw_color_profile(raw, "prof", spec.icc.data(), spec.icc.size());

    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(ctx, spec.codec, &encoder).code, heif_error_Ok);
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> enc(encoder, &heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder, 95);
    std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(heif_encoding_options_alloc(),
                                                                                          &heif_encoding_options_free);
    options->image_orientation = spec.orientation;
    options->macOS_compatibility_workaround_no_nclx_profile = 0;  // write the colour box we ask for
    if (spec.nclx) options->output_nclx_profile = nclx.get();
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(ctx, raw, encoder, options.get(), &handle).code, heif_error_Ok);
    return handle;
}

// Encodes a still with libheif's own encoders (x265 for HEIC, aom for AVIF) at high quality. `before`
// and `after` are stored as secondary items ahead of and behind the primary image `spec`.
Bytes make_heif(const HeifSpec& spec, const HeifSpec* before = nullptr, const HeifSpec* after = nullptr) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), &heif_context_free);
    if (before) heif_image_handle_release(add_image(ctx.get(), *before));
    heif_image_handle* primary = add_image(ctx.get(), spec);
    if (after) heif_image_handle_release(add_image(ctx.get(), *after));
    heif_context_set_primary_image(ctx.get(), primary);
    heif_image_handle_release(primary);
    Bytes out;
    heif_writer writer{1, write_to_vector};
    EXPECT_EQ(heif_context_write(ctx.get(), &writer, &out).code, heif_error_Ok);
    return out;
}

Rgba pixel8(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

float half_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y, int channel) {
    _Float16 h;
    std::memcpy(&h, image.pixels.data() + ((std::size_t{y} * image.width + x) * 4 + channel) * 2, 2);
    return static_cast<float>(h);
}

void expect_near(Rgba got, Rgba want, int tolerance) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
    EXPECT_NEAR(got.a, want.a, tolerance);
}

// PQ code value (10 bits) for a luminance in cd/m².
std::uint16_t pq10(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(nits / 10000.0, m1);
    return static_cast<std::uint16_t>(std::lround(std::pow((c1 + c2 * y) / (1 + c3 * y), m2) * 1023));
}

TEST(HeifDecoder, DecodesSdrStillsWithLabelSizeAndColours) {
    const struct {
        const char* what;
        heif_compression_format codec;
        int bits;
        const char* label;
    } cases[] = {{"HEVC", heif_compression_HEVC, 8, "HEIC"},
                 {"AV1", heif_compression_AV1, 8, "AVIF"},
                 {"10-bit HEVC, SDR transfer", heif_compression_HEVC, 10, "HEIC"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeifSpec spec;
        spec.codec = c.codec;
        spec.bits = c.bits;
        const int scale = c.bits == 10 ? 4 : 1;  // samples of the file's depth
        // Left half red, right half blue: survives chroma subsampling away from the seam.
        spec.paint = [scale](int x, int) {
            const auto v = [scale](int sample) { return static_cast<std::uint16_t>(sample * scale); };
            return x < 32 ? Rgba{v(220), v(30), v(30), v(255)} : Rgba{v(30), v(30), v(220), v(255)};
        };
        const Bytes file = make_heif(spec);
        EXPECT_EQ(isobmff::isobmff_brand(file), c.label);

        auto image = heif::decode(file, std::nullopt);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, c.label);
        EXPECT_EQ(image->pixel_format, PixelFormat::Rgba8);
        EXPECT_EQ(image->width, 64u);
        EXPECT_EQ(image->height, 48u);
        EXPECT_EQ(image->source_width, 64u);
        EXPECT_EQ(image->peak, 1.0f);
        EXPECT_FALSE(image->preview);
        EXPECT_FALSE(image->note);
        ASSERT_EQ(image->pixels.size(), 64u * 48 * 4);
        expect_near(pixel8(*image, 8, 24), {220, 30, 30, 255}, 12);
        expect_near(pixel8(*image, 56, 24), {30, 30, 220, 255}, 12);
    }
}

TEST(HeifDecoder, AppliesTheFilesRotationOnce) {
    HeifSpec spec;
    spec.width = 64;
    spec.height = 32;
    spec.orientation = heif_orientation_rotate_90_cw;
    // Top-left quadrant white, the rest black: a clockwise turn carries it to the top-right.
    spec.paint = [](int x, int y) { return x < 32 && y < 16 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255}; };
    auto image = heif::decode(make_heif(spec), std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 64u);
    EXPECT_EQ(image->source_width, 32u);
    EXPECT_EQ(image->source_height, 64u);
    expect_near(pixel8(*image, 24, 8), {255, 255, 255, 255}, 16);
    expect_near(pixel8(*image, 8, 8), {0, 0, 0, 255}, 16);
    expect_near(pixel8(*image, 24, 56), {0, 0, 0, 255}, 16);
}

TEST(HeifDecoder, HandsOutStraightAlpha) {
    const struct {
        const char* what;
        bool premultiplied;
        Rgba stored;
    } cases[] = {
        {"straight in the file", false, {200, 100, 50, 128}},
        {"premultiplied in the file", true, {100, 50, 25, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeifSpec spec;
        spec.alpha = true;
        spec.premultiplied = c.premultiplied;
        spec.paint = [&](int, int) { return c.stored; };
        auto image = heif::decode(make_heif(spec), std::nullopt);
        ASSERT_TRUE(image) << image.error().to_string();
        expect_near(pixel8(*image, 32, 24), {200, 100, 50, 128}, 10);
    }
}

TEST(HeifDecoder, FitsIntoTheBoxAndKeepsTheSourceSize) {
    auto image = heif::decode(make_heif(HeifSpec{}), FitBox{32, 32});
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 24u);
    EXPECT_EQ(image->source_width, 64u);
    EXPECT_EQ(image->source_height, 48u);
    EXPECT_EQ(image->pixels.size(), 32u * 24 * 4);
}

TEST(HeifDecoder, TakesTheColourTransformFromTheColourBox) {
    const Bytes icc = testing::display_p3_icc();

    HeifSpec with_icc;
    with_icc.icc = icc;
    auto image = heif::decode(make_heif(with_icc), std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->color, ColorTransform::from_icc(icc));

    HeifSpec with_nclx;
    with_nclx.nclx = {{9, 13, 6}};  // BT.2020 primaries, sRGB curve
    image = heif::decode(make_heif(with_nclx), std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->pixel_format, PixelFormat::Rgba8);
    EXPECT_EQ(image->color, ColorTransform::from_cicp(9, 13, 6, true));
}

TEST(HeifDecoder, DecodesHdrToLinearHalfFloatsWithTheirPeak) {
    const struct {
        const char* what;
        std::uint16_t transfer;
        std::uint16_t highlight;  // 10-bit code of the right half
        bool brighter_than_white;
    } cases[] = {
        {"PQ with 1000 cd/m² highlights", 16, pq10(1000), true},
        {"PQ no brighter than reference white", 16, pq10(150), false},
        {"HLG with peak highlights", 18, 1023, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeifSpec spec;
        spec.bits = 10;
        spec.nclx = {{1, c.transfer, 6}};  // BT.709 primaries keep the expected values simple
        spec.paint = [&](int x, int) {
            const std::uint16_t v = x < 32 ? 256 : c.highlight;
            return Rgba{v, v, v, 1023};
        };
        auto image = heif::decode(make_heif(spec), std::nullopt);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->pixel_format, PixelFormat::Rgba16F);
        EXPECT_EQ(image->color, ColorTransform::identity());
        EXPECT_EQ(image->pixels.size(), 64u * 48 * 8);
        if (c.brighter_than_white) {
            EXPECT_GT(image->peak, 2.0f);
            EXPECT_NEAR(half_at(*image, 56, 24, 0), image->peak, image->peak * 0.05f);
        } else {
            EXPECT_EQ(image->peak, 1.0f);
        }
        EXPECT_LT(half_at(*image, 8, 24, 1), 1.0f);
        EXPECT_NEAR(half_at(*image, 8, 24, 3), 1.0f, 0.01f);
    }
}

TEST(HeifDecoder, TurnsAndFitsHdrImages) {
    HeifSpec spec;
    spec.bits = 10;
    spec.width = 64;
    spec.height = 32;
    spec.nclx = {{9, 16, 9}};
    spec.orientation = heif_orientation_rotate_90_cw;
    auto image = heif::decode(make_heif(spec), std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 64u);
    EXPECT_EQ(image->source_width, 32u);
    EXPECT_EQ(image->source_height, 64u);

    image = heif::decode(make_heif(spec), FitBox{16, 16});
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->width, 8u);
    EXPECT_EQ(image->height, 16u);
    EXPECT_EQ(image->source_height, 64u);
    EXPECT_EQ(image->pixels.size(), 8u * 16 * 8);
}

TEST(HeifDecoder, ThePrimaryImagesColourBoxDecidesWhereverItIs) {
    HeifSpec pq;
    pq.bits = 10;
    pq.nclx = {{9, 16, 9}};
    HeifSpec sdr;
    sdr.nclx = {{1, 13, 6}};

    // PQ primary first, an SDR item after it: HDR.
    Bytes file = make_heif(pq, nullptr, &sdr);
    ASSERT_EQ(isobmff::first_nclx_transfer(file), 16);
    auto image = heif::decode(file, std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->pixel_format, PixelFormat::Rgba16F);

    // A PQ item ahead of an SDR primary: the first box says HDR, but the picture shown is an ordinary one.
    file = make_heif(sdr, &pq);
    ASSERT_EQ(isobmff::first_nclx_transfer(file), 16);
    image = heif::decode(file, std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->pixel_format, PixelFormat::Rgba8);
    EXPECT_EQ(image->color.mode, TransferMode::SrgbLike);

    // An SDR item (a thumbnail's box) ahead of a PQ primary: HDR all the same.
    file = make_heif(pq, &sdr);
    ASSERT_EQ(isobmff::first_nclx_transfer(file), 13);
    image = heif::decode(file, std::nullopt);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->pixel_format, PixelFormat::Rgba16F);
}

// Overwrites the image size in the file's "ispe" box, as a hostile file would declare it.
Bytes with_declared_size(Bytes file, std::uint32_t width, std::uint32_t height) {
    for (std::size_t i = 0; i + 16 <= file.size(); ++i) {
        if (std::memcmp(file.data() + i, "ispe", 4) != 0) continue;
        for (int k = 0; k < 4; ++k) {
            file[i + 8 + k] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
            file[i + 12 + k] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
        }
    }
    return file;
}

TEST(HeifDecoder, RejectsDamagedAndHostileFilesWithAReason) {
    const Bytes good = make_heif(HeifSpec{});
    HeifSpec hdr;
    hdr.bits = 10;
    hdr.nclx = {{9, 16, 9}};
    const Bytes good_hdr = make_heif(hdr);
    const struct {
        const char* what;
        Bytes file;
        const char* message_start;
    } cases[] = {
        {"empty", {}, "HEIF decode failed: "},
        {"not HEIF at all", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, "HEIF decode failed: "},
        {"cut after the header", Bytes(good.begin(), good.begin() + good.size() / 3), "HEIF decode failed: "},
        {"declares 40000 x 40000", with_declared_size(good, 40000, 40000), "image 40000x40000 at 10 bytes"},
        {"HDR declares 20000 x 20000", with_declared_size(good_hdr, 20000, 20000), "image 20000x20000 at 28 bytes"},
        {"declares 200000 wide", with_declared_size(good, 200000, 16), "HEIF decode failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = heif::decode(c.file, std::nullopt);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().kind, DecodeError::Kind::Msg);
        EXPECT_TRUE(image.error().message.starts_with(c.message_start)) << image.error().message;
    }
}

// A box around `body`, with a full box's version and flags when `full`.
Bytes iso_box(const char* type, const Bytes& body, bool full) {
    const auto size = static_cast<std::uint32_t>(8 + (full ? 4 : 0) + body.size());
    Bytes out = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                 static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    out.insert(out.end(), type, type + 4);
    if (full) out.insert(out.end(), 4, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Each tile of a grid is a decoder started afresh: the count is read from the references of the primary
// item before libheif sees the file. Within the limit a grid decodes whole (avifenc --grid 2x2 of a
// 128 x 128 picture: yellow, green / red, black quadrants over blue 128).
TEST(HeifDecoder, RefusesGridsOfTooManyTilesFromTheHeader) {
    auto grid = heif::decode(testing::read_file(KZ_TEST_DATA "/decode/grid_2x2.avif"), std::nullopt);
    ASSERT_TRUE(grid) << grid.error().message;
    EXPECT_EQ(grid->width, 128u);
    EXPECT_EQ(grid->height, 128u);
    expect_near(pixel8(*grid, 10, 10), {255, 255, 128, 255}, 12);
    expect_near(pixel8(*grid, 100, 10), {0, 255, 128, 255}, 12);
    expect_near(pixel8(*grid, 10, 100), {255, 0, 128, 255}, 12);
    expect_near(pixel8(*grid, 100, 100), {0, 0, 128, 255}, 12);

    // ftyp, then meta with pitm (item 1) and iref: item 1 derived from 10,000 tiles.
    Bytes dimg = {0, 1, 10000 >> 8, 10000 & 0xFF};
    for (int id = 2; id < 10002; ++id) dimg.insert(dimg.end(), {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)});
    Bytes meta = iso_box("pitm", {0, 1}, true);
    const Bytes iref = iso_box("iref", iso_box("dimg", dimg, false), true);
    meta.insert(meta.end(), iref.begin(), iref.end());
    Bytes file = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'};
    const Bytes whole = iso_box("meta", meta, true);
    file.insert(file.end(), whole.begin(), whole.end());
    auto tiles = heif::decode(file, std::nullopt);
    ASSERT_FALSE(tiles);
    EXPECT_EQ(tiles.error().message, "HEIF decode failed: the image is made of 10000 tiles, more than 1024");
}

TEST(HeifDecoder, IsChosenByBrandAndServesAsTheFirstFallback) {
    HeifSpec avif;
    avif.codec = heif_compression_AV1;
    const Bytes heic = make_heif(HeifSpec{});
    auto image = decode_named_bytes("photo.heic", heic, std::nullopt, false);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->format, "HEIC");
    EXPECT_FALSE(image->note);

    // A HEIC whose name says JPEG is still decoded by its brand.
    image = decode_named_bytes("wrong.jpg", heic, std::nullopt, false);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->format, "HEIC");

    // A damaged AVIF: libheif fails as the chosen decoder and again as the fallback; the caller gets the
    // first failure.
    Bytes damaged = make_heif(avif);
    damaged.resize(damaged.size() / 2);
    image = decode_named_bytes("broken.avif", damaged, std::nullopt, false);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().message.starts_with("HEIF decode failed: ")) << image.error().message;

    // JPEG XL bytes the JXL decoder rejects go on to libheif, which fails too: the JXL error stands.
    image = decode_named_bytes("x.jxl", Bytes{0xFF, 0x0A, 0x00}, std::nullopt, false);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().message.starts_with("jxl: ")) << image.error().message;
}

TEST(HeifDecoder, AGridLargerThanThePixelCapIsRefusedBeforeLibheifMakesIt) {
    // Found by the decode-entry fuzzer: files whose grid or overlay descriptor asks for 40703 x 65535
    // while their properties say little; libheif made the canvas (17 GB at the peak, 12 s; 2.7 GB in one
    // allocation) before failing. The second has a grid descriptor of version 0x20, the third is the
    // first with its grid made an overlay.
    for (const char* name : {"heic_grid_40703x65535_734_bytes", "heic_grid_version_0x20_40703x65535",
                             "heic_overlay_40703x65535"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(KZ_SOURCE_DIR) + "/fuzz/corpus/decode_entry/" + name, std::ios::binary);
        Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_GT(file.size(), 700u);
        file.erase(file.begin(), file.begin() + 2);  // the fuzz target's name and mode bytes
        auto image = heif::decode(file, std::nullopt);
        ASSERT_FALSE(image);
        EXPECT_NE(image.error().message.find("canvas of 40703x65535: image 40703x65535"), std::string::npos)
            << image.error().message;
    }
    // A real file passes the check.
    EXPECT_TRUE(heif::decode(make_heif(HeifSpec{}), std::nullopt));
}

}  // namespace
}  // namespace kz::decode
