#include "decode/exif_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "decode/exif_block.h"
#include "decode/tiff_ifd.h"

namespace kz::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;  // value/offset field as stored
};

// A TIFF block: header, then directories at the given offsets (the first at 8), each with its entries and
// next-directory offset. Values of 4 bytes or fewer sit inline, left-justified as TIFF stores them.
struct TiffBuilder {
    bool little = true;
    Bytes out;
    void put16(std::size_t at, std::uint16_t v) {
        if (out.size() < at + 2) out.resize(at + 2);
        out[at] = little ? v & 0xFF : v >> 8;
        out[at + 1] = little ? v >> 8 : v & 0xFF;
    }
    void put32(std::size_t at, std::uint32_t v) {
        if (out.size() < at + 4) out.resize(at + 4);
        for (int i = 0; i < 4; ++i) out[at + i] = little ? (v >> (8 * i)) & 0xFF : (v >> (8 * (3 - i))) & 0xFF;
    }
    TiffBuilder& header(std::uint32_t first = 8) {
        out = little ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
        put32(4, first);
        return *this;
    }
    TiffBuilder& ifd(std::size_t at, const std::vector<Entry>& entries, std::uint32_t next) {
        put16(at, static_cast<std::uint16_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t e = at + 2 + i * 12;
            put16(e, entries[i].tag);
            put16(e + 2, entries[i].type);
            put32(e + 4, entries[i].count);
            if (entries[i].type == 3 && entries[i].count == 1) put16(e + 8, entries[i].value), put16(e + 10, 0);
            else if (entries[i].type == 1 && entries[i].count == 1) put32(e + 8, 0), out[e + 8] = entries[i].value;
            else put32(e + 8, entries[i].value);
        }
        put32(at + 2 + entries.size() * 12, next);
        return *this;
    }
};

Bytes jpeg_with_exif(const Bytes& tiff) {
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0};  // SOI, a tiny APP0 first
    const std::size_t len = tiff.size() + 8;
    Bytes app1 = {0xFF, 0xE1, std::uint8_t(len >> 8), std::uint8_t(len), 'E', 'x', 'i', 'f', 0, 0};
    j.insert(j.end(), app1.begin(), app1.end());
    j.insert(j.end(), tiff.begin(), tiff.end());
    const Bytes tail = {0xFF, 0xDA, 0, 2, 0xFF, 0xD9};
    j.insert(j.end(), tail.begin(), tail.end());
    return j;
}

Bytes be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

Bytes png_with_exif(const Bytes& tiff) {
    Bytes p = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* type, const Bytes& data) {
        auto len = be32(data.size());
        p.insert(p.end(), len.begin(), len.end());
        p.insert(p.end(), type, type + 4);
        p.insert(p.end(), data.begin(), data.end());
        p.insert(p.end(), 4, 0);  // CRC (not checked)
    };
    chunk("IHDR", Bytes(13));
    chunk("IDAT", Bytes(3));
    chunk("eXIf", tiff);
    chunk("IEND", {});
    return p;
}

Bytes webp_with_exif(const Bytes& tiff) {
    Bytes w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 1, 0, 0, 0, 0, 0};  // odd chunk
    Bytes exif = {'E', 'X', 'I', 'F', std::uint8_t(tiff.size()), std::uint8_t(tiff.size() >> 8), 0, 0};
    w.insert(w.end(), exif.begin(), exif.end());
    w.insert(w.end(), tiff.begin(), tiff.end());
    return w;
}

