#include "decode/svg_decoder.h"

#include "decode/decode_entry.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string document(const std::string& width, const std::string& height, const std::string& body = "") {
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + width + "' height='" + height + "'>" + body + "</svg>";
}

// One gzip member holding `input`, as gzip(1) writes it.
Bytes gzip(const Bytes& input) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, input.size()));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The head of a gzip stream inflating to `mib` MiB of spaces, made without compressing them all: one
// MiB is compressed after a full flush (so it refers to no earlier data) and its blocks are repeated.
// The stream has no final block or trailer; a reader that stops at its limit never gets that far.
Bytes gzip_spaces_mib(int mib) {
    const Bytes chunk(std::size_t{1} << 20, ' ');
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes first(deflateBound(&z, chunk.size()) + 64);
    z.next_in = const_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(chunk.size());
    z.next_out = first.data();
    z.avail_out = static_cast<uInt>(first.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    first.resize(z.total_out);
    deflateEnd(&z);
    constexpr std::size_t header = 10;  // gzip member header written before the first block
    Bytes out = first;
    for (int i = 1; i < mib; ++i) out.insert(out.end(), first.begin() + header, first.end());
    return out;
}

TEST(SvgDecoder, RendersStraightAtTheSizeOfTheBox) {
    const struct {
        const char* what;
        std::string width, height;
        std::optional<FitBox> fit;
        std::uint32_t out_width, out_height;
        std::uint32_t source_width, source_height;
    } cases[] = {
        {"enlarged into the box", "100", "50", FitBox{1920, 1080}, 1920, 960, 100, 50},
        {"enlargement capped at 64", "10", "10", FitBox{4000, 4000}, 640, 640, 10, 10},
        {"reduction floored at 0.01, height at least 1", "100000", "100", FitBox{500, 500}, 1000, 1, 100000, 100},
        {"reduced into the box", "23000", "23000", FitBox{1920, 1080}, 1080, 1080, 23000, 23000},
        {"own size without a box", "100", "50", std::nullopt, 100, 50, 100, 50},
        {"units resolved at 96 dpi", "1in", "0.5in", std::nullopt, 96, 48, 96, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = svg::decode(bytes_of(document(c.width, c.height)), c.fit);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, "SVG");
        EXPECT_EQ(image->pixel_format, PixelFormat::Rgba8);
        EXPECT_EQ(image->width, c.out_width);
        EXPECT_EQ(image->height, c.out_height);
        // The raster already fits, but the source size is the document's.
        EXPECT_EQ(image->source_width, c.source_width);
        EXPECT_EQ(image->source_height, c.source_height);
        EXPECT_EQ(image->pixels.size(), std::size_t{c.out_width} * c.out_height * 4);
    }
}

TEST(SvgDecoder, DrawsTheWholeDocumentScaledWithStraightAlpha) {
    // Left half opaque red, right half blue at half opacity; the scale must carry both halves.
    const std::string body =
        "<rect x='0' y='0' width='5' height='10' fill='rgb(255,0,0)'/>"
        "<rect x='5' y='0' width='5' height='10' fill='rgb(200,100,50)' fill-opacity='0.5'/>";
    auto image = svg::decode(bytes_of(document("10", "10", body)), FitBox{100, 100});
    ASSERT_TRUE(image) << image.error().to_string();
    ASSERT_EQ(image->width, 100u);
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = image->pixels.data() + (std::size_t{y} * image->width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(20, 50), (std::vector<int>{255, 0, 0, 255}));
    const auto half = at(80, 50);
    EXPECT_NEAR(half[0], 200, 2);  // premultiplied would read 100
    EXPECT_NEAR(half[1], 100, 2);
    EXPECT_NEAR(half[2], 50, 2);
    EXPECT_NEAR(half[3], 128, 1);
}

TEST(SvgDecoder, InflatesByTheGzipSignatureNotTheName) {
    const Bytes plain = bytes_of(document("30", "20"));
    for (const Bytes& file : {gzip(plain), plain}) {
        auto image = svg::decode(file, std::nullopt);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->width, 30u);
        EXPECT_EQ(image->height, 20u);
    }
}

TEST(SvgDecoder, InflatesUpToTheLimitAndNotAByteMore) {
    // The boundary on a small limit: exactly the limit inflates, one byte more is reported as over it.
    constexpr std::size_t limit = 5000;
    auto exact = svg::gunzip(gzip(Bytes(limit, ' ')), limit);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), limit);
    auto over = svg::gunzip(gzip(Bytes(limit + 1, ' ')), limit);
    ASSERT_TRUE(over) << over.error();
    EXPECT_EQ(over->size(), limit + 1);

    // The decoder's own limit is 64 MiB: a stream that inflates beyond it is refused before its end.
    auto image = svg::decode(gzip_spaces_mib(65), std::nullopt);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, "svgz inflates beyond the size limit");
}

TEST(SvgDecoder, FailsWithAReason) {
    Bytes truncated = gzip(bytes_of(document("10", "10")));
    truncated.resize(truncated.size() / 2);
    Bytes corrupt = gzip(bytes_of(document("10", "10")));
    corrupt[12] ^= 0xFF;
    const struct {
        const char* what;
        Bytes file;
        const char* message_start;
    } cases[] = {
        {"zero size", bytes_of(document("0", "0")), "svg has zero size"},
        {"negative size", bytes_of(document("-5", "10")), "svg"},
        {"not XML", bytes_of("this is not a document"), "svg: "},
        {"empty", {}, "svg: "},
        {"gzip cut short", truncated, "svgz inflate failed: "},
        {"gzip damaged", corrupt, "svgz inflate failed: "},
        {"declares 100000 x 100000", bytes_of(document("100000", "100000")), "image 100000x100000 at 8 bytes"},
        {"declares 40000 x 10", bytes_of(document("40000", "10")), "svg pixmap alloc failed"},
        // The surface and the copy are held at once: 2 x 1.4 GB is over the cap though each is under it.
        {"declares 19000 x 19000", bytes_of(document("19000", "19000")), "image 19000x19000 at 8 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = svg::decode(c.file, std::nullopt);
        ASSERT_FALSE(image);
        EXPECT_TRUE(image.error().message.starts_with(c.message_start)) << image.error().message;
    }
}

TEST(SvgDecoder, IsReachedByExtensionInAnyCase) {
    const Bytes plain = bytes_of(document("30", "20"));
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {{"A.SVG", plain}, {"b.svgz", gzip(plain)}, {"c.svgz", plain}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_named_bytes(c.name, c.file, std::nullopt, false);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->format, "SVG");
    }
    auto image = decode_named_bytes("empty.svg", {}, std::nullopt, false);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, DecodeError::Kind::Msg);
}

}  // namespace
}  // namespace kz::decode
