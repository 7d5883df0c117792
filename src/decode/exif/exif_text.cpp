/*
 * Turns EXIF fields into readable text: a label for a tag, its value alone, or its value with a
 * unit. A field's raw bytes are first decoded into a Value, then show() picks a format from the
 * tag's row in kTags and falls back to a generic listing when the type or count does not suit that
 * format. The unit version then runs through the row's pieces, which may pull in a companion field
 * from the same directory or its default. Decoded strings and bytes are views into the EXIF block,
 * so the Exif object must stay alive during a call.
 */
#include "decode/exif/exif_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kz::decode::exif {
namespace {

using tiff::FieldType;

// A field's elements, decoded once with the block's byte order.
struct Rational {
    std::uint32_t num = 0;  // raw bits; signed rationals reinterpret them
    std::uint32_t den = 0;
    bool is_signed = false;
    // Both parts become doubles before the division, so it neither truncates nor traps: a zero
    // denominator gives infinity, or NaN for 0/0. With is_signed the raw bits 0xFFFFFFFF count as
    // -1, otherwise as 4294967295.
    double value() const {
        if (is_signed) return double(std::int32_t(num)) / double(std::int32_t(den));
        return double(num) / double(den);
    }
};

// The type decides which container is filled; the others stay empty, apart from bytes. The string
// and byte views do not own their data, so a Value must not outlive the EXIF block it was parsed
// from.
struct Value {
    FieldType type = FieldType::Undefined;
    std::vector<std::int64_t> ints;         // BYTE, SHORT, LONG, IFD and their signed kinds
    std::vector<Rational> rationals;        // RATIONAL, SRATIONAL
    std::vector<double> reals;              // FLOAT, DOUBLE
    std::vector<std::string_view> strings;  // ASCII, split at NUL
    std::span<const std::uint8_t> bytes;    // UNDEFINED (and the raw bytes of every type)

    std::size_t size() const {
        switch (type) {
            case FieldType::Rational:
            case FieldType::SRational:
                return rationals.size();
            case FieldType::Float:
            case FieldType::Double:
                return reals.size();
            case FieldType::Ascii:
                return strings.size();
            case FieldType::Undefined:
                return bytes.size();
            default:
                return ints.size();
        }
    }
    // Element i as an unsigned code: BYTE, SHORT, LONG and the bytes of UNDEFINED (FileSource, SceneType).
    std::optional<std::uint32_t> code(std::size_t i = 0) const {
        switch (type) {
            case FieldType::Byte:
            case FieldType::Short:
            case FieldType::Long:
                // Integers of these types came from at most 32 bits, so the cast back loses
                // nothing. An index past the end gives none, which also covers a field with no
                // elements.
                if (i < ints.size()) return static_cast<std::uint32_t>(ints[i]);
                return std::nullopt;
            case FieldType::Undefined:
                if (i < bytes.size()) return bytes[i];
                return std::nullopt;
            // Signed integers, IFD offsets, rationals, reals and text have no code. Callers answer
            // that with the generic or the reserved text.
            default:
                return std::nullopt;
        }
    }
    bool is_rational() const { return type == FieldType::Rational || type == FieldType::SRational; }
    // A single ASCII character (GPS references).
    std::optional<char> letter() const {
        // A field holding N and a NUL parses to the single string "N" and gives 'N'. Further
        // strings after the first are ignored, while a first string of two or more characters, or
        // an empty one, gives none.
        if (type != FieldType::Ascii || strings.empty() || strings[0].size() != 1) return std::nullopt;
        return strings[0][0];
    }
};

// The element size alone picks the read, since BYTE, SHORT, LONG and IFD differ here by width
// only. The default branch takes the four-byte types.
std::uint64_t read_uint(const tiff::IfdReader& r, const std::uint8_t* p, std::uint32_t size) {
    switch (size) {
        case 1:
            return p[0];
        case 2:
            return r.u16(p);
        default:
            return r.u32(p);
    }
}

// Fills the container that matches the field's type from its raw bytes. `bytes` is set whatever
// the type, so UNDEFINED needs no decoding of its own. The number of elements is worked out from
// the length of the bytes at hand, which keeps the loops inside them.
Value parse_value(const tiff::IfdReader& r, const tiff::Field& f) {
    Value v;
    v.type = static_cast<FieldType>(f.type);
    v.bytes = f.value;
    const std::uint32_t unit = tiff::element_size(f.type);
    // A size of 0 means there is no element layout to decode by. Returning here avoids a division
    // by zero and leaves just the type and the raw bytes.
    if (unit == 0) return v;
    // Integer division drops an incomplete last element: 20 bytes of eight-byte rationals give 2.
    const std::size_t n = f.value.size() / unit;
    const std::uint8_t* p = f.value.data();
    switch (v.type) {
        case FieldType::Byte:
        case FieldType::Short:
        case FieldType::Long:
        case FieldType::Ifd:
            v.ints.reserve(n);
            for (std::size_t i = 0; i < n; ++i) v.ints.push_back(std::int64_t(read_uint(r, p + i * unit, unit)));
            break;
        case FieldType::SByte:
            // Narrowing to the signed type of the same width first lets the widening carry the
            // sign: byte 0xFE becomes -2, not 254. The two cases below do the same for 16 and 32
            // bits.
            for (std::size_t i = 0; i < n; ++i) v.ints.push_back(std::int8_t(p[i]));
            break;
        case FieldType::SShort:
            for (std::size_t i = 0; i < n; ++i) v.ints.push_back(std::int16_t(r.u16(p + i * 2)));
            break;
        case FieldType::SLong:
            for (std::size_t i = 0; i < n; ++i) v.ints.push_back(std::int32_t(r.u32(p + i * 4)));
            break;
        case FieldType::Rational:
        case FieldType::SRational:
            v.rationals.reserve(n);
            // The numerator comes first, then the denominator, four bytes each. Their bits are
            // stored unchanged, and the flag tells value() and generic() how to read them.
            for (std::size_t i = 0; i < n; ++i)
                v.rationals.push_back({r.u32(p + i * 8), r.u32(p + i * 8 + 4), v.type == FieldType::SRational});
            break;
        case FieldType::Float:
            // The four bytes are a float's bit pattern, so they are reinterpreted rather than
            // converted. Widening the result to double is exact.
            for (std::size_t i = 0; i < n; ++i) v.reals.push_back(std::bit_cast<float>(r.u32(p + i * 4)));
            break;
        case FieldType::Double:
            for (std::size_t i = 0; i < n; ++i) {
                // hi is the word that comes first in the file, whichever byte order applies. In a
                // little-endian block that is the low half, so the words swap: 1.0 reads as hi = 0
                // and lo = 0x3FF00000, and lo goes on top.
                const std::uint64_t hi = r.u32(p + i * 8), lo = r.u32(p + i * 8 + 4);
                const std::uint64_t bits = r.little_endian() ? (lo << 32 | hi) : (hi << 32 | lo);
                v.reals.push_back(std::bit_cast<double>(bits));
            }
            break;
        case FieldType::Ascii: {
            // Several strings may share one field, each ended by a NUL; the last NUL ends the list.
            std::string_view all(reinterpret_cast<const char*>(p), f.value.size());
            while (true) {
                // The bytes A, NUL, B, NUL give "A" and "B": after the last NUL the rest is empty
                // and adds nothing. Text without a closing NUL is kept whole, and a NUL on its own
                // gives one empty string.
                const std::size_t nul = all.find('\0');
                if (nul == std::string_view::npos) {
                    if (!all.empty()) v.strings.push_back(all);
                    break;
                }
                v.strings.push_back(all.substr(0, nul));
                // Skipping the NUL as well makes the view shrink on each pass, so the loop must
                // end.
                all.remove_prefix(nul + 1);
            }
            break;
        }
        case FieldType::Undefined:
            break;
    }
    return v;
}

std::string_view join_sep = ", ";

// Formats as a float, not as a double, so to_chars yields the shortest digits that identify the
// float: 0.1f prints as 0.1, while the same number widened to double would print as
// 0.10000000149011612. The buffer holds the longest fixed form of a float, which stays below 64
// characters.
std::string float_text(float value) {
    // Standard libraries differ in how to_chars spells NaN, so one spelling is fixed here.
    if (std::isnan(value)) return "NaN";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc{}) return "?";
    return std::string(buf, end);
}

