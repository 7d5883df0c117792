// Writing the Orientation tag into JPEGs made by libjpeg with EXIF blocks built field by field: the
// three ways of writing it, the refusals, the check that guards the rename, and exiftool reading the
// result back.

#include "decode/exif/orientation_patch.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "decode/exif/exif_reader.h"
#include "jpeg_fixture.h"
#include "tiff_writer.h"

namespace kz::decode::exif {
namespace {

using testing::Bytes;
using testing::find_marker;
using testing::JpegSpec;
using testing::make_jpeg;
using testing::TiffDir;
using testing::TiffEntry;
using testing::TiffWriter;

TiffEntry short_entry(std::uint16_t tag, std::uint16_t v) { return {tag, 3, 1, {v}, {}}; }
TiffEntry ascii(std::uint16_t tag, const std::string& s) {
    Bytes raw(s.begin(), s.end());
    raw.push_back(0);
    // TIFF counts the closing NUL as part of an ASCII value, so "Maker" has count 6.
    return {tag, 2, static_cast<std::uint32_t>(raw.size()), {}, raw};
}

Bytes jpeg_with(const Bytes& tiff) {
    JpegSpec spec;
    spec.exif_tiff = tiff;
    return make_jpeg(spec);
}

// Bytes from the SOS marker on.
Bytes image_data(const Bytes& j) { return Bytes(j.begin() + static_cast<std::ptrdiff_t>(find_marker(j, 0xDA)), j.end()); }

std::size_t bytes_changed(const Bytes& a, const Bytes& b) {
    // Different lengths give SIZE_MAX, so a result that grew or shrank fails the limit of 2
    // changed bytes.
    if (a.size() != b.size()) return SIZE_MAX;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// exiftool's reading of a tag (numbers as numbers), or "" without exiftool.
std::string exiftool(const Bytes& file, const std::string& tag) {
    // Empty text makes the callers skip their comparison, so the tests can pass without exiftool;
    // the "?" for a failed temporary file makes the comparison fail instead.
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0) return "";
    char name[] = "/tmp/kz-orient-XXXXXX.jpg";
    // mkstemps rewrites the six X in place, so the name must be a writable array; 4 is the length
    // of the ".jpg" it leaves alone.
    const int fd = ::mkstemps(name, 4);
    if (fd < 0) return "?";
    ::close(fd);
    // The temporary stream is closed at the end of this statement, which flushes the bytes before
    // exiftool opens the file.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    FILE* p = ::popen(("exiftool -n -s3 -" + tag + " " + name).c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    std::filesystem::remove(name);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(OrientationPatch, WritesTheTagTheCheapestWayAndKeepsEverythingElse) {
    // Orientation 8 sits only in IFD1. jpeg_orientation has to read this file as 1, so the
    // thumbnail's value must not stand in for a missing one in IFD0.
    const Bytes ifd1_only = TiffWriter(true).block({TiffDir{{ascii(0x010F, "Maker"), short_entry(0x0128, 2)}, {}},
                                                    TiffDir{{short_entry(0x0112, 8)}, {}}});
    const Bytes with_exif_ifd =
        TiffWriter(true).block({TiffDir{{ascii(0x010F, "Maker"), ascii(0x0110, "Model X")},
                                        {{0x8769, TiffDir{{ascii(0x9003, "2020:01:02 03:04:05")}, {}}}}}});
    // in_place is set for a SHORT tag already in IFD0, whose two value bytes can be overwritten
    // where they stand; the other rows leave the byte count unchecked. A stored 0 is read as 0,
    // not mapped to 1, and the undo step must be able to write it again.
    const struct {
        const char* what;
        Bytes jpeg;
        std::uint8_t before;
        std::uint8_t set;
        bool in_place;  // 2 bytes or fewer change, the size stays
    } cases[] = {
        {"little-endian tag 6 → 8", jpeg_with(testing::exif_with_orientation(6)), 6, 8, true},
        {"big-endian tag 3 → 6", jpeg_with(TiffWriter(false).block({TiffDir{{short_entry(0x0112, 3)}, {}}})), 3, 6, true},
        {"stored 0 → 6", jpeg_with(testing::exif_with_orientation(0)), 0, 6, true},
        {"stored as LONG", jpeg_with(TiffWriter(true).block({TiffDir{{TiffEntry{0x0112, 4, 1, {5}, {}}}, {}}})), 5, 1,
         false},
        {"no EXIF at all", make_jpeg(JpegSpec{}), 1, 6, false},
        {"only the thumbnail directory has the tag", jpeg_with(ifd1_only), 1, 6, false},
        {"IFD0 without the tag, with an Exif directory", jpeg_with(with_exif_ifd), 1, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jpeg_orientation(c.jpeg), c.before);
        auto out = set_jpeg_orientation(c.jpeg, c.set);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(jpeg_orientation(*out), c.set);
        EXPECT_EQ(image_data(*out), image_data(c.jpeg));
        if (c.in_place) EXPECT_LE(bytes_changed(c.jpeg, *out), 2u);
        EXPECT_TRUE(verify_orientation_patch(c.jpeg, *out, c.set));
        // And back, as undo does.
        auto back = set_jpeg_orientation(*out, c.before);
        ASSERT_TRUE(back);
        // Undo is judged by the reading, not the bytes: a file that began without the tag just has
        // to read as 1 again.
        EXPECT_EQ(jpeg_orientation(*back), c.before);
        const std::string seen = exiftool(*out, "IFD0:Orientation");
        if (!seen.empty()) EXPECT_EQ(seen, std::to_string(c.set));
    }
    // The thumbnail's own tag is left alone; the new APP1 of a bare file sits after JFIF's APP0.
    auto thumb = set_jpeg_orientation(jpeg_with(ifd1_only), 6);
    const std::string ifd1 = exiftool(*thumb, "IFD1:Orientation");
    if (!ifd1.empty()) EXPECT_EQ(ifd1, "8");
    auto bare = set_jpeg_orientation(make_jpeg(JpegSpec{}), 6);
    EXPECT_EQ((*bare)[2], 0xFF);
    EXPECT_EQ((*bare)[3], 0xE0);
    // A segment's big-endian length counts itself but not the marker, so APP1 starts at 2 for SOI
    // + 2 for APP0's marker + that length: 20 for a 16-byte JFIF segment.
    EXPECT_EQ(find_marker(*bare, 0xE1), 2u + 2u + (std::size_t{(*bare)[4]} << 8 | (*bare)[5]));
}

TEST(OrientationPatch, XmpOrientationFollowsTheExifOne) {
    Bytes j = jpeg_with(testing::exif_with_orientation(1));
    // The NUL that ends the namespace is appended as a char, since inside the literal it would cut
    // the string short.
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                            "<x:xmpmeta><rdf:Description tiff:Orientation=\"1\"/></x:xmpmeta>";
    Bytes seg = {0xFF, 0xE1, 0, 0};
    seg.insert(seg.end(), xmp.begin(), xmp.end());
    seg[2] = static_cast<std::uint8_t>((seg.size() - 2) >> 8);
    seg[3] = static_cast<std::uint8_t>(seg.size() - 2);
    // Placed before the first quantisation table and after the EXIF segment, so the file has two
    // APP1 segments that the patch must tell apart.
    j.insert(j.begin() + static_cast<std::ptrdiff_t>(find_marker(j, 0xDB)), seg.begin(), seg.end());
    auto out = set_jpeg_orientation(j, 6);
    ASSERT_TRUE(out);
    const std::string text(out->begin(), out->end());
    EXPECT_NE(text.find("tiff:Orientation=\"6\""), std::string::npos);
    const std::string seen = exiftool(*out, "XMP-tiff:Orientation");
    if (!seen.empty()) EXPECT_EQ(seen, "6");
}

TEST(OrientationPatch, RefusesWhatItCannotWriteSafely) {
    Bytes damaged = jpeg_with(testing::exif_with_orientation(6));
    // The marker takes 2 bytes, the length 2 and "Exif" with its two NULs 6, which leads to the
    // TIFF header.
    const std::size_t tiff_at = find_marker(damaged, 0xE1) + 10;
    damaged[tiff_at] = 'X';  // the byte-order mark
    // IFD0 without the tag in an APP1 with no room left for another directory.
    std::vector<TiffEntry> many;
    for (std::uint16_t t = 0; t < 40; ++t) many.push_back(short_entry(static_cast<std::uint16_t>(0x0200 + t), t));
    // Header 8, directory 2 + 41 x 12 + 4 = 498 and data 65,000 make 65,506 bytes, or 65,514 with
    // the segment length and "Exif" header. That leaves 21 below the limit, while a directory with
    // one more entry takes 510.
    many.push_back(TiffEntry{0x9286, 7, 65000, {}, Bytes(65000, 'c')});
    const Bytes full = jpeg_with(TiffWriter(true).block({TiffDir{many, {}}}));
    Bytes truncated = make_jpeg(JpegSpec{});
    // Keeps the marker and just one of its two length bytes.
    truncated.resize(find_marker(truncated, 0xDB) + 3);
    Bytes ifd0_past_end = jpeg_with(testing::exif_with_orientation(6));
    // tiff_at fits this file too, as it is built the same way as the damaged one.
    ifd0_past_end[tiff_at + 4] = 0xF0;  // IFD0 offset far past the block

    const struct {
        const char* what;
        Bytes jpeg;
    } cases[] = {
        {"not a JPEG", Bytes{'P', 'N', 'G', 0, 0, 0}},
        {"empty", Bytes{}},
        {"EXIF that does not parse", damaged},
        {"IFD0 outside the block", ifd0_past_end},
        {"APP1 would pass 65535 bytes", full},
        {"segment runs past the end", truncated},
        {"no image data", Bytes{0xFF, 0xD8, 0xFF, 0xD9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(set_jpeg_orientation(c.jpeg, 6));
    }
    // Reading is more lenient than writing: the damaged block reads as the default 1, though
    // setting a value in it is refused.
    EXPECT_EQ(jpeg_orientation(damaged), 1);
}

TEST(OrientationPatch, TheCheckCatchesAnyOtherChange) {
    const Bytes j = jpeg_with(TiffWriter(true).block({TiffDir{{ascii(0x010F, "Maker"), short_entry(0x0112, 1)}, {}}}));
    auto out = set_jpeg_orientation(j, 6);
    ASSERT_TRUE(out);
    EXPECT_TRUE(verify_orientation_patch(j, *out, 6));
    EXPECT_FALSE(verify_orientation_patch(j, *out, 3));  // not what was asked
    Bytes pixels = *out;
    // The last two bytes are the EOI marker, so this flips a bit in the final byte of compressed
    // image data.
    pixels[pixels.size() - 3] ^= 1;
    EXPECT_FALSE(verify_orientation_patch(j, pixels, 6));
    Bytes maker = *out;
    const std::string text(maker.begin(), maker.end());
    // One letter of another EXIF field changes and the size stays, so comparing lengths, image
    // data and the tag alone would not notice.
    maker[text.find("Maker")] = 'm';
    EXPECT_FALSE(verify_orientation_patch(j, maker, 6));
}

}  // namespace
}  // namespace kz::decode::exif
