// Detection of animated files from their leading bytes.
#include <algorithm>
#include <cstring>

#include "decode/animation/animation.h"
#include "decode/animation/container_bytes.h"

namespace kz::decode::animation {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The position is tested first, so that the subtraction cannot wrap when `pos` lies past the end.
bool at(Bytes b, std::size_t pos, const char* text, std::size_t n) {
    return pos <= b.size() && b.size() - pos >= n && std::memcmp(b.data() + pos, text, n) == 0;
}

// Skips GIF data sub-blocks (a length byte, that many bytes, until a zero length) from `pos`.
std::size_t skip_sub_blocks(Bytes b, std::size_t pos, std::size_t& steps) {
    // `steps` belongs to the caller and covers its blocks as well as these, so one cap bounds the
    // whole walk.
    while (pos < b.size() && steps < kMaxSteps) {
        ++steps;
        const std::size_t length = b[pos];
        ++pos;
        if (length == 0) break;
        // This may carry `pos` past the end; the loops here and in the caller test for that before
        // reading.
        pos += length;
    }
    return pos;
}

bool gif_has_two_images(Bytes b) {
    // The 6-byte signature and the 7-byte screen descriptor. The caller has checked that more than
    // 12 bytes exist, so b[10] can be read.
    std::size_t pos = 13;
    // The low three bits give the colour table size: 0x87 means 2^(7+1) = 256 entries of 3 bytes,
    // which moves `pos` from 13 to 781.
    if (b[10] & 0x80) pos += 3 * (std::size_t{1} << ((b[10] & 7) + 1));
    bool seen_image = false;
    std::size_t steps = 0;
    while (pos < b.size() && steps < kMaxSteps) {
        ++steps;
        const std::uint8_t block = b[pos];
        if (block == 0x21) {
            pos = skip_sub_blocks(b, pos + 2, steps);
        } else if (block == 0x2C) {
            // A second image descriptor settles it; the data behind it is not examined.
            if (seen_image) return true;
            if (b.size() - pos < 10) return false;
            const std::uint8_t packed = b[pos + 9];
            pos += 10;
            if (packed & 0x80) pos += 3 * (std::size_t{1} << ((packed & 7) + 1));
            pos += 1;  // LZW minimum code size
            pos = skip_sub_blocks(b, pos, steps);
            seen_image = true;
        } else {
            return false;  // the trailer, or garbage
        }
    }
    return false;
}

bool png_has_actl_before_idat(Bytes b) {
    std::size_t pos = 8;
    // `pos` never exceeds the size here (it starts at 8 of at least 8 bytes and is checked after
    // each move), so the subtraction cannot wrap.
    for (std::size_t chunks = 0; chunks < kMaxSteps && b.size() - pos >= 8; ++chunks) {
        if (at(b, pos + 4, "acTL", 4)) return true;
        if (at(b, pos + 4, "IDAT", 4)) return false;
        const std::size_t length = be32(b.data() + pos);
        if (length > b.size() - pos - 8) return false;  // also keeps `pos + 12 + length` from wrapping
        // Length, type and CRC take 12 bytes: an IHDR of 13 bytes at 8 puts the next chunk at 33.
        pos += 12 + length;
        if (pos > b.size()) return false;
    }
    return false;
}

}  // namespace

bool is_sequence_brand(Bytes b) {
    if (b.size() < 16 || !at(b, 4, "ftyp", 4)) return false;
    if (at(b, 8, "msf1", 4) || at(b, 8, "avis", 4)) return true;
    // The declared box size is clipped to the file. A box of 24 bytes has compatible brands at 16
    // and 20; the minor version at 12 is passed over.
    const std::size_t end = std::min<std::size_t>(be32(b.data()), b.size());
    for (std::size_t pos = 16; pos + 4 <= end; pos += 4)
        if (at(b, pos, "msf1", 4) || at(b, pos, "avis", 4)) return true;
    return false;
}

std::optional<AnimKind> detect_animation(Bytes b) {
    const std::size_t n = b.size();
    if (n > 12 && (at(b, 0, "GIF89a", 6) || at(b, 0, "GIF87a", 6))) {
        if (gif_has_two_images(b)) return AnimKind::Gif;
    }
    if (n < 8) return std::nullopt;
    if (at(b, 0, "\x89PNG\r\n\x1a\n", 8)) {
        if (png_has_actl_before_idat(b)) return AnimKind::Apng;
        return std::nullopt;
    }
    // The size test comes first because the flags byte of the VP8X chunk is at offset 20; its bit
    // 2 marks an animation.
    if (n > 20 && at(b, 0, "RIFF", 4) && at(b, 8, "WEBP", 4) && at(b, 12, "VP8X", 4) && (b[20] & 2))
        return AnimKind::WebP;
    if (is_sequence_brand(b)) return AnimKind::IsobmffSequence;
    return std::nullopt;
}

}  // namespace kz::decode::animation