// The quotient is not rounded to a set number of places: 72/1 prints as 72 and 1/3 as
// 0.3333333333333333.
std::string rational_decimal(const Rational& r) { return decimal_text(r.value()); }

// Makes any byte string printable on one line of ASCII. Quotes and backslashes get a backslash,
// and bytes outside 0x20 to 0x7E become \x with two digits, so a line feed shows as \x0a. UTF-8
// text is escaped byte by byte as well.
std::string quoted(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    // The loop variable is unsigned because a plain char may be negative for bytes from 0x80 up,
    // and the shift below would then index outside hex.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "\"";
}

// Integers in decimal, rationals as n/d, strings quoted, undefined bytes as 0x and hexadecimal digits.
std::string generic(const Value& v) {
    std::string out;
    const auto sep = [&](std::size_t i) {
        // Nothing goes before element 0, so a list without elements gives empty text.
        if (i) out += join_sep;
    };
    switch (v.type) {
        case FieldType::Rational:
        case FieldType::SRational:
            for (std::size_t i = 0; i < v.rationals.size(); ++i) {
                sep(i);
                const auto& r = v.rationals[i];
                // The fraction is shown as stored and not reduced: 10/20 stays 10/20. Signed parts
                // are converted first, so the raw bits 0xFFFFFFFF print as -1.
                out += r.is_signed ? std::to_string(std::int32_t(r.num)) + "/" + std::to_string(std::int32_t(r.den))
                                   : std::to_string(r.num) + "/" + std::to_string(r.den);
            }
            return out;
        case FieldType::Float:
            // The stored double was widened from a float, so the cast back is exact and float_text
            // sees the original number.
            for (std::size_t i = 0; i < v.reals.size(); ++i) sep(i), out += float_text(float(v.reals[i]));
            return out;
        case FieldType::Double:
            for (std::size_t i = 0; i < v.reals.size(); ++i) sep(i), out += decimal_text(v.reals[i]);
            return out;
        case FieldType::Ascii:
            for (std::size_t i = 0; i < v.strings.size(); ++i) sep(i), out += quoted(v.strings[i]);
            return out;
        case FieldType::Undefined: {
            static constexpr char hex[] = "0123456789abcdef";
            // Bytes are run together without separators: 0x01 and 0xAB print as 0x01ab, and an
            // empty field as a bare 0x.
            out = "0x";
            out.reserve(2 + v.bytes.size() * 2);
            for (std::uint8_t b : v.bytes) out += hex[b >> 4], out += hex[b & 15];
            return out;
        }
        default:
            for (std::size_t i = 0; i < v.ints.size(); ++i) sep(i), out += std::to_string(v.ints[i]);
            return out;
    }
}

// Every rational as a decimal, or the generic display for other types.
std::string decimals(const Value& v) {
    // The whole list is printed, not just its first element: 3127/10000 and 3290/10000 become
    // "0.3127, 0.329".
    if (!v.is_rational()) return generic(v);
    std::string out;
    for (std::size_t i = 0; i < v.rationals.size(); ++i) {
        if (i) out += join_sep;
        out += rational_decimal(v.rationals[i]);
    }
    return out;
}

// Pairs a stored code with its display text. For ASCII fields the code is the character's numeric
// value, so 'K' is held as 75.
struct EnumEntry {
    std::uint32_t code;
    const char* text;
};

// Describes one coded field. The span refers to one of the constant arrays below, which live as
// long as the program, so a table can be passed around by pointer.
struct EnumTable {
    const char* phrase;  // the name in "[reserved {phrase} {value}]"
    std::span<const EnumEntry> entries;
    bool ascii = false;  // codes are single letters of an ASCII field
};

// Keeps the stored value visible when no text fits it: orientation 9 gives "[reserved orientation
// 9]", and an X as GPS speed reference gives "[reserved GPS speed ref "X"]" with the letter in
// quotes, since generic() quotes strings.
std::string reserved(const EnumTable& t, const Value& v) {
    return std::string("[reserved ") + t.phrase + " " + generic(v) + "]";
}

// Looks up the first element of the value; further elements do not affect a match. A value of the
// wrong type yields no code and takes the same way out as an unlisted one, so the result is never
// empty.
std::string enum_text(const EnumTable& t, const Value& v) {
    std::optional<std::uint32_t> code;
    if (t.ascii) {
        // Going through unsigned char keeps a character above 0x7F from turning into a huge code
        // by sign extension.
        if (auto c = v.letter()) code = static_cast<unsigned char>(*c);
    } else {
        code = v.code();
    }
    if (code)
        for (const auto& e : t.entries)
            if (e.code == *code) return e.text;
    return reserved(t, v);
}

// The tables need not be in order or free of gaps, because enum_text compares the codes one by
// one. A code without an entry, such as 0 here, prints as reserved.
constexpr EnumEntry kOrientation[] = {
    {1, "row 0 at top and column 0 at left"},     {2, "row 0 at top and column 0 at right"},
    {3, "row 0 at bottom and column 0 at right"}, {4, "row 0 at bottom and column 0 at left"},
    {5, "row 0 at left and column 0 at top"},     {6, "row 0 at right and column 0 at top"},
    {7, "row 0 at right and column 0 at bottom"}, {8, "row 0 at left and column 0 at bottom"}};
