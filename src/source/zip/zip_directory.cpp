/*
 * Turns the tail of a ZIP file into a list of entries and, for one entry at a time, finds where
 * its data starts. read_zip_directory gets the end record from find_eocd, reads the whole central
 * directory into memory in one piece, then walks its records, letting apply_extras replace or add
 * values from the extra field before the name is decoded. locate_entry_data is a later, separate
 * step that needs an entry and the file size from that result. Record fields are taken with
 * unchecked dereferences of ByteReader results, which holds only because the bytes for a
 * fixed-size record are secured beforehand.
 */
#include "source/zip/zip_directory.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "common/byte_reader.h"
#include "common/try.h"
#include "common/utf8.h"

namespace kz::source::zip {
namespace {

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EocdSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kMaxComment = 65'535;
// The fixed part of a central record; the name, extra field and comment follow it, so this is also
// the smallest size a record can have.
constexpr std::size_t kCentralFixed = 46;
// A directory this large would describe millions of entries; beyond it we refuse rather than allocate.
constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;

IoError bad(std::string message) { return IoError::make(IoErrorKind::InvalidData, "zip: " + std::move(message)); }

// The buffer is allocated before anything is read, so callers must bound `n` first. A failed read
// passes its own error on, while a short one becomes an invalid-data error that names `what`.
[[nodiscard]] IoResult<std::vector<std::uint8_t>> read_exact_at(const RandomAccess& file, std::uint64_t offset,
                                                                std::size_t n, const char* what) {
    std::vector<std::uint8_t> buf(n);
    auto got = file.read_at(offset, buf);
    if (!got) return std::unexpected(got.error());
    if (*got != n) return std::unexpected(bad(std::string(what) + " runs past the end of the archive"));
    return buf;
}

// Indexed by the byte minus 0x80. Each value is below 0x10000, which append_utf8 relies on.
constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Writes one to three bytes and has no four-byte form, so `c` must stay below 0x10000. For
// example, 0x00E9 becomes C3 A9 and 0x2502 becomes E2 94 82.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The end record's values, widened to 64 bits so that the ZIP64 record can overwrite them in
// place.
struct Eocd {
    std::uint64_t entries = 0;
    std::uint64_t cd_size = 0;
    std::uint64_t cd_offset = 0;
    std::uint64_t cd_end = 0;  // where the directory really ends: the (ZIP64) end record's position
};

[[nodiscard]] IoResult<Eocd> find_eocd(const RandomAccess& file, std::uint64_t file_size) {
    if (file_size < kEocdSize) return std::unexpected(bad("the file is too small to be an archive"));
    // The record is 22 bytes and its comment length is a 16-bit field, so it must start within the
    // last 65,557 bytes.
    const std::uint64_t tail_len = std::min<std::uint64_t>(file_size, kEocdSize + kMaxComment);
    const std::uint64_t tail_start = file_size - tail_len;
    auto tail = KZ_TRY(read_exact_at(file, tail_start, static_cast<std::size_t>(tail_len), "the end record"));
    // The last signature whose comment ends inside the file is the record; a comment may hold the signature.
    for (std::size_t pos = tail.size() - kEocdSize + 1; pos-- > 0;) {
        // `pos` starts at the last place where 22 bytes still fit and goes down to 0, so the fixed
        // fields read below are always inside the tail.
        ByteReader r(ByteReader::Bytes(tail).subspan(pos));
        if (*r.u32_le() != kEocdSig) continue;
        (void)r.skip(16);
        // The comment length sits at offset 20, after the 4-byte signature and the 16 bytes
        // skipped.
        const std::uint16_t comment_len = *r.u16_le();
        // Only a comment that would run past the file rules a candidate out; one that ends earlier
        // is accepted, so stray bytes after the archive do no harm.
        if (pos + kEocdSize + comment_len > tail.size()) continue;
        ByteReader f(ByteReader::Bytes(tail).subspan(pos + 4));
        const std::uint16_t disk = *f.u16_le();
        const std::uint16_t cd_disk = *f.u16_le();
        (void)f.u16_le();
        Eocd e;
        e.entries = *f.u16_le();
        e.cd_size = *f.u32_le();
        e.cd_offset = *f.u32_le();
        e.cd_end = tail_start + pos;
        // 0xFFFF is let through because it is the saturated value, as in ZIP64 archives, and not a
        // real disk number.
        if (disk != 0 && disk != 0xFFFF) return std::unexpected(bad("multi-disk archives are not supported"));
        (void)cd_disk;
        // A field with all bits set means that the real value is in the ZIP64 record, so from here
        // on a missing locator is an error instead of a sign of a plain archive.
        const bool zip64 = e.entries == 0xFFFF || e.cd_size == 0xFFFFFFFF || e.cd_offset == 0xFFFFFFFF;
        const std::uint64_t eocd_pos = tail_start + pos;
        if (eocd_pos < 20) {
            if (zip64) return std::unexpected(bad("the ZIP64 locator is missing"));
            return e;
        }
        // The 20-byte locator stands directly before the end record. It is looked for even when no
        // field is saturated, and if it is there the ZIP64 values win.
        auto loc = KZ_TRY(read_exact_at(file, eocd_pos - 20, 20, "the ZIP64 locator"));
        ByteReader l(loc);
        if (*l.u32_le() != kZip64LocatorSig) {
            if (zip64) return std::unexpected(bad("the ZIP64 locator is missing"));
            return e;
        }
        (void)l.u32_le();
        const std::uint64_t z64_offset = *l.u64_le();
        // The first test keeps the subtraction in the second from wrapping. With the end record at
        // 1000 the locator is at 980, so the 56-byte ZIP64 record may start at 924 at the latest.
        if (z64_offset > eocd_pos - 20 || eocd_pos - 20 - z64_offset < 56)
            return std::unexpected(bad("the ZIP64 end record lies outside the archive"));
        auto rec = KZ_TRY(read_exact_at(file, z64_offset, 56, "the ZIP64 end record"));
        ByteReader z(rec);
        if (*z.u32_le() != kZip64EocdSig) return std::unexpected(bad("the ZIP64 end record has a bad signature"));
        (void)z.skip(20);
        (void)z.u64_le();
        // These three values lie at offsets 32, 40 and 48 of the record, after the count for this
        // disk alone, which is skipped.
        e.entries = *z.u64_le();
        e.cd_size = *z.u64_le();
        e.cd_offset = *z.u64_le();
        e.cd_end = z64_offset;
        return e;
    }
    return std::unexpected(bad("no end of central directory record found"));
}

// The fields of the ZIP64 extra that stand in for saturated ones, in their fixed order.
[[nodiscard]] IoResult<void> apply_extras(std::span<const std::uint8_t> extra, ZipEntryInfo& e, bool size32_full,
                                          bool comp32_full, bool offset32_full, std::string_view raw_name,
                                          std::optional<std::string>& unicode_name) {
    // The extra field is a run of blocks, each with a 2-byte id, a 2-byte length and a body. Every
    // body gets its own reader, so a block with unread bytes can't throw the next one out of step.
    ByteReader r(extra);
    while (r.remaining() >= 4) {
        const std::uint16_t id = *r.u16_le();
        const std::uint16_t len = *r.u16_le();
        auto body = r.take(len);
        if (!body) break;  // a damaged tail of the extra field: what came before stands
        ByteReader b(*body);
        if (id == 0x0001) {
            // The block holds only the values whose 32-bit fields are saturated, without gaps. If
            // just the offset is saturated, the first 8 bytes are the offset, so reading a size
            // unconditionally would shift everything after it.
            if (size32_full) {
                auto v = b.u64_le();
                if (!v) return std::unexpected(bad("ZIP64 extra field is too short"));
                e.uncompressed_size = *v;
            }
            if (comp32_full) {
                auto v = b.u64_le();
                if (!v) return std::unexpected(bad("ZIP64 extra field is too short"));
                e.compressed_size = *v;
            }
            if (offset32_full) {
                auto v = b.u64_le();
                if (!v) return std::unexpected(bad("ZIP64 extra field is too short"));
                e.local_offset = *v;
            }
        } else if (id == 0x9901 && len >= 7) {
            // The length test of 7 covers the 2 + 2 + 1 + 2 bytes taken here.
            e.aes_version = *b.u16_le();
            (void)b.u16_le();  // vendor id "AE"
            e.aes_strength = *b.u8();
            e.aes_method = *b.u16_le();
        } else if (id == 0x7075 && len >= 5) {
            // Info-ZIP Unicode path: used only while it still describes the stored name (same CRC).
            const std::uint8_t version = *b.u8();
            const std::uint32_t crc = *b.u32_le();
            const auto* p = reinterpret_cast<const Bytef*>(raw_name.data());
            if (version == 1 && crc == ::crc32(0, p, static_cast<uInt>(raw_name.size()))) {
                auto rest = b.rest();
                unicode_name = utf8_lossy(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
            }
        }
    }
    return {};
}

}  // namespace

// ASCII bytes are copied as they are and each higher byte grows to two or three, so the
// reservation is only a lower bound.
std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // `char` may be signed, and without this cast a byte such as 0x82 could give a negative
        // table index instead of 2.
        const auto c = static_cast<unsigned char>(ch);
        append_utf8(out, c < 0x80 ? char32_t{c} : kCp437High[c - 0x80]);
    }
    return out;
}

