/*
 * Runs decode_named_bytes() and decode_bytes() against small registries built by each test, to see
 * which decoder is chosen and what comes back when it fails. FakeDecoder takes the place of real
 * decoders, and its label, error message or call count tells which one ran. fake_decode_format()
 * plays the raster library and talks to the tests through two globals, so a test that can reach it
 * sets g_raster_succeeds first. Calls that pass no registry use the default one. The last test
 * covers the helpers that read and classify extensions.
 */
#include "decode/decode_entry.h"

#include <gtest/gtest.h>

#include <functional>

#include "decode/decoder_fault.h"
#include "decode/jpeg_decoder.h"
#include "jpeg_fixture.h"

namespace kz::decode {
namespace {

using testing::Bytes;

DecodedImage tiny_image(std::string_view label) {
    DecodedImage image;
    image.pixels = {1, 2, 3, 255};
    image.width = image.height = image.source_width = image.source_height = 1;
    image.format = label;
    // A marker text: the fallback tests expect the first decoder's failure here instead, which
    // shows that the note was replaced.
    image.note = "set by the decoder";
    return image;
}

// A decoder whose claim and result the test chooses; it counts its calls.
struct FakeDecoder final : ImageDecoder {
    // Claims nothing by default, so a fake in a signature table is passed over until the test sets
    // this.
    std::function<bool(std::span<const std::uint8_t>)> claims = [](auto) { return false; };
    // Has no default, and calling an empty std::function throws, so it must be set before the fake
    // can be asked to decode.
    std::function<DecodeResult<DecodedImage>(const DecodeRequest&)> result;
    // Mutable because decode() is const, while the tests need to see how often it ran.
    mutable int calls = 0;
    bool can_decode(std::span<const std::uint8_t> bytes) const override { return claims(bytes); }
    DecodeResult<DecodedImage> decode(const DecodeRequest& request) const override {
        ++calls;
        return result(request);
    }
    std::string_view name() const override { return "fake"; }
};

// The lambda keeps only a view of the label, so the text must outlive the decoder; the callers
// pass string literals.
FakeDecoder succeeding(std::string_view label) {
    FakeDecoder d;
    d.result = [label](const DecodeRequest&) { return DecodeResult<DecodedImage>(tiny_image(label)); };
    return d;
}

FakeDecoder failing(std::string message) {
    FakeDecoder d;
    d.result = [message](const DecodeRequest&) -> DecodeResult<DecodedImage> { return fail(message); };
    return d;
}

// Just enough bytes to be recognised by signature, with no picture behind them.
const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
const Bytes kExr = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};

// The raster library stand-in: records the format it was asked for.
RasterFormat g_last_format = RasterFormat::Tga;
// Keeps its value from one test to the next, so tests set it instead of relying on the initial
// false.
bool g_raster_succeeds = false;
DecodeResult<DecodedImage> fake_decode_format(std::span<const std::uint8_t>, RasterFormat format, std::optional<FitBox>,
                                              CancelRef) {
    // Recorded before the success check, so a refused call also shows which format was asked for.
    g_last_format = format;
    if (!g_raster_succeeds) return fail("raster: cannot decode");
    return tiny_image("PNG?");
}

TEST(DecodeEntry, RoutesByExtensionBeforeLookingAtBytes) {
    FakeDecoder raw = failing("no decodable embedded preview and demosaic failed");
    FakeDecoder svg = succeeding("SVG");
    const ImageDecoder* const table[] = {&JpegDecoder::instance()};
    g_raster_succeeds = false;
    const DecoderRegistry registry{.by_magic = table, .raw = &raw, .svg = &svg, .decode_format = fake_decode_format};

    // The upper-case extension behind a directory still reaches the RAW decoder. The JPEG decoder
    // in the table could have read these bytes, so an error here proves that it was not tried.
    auto nef = decode_named_bytes("dir/PHOTO.NEF", testing::make_jpeg({}), std::nullopt, false, registry);
    ASSERT_FALSE(nef);  // JPEG bytes, but the name decides and the route is final
    EXPECT_EQ(nef.error().message, "no decodable embedded preview and demosaic failed");
    EXPECT_EQ(raw.calls, 1);

    auto png_as_raw = decode_named_bytes("x.raw", kPng, std::nullopt, false, registry);
    ASSERT_FALSE(png_as_raw);
    EXPECT_EQ(raw.calls, 2);

    // Succeeds with no bytes at all, since the extension alone picks the SVG decoder.
    auto a_svg = decode_named_bytes("A.SVG", {}, std::nullopt, false, registry);
    ASSERT_TRUE(a_svg);
    EXPECT_EQ(a_svg->format, "SVG");

    auto png_as_tga = decode_named_bytes("x.tga", kPng, std::nullopt, false, registry);
    ASSERT_FALSE(png_as_tga);  // the TGA decoder's error; never retried by magic bytes
    EXPECT_EQ(png_as_tga.error().message, "raster: cannot decode");
    EXPECT_EQ(g_last_format, RasterFormat::Tga);

    // The contrast to the cases above: this extension has no route of its own, so the signature
    // leads to the real JPEG decoder.
    auto jpeg = decode_named_bytes("IMG_0001.JPG", testing::make_jpeg({}), std::nullopt, false, registry);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->format, "JPEG");
}