// Serves both ResolutionUnit and FocalPlaneResolutionUnit. The texts also end up after "pixels per
// " in a resolution's unit, so they have to read well there.
constexpr EnumEntry kResolutionUnit[] = {{1, "no absolute unit"}, {2, "inch"}, {3, "cm"}};
constexpr EnumEntry kCompression[] = {{1, "uncompressed"}, {2, "Modified Huffman"}, {6, "JPEG"}, {32773, "PackBits"}};
constexpr EnumEntry kPhotometric[] = {{0, "white is zero"}, {1, "black is zero"},     {2, "RGB"},
                                      {3, "palette color"}, {4, "transparency mask"}, {6, "YCbCr"}};
constexpr EnumEntry kPlanar[] = {{1, "chunky"}, {2, "planar"}};
constexpr EnumEntry kYCbCrPositioning[] = {{1, "centered"}, {2, "co-sited"}};
constexpr EnumEntry kExposureProgram[] = {{0, "not defined"},       {1, "manual"},           {2, "normal program"},
                                          {3, "aperture priority"}, {4, "shutter priority"}, {5, "creative program"},
                                          {6, "action program"},    {7, "portrait mode"},    {8, "landscape mode"}};
constexpr EnumEntry kMeteringMode[] = {{0, "unknown"}, {1, "average"},    {2, "center-weighted average"},
                                       {3, "spot"},    {4, "multi-spot"}, {5, "pattern"},
                                       {6, "partial"}, {255, "other"}};
// Codes 5 to 8 have no entry and print as reserved, as do those from 25 to 254.
constexpr EnumEntry kLightSource[] = {{0, "unknown"},
                                      {1, "daylight"},
                                      {2, "fluorescent"},
                                      {3, "tungsten"},
                                      {4, "flash"},
                                      {9, "fine weather"},
                                      {10, "cloudy weather"},
                                      {11, "shade"},
                                      {12, "daylight fluorescent (D 5700-7100K)"},
                                      {13, "day white fluorescent (N 4600-5500K)"},
                                      {14, "cool white fluorescent (W 3800-4500K)"},
                                      {15, "white fluorescent (WW 3250-3800K)"},
                                      {16, "warm white fluorescent (L 2600-3250K)"},
                                      {17, "standard light A"},
                                      {18, "standard light B"},
                                      {19, "standard light C"},
                                      {20, "D55"},
                                      {21, "D65"},
                                      {22, "D75"},
                                      {23, "D50"},
                                      {24, "ISO studio tungsten"},
                                      {255, "other"}};
constexpr EnumEntry kColorSpace[] = {{1, "sRGB"}, {65535, "uncalibrated"}};
constexpr EnumEntry kSensingMethod[] = {{1, "not defined"},
                                        {2, "one-chip color area sensor"},
                                        {3, "two-chip color area sensor"},
                                        {4, "three-chip color area sensor"},
                                        {5, "color sequential area sensor"},
                                        {7, "trilinear sensor"},
                                        {8, "color sequential linear sensor"}};
constexpr EnumEntry kFileSource[] = {
    {0, "others"}, {1, "transparency scanner"}, {2, "reflective scanner"}, {3, "digital still camera"}};
constexpr EnumEntry kSceneType[] = {{1, "directly photographed image"}};
constexpr EnumEntry kCustomRendered[] = {{0, "normal process"}, {1, "custom process"}};
constexpr EnumEntry kExposureMode[] = {{0, "auto exposure"}, {1, "manual exposure"}, {2, "auto bracket"}};
constexpr EnumEntry kWhiteBalance[] = {{0, "auto white balance"}, {1, "manual white balance"}};
constexpr EnumEntry kSceneCaptureType[] = {{0, "standard"}, {1, "landscape"}, {2, "portrait"}, {3, "night scene"}};
constexpr EnumEntry kGainControl[] = {
    {0, "none"}, {1, "low gain up"}, {2, "high gain up"}, {3, "low gain down"}, {4, "high gain down"}};
// Contrast and Sharpness share these texts but have separate tables, so that the reserved text
// names the right field.
constexpr EnumEntry kContrastSharpness[] = {{0, "normal"}, {1, "soft"}, {2, "hard"}};
constexpr EnumEntry kSaturation[] = {{0, "normal"}, {1, "low saturation"}, {2, "high saturation"}};
constexpr EnumEntry kSubjectDistanceRange[] = {{0, "unknown"}, {1, "macro"}, {2, "close view"}, {3, "distant view"}};
constexpr EnumEntry kSensitivityType[] = {
    {0, "unknown"}, {1, "SOS"},           {2, "REI"},           {3, "ISO speed"},
    {4, "SOS/REI"}, {5, "SOS/ISO speed"}, {6, "REI/ISO speed"}, {7, "SOS/REI/ISO speed"}};
constexpr EnumEntry kCompositeImage[] = {
    {0, "unknown"}, {1, "non-composite"}, {2, "composite (general)"}, {3, "composite (at the moment of shooting)"}};
constexpr EnumEntry kGpsAltitudeRef[] = {{0, "above sea level"}, {1, "below sea level"}};
// The same letter can mean different things by field: K is km/h here and km in the distance table,
// M is mph here and miles there. The texts also serve as units behind the speed value.
constexpr EnumEntry kGpsSpeedRef[] = {{'K', "km/h"}, {'M', "mph"}, {'N', "knots"}};
constexpr EnumEntry kGpsDirectionRef[] = {{'T', "true direction"}, {'M', "magnetic direction"}};
constexpr EnumEntry kGpsDistanceRef[] = {{'K', "km"}, {'M', "miles"}, {'N', "nautical miles"}};
constexpr EnumEntry kGpsStatus[] = {{'A', "measurement in progress"}, {'V', "measurement interrupted"}};
// The codes are the characters '2' and '3', not the numbers 2 and 3, because the field is ASCII
// and enum_text compares the letter.
constexpr EnumEntry kGpsMeasureMode[] = {{'2', "2-dimensional measurement"}, {'3', "3-dimensional measurement"}};
constexpr EnumEntry kGpsDifferential[] = {{0, "no differential correction"}, {1, "differential correction applied"}};

