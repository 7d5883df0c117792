/*
 * Reads, rewrites and checks the Orientation tag of a JPEG without touching its compressed image
 * data. Everything starts from one walk over the segments before SOS, which yields the offsets
 * that the rest works with. Setting the tag builds a new buffer in one of three ways: a small EXIF
 * segment is inserted when there is none, an existing entry is overwritten in place, or an
 * extended copy of IFD0 is appended to the block and the header pointed at it. An XMP copy of the
 * value is then brought into line. The check compares the files before and after, and needs both
 * to scan as JPEGs.
 */
#include "decode/exif/orientation_patch.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/byte_order.h"
#include "common/byte_reader.h"
#include "decode/exif/exif_reader.h"
#include "decode/tiff_ifd.h"

namespace kz::decode::exif {
namespace {

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes

// Where a JPEG's parts are: the first EXIF APP1 and XMP APP1 segments, the end of a leading JFIF
// APP0, and the first SOS marker.
struct Layout {
    std::optional<std::size_t> exif;  // offset of the APP1 marker (0xFF 0xE1)
    std::optional<std::size_t> xmp;
    std::size_t insert_at = 2;  // after SOI, or after the APP0 that follows it
    // Offset of the SOS marker's FF byte; from there to the end of the file the bytes must survive
    // a patch unchanged.
    std::size_t sos = 0;
};

// Walks the segments from SOI up to SOS and stops there, since entropy-coded data follows. Success
// therefore means that an SOS was found and that each recorded segment lies wholly inside the
// file, which lets the other functions index by these offsets without checking again.
[[nodiscard]] std::expected<Layout, std::string> scan(std::span<const std::uint8_t> j) {
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return std::unexpected("not a JPEG (no SOI marker)");
    Layout layout;
    ByteReader in(j);
    (void)in.skip(2);  // SOI, there as checked above
    // Still true after fill bytes, so it marks the first real segment rather than the first pass
    // of the loop.
    bool first = true;
    // Each segment: FF, its marker, a big-endian length that counts itself, the body.
    while (in.remaining() >= 4) {
        const std::size_t pos = in.position();
        const std::uint16_t marker = in.u16_be().value_or(0);  // the loop's test leaves the bytes
        if (marker >> 8 != 0xFF) return std::unexpected("marker expected at byte " + std::to_string(pos));
        const std::uint8_t m = marker & 0xFF;
        // With FF FF E1, the first read gives FFFF; stepping on by one byte lets the next read
        // give FFE1.
        if (m == 0xFF) {
            // A fill byte: the marker may start at the next one, a byte already read (the seek cannot fail).
            (void)in.seek(pos + 1);
            continue;
        }
        if (m == 0xDA) {
            layout.sos = pos;
            return layout;
        }
        // SOI, EOI, TEM and the restart markers carry no length field, so reading on would take
        // unrelated bytes for a length.
        if (m == 0xD8 || m == 0xD9 || m == 0x01 || (m >= 0xD0 && m <= 0xD7))
            return std::unexpected("unexpected marker before the image data at byte " + std::to_string(pos));
        const std::uint16_t len = in.u16_be().value_or(0);
        // A length below 2 cannot even cover itself; taking 0 bytes keeps the subtraction from
        // wrapping, and the next test rejects the segment.
        auto body = in.take(len >= 2 ? len - 2u : 0);
        if (len < 2 || !body)
            return std::unexpected("segment at byte " + std::to_string(pos) + " runs past the end of the file");
        // The first match wins. The six-byte header is required because APP1 also carries XMP; it
        // also guarantees a length of at least 8, on which tiff_block's subtraction relies.
        if (m == 0xE1 && !layout.exif && body->size() >= 6 && std::memcmp(body->data(), kExifHeader, 6) == 0)
            layout.exif = pos;
        if (m == 0xE1 && !layout.xmp && body->size() >= sizeof kXmpHeader &&
            std::memcmp(body->data(), kXmpHeader, sizeof kXmpHeader) == 0)
            layout.xmp = pos;
        // The reader now stands behind the segment, so an APP0 of length 16 right after SOI gives
        // 2 + 2 + 16 = 20. An APP0 further on does not move the insertion point.
        if (first && m == 0xE0) layout.insert_at = in.position();
        first = false;
    }
    return std::unexpected("no image data (SOS marker) in the file");
}

// The TIFF block inside the EXIF APP1 at `app1`.
std::span<const std::uint8_t> tiff_block(std::span<const std::uint8_t> j, std::size_t app1) {
    // The length counts its own two bytes and the six of the EXIF header but not the marker: a
    // length of 34 leaves a block of 26 bytes. The result is a view into `j`, and offsets inside
    // the block count from its first byte.
    const std::size_t len = be16(&j[app1 + 2]);
    return j.subspan(app1 + 4 + 6, len - 2 - 6);
}

// Writes in the order the caller names: 0x0112 becomes 12 01 with `le` and 01 12 without. TIFF
// data follows the block's own order, while JPEG segment lengths are big-endian.
void put16(std::uint8_t* p, std::uint16_t v, bool le) {
    p[le ? 0 : 1] = static_cast<std::uint8_t>(v);
    p[le ? 1 : 0] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v, bool le) {
    for (int i = 0; i < 4; ++i) p[le ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// IFD0's entry table: where it starts in the block and how many 12-byte entries it has.
struct Ifd0 {
    std::uint32_t offset = 0;
    std::uint16_t count = 0;
};

// Checks that the whole table fits, including the count before it and the next-directory offset
// behind it, so that the callers' raw indexing stays within the block.
[[nodiscard]] std::expected<Ifd0, std::string> locate_ifd0(std::span<const std::uint8_t> block,
                                                           const tiff::IfdReader& reader) {
    const std::uint32_t off = reader.first_offset();
    // The TIFF header fills the first 8 bytes, so a directory cannot start earlier. The size is
    // tested before 2 is subtracted from it, which would otherwise wrap for a tiny block.
    if (off < 8 || block.size() < 2 || off > block.size() - 2) return std::unexpected("EXIF: IFD0 lies outside the block");
    const std::uint16_t count = reader.u16(&block[off]);
    // For a 26-byte block with IFD0 at 8 and one entry, 12 + 4 = 16 is needed and 26 - 8 - 2 = 16
    // is there, so it just fits.
    if (std::size_t{count} * 12 + 4 > block.size() - off - 2)
        return std::unexpected("EXIF: IFD0 claims " + std::to_string(count) + " entries, more than the block holds");
    return Ifd0{off, count};
}

// Sets a single-digit XMP tiff:Orientation to the new digit, in place.
void patch_xmp(std::vector<std::uint8_t>& out, std::size_t app1, std::uint8_t orientation) {
    // The replacement must be one character, because the packet is edited without changing its
    // length; other values leave the XMP as it is.
    if (orientation < 1 || orientation > 9) return;
    const std::size_t len = be16(&out[app1 + 2]);
    const auto begin = out.begin() + static_cast<std::ptrdiff_t>(app1 + 4);
    const auto end = begin + static_cast<std::ptrdiff_t>(len - 2);
    // XMP can write the property as an attribute or as an element. Both spellings are tried, and
    // the first occurrence of each is changed.
    for (const std::string_view key : {std::string_view("tiff:Orientation=\""), std::string_view("<tiff:Orientation>")}) {
        auto it = std::search(begin, end, key.begin(), key.end());
        // At least two bytes must follow the key, the digit and the character after it, since both
        // are read below.
        if (it == end || end - it <= static_cast<std::ptrdiff_t>(key.size() + 1)) continue;
        auto digit = it + static_cast<std::ptrdiff_t>(key.size());
        const char after = static_cast<char>(*(digit + 1));
        // The closing quote or tag right behind the digit proves that the value is one digit long;
        // something like "12" is left alone.
        if (*digit >= '0' && *digit <= '9' && (after == '"' || after == '<'))
            *digit = static_cast<std::uint8_t>('0' + orientation);
    }
}

// A minimal EXIF APP1: little-endian header and one IFD0 with the Orientation tag.
std::vector<std::uint8_t> minimal_app1(std::uint8_t orientation) {
    std::vector<std::uint8_t> s = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0,  // marker, length, EXIF header
                                   'I', 'I', 42, 0, 8, 0, 0, 0,                  // TIFF header, IFD0 at 8
                                   1, 0,                                         // one entry
                                   0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0,
                                   0, 0, 0, 0};  // no next directory
    // The length leaves out the two marker bytes: 36 bytes in all give 34, written big-endian
    // although the TIFF data inside is little-endian.
    put16(&s[2], static_cast<std::uint16_t>(s.size() - 2), false);
    return s;
}

}  // namespace

// Falls back to 1, the normal upright orientation, when the file does not scan, has no readable
// EXIF, or lacks a usable tag in the first directory. A caller cannot tell this fallback from a
// stored 1.
std::uint8_t jpeg_orientation(std::span<const std::uint8_t> jpeg) {
    auto layout = scan(jpeg);
    if (!layout || !layout->exif) return 1;
    auto exif = Exif::parse(ExifBlock::borrowed(tiff_block(jpeg, *layout->exif)));
    if (!exif) return 1;
    const ExifField* f = exif->find_in_chain(0, kOrientationTag);
    if (!f || f->field.count == 0) return 1;
    const auto v = exif->reader().unsigned_at(f->field, 0);
    return v ? static_cast<std::uint8_t>(*v & 0xFF) : 1;
}

std::expected<std::vector<std::uint8_t>, std::string> set_jpeg_orientation(std::span<const std::uint8_t> jpeg,
                                                                          std::uint8_t orientation) {
    auto layout = scan(jpeg);
    if (!layout) return std::unexpected(layout.error());
    std::vector<std::uint8_t> out;

    if (!layout->exif) {
        const std::vector<std::uint8_t> app1 = minimal_app1(orientation);
        out.reserve(jpeg.size() + app1.size());
        out.insert(out.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(layout->insert_at));
        out.insert(out.end(), app1.begin(), app1.end());
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(layout->insert_at), jpeg.end());
        // The XMP offset was measured in the input, so it moves on by the size of the inserted
        // segment when it lay at or behind the insertion point.
        if (layout->xmp) patch_xmp(out, *layout->xmp + (*layout->xmp >= layout->insert_at ? app1.size() : 0), orientation);
        return out;
    }

