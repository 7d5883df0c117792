// Tiny files whose headers claim huge images must fail without the process touching the claimed size:
// neither our output buffer nor a library's may be filled before the data runs out.
#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/decode_entry.h"
#include "decode/jpeg_encoder.h"
#include "decode/pixel_recycler.h"

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The process's peak resident size so far, in bytes.
std::uint64_t peak_resident() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_le16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void png_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

Bytes huge_png(std::uint32_t side) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, side);
    put_be32(ihdr, side);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00});
    png_chunk(out, "IEND", {});
    return out;
}

// A real 8x8 JPEG whose frame header is rewritten to claim side x side.
Bytes huge_jpeg(std::uint32_t side) {
    Bytes out = encode_jpeg_rgba8(Bytes(8 * 8 * 4, 128), 8, 8, 90).value();
    for (std::size_t i = 0; i + 8 < out.size(); ++i) {
        if (out[i] != 0xFF || out[i + 1] != 0xC0) continue;
        out[i + 5] = static_cast<std::uint8_t>(side >> 8), out[i + 6] = static_cast<std::uint8_t>(side);
        out[i + 7] = static_cast<std::uint8_t>(side >> 8), out[i + 8] = static_cast<std::uint8_t>(side);
        break;
    }
    return out;
}

Bytes huge_qoi(std::uint32_t side) {
    Bytes out = {'q', 'o', 'i', 'f'};
    put_be32(out, side);
    put_be32(out, side);
    out.insert(out.end(), {4, 0, 0xFE, 10, 20, 30, 0xFD});  // one RGB op and one run
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});        // end marker
    return out;
}

// Run-length true colour: the reader would fill the missing packets with zeros.
Bytes huge_tga(std::uint32_t side) {
    Bytes out = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put_le16(out, side);
    put_le16(out, side);
    out.insert(out.end(), {32, 8, 0xFF, 1, 2, 3, 255});
    return out;
}

Bytes huge_bmp(std::uint32_t side) {
    Bytes out = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
    for (std::uint32_t v : {side, side}) put_le16(out, v), put_le16(out, 0);
    out.insert(out.end(), {1, 0, 24, 0, 0, 0, 0, 0});
    out.resize(54 + 16, 0);
    return out;
}

// A GIF whose screen and first frame are side x side, with its picture data breaking off after two bytes.
Bytes huge_gif(std::uint32_t side) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put_le16(out, side);
    put_le16(out, side);
    out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a global table of two colours
    out.push_back(0x2C);
    for (std::uint32_t v : {0u, 0u, side, side}) put_le16(out, v);
    out.insert(out.end(), {0, 2, 2, 0x44, 0x01});  // no local table, 2-bit codes, one short sub-block
    return out;
}

void put_le32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void exr_attribute(Bytes& out, const char* name, const char* type, const Bytes& value) {
    out.insert(out.end(), name, name + std::char_traits<char>::length(name) + 1);
    out.insert(out.end(), type, type + std::char_traits<char>::length(type) + 1);
    put_le32(out, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// An OpenEXR header for side x side half-float RGB scanlines (`compression` 3 is ZIP, 16 lines a chunk;
// 9 is DWAB, 256) and its table of chunk offsets, all zero: the header a writer leaves when it stops
// before the first chunk.
Bytes exr_header_only(std::uint32_t side, std::uint8_t compression) {
    Bytes out = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
    Bytes channels;
    for (const char* name : {"B", "G", "R"}) {
        channels.insert(channels.end(), {static_cast<std::uint8_t>(*name), 0});
        put_le32(channels, 1);  // half
        put_le32(channels, 0);  // linear flag and reserved bytes
        put_le32(channels, 1);  // x sampling
        put_le32(channels, 1);  // y sampling
    }
    channels.push_back(0);
    Bytes window;
    for (std::uint32_t v : {0u, 0u, side - 1, side - 1}) put_le32(window, v);
    Bytes one;
    put_le32(one, 0x3F800000);  // 1.0f
    exr_attribute(out, "channels", "chlist", channels);
    exr_attribute(out, "compression", "compression", {compression});
    exr_attribute(out, "dataWindow", "box2i", window);
    exr_attribute(out, "displayWindow", "box2i", window);
    exr_attribute(out, "lineOrder", "lineOrder", {0});
    exr_attribute(out, "pixelAspectRatio", "float", one);
    exr_attribute(out, "screenWindowCenter", "v2f", Bytes(8, 0));
    exr_attribute(out, "screenWindowWidth", "float", one);
    out.push_back(0);
    const std::uint32_t lines = compression == 9 ? 256 : 16;
    out.resize(out.size() + std::size_t{(side + lines - 1) / lines} * 8, 0);
    return out;
}

TEST(HugeClaim, FailsWithoutTouchingTheClaimedSize) {
    drop_recycled_buffers();
    const struct {
        const char* name;
        Bytes bytes;
        std::uint64_t claimed;  // bytes of RGBA output the header asks for
    } cases[] = {
        {"huge.jpg", huge_jpeg(23000), std::uint64_t{23000} * 23000 * 4},
        {"huge.png", huge_png(23000), std::uint64_t{23000} * 23000 * 4},
        {"huge.qoi", huge_qoi(11000), std::uint64_t{11000} * 11000 * 4},
        {"huge.tga", huge_tga(11000), std::uint64_t{11000} * 11000 * 4},
        {"huge.bmp", huge_bmp(11000), std::uint64_t{11000} * 11000 * 4},
        // The screen was allocated and cleared before the first row was read, twice: by the reader the
        // leading bytes choose and by the fallback that retries it.
        {"huge.gif", huge_gif(11000), std::uint64_t{11000} * 11000 * 4},
        // 3 KB: more chunks than the file can hold. The reader once filled 541 MB of float planes first.
        {"header.exr", exr_header_only(5815, 3), std::uint64_t{5815} * 5815 * 16},
        // Few enough chunks to fit, but none of them is there.
        {"dwab.exr", exr_header_only(5815, 9), std::uint64_t{5815} * 5815 * 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 4000u);
        const std::uint64_t before = peak_resident();
        auto image = decode_named_bytes(c.name, c.bytes, std::nullopt, false);
        EXPECT_FALSE(image.has_value());
        // Touching even a tenth of the claim would raise the peak far above what the test itself holds.
        EXPECT_LT(peak_resident() - before, c.claimed / 10) << "peak grew from " << before;
        EXPECT_EQ(recycled_bytes(), 0u) << "nothing large was allocated to give back";
    }
}

}  // namespace
}  // namespace kz::decode