// The tags in kTags hold pointers to these tables. The third member has to be true where the array
// lists characters; without it enum_text asks for a numeric code, gets none from an ASCII field
// and reports the value as reserved.
const EnumTable tOrientation{"orientation", kOrientation};
const EnumTable tResolutionUnit{"resolution unit", kResolutionUnit};
const EnumTable tCompression{"compression", kCompression};
const EnumTable tPhotometric{"photometric interpretation", kPhotometric};
const EnumTable tPlanar{"planar configuration", kPlanar};
const EnumTable tYCbCrPositioning{"YCbCr positioning", kYCbCrPositioning};
const EnumTable tExposureProgram{"exposure program", kExposureProgram};
const EnumTable tMeteringMode{"metering mode", kMeteringMode};
const EnumTable tLightSource{"light source", kLightSource};
const EnumTable tColorSpace{"color space", kColorSpace};
const EnumTable tSensingMethod{"sensing method", kSensingMethod};
const EnumTable tFileSource{"file source", kFileSource};
const EnumTable tSceneType{"scene type", kSceneType};
const EnumTable tCustomRendered{"custom rendered", kCustomRendered};
const EnumTable tExposureMode{"exposure mode", kExposureMode};
const EnumTable tWhiteBalance{"white balance mode", kWhiteBalance};
const EnumTable tSceneCaptureType{"scene capture type", kSceneCaptureType};
const EnumTable tGainControl{"gain control", kGainControl};
const EnumTable tContrast{"contrast", kContrastSharpness};
const EnumTable tSharpness{"sharpness", kContrastSharpness};
const EnumTable tSaturation{"saturation", kSaturation};
const EnumTable tSubjectDistanceRange{"subject distance range", kSubjectDistanceRange};
const EnumTable tSensitivityType{"sensitivity type", kSensitivityType};
const EnumTable tCompositeImage{"composite image", kCompositeImage};
const EnumTable tGpsAltitudeRef{"GPS altitude ref", kGpsAltitudeRef};
const EnumTable tGpsSpeedRef{"GPS speed ref", kGpsSpeedRef, true};
const EnumTable tGpsDirectionRef{"GPS direction ref", kGpsDirectionRef, true};
const EnumTable tGpsDistanceRef{"GPS distance ref", kGpsDistanceRef, true};
const EnumTable tGpsStatus{"GPS status", kGpsStatus, true};
const EnumTable tGpsMeasureMode{"GPS measure mode", kGpsMeasureMode, true};
const EnumTable tGpsDifferential{"GPS differential", kGpsDifferential};

// Names the branch of show() that formats a tag's value. A new entry needs a branch there, or its
// values fall through to the generic display.
enum class Show : std::uint8_t {
    Generic,
    Decimal,     // every rational as a decimal
    OptDecimal,  // first rational; a denominator of all ones means unknown
    SubjectDistance,
    DigitalZoom,
    ExposureTime,
    LensSpec,
    SubjectArea,
    GpsCoordinate,
    GpsVersion,
    CompositeCount,
    FocalLength35,
    Flash,
    Components,
    ExifVersion,
    InteropVersion,
    GpsTimeStamp,
    LatLongRef,
    YCbCrSubSampling,
    // The one format that reads TagInfo::table. It is dereferenced without a check, so a row with
    // this format must name a table.
    Enum,
};

// None pads the unused places of a unit pattern. Value stands for the field's own text, Text for a
// fixed string and Companion for the text of another field in the same directory.
enum class Piece : std::uint8_t { None, Value, Text, Companion };

// One step in building the text with a unit. Of the two members below, the kind decides which is
// read; Value reads neither.
struct UnitPiece {
    Piece kind = Piece::None;
    const char* text = nullptr;  // Text
    std::uint16_t tag = 0;       // Companion
};

// A row of kTags. The defaults give a tag that is listed by name alone the generic display, no
// table and no unit.
struct TagInfo {
    Ifd ifd;
    std::uint16_t number;
    const char* name;
    Show show = Show::Generic;
    const EnumTable* table = nullptr;
    // Three places suffice for the longest pattern in use: value, text, companion. Pieces have to
    // start at index 0, since display_with_unit takes an empty first place to mean that there is
    // no unit.
    std::array<UnitPiece, 3> unit{};
};

// These three short names let a row spell its pattern in reading order: {V, T(" pixels per "),
// C(0x0128)} prints the value, the fixed words and then the text of tag 0x0128. A prefix works the
// same way, as in {T("f/"), V}.
constexpr UnitPiece V{Piece::Value};
constexpr UnitPiece T(const char* text) { return {Piece::Text, text}; }
constexpr UnitPiece C(std::uint16_t tag) { return {Piece::Companion, nullptr, tag}; }

using I = Ifd;
using S = Show;