TEST(DecodeEntry, WithoutADecoderTheAnswerIsUnsupported) {
    const struct { const char* name; Bytes bytes; } cases[] = {
        {"x.png", {}},                 // no bytes at all
        {"noextension", {1, 2, 3}},    // no signature any decoder claims
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decode_named_bytes(c.name, c.bytes, std::nullopt, false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), DecodeError::unsupported());
        EXPECT_EQ(result.error().to_string(), "unsupported format");
    }
}

// The head test answers as the dispatch would: no for a head no decoder of the table claims, yes for a
// claimed head even when the rest of the file is missing, and yes for formats routed by their extension
// (their decoders judge the whole file), whatever their first bytes.
TEST(DecodeEntry, AHeadIsClaimedExactlyWhenTheDispatchWouldTryADecoder) {
    const Bytes zeros(kSniffBytes, 0);
    Bytes jpeg_head = zeros;
    jpeg_head[0] = 0xFF, jpeg_head[1] = 0xD8, jpeg_head[2] = 0xFF;
    const Bytes png_head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const struct {
        const char* name;
        const Bytes& head;
        bool claimed;
    } cases[] = {
        {"a.jpg", zeros, false},     {"a.jpg", jpeg_head, true}, {"a.JPG", png_head, true},  // by signature
        {"b.png", {}, false},        {"shot.NEF", zeros, true},  {"logo.svgz", zeros, true},
        {"old.tga", zeros, true},    {"noextension", zeros, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(claims_head(c.name, c.head), c.claimed);
        // A claimed head may still fail to decode with some other error, so only unclaimed heads
        // are also put through the dispatch, which must call them unsupported.
        if (c.claimed) continue;
        EXPECT_EQ(decode_named_bytes(c.name, c.head, std::nullopt, false).error(), DecodeError::unsupported());
    }
}

TEST(DecodeEntry, FallbacksRelabelAndKeepTheFirstFailureAsNote) {
    Bytes too_wide = testing::make_jpeg({});
    const std::size_t sof = testing::find_marker(too_wide, 0xC0);
    // The width sits 7 bytes past the marker's start, after the marker (2), length (2), precision
    // (1) and height (2). It is stored high byte first: 20000 is 78 * 256 + 32. The height stays
    // 8, hence the 20000x8 in the expected note.
    too_wide[sof + 7] = 20000 >> 8, too_wide[sof + 8] = 20000 & 0xFF;
    FakeDecoder exr = failing("exr: damaged header");
    // The size is tested first, so the byte is read only when it exists.
    exr.claims = [](std::span<const std::uint8_t> b) { return b.size() >= 4 && b[0] == 0x76; };
    FakeDecoder png_claimer = failing("png: bad chunk");
    png_claimer.claims = [](std::span<const std::uint8_t> b) { return b.size() >= 4 && b[1] == 'P'; };
    const ImageDecoder* const table[] = {&JpegDecoder::instance(), &exr, &png_claimer};
    FakeDecoder platform = succeeding("HEIF");
    FakeDecoder platform_fails = failing("platform: no");

    {
        SCOPED_TRACE("JPEG the JPEG decoder refuses, decoded by the platform codec");
        const DecoderRegistry r{.by_magic = table, .platform = &platform};
        auto image = decode_named_bytes("big.jpg", too_wide, std::nullopt, false, r);
        ASSERT_TRUE(image);
        // The platform fake calls its result HEIF, but the label must name what the input was. The
        // note holds the first failure in its to_string() form, with the "corrupt image: " prefix.
        EXPECT_EQ(image->format, "JPEG");
        EXPECT_EQ(image->note, "corrupt image: image is 20000x8, larger than the 16384x16384 limit");
    }
    {
        SCOPED_TRACE("a damaged EXR keeps the platform codec's label");
        const DecoderRegistry r{.by_magic = table, .platform = &platform};
        auto image = decode_bytes(kExr, std::nullopt, false, r);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format, "HEIF");
        EXPECT_EQ(image->note, "corrupt image: exr: damaged header");
    }
    {
        SCOPED_TRACE("the raster library as second fallback");
        g_raster_succeeds = true;
        // The platform codec refuses first, then the raster library is asked for the format the
        // signature shows. Its own label, "PNG?", must be replaced by "PNG".
        const DecoderRegistry r{.by_magic = table, .platform = &platform_fails, .decode_format = fake_decode_format};
        auto image = decode_bytes(kPng, std::nullopt, false, r);
        ASSERT_TRUE(image);
        EXPECT_EQ(g_last_format, RasterFormat::Png);
        EXPECT_EQ(image->format, "PNG");
        EXPECT_EQ(image->note, "corrupt image: png: bad chunk");
    }
    {
        SCOPED_TRACE("when everything fails, the first decoder's error comes back");
        g_raster_succeeds = false;
        const DecoderRegistry r{.by_magic = table, .platform = &platform_fails, .decode_format = fake_decode_format};
        auto result = decode_bytes(kPng, std::nullopt, false, r);
        ASSERT_FALSE(result);
        // Neither "platform: no" nor "raster: cannot decode" may hide the first cause. The message
        // field carries no "corrupt image: " prefix; to_string() adds it.
        EXPECT_EQ(result.error().message, "png: bad chunk");
    }
}

