#pragma once
// What EXIF fields say in words: the tag's name as the Exif standard spells it, and the value's display
// with its unit ("1/125 s", "f/2.8", "72 pixels per inch", "35 deg 39 min 40.5 sec N").

#include <cstdint>
#include <string>

#include "decode/exif/exif_reader.h"

namespace kz::decode::exif {

// "ExposureTime", or "Tag(Exif, 41999)" for a tag the reader does not know.
std::string tag_label(Ifd ifd, std::uint16_t tag);

// The value's display followed by its unit pieces; a companion field (the resolution unit of a
// resolution, the reference of a GPS coordinate) is looked up in the same directory, its standard default
// stands in when it is absent, and "[{name} missing]" when it has none.
std::string display_with_unit(const Exif& exif, const ExifField& field);

// The display of the value alone.
std::string display_value(const Exif& exif, const ExifField& field);

// A double as the shortest decimal that reads back as the same value, never in exponent form (72, 2.8,
// 0.3333333333333333, inf, NaN).
std::string decimal_text(double value);

}  // namespace kz::decode::exif