// The known tags: family, number, name, how the value shows and the unit pieces around it.
const TagInfo kTags[] = {
    {I::Tiff, 0x0100, "ImageWidth", S::Generic, nullptr, {V, T(" pixels")}},
    {I::Tiff, 0x0101, "ImageLength", S::Generic, nullptr, {V, T(" pixels")}},
    {I::Tiff, 0x0102, "BitsPerSample"},
    {I::Tiff, 0x0103, "Compression", S::Enum, &tCompression},
    {I::Tiff, 0x0106, "PhotometricInterpretation", S::Enum, &tPhotometric},
    {I::Tiff, 0x010E, "ImageDescription"},
    {I::Tiff, 0x010F, "Make"},
    {I::Tiff, 0x0110, "Model"},
    {I::Tiff, 0x0111, "StripOffsets"},
    {I::Tiff, 0x0112, "Orientation", S::Enum, &tOrientation},
    {I::Tiff, 0x0115, "SamplesPerPixel"},
    {I::Tiff, 0x0116, "RowsPerStrip"},
    {I::Tiff, 0x0117, "StripByteCounts"},
    {I::Tiff, 0x011A, "XResolution", S::Decimal, nullptr, {V, T(" pixels per "), C(0x0128)}},
    {I::Tiff, 0x011B, "YResolution", S::Decimal, nullptr, {V, T(" pixels per "), C(0x0128)}},
    {I::Tiff, 0x011C, "PlanarConfiguration", S::Enum, &tPlanar},
    {I::Tiff, 0x0128, "ResolutionUnit", S::Enum, &tResolutionUnit},
    {I::Tiff, 0x012D, "TransferFunction"},
    {I::Tiff, 0x0131, "Software"},
    {I::Tiff, 0x0132, "DateTime"},
    {I::Tiff, 0x013B, "Artist"},
    {I::Tiff, 0x013E, "WhitePoint", S::Decimal},
    {I::Tiff, 0x013F, "PrimaryChromaticities", S::Decimal},
    {I::Tiff, 0x0144, "TileOffsets"},
    {I::Tiff, 0x0145, "TileByteCounts"},
    {I::Tiff, 0x0201, "JPEGInterchangeFormat"},
    {I::Tiff, 0x0202, "JPEGInterchangeFormatLength"},
    {I::Tiff, 0x0211, "YCbCrCoefficients", S::Decimal},
    {I::Tiff, 0x0212, "YCbCrSubSampling", S::YCbCrSubSampling},
    {I::Tiff, 0x0213, "YCbCrPositioning", S::Enum, &tYCbCrPositioning},
    {I::Tiff, 0x0214, "ReferenceBlackWhite", S::Decimal},
    {I::Tiff, 0x8298, "Copyright"},
    {I::Tiff, 0x8769, "ExifIFDPointer"},
    {I::Tiff, 0x8825, "GPSInfoIFDPointer"},

    {I::Exif, 0x829A, "ExposureTime", S::ExposureTime, nullptr, {V, T(" s")}},
    {I::Exif, 0x829D, "FNumber", S::Decimal, nullptr, {T("f/"), V}},
    {I::Exif, 0x8822, "ExposureProgram", S::Enum, &tExposureProgram},
    {I::Exif, 0x8824, "SpectralSensitivity"},
    {I::Exif, 0x8827, "PhotographicSensitivity"},
    {I::Exif, 0x8828, "OECF"},
    {I::Exif, 0x8830, "SensitivityType", S::Enum, &tSensitivityType},
    {I::Exif, 0x8831, "StandardOutputSensitivity"},
    {I::Exif, 0x8832, "RecommendedExposureIndex"},
    {I::Exif, 0x8833, "ISOSpeed"},
    {I::Exif, 0x8834, "ISOSpeedLatitudeyyy"},
    {I::Exif, 0x8835, "ISOSpeedLatitudezzz"},
    {I::Exif, 0x9000, "ExifVersion", S::ExifVersion},
    {I::Exif, 0x9003, "DateTimeOriginal"},
    {I::Exif, 0x9004, "DateTimeDigitized"},
    {I::Exif, 0x9010, "OffsetTime"},
    {I::Exif, 0x9011, "OffsetTimeOriginal"},
    {I::Exif, 0x9012, "OffsetTimeDigitized"},
    {I::Exif, 0x9101, "ComponentsConfiguration", S::Components},
    {I::Exif, 0x9102, "CompressedBitsPerPixel", S::Decimal},
    {I::Exif, 0x9201, "ShutterSpeedValue", S::Decimal, nullptr, {V, T(" EV")}},
    {I::Exif, 0x9202, "ApertureValue", S::Decimal, nullptr, {V, T(" EV")}},
    {I::Exif, 0x9203, "BrightnessValue", S::OptDecimal, nullptr, {V, T(" EV")}},
    {I::Exif, 0x9204, "ExposureBiasValue", S::Decimal, nullptr, {V, T(" EV")}},
    {I::Exif, 0x9205, "MaxApertureValue", S::Decimal, nullptr, {V, T(" EV")}},
    {I::Exif, 0x9206, "SubjectDistance", S::SubjectDistance, nullptr, {V, T(" m")}},
    {I::Exif, 0x9207, "MeteringMode", S::Enum, &tMeteringMode},
    {I::Exif, 0x9208, "LightSource", S::Enum, &tLightSource},
    {I::Exif, 0x9209, "Flash", S::Flash},
    {I::Exif, 0x920A, "FocalLength", S::Decimal, nullptr, {V, T(" mm")}},
    {I::Exif, 0x9214, "SubjectArea", S::SubjectArea},
    {I::Exif, 0x927C, "MakerNote"},
    {I::Exif, 0x9286, "UserComment"},
    {I::Exif, 0x9290, "SubSecTime"},
    {I::Exif, 0x9291, "SubSecTimeOriginal"},
    {I::Exif, 0x9292, "SubSecTimeDigitized"},
    {I::Exif, 0x9400, "Temperature", S::OptDecimal, nullptr, {V, T(" degC")}},
    {I::Exif, 0x9401, "Humidity", S::OptDecimal, nullptr, {V, T(" %")}},
    {I::Exif, 0x9402, "Pressure", S::OptDecimal, nullptr, {V, T(" hPa")}},
    {I::Exif, 0x9403, "WaterDepth", S::OptDecimal, nullptr, {V, T(" m")}},
    {I::Exif, 0x9404, "Acceleration", S::OptDecimal, nullptr, {V, T(" mGal")}},
    {I::Exif, 0x9405, "CameraElevationAngle", S::OptDecimal, nullptr, {V, T(" deg")}},
    {I::Exif, 0xA000, "FlashpixVersion", S::ExifVersion},
    {I::Exif, 0xA001, "ColorSpace", S::Enum, &tColorSpace},
    {I::Exif, 0xA002, "PixelXDimension", S::Generic, nullptr, {V, T(" pixels")}},
    {I::Exif, 0xA003, "PixelYDimension", S::Generic, nullptr, {V, T(" pixels")}},
    {I::Exif, 0xA004, "RelatedSoundFile"},
    {I::Exif, 0xA005, "InteropIFDPointer"},
    {I::Exif, 0xA20B, "FlashEnergy", S::Decimal, nullptr, {V, T(" BCPS")}},
    {I::Exif, 0xA20C, "SpatialFrequencyResponse"},
    {I::Exif, 0xA20E, "FocalPlaneXResolution", S::Decimal, nullptr, {V, T(" pixels per "), C(0xA210)}},
    {I::Exif, 0xA20F, "FocalPlaneYResolution", S::Decimal, nullptr, {V, T(" pixels per "), C(0xA210)}},
    {I::Exif, 0xA210, "FocalPlaneResolutionUnit", S::Enum, &tResolutionUnit},
    {I::Exif, 0xA214, "SubjectLocation", S::SubjectArea},
    {I::Exif, 0xA215, "ExposureIndex", S::Decimal},
    {I::Exif, 0xA217, "SensingMethod", S::Enum, &tSensingMethod},
    {I::Exif, 0xA300, "FileSource", S::Enum, &tFileSource},
    {I::Exif, 0xA301, "SceneType", S::Enum, &tSceneType},
    {I::Exif, 0xA302, "CFAPattern"},
    {I::Exif, 0xA401, "CustomRendered", S::Enum, &tCustomRendered},
    {I::Exif, 0xA402, "ExposureMode", S::Enum, &tExposureMode},
    {I::Exif, 0xA403, "WhiteBalance", S::Enum, &tWhiteBalance},
    {I::Exif, 0xA404, "DigitalZoomRatio", S::DigitalZoom},
    {I::Exif, 0xA405, "FocalLengthIn35mmFilm", S::FocalLength35, nullptr, {V, T(" mm")}},
    {I::Exif, 0xA406, "SceneCaptureType", S::Enum, &tSceneCaptureType},
    {I::Exif, 0xA407, "GainControl", S::Enum, &tGainControl},
    {I::Exif, 0xA408, "Contrast", S::Enum, &tContrast},
    {I::Exif, 0xA409, "Saturation", S::Enum, &tSaturation},
    {I::Exif, 0xA40A, "Sharpness", S::Enum, &tSharpness},
    {I::Exif, 0xA40B, "DeviceSettingDescription"},
    {I::Exif, 0xA40C, "SubjectDistanceRange", S::Enum, &tSubjectDistanceRange},
    {I::Exif, 0xA420, "ImageUniqueID"},
    {I::Exif, 0xA430, "CameraOwnerName"},
    {I::Exif, 0xA431, "BodySerialNumber"},
    {I::Exif, 0xA432, "LensSpecification", S::LensSpec},
    {I::Exif, 0xA433, "LensMake"},
    {I::Exif, 0xA434, "LensModel"},
    {I::Exif, 0xA435, "LensSerialNumber"},
    {I::Exif, 0xA460, "CompositeImage", S::Enum, &tCompositeImage},
    {I::Exif, 0xA461, "SourceImageNumberOfCompositeImage", S::CompositeCount},
    {I::Exif, 0xA462, "SourceExposureTimesOfCompositeImage"},
    {I::Exif, 0xA500, "Gamma", S::Decimal},

    {I::Gps, 0, "GPSVersionID", S::GpsVersion},
    {I::Gps, 1, "GPSLatitudeRef", S::LatLongRef},
    {I::Gps, 2, "GPSLatitude", S::GpsCoordinate, nullptr, {V, T(" "), C(1)}},
    {I::Gps, 3, "GPSLongitudeRef", S::LatLongRef},
    {I::Gps, 4, "GPSLongitude", S::GpsCoordinate, nullptr, {V, T(" "), C(3)}},
    {I::Gps, 5, "GPSAltitudeRef", S::Enum, &tGpsAltitudeRef},
    {I::Gps, 6, "GPSAltitude", S::Decimal, nullptr, {V, T(" meters "), C(5)}},
    {I::Gps, 7, "GPSTimeStamp", S::GpsTimeStamp},
    {I::Gps, 8, "GPSSatellites"},
    {I::Gps, 9, "GPSStatus", S::Enum, &tGpsStatus},
    {I::Gps, 10, "GPSMeasureMode", S::Enum, &tGpsMeasureMode},
    {I::Gps, 11, "GPSDOP", S::Decimal},
    {I::Gps, 12, "GPSSpeedRef", S::Enum, &tGpsSpeedRef},
    {I::Gps, 13, "GPSSpeed", S::Decimal, nullptr, {V, T(" "), C(12)}},
    {I::Gps, 14, "GPSTrackRef", S::Enum, &tGpsDirectionRef},
    {I::Gps, 15, "GPSTrack", S::Decimal, nullptr, {V, T(" degrees in "), C(14)}},
    {I::Gps, 16, "GPSImgDirectionRef", S::Enum, &tGpsDirectionRef},
    {I::Gps, 17, "GPSImgDirection", S::Decimal, nullptr, {V, T(" degrees in "), C(16)}},
    {I::Gps, 18, "GPSMapDatum"},
    {I::Gps, 19, "GPSDestLatitudeRef", S::LatLongRef},
    {I::Gps, 20, "GPSDestLatitude", S::GpsCoordinate, nullptr, {V, T(" "), C(19)}},
    {I::Gps, 21, "GPSDestLongitudeRef", S::LatLongRef},
    {I::Gps, 22, "GPSDestLongitude", S::GpsCoordinate, nullptr, {V, T(" "), C(21)}},
    {I::Gps, 23, "GPSDestBearingRef", S::Enum, &tGpsDirectionRef},
    {I::Gps, 24, "GPSDestBearing", S::Decimal, nullptr, {V, T(" degrees in "), C(23)}},
    {I::Gps, 25, "GPSDestDistanceRef", S::Enum, &tGpsDistanceRef},
    {I::Gps, 26, "GPSDestDistance", S::Decimal, nullptr, {V, T(" "), C(25)}},
    {I::Gps, 27, "GPSProcessingMethod"},
    {I::Gps, 28, "GPSAreaInformation"},
    {I::Gps, 29, "GPSDateStamp"},
    {I::Gps, 30, "GPSDifferential", S::Enum, &tGpsDifferential},
    {I::Gps, 31, "GPSHPositioningError", S::Decimal, nullptr, {V, T(" m")}},

    {I::Interop, 0x0001, "InteroperabilityIndex"},
    {I::Interop, 0x0002, "InteroperabilityVersion", S::InteropVersion},
    {I::Interop, 0x1000, "RelatedImageFileFormat"},
    {I::Interop, 0x1001, "RelatedImageWidth", S::Generic, nullptr, {V, T(" pixels")}},
    {I::Interop, 0x1002, "RelatedImageLength", S::Generic, nullptr, {V, T(" pixels")}},
};