Bytes box(const char* type, const Bytes& payload) {
    Bytes b = be32(payload.size() + 8);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A HEIF file: ftyp, meta (iinf naming item 7 "Exif", iloc placing it), then mdat holding the item: a
// 4-byte offset to the TIFF header, that many bytes, then the TIFF block. `iloc_version` 0 or 1; `wide`
// gives the extent's offset and length 8 bytes each instead of 4.
Bytes heif_with_exif(const Bytes& tiff, int iloc_version = 0, bool wide = false) {
    const Bytes ftyp = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1'});
    const Bytes infe_hvc = box("infe", {2, 0, 0, 0, 0, 1, 0, 0, 'h', 'v', 'c', '1', 0});
    const Bytes infe_exif = box("infe", {2, 0, 0, 0, 0, 7, 0, 0, 'E', 'x', 'i', 'f', 0});
    const Bytes iinf = box("iinf", cat({{0, 0, 0, 0, 0, 2}, infe_hvc, infe_exif}));
    const Bytes item = cat({{0, 0, 0, 2, 'x', 'x'}, tiff});
    // iloc: offset and length 4 bytes each, no base offset; one item with one extent. The extent offset
    // is patched once the layout is known.
    Bytes iloc_payload = {std::uint8_t(iloc_version), 0, 0, 0, std::uint8_t(wide ? 0x88 : 0x44), 0x00, 0, 1, 0, 7};
    if (iloc_version == 1) iloc_payload.insert(iloc_payload.end(), {0, 0});  // construction method 0
    // After data ref index (2) and extent count (2); the low 4 bytes of a wide offset.
    const std::size_t extent_at = iloc_payload.size() + 4 + (wide ? 4 : 0);
    iloc_payload.insert(iloc_payload.end(), {0, 0, 0, 1, 0, 0, 0, 0});
    if (wide) iloc_payload.insert(iloc_payload.end(), 8, 0);  // the offset's and the length's high halves
    const auto len = be32(item.size());
    iloc_payload.insert(iloc_payload.end(), len.begin(), len.end());
    Bytes iloc = box("iloc", iloc_payload);
    const Bytes hdlr = box("hdlr", Bytes(24, 0));
    Bytes meta = box("meta", cat({{0, 0, 0, 0}, hdlr, iinf, iloc}));
    const std::size_t mdat_data = ftyp.size() + meta.size() + 8;
    const auto off = be32(mdat_data);
    // Patch the extent offset inside meta: locate iloc's payload within meta.
    const std::size_t iloc_in_meta = meta.size() - iloc.size() + 8;
    std::copy(off.begin(), off.end(), meta.begin() + iloc_in_meta + extent_at);
    return cat({ftyp, meta, box("mdat", item)});
}

constexpr std::uint16_t kOrientation = 274, kShort = 3, kLong = 4, kByte = 1, kAscii = 2;

TEST(ReadOrientation, FindsTheFieldInEveryContainer) {
    TiffBuilder le;
    le.header().ifd(8, {{256, kLong, 1, 640}, {kOrientation, kShort, 1, 6}}, 0);
    TiffBuilder be;
    be.little = false;
    be.header().ifd(8, {{kOrientation, kShort, 1, 8}}, 0);
    TiffBuilder as_long;
    as_long.header().ifd(8, {{kOrientation, kLong, 1, 3}}, 0);
    TiffBuilder as_byte;
    as_byte.header().ifd(8, {{kOrientation, kByte, 1, 5}}, 0);
    TiffBuilder ascii_then_ifd1;  // a field of the wrong type is passed over; IFD1 still counts
    ascii_then_ifd1.header().ifd(8, {{kOrientation, kAscii, 2, 0}}, 26).ifd(26, {{kOrientation, kShort, 1, 7}}, 0);
    TiffBuilder out_of_range;
    out_of_range.header().ifd(8, {{kOrientation, kShort, 1, 42}}, 0);

    const struct { const char* what; Bytes file; std::uint32_t expect; } cases[] = {
        {"JPEG, little-endian SHORT", jpeg_with_exif(le.out), 6},
        {"JPEG, big-endian SHORT", jpeg_with_exif(be.out), 8},
        {"JPEG, LONG", jpeg_with_exif(as_long.out), 3},
        {"JPEG, BYTE", jpeg_with_exif(as_byte.out), 5},
        {"JPEG, ASCII passed over for IFD1", jpeg_with_exif(ascii_then_ifd1.out), 7},
        {"value not range-checked", jpeg_with_exif(out_of_range.out), 42},
        {"TIFF file", le.out, 6},
        {"PNG eXIf after IDAT", png_with_exif(be.out), 8},
        {"WebP EXIF after an odd-sized chunk", webp_with_exif(le.out), 6},
        {"HEIF Exif item, iloc version 0", heif_with_exif(be.out), 8},
        {"HEIF Exif item, iloc version 1", heif_with_exif(le.out, 1), 6},
        {"HEIF Exif item, 8-byte extent offset and length", heif_with_exif(be.out, 1, true), 8},
        {"JPEG without EXIF", {0xFF, 0xD8, 0xFF, 0xDB, 0, 2, 0xFF, 0xD9}, 1},
        {"empty file", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(common::read_orientation(c.file), c.expect);
    }
}

// A HEIF whose EXIF says orientation 6, damaged by `damage`.
template <class Damage>
Bytes heif_damaged(Damage damage) {
    Bytes h = heif_with_exif({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(common::read_orientation(h), 6u);
    damage(h);
    return h;
}

TEST(ReadOrientation, HostileBlocksGiveOne) {
    TiffBuilder loop;  // IFD0 names itself as the next directory
    loop.header().ifd(8, {{1, kShort, 1, 1}}, 8);
    TiffBuilder too_many;
    too_many.header().ifd(8, {{kOrientation, kShort, 1, 6}}, 0);
    too_many.put16(8, 1000);  // claims 1000 entries in a 30-byte block
    TiffBuilder far_value;    // three SHORTs live out of line, at an offset past the end
    far_value.header().ifd(8, {{kOrientation, kShort, 3, 0xFFFFFFF0}}, 0);
    TiffBuilder far_ifd;
    far_ifd.header(0xFFFFFFFF);

    const struct { const char* what; Bytes file; } cases[] = {
        {"directory loop", jpeg_with_exif(loop.out)},
        {"entry count past the end", jpeg_with_exif(too_many.out)},
        {"value offset past the end", jpeg_with_exif(far_value.out)},
        {"first directory past the end", jpeg_with_exif(far_ifd.out)},
        {"APP1 length past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0}},
        {"truncated TIFF header", {'I', 'I', 42, 0, 8}},
        {"bad byte order", jpeg_with_exif({'I', 'M', 42, 0, 8, 0, 0, 0})},
        {"HEIF item cut short", heif_damaged([](Bytes& h) { h.resize(h.size() - 10); })},
        {"HEIF meta box larger than the file", heif_damaged([](Bytes& h) { h[20] = 0x7F; })},
        {"HEIF iloc offsets of 3 bytes", heif_damaged([](Bytes& h) {
             const char* name = "iloc";
             const auto at = std::search(h.begin(), h.end(), name, name + 4);
             at[8] = 0x34;  // after the type, the version and the flags
         })},
        {"HEIF TIFF offset past the end of the item", heif_damaged([](Bytes& h) { h[h.size() - 32 + 2] = 0xFF; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(common::read_orientation(c.file), 1u);
    }
}

TEST(IfdReader, ReportsWhyADirectoryIsBad) {
    TiffBuilder t;
    t.header().ifd(8, {{kOrientation, kShort, 1, 6}}, 0);
    t.put16(8, 500);
    auto reader = tiff::IfdReader::open(t.out);
    ASSERT_TRUE(reader);
    auto dir = reader->read_directory(8);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "tiff: directory at 8 holds 500 entries and runs past the end (26 bytes)");
    EXPECT_FALSE(reader->read_chain());
}

}  // namespace
}  // namespace kz::decode
