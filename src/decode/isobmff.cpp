#include "decode/isobmff.h"

#include <algorithm>
#include <cstring>

namespace kz::decode::isobmff {
namespace {

bool is_fourcc(std::span<const std::uint8_t> bytes, std::size_t at, const char (&code)[5]) {
    return at <= bytes.size() && bytes.size() - at >= 4 && std::memcmp(bytes.data() + at, code, 4) == 0;
}

enum class Family { None, Heif, Heic, Avif };

Family family_of(std::span<const std::uint8_t> bytes, std::size_t at, bool major) {
    for (const char* brand : {"hevc", "hevx", "heic", "heim", "heis", "heix"})
        if (std::memcmp(bytes.data() + at, brand, 4) == 0) return Family::Heic;
    for (const char* brand : {"avif", "avis"})
        if (std::memcmp(bytes.data() + at, brand, 4) == 0) return Family::Avif;
    if (is_fourcc(bytes, at, "mif1") || is_fourcc(bytes, at, "msf1")) return Family::Heif;
    // "miaf" only says the file follows the common image profile; as the major brand it names no family.
    if (!major && is_fourcc(bytes, at, "miaf")) return Family::Heif;
    return Family::None;
}

std::optional<std::string_view> label_of(Family family) {
    switch (family) {
        case Family::Heic:
            return "HEIC";
        case Family::Avif:
            return "AVIF";
        case Family::Heif:
            return "HEIF";
        case Family::None:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> isobmff_brand(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 16 || !is_fourcc(bytes, 4, "ftyp")) return std::nullopt;
    const std::uint64_t box_size =
        std::uint64_t{bytes[0]} << 24 | std::uint64_t{bytes[1]} << 16 | std::uint64_t{bytes[2]} << 8 | bytes[3];
    const Family major = family_of(bytes, 8, true);
    if (major == Family::Heic || major == Family::Avif) return label_of(major);
    bool heif_candidate = major == Family::Heif;

    // Compatible brands run from offset 16 to the end of the box; a brand must lie wholly inside both the
    // box and the file.
    const std::uint64_t end = std::min<std::uint64_t>(box_size, bytes.size());
    for (std::uint64_t at = 16; at + 4 <= end; at += 4) {
        const Family family = family_of(bytes, at, false);
        if (family == Family::Heic || family == Family::Avif) return label_of(family);
        heif_candidate = heif_candidate || family == Family::Heif;
    }
    return heif_candidate ? label_of(Family::Heif) : std::nullopt;
}

std::optional<std::uint8_t> first_nclx_transfer(std::span<const std::uint8_t> bytes) {
    // The box is 4 bytes of size, "colr", "nclx", then primaries, transfer and matrix as 16-bit values:
    // the transfer's low byte is box byte 15. The whole file is searched so that the colour box of the
    // primary item is found wherever the meta box puts it.
    if (bytes.size() < 16) return std::nullopt;
    // Search from offset 4 up to the last place where a whole 16-byte box head still fits.
    const std::size_t last = bytes.size() - 16;
    const void* hit = memmem(bytes.data() + 4, last + 8, "colrnclx", 8);
    if (hit == nullptr) return std::nullopt;
    const std::size_t p = static_cast<const std::uint8_t*>(hit) - bytes.data() - 4;
    return bytes[p + 15];
}

bool has_hdr_transfer(std::span<const std::uint8_t> bytes) {
    // Every box, not the first: the first may be a thumbnail's SDR box ahead of a PQ primary's.
    for (std::size_t from = 0; from + 16 <= bytes.size();) {
        const auto transfer = first_nclx_transfer(bytes.subspan(from));
        if (!transfer) return false;
        if (*transfer == kTransferPq || *transfer == kTransferHlg) return true;
        const void* hit = memmem(bytes.data() + from + 4, bytes.size() - from - 4, "colrnclx", 8);
        from = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data()) + 4;
    }
    return false;
}

}  // namespace kz::decode::isobmff