// Both family and number must match, because numbers repeat between families: 1 is GPSLatitudeRef
// in Gps and InteroperabilityIndex in Interop. A null result is an ordinary outcome for an
// unlisted tag, and callers handle it.
const TagInfo* find_tag(Ifd ifd, std::uint16_t number) {
    for (const auto& t : kTags)
        if (t.ifd == ifd && t.number == number) return &t;
    return nullptr;
}

// The standard default of a companion tag, as a value of the type the field would have.
std::optional<Value> companion_default(Ifd ifd, std::uint16_t tag) {
    // The Value returned below holds string views, so they must refer to static text and not to
    // anything local to this call.
    static constexpr std::string_view kK = "K", kT = "T";
    Value v;
    // Code 2 is "inch" in kResolutionUnit, so an XResolution of 72/1 without its unit field reads
    // "72 pixels per inch".
    if ((ifd == Ifd::Tiff && tag == 0x0128) || (ifd == Ifd::Exif && tag == 0xA210)) {
        v.type = FieldType::Short;
        v.ints = {2};
        return v;
    }
    if (ifd != Ifd::Gps) return std::nullopt;
    switch (tag) {
        case 5:
            // Code 0 is "above sea level". The type has to be BYTE, or another one that
            // Value::code() accepts, for the table lookup to find it.
            v.type = FieldType::Byte, v.ints = {0};
            return v;
        case 12:
        case 25:
            // One letter serves both tags, and the table of each turns it into its own text:
            // "km/h" for the speed (12) and "km" for the distance (25).
            v.type = FieldType::Ascii, v.strings = {kK};
            return v;
        case 14:
        case 16:
        case 23:
            // T gives "true direction" for the track, the image direction and the destination
            // bearing.
            v.type = FieldType::Ascii, v.strings = {kT};
            return v;
        default:
            // The latitude and longitude references end up here: a hemisphere cannot be assumed,
            // so display_with_unit reports them as missing.
            return std::nullopt;
    }
}

