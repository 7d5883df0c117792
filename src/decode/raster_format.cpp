/*
 * Matches the leading bytes against a fixed table of signatures, row by row, and returns the
 * format of the first row that fits.
 */
#include "decode/raster_format.h"

#include <cstring>

namespace kz::decode {

std::optional<RasterFormat> guess_raster_format(std::span<const std::uint8_t> bytes) {
    // A signature, the offset it sits at, and the format; '?' in a signature would be ambiguous, so
    // "RIFF????WEBP" and "????ftypavif" are split into two checks below.
    struct Signature {
        // A view made from a bare literal stops at its first NUL, so signatures containing one
        // give their length. Without the 4, the Ico row would be empty and match whatever reached
        // it.
        std::string_view magic;
        std::size_t offset;
        RasterFormat format;
    };
    static constexpr Signature table[] = {
        {"\x89PNG\r\n\x1a\n", 0, RasterFormat::Png},
        {"\xFF\xD8\xFF", 0, RasterFormat::Jpeg},
        {"GIF89a", 0, RasterFormat::Gif},
        {"GIF87a", 0, RasterFormat::Gif},
        {"WEBP", 8, RasterFormat::WebP},  // with "RIFF" at 0
        {{"MM\x00\x2A", 4}, 0, RasterFormat::Tiff},
        {{"II\x2A\x00", 4}, 0, RasterFormat::Tiff},
        {"DDS ", 0, RasterFormat::Dds},
        {"BM", 0, RasterFormat::Bmp},
        {{"\x00\x00\x01\x00", 4}, 0, RasterFormat::Ico},
        {"#?RADIANCE", 0, RasterFormat::Hdr},
        {"ftypavif", 4, RasterFormat::Avif},
        {"\x76\x2F\x31\x01", 0, RasterFormat::OpenExr},
        {"qoif", 0, RasterFormat::Qoi},
        {"P1", 0, RasterFormat::Pnm}, {"P2", 0, RasterFormat::Pnm}, {"P3", 0, RasterFormat::Pnm},
        {"P4", 0, RasterFormat::Pnm}, {"P5", 0, RasterFormat::Pnm}, {"P6", 0, RasterFormat::Pnm},
        {"P7", 0, RasterFormat::Pnm},
        {"farbfeld", 0, RasterFormat::Farbfeld},
    };
    const auto at = [&](std::size_t offset, std::string_view magic) {
        // The size test runs first, so short or empty input is a mismatch and memcmp stays in
        // bounds: "WEBP" at 8 needs 12 bytes.
        return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
    };
    for (const auto& s : table) {
        if (!at(s.offset, s.magic)) continue;
        // Without "RIFF" the later rows still get their turn.
        if (s.format == RasterFormat::WebP && !at(0, "RIFF")) continue;
        return s.format;
    }
    return std::nullopt;
}

}  // namespace kz::decode
