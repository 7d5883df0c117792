/*
 * Checks how EXIF fields become rows of label and display text. TIFF directories are described in
 * memory, serialised by TiffWriter, and handed to read_exif_fields bare or inside a JPEG; HEIF and
 * AVIF input comes from files on disk. A row's text can depend on a companion field of the same
 * directory, such as a unit or a hemisphere letter, so the tests vary whether the companion is
 * there and where it stands. Others damage the serialised bytes at computed offsets, or call the
 * label and number functions directly.
 */
#include "decode/exif/metadata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "decode/exif/exif_reader.h"
#include "decode/exif/exif_text.h"
#include "tiff_writer.h"

namespace kz::decode {
namespace {

using metadata::MetadataRow;
using metadata::read_exif_fields;
using namespace testing;

// Tags whose value is the offset of another directory. They key a TiffDir's children; the interop
// directory hangs under Exif, not under IFD0.
constexpr std::uint16_t kExif = 0x8769, kGps = 0x8825, kInterop = 0xA005;

// The value of the first row with this label, or "<absent>".
std::string value_of(const std::vector<MetadataRow>& rows, const std::string& label) {
    for (const auto& r : rows)
        if (r.label == label) return r.value;
    // Kept distinct from an empty string, which is a real value here: Software holds a lone NUL
    // and shows as empty text.
    return "<absent>";
}

TEST(ExifFields, RowTextsOfACameraFile) {
    // The explicit lengths keep the embedded NULs, at which a plain string literal would end.
    TiffDir ifd0{{t_ascii(0x010F, std::string("Canon\0\0\0 ", 9)),  // Make: name, NULs and a trailing blank
                  t_ascii(0x0110, std::string("EOS\0R5\0", 7)),     // Model: two strings
                  t_ascii(0x0131, std::string("\0", 1)),            // Software: empty
                  t_short(0x0112, {6}), t_rational(0x011A, {{72, 1}}), t_rational(0x011B, {{300, 1}}),
                  t_short(0x0128, {3}), t_short(0x0213, {2})},
                 {}};
    // Flash 0x19 is binary 11001: bit 0 fired, bits 1 and 2 clear for no return detection, bits 3
    // and 4 set for auto. A denominator of 0xFFFFFFFF makes the brightness unknown, the same
    // numerator puts the subject at infinity, and three SubjectArea numbers make a circle. Tag
    // 41999 has no name, so its label carries the directory and the number.
    TiffDir exif{
        {t_rational(0x829A, {{1, 125}}),
         t_rational(0x829D, {{28, 10}}),
         t_short(0x9209, {0x19}),
         t_undefined(0x9000, {'0', '2', '3', '2'}),
         t_undefined(0xA000, {'0', '1', '0', '0'}),
         t_undefined(0x9101, {1, 2, 3, 0}),
         t_short(0x9207, {5}),
         t_short(0x9208, {77}),
         t_rational(0x9203, {{0, 0xFFFFFFFFu}}, true),
         t_rational(0x9206, {{0xFFFFFFFFu, 1}}),
         t_rational(0xA404, {{0, 1}}),
         t_short(0xA405, {0}),
         t_rational(0xA432, {{24, 1}, {70, 1}, {28, 10}, {4, 1}}),
         t_short(0x9214, {10, 20, 30}),
         t_short(0xA461, {3, 2}),
         t_rational(0x829A, {{5, 2}}),
         t_short(0xA001, {65535}),
         t_long(0xA002, {4000}),
         t_undefined(0xA300, {3}),
         t_short(41999, {7})},
        {{kInterop, TiffDir{{t_ascii(1, std::string("R98\0", 4)), t_undefined(2, {'0', '1', '0', '0'})}, {}}}}};
    // Latitude lacks its reference (tag 1) and its row says so, while the image direction without
    // its reference (tag 16) falls back to true direction. Altitude and speed are listed before
    // their references, tags 5 and 12, so a companion has to be found wherever it stands in the
    // directory.
    TiffDir gps{{t_byte(0, {2, 2, 0, 0}), t_rational(2, {{35, 1}, {39, 1}, {405, 10}}),
                 t_ascii(3, std::string("E\0", 2)), t_rational(4, {{139, 1}, {44, 1}, {0, 1}}),
                 t_rational(6, {{100, 1}}), t_byte(5, {0}), t_rational(7, {{14, 1}, {3, 1}, {225, 10}}),
                 t_rational(17, {{90, 1}}), t_rational(13, {{50, 1}}), t_ascii(12, std::string("M\0", 2))},
                {}};
    ifd0.children = {{kExif, exif}, {kGps, gps}};
    TiffDir ifd1{{t_short(0x0103, {6}), t_rational(0x011A, {{72, 1}})}, {}};
    const Bytes file = jpeg_around_exif(TiffWriter(false).block({ifd0, ifd1}));
    const auto rows = read_exif_fields(file);

    const struct {
        const char* label;
        const char* value;
    } cases[] = {
        {"Make", "Canon"},
        {"Model", "EOS R5"},
        {"Software", ""},
        {"Orientation", "row 0 at right and column 0 at top"},
        {"XResolution", "72 pixels per cm"},
        {"YCbCrPositioning", "co-sited"},
        {"ExposureTime", "1/125 s"},
        {"FNumber", "f/2.8"},
        {"Flash", "fired, no return light detection function, auto"},
        {"ExifVersion", "2.32"},
        {"FlashpixVersion", "1.0"},
        {"ComponentsConfiguration", "YCbCr_"},
        {"MeteringMode", "pattern"},
        {"LightSource", "[reserved light source 77]"},
        {"BrightnessValue", "unknown EV"},
        {"SubjectDistance", "infinity m"},
        {"DigitalZoomRatio", "unused"},
        {"FocalLengthIn35mmFilm", "unknown mm"},
        {"LensSpecification", "24-70 mm, f/2.8-4"},
        {"SubjectArea", "circle (x=10, y=20, d=30)"},
        {"SourceImageNumberOfCompositeImage", "total 3, used 2"},
        {"ColorSpace", "uncalibrated"},
        {"PixelXDimension", "4000 pixels"},
        {"FileSource", "digital still camera"},
        {"Tag(Exif, 41999)", "7"},
        {"InteroperabilityIndex", "R98"},
        {"InteroperabilityVersion", "1.00"},
        {"GPSVersionID", "2.2.0.0"},
        {"GPSLatitude", "35 deg 39 min 40.5 sec [GPSLatitudeRef missing]"},
        {"GPSLongitude", "139 deg 44 min 0 sec E"},
        {"GPSAltitude", "100 meters above sea level"},
        {"GPSTimeStamp", "14:03:22.5"},
        {"GPSImgDirection", "90 degrees in true direction"},
        {"GPSSpeed", "50 mph"},
        {"Compression", "JPEG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(value_of(rows, c.label), c.value);
    }
    // A second ExposureTime (5/2) shows as a quotient; the thumbnail directory's XResolution falls back to
    // the default unit. Fields appear once per occurrence, in the order the walk meets them, and the
    // pointers themselves are not rows.
    std::vector<std::string> exposure, xres;
    // Repeated labels are gathered here because value_of stops at the first match.
    for (const auto& r : rows) {
        if (r.label == "ExposureTime") exposure.push_back(r.value);
        if (r.label == "XResolution") xres.push_back(r.value);
        EXPECT_NE(r.label, "ExifIFDPointer");
    }
    EXPECT_EQ(exposure, (std::vector<std::string>{"1/125 s", "2.5 s"}));
    EXPECT_EQ(xres, (std::vector<std::string>{"72 pixels per cm", "72 pixels per inch"}));
    EXPECT_EQ(rows.front().label, "Make");
    // IFD1 is walked after IFD0 and the directories below it, so its field closes the list.
    EXPECT_EQ(rows.back().label, "XResolution");
}

// A directory holds up to 65,535 fields; each XResolution looks up its unit. Every lookup once went
// through all fields (minutes for a few such directories); the first unit of the directory counts.
TEST(ExifFields, AFullDirectoryOfFieldsWithCompanionsReadsInOnePass) {
    TiffDir ifd0;
    for (int i = 0; i < 60000; ++i) ifd0.entries.push_back(t_rational(0x011A, {{72, 1}}));
    ifd0.entries.push_back(t_short(0x0128, {3}));
    ifd0.entries.push_back(t_short(0x0128, {2}));
    // Passed as a bare TIFF, since 60,002 entries of 12 bytes take 720,024 bytes, far more than
    // the 65,535 a JPEG segment can hold.
    const auto rows = read_exif_fields(TiffWriter().block({ifd0}));
    ASSERT_EQ(rows.size(), 60002u);
    EXPECT_EQ(rows.front().value, "72 pixels per cm");
    // Index 59,999 is the last resolution; the two units follow it. Unit 3 (cm) precedes unit 2
    // (inch), so it wins for this row as well.
    EXPECT_EQ(rows[59999].value, "72 pixels per cm");
}

// An exposure of 10/25 s is below one second, so it shows as 1 over 25/10, or 1/2.5. Flash 0xFF
// sets both two-bit groups to 3 and adds bit 5 (no flash function), bit 6 (red-eye) and the
// undefined bit 7. An enumerated tag stored as a rational is not converted: 1/1 appears as stored
// inside the reserved text. In a signed rational 0xFFFFFFFF is -1.
TEST(ExifFields, ValueDisplays) {
    // Each case is one field in the Exif directory of an otherwise empty file.
    const struct {
        const char* what;
        TiffEntry entry;
        const char* label;
        const char* value;
    } cases[] = {
        {"exposure under a second, fractional", t_rational(0x829A, {{10, 25}}), "ExposureTime", "1/2.5 s"},
        {"a third as the shortest decimal", t_rational(0xA500, {{1, 3}}), "Gamma", "0.3333333333333333"},
        {"flash not fired", t_short(0x9209, {0}), "Flash",
         "not fired, no return light detection function, auto mode 0 (unknown)"},
        {"flash with every bit", t_short(0x9209, {0xFF}), "Flash",
         "fired, return light detected, auto, no function present, red-eye reduction, unknown MSB bits"},
        {"enumerated tag of the wrong type", t_rational(0xA403, {{1, 1}}), "WhiteBalance",
         "[reserved white balance mode 1/1]"},
        {"enumerated tag without elements", t_short(0xA402, {}), "ExposureMode", "[reserved exposure mode ]"},
        {"version of non-digits", t_undefined(0x9000, {'0', '2', 'x', '0'}), "ExifVersion", "0x30327830"},
        {"signed rational bias", t_rational(0x9204, {{std::uint32_t(-1), 3}}, true), "ExposureBiasValue",
         "-0.3333333333333333 EV"},
        {"subject distance zero", t_rational(0x9206, {{0, 1}}), "SubjectDistance", "unknown m"},
        {"rectangle", t_short(0xA214, {1, 2, 3, 4}), "SubjectLocation", "rectangle (x=1, y=2, w=3, h=4)"},
        {"generic list of rationals", t_rational(0x9214, {{1, 100}}), "SubjectArea", "1/100"},
        {"undefined bytes in hex", t_undefined(0x927C, {0xAB, 0x01}), "MakerNote", "0xab01"},
        {"focal plane resolution without unit", t_rational(0xA20E, {{3000, 1}}), "FocalPlaneXResolution",
         "3000 pixels per inch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // IFD0 carries nothing but the pointer to the Exif directory, so a total of one row also
        // shows that the pointer gives none.
        TiffDir ifd0{{}, {{kExif, TiffDir{{c.entry}, {}}}}};
        const auto rows = read_exif_fields(jpeg_around_exif(TiffWriter().block({ifd0})));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].label, c.label);
        EXPECT_EQ(rows[0].value, c.value);
    }
}

TEST(ExifFields, TiffFamilyCodesAndReserved) {
    // Orientation is defined for 1 to 8, so 9 is shown with its number instead of being dropped or
    // clamped.
    TiffDir ifd0{{t_short(0x0112, {9}), t_short(0x0212, {2, 2}), t_short(0x0103, {5}), t_rational(0x011A, {{72, 1}})},
                 {}};
    const auto rows = read_exif_fields(TiffWriter().block({ifd0}));  // a bare TIFF file
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].value, "[reserved orientation 9]");
    EXPECT_EQ(rows[1].value, "half horizontally, half vertically (4:2:0)");
    EXPECT_EQ(rows[2].value, "[reserved compression 5]");
    EXPECT_EQ(rows[3].value, "72 pixels per inch");
}