// Pads by value and not by text length, so fractions keep two digits before the point: 5 becomes
// 05, 9.5 becomes 09.5 and 12 stays 12. NaN compares false and gets no zero.
std::string with_zero(const Rational& r) {
    std::string s = rational_decimal(r);
    return r.value() < 10 ? "0" + s : s;
}

// A version field of four digit bytes, or none when the bytes are not that.
std::optional<std::pair<unsigned, unsigned>> version_digits(const Value& v) {
    if (v.type != FieldType::Undefined || v.bytes.size() != 4) return std::nullopt;
    // The digits are characters, so they are checked before '0' is subtracted; another byte would
    // give a meaningless number.
    for (std::uint8_t b : v.bytes)
        if (b < '0' || b > '9') return std::nullopt;
    // The four characters split into two pairs: 0232 gives 2 and 32, and 0100 gives 1 and 0.
    return std::pair{unsigned((v.bytes[0] - '0') * 10 + v.bytes[1] - '0'),
                     unsigned((v.bytes[2] - '0') * 10 + v.bytes[3] - '0')};
}

// Restores the leading zero that was lost when a digit pair became a number: 1 gives 01 and 0
// gives 00.
std::string two_digits(unsigned n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// Formats a decoded value without its unit. Each special format first checks the type, and where
// it matters the number of elements, then falls back to generic(), so a malformed field still
// shows its raw content and no branch indexes past the end of a list.
std::string show(const TagInfo* info, const Value& v) {
    if (!info) return generic(v);
    // Empty for types other than the two rational ones, so the branches below test the type or
    // size before they touch r[0].
    const auto& r = v.rationals;
    switch (info->show) {
        case S::Generic:
            return generic(v);
        case S::Decimal:
            return decimals(v);
        case S::Enum:
            return enum_text(*info->table, v);
        case S::OptDecimal:
            if (!v.is_rational() || r.empty()) return generic(v);
            // The marker is compared on the raw bits, before any division, so it works for signed
            // rationals too, where the same bits would divide as -1.
            if (r[0].den == 0xFFFFFFFFu) return "unknown";
            return rational_decimal(r[0]);
        case S::SubjectDistance:
            if (!v.is_rational() || r.empty()) return generic(v);
            // Both special numerators must be caught before the division: all ones would print as
            // a large number and 0 as a distance of 0.
            if (r[0].num == 0xFFFFFFFFu) return "infinity";
            if (r[0].num == 0) return "unknown";
            return decimals(v);
        case S::DigitalZoom:
            if (!v.is_rational() || r.empty()) return generic(v);
            // A numerator of 0 stands for zoom not used; other ratios print as decimals, 3/2 as
            // 1.5.
            if (r[0].num == 0) return "unused";
            return decimals(v);
        case S::ExposureTime: {
            if (v.type != FieldType::Rational || r.empty()) return generic(v);
            // Times under a second are shown as a fraction with numerator 1: 10/2000 becomes
            // 1/200, and 3/10 becomes 1/3.3333333333333335, since the denominator is not rounded.
            // From one second up the decimal is used, so 3/2 gives 1.5.
            if (r[0].num < r[0].den) return "1/" + decimal_text(double(r[0].den) / double(r[0].num));
            return rational_decimal(r[0]);
        }
        case S::LensSpec:
            // The four numbers are the shortest and longest focal length, then the f-numbers at
            // each: 24/1, 70/1, 28/10, 28/10 gives "24-70 mm, f/2.8-2.8".
            if (!v.is_rational() || r.size() != 4) return generic(v);
            return rational_decimal(r[0]) + "-" + rational_decimal(r[1]) + " mm, f/" + rational_decimal(r[2]) + "-" +
                   rational_decimal(r[3]);
        case S::SubjectArea: {
            if (v.type != FieldType::Short && v.type != FieldType::Long) return generic(v);
            // The number of integers selects the shape: two make a point, three a circle with a
            // diameter, four a rectangle. So 100, 200, 50 reads "circle (x=100, y=200, d=50)".
            // SubjectLocation uses this format as well.
            const auto& n = v.ints;
            const auto s = [&](std::size_t i) { return std::to_string(n[i]); };
            if (n.size() == 2) return "point (x=" + s(0) + ", y=" + s(1) + ")";
            if (n.size() == 3) return "circle (x=" + s(0) + ", y=" + s(1) + ", d=" + s(2) + ")";
            if (n.size() == 4) return "rectangle (x=" + s(0) + ", y=" + s(1) + ", w=" + s(2) + ", h=" + s(3) + ")";
            return generic(v);
        }
        case S::GpsCoordinate:
            // Degrees, minutes and seconds are three unsigned rationals; the hemisphere lives in a
            // companion field and is not part of this text. 40/1, 26/1, 4614/100 gives "40 deg 26
            // min 46.14 sec".
            if (v.type != FieldType::Rational || r.size() != 3) return generic(v);
            return rational_decimal(r[0]) + " deg " + rational_decimal(r[1]) + " min " + rational_decimal(r[2]) +
                   " sec";
        case S::GpsVersion: {
            if (v.type != FieldType::Byte || v.ints.size() != 4) return generic(v);
            std::string out;
            // The four bytes are plain numbers here, not digit characters as in the EXIF version:
            // 2, 3, 0, 0 gives 2.3.0.0.
            for (std::size_t i = 0; i < 4; ++i) out += (i ? "." : "") + std::to_string(v.ints[i]);
            return out;
        }
        case S::CompositeCount:
            if (v.type != FieldType::Short || v.ints.size() != 2) return generic(v);
            return "total " + std::to_string(v.ints[0]) + ", used " + std::to_string(v.ints[1]);
        case S::FocalLength35:
            // code() also accepts the bytes of an UNDEFINED field, so that type is excluded
            // explicitly and keeps its hexadecimal display.
            if (auto c = v.code(); c && *c == 0 && v.type != FieldType::Undefined) return "unknown";
            return generic(v);
        case S::Flash: {
            // The value packs several answers into bits: bit 0 fired, bits 1 and 2 return light,
            // bits 3 and 4 mode, bit 5 no flash function, bit 6 red-eye reduction. 0x19 has bits
            // 0, 3 and 4 set and reads "fired, no return light detection function, auto".
            const auto c = v.code();
            if (!c || v.type == FieldType::Undefined) return generic(v);
            static constexpr const char* kReturn[] = {", no return light detection function",
                                                      ", return light status 1 (reserved)",
                                                      ", return light not detected", ", return light detected"};
            static constexpr const char* kMode[] = {", auto mode 0 (unknown)", ", forced", ", suppressed", ", auto"};
            std::string out = (*c & 1) ? "fired" : "not fired";
            // The mask keeps the index within the four texts whatever the higher bits hold; the
            // next line relies on the same.
            out += kReturn[(*c >> 1) & 3];
            out += kMode[(*c >> 3) & 3];
            if (*c & 0x20) out += ", no function present";
            if (*c & 0x40) out += ", red-eye reduction";
            // Tests for bit 7 or anything above it, since a SHORT or LONG can carry more than the
            // eight bits decoded here.
            if (*c >= 0x80) out += ", unknown MSB bits";
            return out;
        }
        case S::Components: {
            if (v.type != FieldType::Undefined) return generic(v);
            static constexpr const char* kNames[] = {"_", "Y", "Cb", "Cr", "R", "G", "B"};
            std::string out;
            // Bytes 1, 2, 3, 0 give "YCbCr_", with the underscore marking a channel that does not
            // exist. The range test guards the seven-entry array, and larger codes show as a
            // question mark.
            for (std::uint8_t b : v.bytes) out += b < 7 ? kNames[b] : "?";
            return out;
        }
        case S::ExifVersion: {
            const auto d = version_digits(v);
            if (!d) return generic(v);
            // A final zero is dropped from the minor part, so 0230 gives 2.3 while 0232 gives
            // 2.32. Otherwise both digits are kept, because 0201 has to read 2.01 and not 2.1.
            if (d->second % 10 == 0) return std::to_string(d->first) + "." + std::to_string(d->second / 10);
            return std::to_string(d->first) + "." + two_digits(d->second);
        }
        case S::InteropVersion: {
            const auto d = version_digits(v);
            if (!d) return generic(v);
            // Unlike the EXIF version, the minor part keeps both digits even when the last is
            // zero: 0100 gives 1.00.
            return std::to_string(d->first) + "." + two_digits(d->second);
        }
        case S::GpsTimeStamp:
            if (v.type != FieldType::Rational || r.size() != 3) return generic(v);
            // Hours, minutes and seconds are rationals, so seconds may carry a fraction: 14/1,
            // 5/1, 19/2 gives 14:05:09.5.
            return with_zero(r[0]) + ":" + with_zero(r[1]) + ":" + with_zero(r[2]);
        case S::LatLongRef:
            // A single capital is shown bare, so that it can follow a coordinate as in "46.14 sec
            // N". Anything else goes to the quoted display; the letter is not checked against N,
            // S, E and W.
            if (auto c = v.letter(); c && *c >= 'A' && *c <= 'Z') return std::string(1, *c);
            return generic(v);
        case S::YCbCrSubSampling: {
            if (v.type != FieldType::Short || v.ints.size() != 2) return generic(v);
            // Each row holds the horizontal factor, then the vertical one, in the order the field
            // stores them. The values 2, 1 match the second row and 1, 2 matches none, so it
            // prints as plain numbers.
            static constexpr struct {
                int h, v;
                const char* text;
            } kPairs[] = {{1, 1, "full horizontally, full vertically (4:4:4)"},
                          {2, 1, "half horizontally, full vertically (4:2:2)"},
                          {2, 2, "half horizontally, half vertically (4:2:0)"},
                          {4, 1, "quarter horizontally, full vertically (4:1:1)"},
                          {4, 2, "quarter horizontally, half vertically"},
                          {4, 4, "quarter horizontally, quarter vertically"}};
            for (const auto& p : kPairs)
                if (p.h == v.ints[0] && p.v == v.ints[1]) return p.text;
            return generic(v);
        }
    }
    // Every case above returns, so this serves a format value outside the enumeration.
    return generic(v);
}

}  // namespace