TEST(DecodeEntry, ContainsFaultsRaisedInsideDecoders) {
    FakeDecoder with_text;
    with_text.claims = [](auto) { return true; };
    with_text.result = [](const DecodeRequest&) -> DecodeResult<DecodedImage> {
        // A raised fault outranks the return value: the caller gets an error holding this text,
        // although the function goes on to return an image.
        raise_decoder_fault("row 7 past the end of the tile");
        return tiny_image("half-built");  // discarded
    };
    // Copies the claim that accepts any bytes; only the result is replaced below.
    FakeDecoder without_text = with_text;
    without_text.result = [](const DecodeRequest&) -> DecodeResult<DecodedImage> {
        // Without a text the error reads "unknown panic", and the ordinary failure returned next
        // is dropped as well.
        raise_decoder_fault();
        return fail("whatever");
    };
    // A decoder that decodes an embedded image through decode_bytes: the inner fault stays inside.
    FakeDecoder nesting;
    nesting.claims = [](auto) { return true; };
    const ImageDecoder* const inner_table[] = {&with_text};
    const DecoderRegistry inner{.by_magic = inner_table};
    // The inner call reports the fault as a normal error, which this decoder may ignore, so the
    // outer decode still succeeds with its own image.
    nesting.result = [&](const DecodeRequest& request) -> DecodeResult<DecodedImage> {
        auto thumb = decode_bytes(request.bytes, std::nullopt, false, inner);
        EXPECT_EQ(thumb.error().message, "decoder panicked: row 7 past the end of the tile");
        return tiny_image("outer");
    };

    const ImageDecoder* const t1[] = {&with_text};
    const ImageDecoder* const t2[] = {&without_text};
    const ImageDecoder* const t3[] = {&nesting};
    auto a = decode_named_bytes("a.png", kPng, std::nullopt, false, DecoderRegistry{.by_magic = t1});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().to_string(), "corrupt image: decoder panicked: row 7 past the end of the tile");
    auto b = decode_bytes(kPng, std::nullopt, false, DecoderRegistry{.by_magic = t2});
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, "decoder panicked: unknown panic");
    auto c = decode_named_bytes("c.png", kPng, std::nullopt, false, DecoderRegistry{.by_magic = t3});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->format, "outer");
    // Nothing leaks into the next decode on this thread.
    auto d = decode_named_bytes("d.jpg", testing::make_jpeg({}), std::nullopt, false);
    EXPECT_TRUE(d);
}

TEST(DecodeEntry, ExtensionTables) {
    for (const char* yes : {"JPEG", "jpg", "HiF", "svgz", "tga", "Raw", "heif"}) EXPECT_TRUE(is_supported_extension(yes)) << yes;
    for (const char* no : {"", "mp4", "jpgx", ".jpg"}) EXPECT_FALSE(is_supported_extension(no)) << no;
    EXPECT_TRUE(raw::is_raw_extension("nef"));
    // This lookup is case-sensitive, unlike is_supported_extension(), which accepts "HiF" and
    // "Raw".
    EXPECT_FALSE(raw::is_raw_extension("NEF"));  // callers lower-case first
    EXPECT_FALSE(raw::is_raw_extension("tif"));

    // Only the last path component and its last dot count, and the result is lower-cased. A name
    // whose only dot comes first has no extension, while a trailing dot gives an empty one, which
    // is not the same as none.
    const struct { const char* name; std::optional<std::string> ext; } names[] = {
        {"IMG_0001.JPG", "jpg"}, {"a/b.c/file", std::nullopt}, {".bashrc", std::nullopt},
        {"dir/.hidden.PNG", "png"}, {"trailing.", ""}, {"archive/x.tar.gz", "gz"},
    };
    for (const auto& n : names) EXPECT_EQ(name_extension(n.name), n.ext) << n.name;
}

}  // namespace
}  // namespace kz::decode