TEST(ExifFields, ReadsHeifAndAvifThroughTheirMetadataBlocks) {
    // 64 x 48 images written by heif-enc from a JPEG carrying Make and ExposureTime (set with exiftool).
    for (const char* name : {"exif_make.heic", "exif_make.avif"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(KZ_TEST_DATA "/decode/") + name, std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(in), {}};
        // A missing file would read as empty bytes; stopping here tells that apart from a parser
        // that finds no fields.
        ASSERT_FALSE(file.empty());
        const auto rows = read_exif_fields(file);
        EXPECT_EQ(value_of(rows, "Make"), "HeifMaker");
        EXPECT_EQ(value_of(rows, "ExposureTime"), "1/60 s");
    }
}

TEST(ExifFields, FilesWithoutReadableExifGiveNoRows) {
    const Bytes no_exif = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0, 0, 0xFF, 0xD9};
    EXPECT_TRUE(read_exif_fields(no_exif).empty());
    EXPECT_TRUE(read_exif_fields({}).empty());
    // The TIFF header is well formed, but its first directory offset, 0x0000FFFF, lies far past
    // the 8-byte block.
    EXPECT_TRUE(read_exif_fields(jpeg_around_exif({'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0})).empty());
}

TEST(ExifReader, CutsLoopsAndBadOffsets) {
    // IFD0 points to an Exif directory that points back to IFD0 as its interop directory, and IFD0's next
    // pointer points to itself: each directory is read once.
    Bytes block = TiffWriter().block({TiffDir{{t_short(0x0112, {1})}, {{kExif, TiffDir{{t_short(0xA401, {1})}, {}}}}}});
    // IFD0 sits at 8 with 2 entries: the next pointer is at 8 + 2 + 24.
    Bytes patched = block;
    // Bytes 34 to 37 are a little-endian offset; writing 8 makes IFD0 its own successor.
    patched[34] = 8, patched[35] = patched[36] = patched[37] = 0;
    auto exif = exif::Exif::parse(exif::ExifBlock::borrowed(patched));
    ASSERT_TRUE(exif);
    // One field from each directory: the Exif pointer is not counted, and a second visit to IFD0
    // would add Orientation again.
    EXPECT_EQ(exif->fields().size(), 2u);

    // Field values and a sub-directory that lie past the end are dropped; the rest survives.
    Bytes hostile = TiffWriter().block(
        {TiffDir{{t_short(0x0112, {3}), t_long(kExif, {0xFFFFFFF0u}), t_long(0x0111, {1, 2, 3})}, {}}});
    // The third entry starts at 8 + 2 + 2 x 12 = 34, its value field at 42. Three LONGs take 12
    // bytes, too many for that 4-byte field, so it holds an offset, set here to 0xFFFFFFF0.
    // Orientation fits inline, which is why it survives.
    hostile[8 + 2 + 24 + 8] = 0xF0, hostile[8 + 2 + 24 + 9] = 0xFF;  // StripOffsets' data offset → far away
    hostile[8 + 2 + 24 + 10] = 0xFF, hostile[8 + 2 + 24 + 11] = 0xFF;
    const auto rows = read_exif_fields(hostile);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, "row 0 at bottom and column 0 at right");
}

TEST(ExifText, KnowsEveryStandardTagName) {
    // A label starting with "Tag(" is the fallback for an unnamed tag, and rfind at position 0
    // tests just that prefix. The total counts pairs of directory and tag, so adding or removing a
    // name changes it. The loop variable is an int because a 16-bit one could never reach 65536.
    int known = 0;
    for (int ifd = 0; ifd < 4; ++ifd)
        for (int tag = 0; tag < 65536; ++tag)
            if (exif::tag_label(exif::Ifd(ifd), std::uint16_t(tag)).rfind("Tag(", 0) != 0) ++known;
    EXPECT_EQ(known, 153);
    EXPECT_EQ(exif::tag_label(exif::Ifd::Gps, 40), "Tag(Gps, 40)");
    // 1e21 is beyond the range of a 64-bit integer, yet the text must carry all its digits and no
    // exponent.
    EXPECT_EQ(exif::decimal_text(1e21), "1000000000000000000000");
}

}  // namespace
}  // namespace kz::decode
