/*
 * Reads an icon's directory, picks one entry and hands its bytes to a decoder. Only the chosen
 * entry's range is checked against the file, so a bad range in another entry does no harm. The
 * bytes themselves, not the directory, decide between the PNG callback and the bitmap reader.
 */
#include "decode/raster/ico_reader.h"

#include <algorithm>
#include <string>

#include "common/byte_reader.h"
#include "common/try.h"
#include "decode/raster/bmp_reader.h"

namespace kz::decode::raster {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

[[nodiscard]] std::unexpected<std::string> ico_fail(std::string what) { return read_fail("ico: " + std::move(what)); }

}  // namespace

ReadResult<std::vector<IconEntry>> read_icon_directory(std::span<const std::uint8_t> file) {
    ByteReader in(file);
    auto reserved = in.u16_le();
    auto type = in.u16_le();
    auto count = in.u16_le();
    if (!count) return ico_fail("header truncated");
    // Type 1 is an icon and type 2 a cursor; both are accepted.
    if (*reserved != 0 || (*type != 1 && *type != 2))
        return ico_fail("not an icon (reserved " + std::to_string(*reserved) + ", type " + std::to_string(*type) + ")");
    if (*count == 0) return ico_fail("the directory is empty");
    std::vector<IconEntry> entries;
    entries.reserve(*count);
    for (std::uint16_t i = 0; i < *count; ++i) {
        auto raw = in.take(16);
        if (!raw) {
            // Keep the entries that were read whole; a directory cut short still shows its first icons.
            if (entries.empty()) return ico_fail("directory truncated: " + raw.error());
            break;
        }
        // The fields add up to the 16 bytes taken (1 + 1 + 4 + 2 + 4 + 4), so these reads cannot
        // run out and are dereferenced unchecked.
        ByteReader e(*raw);
        IconEntry entry;
        entry.width = *e.u8();
        entry.height = *e.u8();
        if (entry.width == 0) entry.width = 256;
        if (entry.height == 0) entry.height = 256;
        (void)e.skip(4);  // colour count, reserved, planes
        entry.bits = *e.u16_le();
        entry.size = *e.u32_le();
        entry.offset = *e.u32_le();
        entries.push_back(entry);
    }
    return entries;
}

std::size_t choose_icon_entry(std::span<const IconEntry> entries) {
    // An empty list also gives 0, so a caller must make sure there is an entry before indexing;
    // read_icon_directory fails rather than return none.
    std::size_t best = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const auto& b = entries[best];
        const std::uint64_t area = std::uint64_t{e.width} * e.height;
        const std::uint64_t best_area = std::uint64_t{b.width} * b.height;
        // Strict comparisons keep the earlier entry on a full tie. For 16x16 at 32 bits, 32x32 at
        // 8 and 32x32 at 32, `best` goes 0, 1, 2.
        if (area > best_area || (area == best_area && e.bits > b.bits)) best = i;
    }
    return best;
}

ReadResult<RgbaPixels> read_ico(std::span<const std::uint8_t> file, std::uint64_t limit, const PngReader& read_png) {
    const auto entries = KZ_TRY(read_icon_directory(file));
    const std::size_t chosen = choose_icon_entry(entries);
    const IconEntry& entry = entries[chosen];
    // The offset is tested first so that the subtraction cannot wrap. In a file of 1000 bytes,
    // offset 900 leaves 100, and a size of 101 is refused.
    if (entry.offset > file.size() || entry.size > file.size() - entry.offset)
        return ico_fail("entry " + std::to_string(chosen) + " claims " + std::to_string(entry.size) +
                        " bytes at offset " + std::to_string(entry.offset) + ", file is " +
                        std::to_string(file.size()) + " bytes");
    const auto data = file.subspan(entry.offset, entry.size);
    // The callback receives no limit, so whoever supplies it has to apply one there.
    if (data.size() >= sizeof kPngSignature &&
        std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin()))
        return read_png(data);
    return read_icon_bitmap(data, limit);
}

}  // namespace kz::decode::raster
