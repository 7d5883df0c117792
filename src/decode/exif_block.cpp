#include "decode/exif_block.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/byte_reader.h"
#include "common/try.h"

namespace kz::decode::exif {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes b, const char* text, std::size_t n) { return b.size() >= n && std::memcmp(b.data(), text, n) == 0; }

// Some writers put the JPEG-style "Exif\0\0" prefix in front of the TIFF header in PNG and WebP too.
Bytes skip_exif_prefix(Bytes b) { return starts_with(b, "Exif\0\0", 6) ? b.subspan(6) : b; }

std::optional<Bytes> from_jpeg(Bytes b) {
    std::size_t pos = 2;
    while (pos + 4 <= b.size()) {
        if (b[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // no length
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data starts: no EXIF before it
        const std::size_t length = std::size_t(b[pos + 2]) << 8 | b[pos + 3];
        if (length < 2 || length > b.size() - pos - 2) return std::nullopt;
        const Bytes payload = b.subspan(pos + 4, length - 2);
        if (marker == 0xE1 && starts_with(payload, "Exif\0\0", 6)) return payload.subspan(6);
        pos += 2 + length;
    }
    return std::nullopt;
}

std::optional<Bytes> from_png(Bytes b) {
    std::size_t pos = 8;
    while (pos + 8 <= b.size()) {
        const std::uint32_t length = be32(&b[pos]);
        if (length > b.size() - pos - 8) return std::nullopt;
        const Bytes type = b.subspan(pos + 4, 4);
        if (starts_with(type, "eXIf", 4)) return skip_exif_prefix(b.subspan(pos + 8, length));
        if (starts_with(type, "IEND", 4)) return std::nullopt;  // eXIf may follow IDAT, never IEND
        if (b.size() - pos - 8 - length < 4) return std::nullopt;  // the CRC
        pos += std::size_t{12} + length;
    }
    return std::nullopt;
}

std::optional<Bytes> from_webp(Bytes b) {
    std::size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::uint32_t length = le32(&b[pos + 4]);
        if (length > b.size() - pos - 8) return std::nullopt;
        if (starts_with(b.subspan(pos, 4), "EXIF", 4)) return skip_exif_prefix(b.subspan(pos + 8, length));
        pos += std::size_t{8} + length + (length & 1);  // chunks are padded to even sizes
    }
    return std::nullopt;
}

std::uint64_t be_n(const std::uint8_t* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

struct Box {
    std::uint32_t type;
    Bytes payload;
};

// The boxes directly inside `b`, in order; stops at the first malformed header.
template <class Visit>
void for_each_box(Bytes b, Visit&& visit) {
    std::size_t pos = 0;
    while (b.size() - pos >= 8) {
        std::uint64_t size = be32(&b[pos]);
        const std::uint32_t type = be32(&b[pos + 4]);
        std::size_t header = 8;
        if (size == 1) {
            if (b.size() - pos < 16) return;
            size = be_n(&b[pos + 8], 8);
            header = 16;
        } else if (size == 0) {
            size = b.size() - pos;  // runs to the end
        }
        if (size < header || size > b.size() - pos) return;
        if (!visit(Box{type, b.subspan(pos + header, static_cast<std::size_t>(size - header))})) return;
        pos += static_cast<std::size_t>(size);
    }
}

constexpr std::uint32_t fourcc(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint8_t(t[1]) << 16 | std::uint8_t(t[2]) << 8 |
           std::uint8_t(t[3]);
}

// The entries of an "iinf" box: what follows its version, flags and entry count (the boxes themselves
// tell how many there are).
ByteReader::Result<Bytes> item_entries(Bytes iinf) {
    ByteReader in(iinf);
    const std::uint8_t version = KZ_TRY(in.u8());
    KZ_TRY(in.skip(3));  // flags
    KZ_TRY(in.skip(version == 0 ? 2 : 4));
    return in.rest();
}

// The item id of an "infe" entry whose item type is "Exif"; none for other types and for versions 0 and 1,
// which carry no item type.
ByteReader::Result<std::optional<std::uint32_t>> exif_entry_id(Bytes infe) {
    ByteReader in(infe);
    const std::uint8_t version = KZ_TRY(in.u8());
    KZ_TRY(in.skip(3));  // flags
    if (version < 2) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(KZ_TRY(in.uint_be(version == 2 ? 2 : 4)));
    KZ_TRY(in.skip(2));  // protection index
    if (KZ_TRY(in.u32_be()) != fourcc("Exif")) return std::nullopt;
    return id;
}

// The bytes of item `id` that an "iloc" box places in `file`, after the 4-byte offset to the TIFF header
// that starts an EXIF item. Only bytes stored at a file offset in one piece; other constructions are rare
// for EXIF.
ByteReader::Result<std::optional<Bytes>> exif_item(Bytes iloc, std::uint32_t id, Bytes file) {
    ByteReader in(iloc);
    const std::uint8_t version = KZ_TRY(in.u8());
    KZ_TRY(in.skip(3));  // flags
    const std::uint8_t sizes = KZ_TRY(in.u8());
    const std::uint8_t sizes2 = KZ_TRY(in.u8());
    const unsigned offset_size = sizes >> 4, length_size = sizes & 15, base_offset_size = sizes2 >> 4;
    const unsigned index_size = (version == 1 || version == 2) ? (sizes2 & 15) : 0;
    for (unsigned n : {offset_size, length_size, base_offset_size, index_size})
        if (n != 0 && n != 4 && n != 8) return std::nullopt;
    const unsigned id_size = version < 2 ? 2 : 4;
    const std::uint64_t items = KZ_TRY(in.uint_be(id_size));
    for (std::uint64_t i = 0; i < items; ++i) {
        const std::uint64_t item_id = KZ_TRY(in.uint_be(id_size));
        std::uint16_t method = 0;
        if (version == 1 || version == 2) method = KZ_TRY(in.u16_be()) & 15;
        KZ_TRY(in.skip(2));  // data reference index
        const std::uint64_t base = KZ_TRY(in.uint_be(base_offset_size));
        const std::uint16_t extents = KZ_TRY(in.u16_be());
        std::uint64_t offset = 0, length = 0;
        for (std::uint16_t e = 0; e < extents; ++e) {
            KZ_TRY(in.skip(index_size));
            offset = KZ_TRY(in.uint_be(offset_size));
            length = KZ_TRY(in.uint_be(length_size));
        }
        if (item_id != id) continue;
        if (method != 0 || extents != 1) return std::nullopt;
        if (base > file.size() || offset > file.size() - base) return std::nullopt;
        const std::uint64_t at = base + offset;
        if (length == 0) length = file.size() - at;  // 0 means "to the end of the file"
        if (length > file.size() - at || length < 4) return std::nullopt;
        const Bytes item = file.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
        const std::uint32_t skip = be32(item.data());
        if (skip > item.size() - 4) return std::nullopt;
        return item.subspan(4 + skip);
    }
    return std::nullopt;
}

// HEIF keeps EXIF as an item of type "Exif": "iinf" names its id, "iloc" says where its bytes lie, and the
// bytes start with a 4-byte offset to the TIFF header. A box cut short says nothing.
std::optional<Bytes> from_isobmff(Bytes file) {
    std::optional<Bytes> meta;
    for_each_box(file, [&](const Box& box) {
        if (box.type == fourcc("meta") && box.payload.size() >= 4) meta = box.payload.subspan(4);  // full box
        return !meta;
    });
    if (!meta) return std::nullopt;

    std::optional<std::uint32_t> exif_id;
    std::optional<Bytes> iloc;
    for_each_box(*meta, [&](const Box& box) {
        if (box.type == fourcc("iloc")) iloc = box.payload;
        if (box.type != fourcc("iinf")) return true;
        const auto entries = item_entries(box.payload);
        if (!entries) return true;
        for_each_box(*entries, [&](const Box& infe) {
            if (infe.type != fourcc("infe")) return true;
            if (const auto id = exif_entry_id(infe.payload); id && *id) exif_id = **id;
            return !exif_id;
        });
        return true;
    });
    if (!exif_id || !iloc) return std::nullopt;
    return exif_item(*iloc, *exif_id, file).value_or(std::nullopt);
}

}  // namespace

std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> file) {
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return from_jpeg(file);
    if (starts_with(file, "II*\0", 4) || starts_with(file, "MM\0*", 4)) return file;
    if (starts_with(file, "\x89PNG\r\n\x1a\n", 8)) return from_png(file);
    if (starts_with(file, "RIFF", 4) && file.size() >= 12 && std::memcmp(&file[8], "WEBP", 4) == 0)
        return from_webp(file);
    if (file.size() >= 8 && std::memcmp(&file[4], "ftyp", 4) == 0) return from_isobmff(file);
    return std::nullopt;
}

}  // namespace kz::decode::exif