// Gives the shortest digits that read back as the same double, without an exponent: 0.5 for 0.5,
// and a 1 with 21 zeros for 1e21. Infinity, which a zero denominator can produce, passes through
// to_chars as a word.
std::string decimal_text(double value) {
    if (std::isnan(value)) return "NaN";
    char buf[400];  // the longest fixed form of a double (1e308 or 5e-324) fits
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc{}) return "?";
    return std::string(buf, end);
}

std::string tag_label(Ifd ifd, std::uint16_t tag) {
    if (const TagInfo* info = find_tag(ifd, tag)) return info->name;
    // Indexed by the enumerator's number, so the names must keep the order of Ifd. An unlisted tag
    // 0x1234 of the Exif family becomes "Tag(Exif, 4660)", with the number in decimal.
    static constexpr const char* kIfdNames[] = {"Tiff", "Exif", "Gps", "Interop"};
    return std::string("Tag(") + kIfdNames[static_cast<int>(ifd)] + ", " + std::to_string(tag) + ")";
}

// The field must come from this same Exif object, since its bytes are decoded with that object's
// reader.
std::string display_value(const Exif& exif, const ExifField& field) {
    return show(find_tag(field.ifd, field.field.tag), parse_value(exif.reader(), field.field));
}

// Builds the value's text once and then places it among the unit pieces of the tag's row. An
// FNumber of 28/10 becomes "f/2.8", and an XResolution of 72/1 with unit code 2 becomes "72 pixels
// per inch".
std::string display_with_unit(const Exif& exif, const ExifField& field) {
    const TagInfo* info = find_tag(field.ifd, field.field.tag);
    std::string value = show(info, parse_value(exif.reader(), field.field));
    // Unlisted tags and rows without a pattern end here; going on would return an empty string, as
    // no piece would add the value.
    if (!info || info->unit[0].kind == Piece::None) return value;
    std::string out;
    for (const auto& piece : info->unit) {
        switch (piece.kind) {
            // Patterns shorter than three pieces are padded with these.
            case Piece::None:
                break;
            case Piece::Value:
                out += value;
                break;
            case Piece::Text:
                out += piece.text;
                break;
            case Piece::Companion: {
                const TagInfo* companion = find_tag(field.ifd, piece.tag);
                // The lookup is limited to the field's own directory instance, so the thumbnail's
                // resolution takes the unit stored in IFD1 and not the one in IFD0.
                if (const ExifField* f = exif.find_in_directory(field.directory, field.ifd, piece.tag)) {
                    out += show(companion, parse_value(exif.reader(), f->field));
                } else if (auto fallback = companion_default(field.ifd, piece.tag)) {
                    // The default goes through the same format as a stored field, so a reader of
                    // the text cannot tell the two apart.
                    out += show(companion, *fallback);
                } else {
                    // The gap is named in the output: a latitude without its reference ends in
                    // "[GPSLatitudeRef missing]".
                    out += std::string("[") + (companion ? companion->name : "?") + " missing]";
                }
                break;
            }
        }
    }
    return out;
}

}  // namespace kz::decode::exif