IoResult<ZipDirectory> read_zip_directory(const RandomAccess& file, std::uint64_t max_entries) {
    const std::uint64_t file_size = KZ_TRY(file.size());
    const Eocd eocd = KZ_TRY(find_eocd(file, file_size));
    // Keeps the subtraction that yields cd_start from wrapping below zero.
    if (eocd.cd_size > eocd.cd_end) return std::unexpected(bad("the central directory is larger than the archive"));
    if (eocd.cd_size > kMaxDirectoryBytes) return std::unexpected(bad("the central directory is too large"));
    // Data prepended to the archive (a self-extractor stub) shifts every offset by the same amount.
    const std::uint64_t cd_start = eocd.cd_end - eocd.cd_size;
    // Makes the shift non-negative. With cd_end 10,500, cd_size 500 and a recorded offset of
    // 9,000, the directory starts at 10,000 and the shift is 1,000.
    if (eocd.cd_offset > cd_start) return std::unexpected(bad("the central directory lies outside the archive"));
    const std::uint64_t shift = cd_start - eocd.cd_offset;
    // A record takes at least 46 bytes, so a 1,000-byte directory can hold 21 at most. Together
    // with the size limit this bounds the reserve() below, whatever count the archive claims.
    if (eocd.entries > eocd.cd_size / kCentralFixed)
        return std::unexpected(bad("the archive claims " + std::to_string(eocd.entries) + " entries in a " +
                                   std::to_string(eocd.cd_size) + "-byte directory"));
    if (eocd.entries > max_entries)
        return std::unexpected(bad("the archive has too many entries (" + std::to_string(eocd.entries) + ")"));

    auto cd = KZ_TRY(read_exact_at(file, cd_start, static_cast<std::size_t>(eocd.cd_size), "the central directory"));
    ZipDirectory dir;
    dir.file_size = file_size;
    dir.entries.reserve(static_cast<std::size_t>(eocd.entries));
    ByteReader r(cd);
    // The count drives the walk; bytes left in the directory after the last counted record are
    // ignored.
    for (std::uint64_t i = 0; i < eocd.entries; ++i) {
        const auto fail = [&](const char* what) {
            return std::unexpected(bad("central directory record " + std::to_string(i) + " " + what));
        };
        // Taking all 46 bytes at once is what allows the unchecked reads from `h`.
        auto fixed = r.take(kCentralFixed);
        if (!fixed) return fail("is truncated");
        ByteReader h(*fixed);
        if (*h.u32_le() != kCentralSig) return fail("has a bad signature");
        (void)h.u16_le();
        (void)h.u16_le();
        ZipEntryInfo e;
        e.flags = *h.u16_le();
        e.method = *h.u16_le();
        e.mod_time = *h.u16_le();
        (void)h.u16_le();
        e.crc32 = *h.u32_le();
        const std::uint32_t comp32 = *h.u32_le();
        const std::uint32_t size32 = *h.u32_le();
        const std::uint16_t name_len = *h.u16_le();
        const std::uint16_t extra_len = *h.u16_le();
        const std::uint16_t comment_len = *h.u16_le();
        (void)h.u16_le();
        (void)h.u16_le();
        (void)h.u32_le();
        const std::uint32_t offset32 = *h.u32_le();
        // The variable parts follow in exactly this order, and all three must be consumed for `r`
        // to stand at the next record.
        auto name = r.take(name_len);
        auto extra = r.take(extra_len);
        if (!name || !extra || !r.skip(comment_len)) return fail("is truncated");
        // The 32-bit values go in first; apply_extras then overwrites only those that were
        // saturated.
        e.compressed_size = comp32;
        e.uncompressed_size = size32;
        e.local_offset = offset32;
        e.encrypted = (e.flags & 1) != 0;
        const std::string_view raw(reinterpret_cast<const char*>(name->data()), name->size());
        std::optional<std::string> unicode_name;
        KZ_TRY_VOID(apply_extras(*extra, e, size32 == 0xFFFFFFFF, comp32 == 0xFFFFFFFF, offset32 == 0xFFFFFFFF, raw,
                                 unicode_name));
        // A matching Unicode path field beats the UTF-8 flag (bit 11), and code page 437 is the
        // fallback.
        if (unicode_name) {
            e.name = std::move(*unicode_name);
        } else if (e.flags & 0x0800) {
            e.name = utf8_lossy(raw);
        } else {
            e.name = cp437_to_utf8(raw);
        }
        e.is_dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        // Local headers come before the directory. Both sides here are offsets as the archive
        // recorded them, so the test has to run before the shift is added.
        if (e.local_offset >= eocd.cd_offset) return fail("points outside the archive");
        e.local_offset += shift;
        dir.entries.push_back(std::move(e));
    }
    return dir;
}

// Name and extra lengths are read from the local header because the extra field there can differ
// in length from the central one.
IoResult<std::uint64_t> locate_entry_data(const RandomAccess& file, const ZipDirectory& dir,
                                          const ZipEntryInfo& entry) {
    std::uint8_t buf[30];
    auto got = KZ_TRY(file.read_at(entry.local_offset, buf));
    if (got != sizeof buf) return std::unexpected(bad("the local header of " + entry.name + " is truncated"));
    ByteReader h(buf);
    if (*h.u32_le() != kLocalSig) return std::unexpected(bad("the local header of " + entry.name + " is damaged"));
    (void)h.skip(22);
    const std::uint16_t name_len = *h.u16_le();
    const std::uint16_t extra_len = *h.u16_le();
    // With a local header at 1,000, an 8-byte name and a 28-byte extra field, the data starts at
    // 1,066.
    const std::uint64_t data = entry.local_offset + 30 + name_len + extra_len;
    // The order matters: the subtraction is valid only once `data` is known not to exceed the file
    // size.
    if (data > dir.file_size || dir.file_size - data < entry.compressed_size)
        return std::unexpected(bad("the data of " + entry.name + " runs past the end of the archive"));
    return data;
}

}  // namespace kz::source::zip