    const std::size_t app1 = *layout->exif;
    const std::span<const std::uint8_t> block = tiff_block(jpeg, app1);
    auto reader = tiff::IfdReader::open(block);
    if (!reader) return std::unexpected("EXIF block cannot be read: " + reader.error());
    // The parsed result is not kept; this refuses to edit a block that the EXIF reader rejects,
    // before anything is written.
    if (!Exif::parse(ExifBlock::borrowed(block))) return std::unexpected("EXIF block cannot be read");
    auto ifd0 = locate_ifd0(block, *reader);
    if (!ifd0) return std::unexpected(ifd0.error());
    const bool le = reader->little_endian();
    const std::size_t block_at = app1 + 4 + 6;  // the block's offset in the file

    std::optional<std::uint32_t> entry;  // offset of the Orientation entry in the block
    for (std::uint16_t i = 0; i < ifd0->count; ++i) {
        const std::uint32_t e = ifd0->offset + 2 + 12u * i;
        if (reader->u16(&block[e]) == kOrientationTag) {
            entry = e;
            break;
        }
    }

    if (entry) {
        out.assign(jpeg.begin(), jpeg.end());
        std::uint8_t* p = &out[block_at + *entry];
        // One SHORT held in the entry itself: type, count and the value's 4 bytes rewritten.
        put16(p + 2, 3, le);
        put32(p + 4, 1, le);
        // The old value may have been wider or an offset to data elsewhere, so all four bytes are
        // cleared before the SHORT goes into the first two.
        std::memset(p + 8, 0, 4);
        put16(p + 8, orientation, le);
    } else {
        // A copy of IFD0 with the tag added, in tag order, appended at the block's end (on an even offset).
        const std::size_t pad = block.size() % 2;
        const std::size_t entries = std::size_t{ifd0->count} + 1;
        if (entries > 0xFFFF) return std::unexpected("EXIF: IFD0 is full");
        // A 101-byte block with 3 entries needs 1 byte of padding, 2 for the count, 48 for four
        // entries and 4 for the next offset: 55 in all, with the new directory at offset 102.
        const std::size_t grow = pad + 2 + 12 * entries + 4;
        const std::size_t old_len = be16(&jpeg[app1 + 2]);
        // The segment length is a 16-bit field, so the enlarged segment has to stay within 65535.
        if (old_len + grow > 0xFFFF)
            return std::unexpected("EXIF: no room for the Orientation tag (APP1 would exceed 65535 bytes)");
        const std::size_t new_ifd = block.size() + pad;
        if (new_ifd > 0xFFFFFFFFu) return std::unexpected("EXIF: block too large");
        std::vector<std::uint8_t> dir(grow, 0);
        std::uint8_t* d = dir.data() + pad;
        put16(d, static_cast<std::uint16_t>(entries), le);
        std::size_t w = 0;
        bool placed = false;
        const auto put_orientation = [&] {
            std::uint8_t* e = d + 2 + 12 * w++;
            put16(e, kOrientationTag, le);
            put16(e + 2, 3, le);
            put32(e + 4, 1, le);
            put16(e + 8, orientation, le);
            placed = true;
        };
        // Entries are copied byte for byte. Offsets in them stay valid because the block keeps its
        // start and its old contents, the former IFD0 included; the new directory goes behind
        // them.
        for (std::uint16_t i = 0; i < ifd0->count; ++i) {
            const std::uint8_t* src = &block[ifd0->offset + 2 + 12u * i];
            // The new entry goes before the first larger tag; if there is none, it is added after
            // the loop.
            if (!placed && reader->u16(src) > kOrientationTag) put_orientation();
            std::memcpy(d + 2 + 12 * w++, src, 12);
        }
        if (!placed) put_orientation();
        // Keeps the directories chained after IFD0 reachable; locate_ifd0 has made sure that these
        // four bytes exist.
        std::memcpy(d + 2 + 12 * entries, &block[ifd0->offset + 2 + 12u * ifd0->count], 4);  // next IFD

        out.reserve(jpeg.size() + grow);
        const auto end_of_app1 = jpeg.begin() + static_cast<std::ptrdiff_t>(app1 + 2 + old_len);
        out.insert(out.end(), jpeg.begin(), end_of_app1);
        out.insert(out.end(), dir.begin(), dir.end());
        out.insert(out.end(), end_of_app1, jpeg.end());
        // The segment length is big-endian whatever the block uses; the IFD0 offset at byte 4 of
        // the TIFF header follows the block's order.
        put16(&out[app1 + 2], static_cast<std::uint16_t>(old_len + grow), false);
        put32(&out[block_at + 4], static_cast<std::uint32_t>(new_ifd), le);
    }
    if (layout->xmp) {
        std::size_t xmp = *layout->xmp;
        // Only a segment behind the EXIF one has moved. After an in-place edit the sizes are equal
        // and the shift is 0.
        if (xmp > app1) xmp += out.size() - jpeg.size();
        patch_xmp(out, xmp, orientation);
    }
    return out;
}

std::expected<void, std::string> verify_orientation_patch(std::span<const std::uint8_t> before,
                                                          std::span<const std::uint8_t> after,
                                                          std::uint8_t orientation) {
    auto old_layout = scan(before);
    auto new_layout = scan(after);
    if (!old_layout || !new_layout) return std::unexpected("the written file is not a readable JPEG");
    // Compares from SOS to the end of the file. The lengths are tested first, so std::equal cannot
    // run past the end of `after`.
    if (before.size() - old_layout->sos != after.size() - new_layout->sos ||
        !std::equal(before.begin() + static_cast<std::ptrdiff_t>(old_layout->sos), before.end(),
                    after.begin() + static_cast<std::ptrdiff_t>(new_layout->sos)))
        return std::unexpected("the image data changed");
    if (jpeg_orientation(after) != orientation) return std::unexpected("the orientation does not read back");
    // Needed besides the read-back above: when 1 was asked for, the fallback in jpeg_orientation
    // would pass that test even without an EXIF block.
    if (!new_layout->exif) return std::unexpected("the EXIF block is missing");
    auto fresh = Exif::parse(ExifBlock::borrowed(tiff_block(after, *new_layout->exif)));
    if (!fresh) return std::unexpected("the EXIF block no longer parses");
    // Without EXIF in the original there are no earlier fields to compare.
    if (!old_layout->exif) return {};
    auto old = Exif::parse(ExifBlock::borrowed(tiff_block(before, *old_layout->exif)));
    if (!old) return std::unexpected("the original EXIF block does not parse");
    const auto same_field = [](const ExifField& a, const ExifField& b) {
        return a.ifd == b.ifd && a.chain_index == b.chain_index && a.field.tag == b.field.tag &&
               a.field.type == b.field.type && a.field.count == b.field.count &&
               std::equal(a.field.value.begin(), a.field.value.end(), b.field.value.begin(), b.field.value.end());
    };
    // Exempts the tag in the first main directory alone; an Orientation in a later directory of
    // the chain must stay as it was.
    const auto is_orientation = [](const ExifField& f) {
        return f.ifd == Ifd::Tiff && f.chain_index == 0 && f.field.tag == kOrientationTag;
    };
    std::vector<const ExifField*> a, b;
    for (const auto& f : old->fields())
        if (!is_orientation(f)) a.push_back(&f);
    for (const auto& f : fresh->fields())
        if (!is_orientation(f)) b.push_back(&f);
    // Equal sizes also make indexing `b` by positions of `a` valid in the loop below.
    if (a.size() != b.size()) return std::unexpected("the EXIF fields changed in number");
    // The tag is inserted in tag order, so the walk meets the other fields in the same order.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_field(*a[i], *b[i]))
            return std::unexpected("EXIF field 0x" + std::to_string(a[i]->field.tag) + " changed");
    return {};
}

}  // namespace kz::decode::exif
