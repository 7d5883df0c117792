/*
 * Builds small ISO BMFF files byte by byte and checks what the header readers get from them: a
 * brand label, a colour transfer, the number of coded images and a canvas size. The helpers nest
 * from the inside out: box wraps finished contents, reference fills an iref, and heif_meta and
 * grid_file join the parts behind an ftyp box, so each outer size is computed from bytes already
 * written. Four table-driven tests cover the readers, and many rows damage a size, a count or the
 * length of the file to fix what a reader does with it.
 */
#include "decode/isobmff.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace kz::decode::isobmff {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file type box: size (or `declared_size` when given), "ftyp", major brand, minor version 0, then the
// compatible brands.
Bytes ftyp(const char* major, std::initializer_list<const char*> compatible, std::uint32_t declared_size = 0) {
    // The fixed 16 bytes are size, type, major brand and minor version, so two compatible brands
    // give 24. A declared size changes only the size field: 20 over those 24 bytes leaves the
    // second brand in the file but outside the box.
    const std::uint32_t size = declared_size ? declared_size : static_cast<std::uint32_t>(16 + 4 * compatible.size());
    Bytes out = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                 static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    const auto put = [&](const char* four) { out.insert(out.end(), four, four + 4); };
    put("ftyp");
    put(major);
    out.insert(out.end(), 4, 0);
    for (const char* brand : compatible) put(brand);
    return out;
}

// Cuts a file short. `n` must not exceed the current length, since resize would then pad with
// zeros instead of cutting.
Bytes prefix(Bytes bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

// A specific brand wins over a generic one listed before it, so mif1 followed by heic is HEIC,
// while mif1 and miaf alone give HEIF. Brands past the declared box size do not count, yet a size
// larger than the file still lets the brands that are present be read. Fifteen bytes give no label
// although the major brand is complete.
TEST(IsobmffBrand, NamesTheFamilyFromMajorAndCompatibleBrands) {
    const struct {
        const char* what;
        Bytes file;
        std::optional<std::string_view> label;
    } cases[] = {
        {"major heic", ftyp("heic", {}), "HEIC"},
        {"major hevx", ftyp("hevx", {"mif1"}), "HEIC"},
        {"major avif", ftyp("avif", {"mif1"}), "AVIF"},
        {"major avis", ftyp("avis", {}), "AVIF"},
        {"mif1 then heic", ftyp("mif1", {"mif1", "heic"}), "HEIC"},
        {"mif1 then miaf, avif", ftyp("mif1", {"miaf", "avif"}), "AVIF"},
        {"mif1 and miaf only", ftyp("mif1", {"mif1", "miaf"}), "HEIF"},
        {"msf1 alone", ftyp("msf1", {}), "HEIF"},
        {"miaf as compatible brand", ftyp("isom", {"miaf"}), "HEIF"},
        {"miaf as major brand", ftyp("miaf", {}), std::nullopt},
        {"an MP4", ftyp("isom", {"iso2", "mp41"}), std::nullopt},
        {"heic beyond the box size", ftyp("mif1", {"mif1", "heic"}, 20), "HEIF"},
        {"avif beyond the box size, no candidate", ftyp("isom", {"isom", "avif"}, 20), std::nullopt},
        {"box size larger than the file", ftyp("isom", {"heic"}, 4096), "HEIC"},
        {"15 bytes", prefix(ftyp("heic", {}), 15), std::nullopt},
        {"no ftyp at offset 4", Bytes{0, 0, 0, 16, 'f', 't', 'y', 'q', 'h', 'e', 'i', 'c', 0, 0, 0, 0}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides are optionals, so the nullopt rows require that no label comes back at all.
        EXPECT_EQ(isobmff_brand(c.file), c.label);
    }
}

// Bytes of junk, then a colour box with the given transfer characteristics.
Bytes nclx_box(std::uint8_t transfer) {
    // The 19 bytes are the 8-byte header, "nclx", three 16-bit codes and the range byte. The
    // transfer code's low byte is at index 15, so a 15-byte prefix loses it and a 16-byte prefix
    // just keeps it.
    return {0, 0, 0, 19, 'c', 'o', 'l', 'r', 'n', 'c', 'l', 'x', 0, 9, 0, transfer, 0, 9, 0x80};
}

// The two readers may disagree on one file: with transfer 1 first and 16 later, the first transfer
// is 1 but the file still counts as HDR. Codes 16 (PQ) and 18 (HLG) are the HDR ones here.
TEST(IsobmffBrand, TheFirstNclxColourBoxGivesTheTransferAndAnyMayMeanHdr) {
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // These bytes form no valid box, so stepping from box to box would never reach the colour box
    // behind them; it has to be found by its own bytes.
    const Bytes junk(37, 0xAB);
    // Same "colr" type but holding an ICC profile, so its bytes must not be read as a transfer
    // code.
    const Bytes icc_box = {0, 0, 0, 16, 'c', 'o', 'l', 'r', 'p', 'r', 'o', 'f', 1, 2, 3, 4};
    const struct {
        const char* what;
        Bytes file;
        std::optional<std::uint8_t> transfer;
        bool hdr;
    } cases[] = {
        {"PQ", join({junk, nclx_box(16)}), 16, true},
        {"HLG", join({junk, nclx_box(18)}), 18, true},
        {"BT.709", join({junk, nclx_box(1)}), 1, false},
        {"a later PQ box after an SDR one", join({nclx_box(1), junk, nclx_box(16)}), 1, true},
        {"three SDR boxes", join({nclx_box(1), junk, nclx_box(13), nclx_box(1)}), 1, false},
        {"first PQ box wins over a later SDR one", join({junk, nclx_box(16), nclx_box(13)}), 16, true},
        {"only an ICC box", join({junk, icc_box}), std::nullopt, false},
        {"box cut before its transfer byte", prefix(nclx_box(16), 15), std::nullopt, false},
        {"box ends exactly after its transfer byte", prefix(nclx_box(16), 16), 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(first_nclx_transfer(c.file), c.transfer);
        EXPECT_EQ(has_hdr_transfer(c.file), c.hdr);
    }
}

// A box of the given type around `body`; a full box when `version` is given.
Bytes box(const char* type, const Bytes& body, int version = -1) {
    // A full box has four more bytes, one of version and three of flags. The pitm box with its
    // 2-byte id is thus 8 + 4 + 2 = 14 bytes long.
    const std::uint32_t size = static_cast<std::uint32_t>(8 + (version >= 0 ? 4 : 0) + body.size());
    Bytes out = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                 static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    out.insert(out.end(), type, type + 4);
    if (version >= 0) out.insert(out.end(), {static_cast<std::uint8_t>(version), 0, 0, 0});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// One reference of an iref box with 16-bit item ids: from `from` to each of `to`.
Bytes reference(const char* type, std::uint16_t from, const std::vector<std::uint16_t>& to) {
    // The source id, the count and each target id take two bytes, so a reference to three items is
    // 8 + 4 + 6 = 18 bytes.
    Bytes body = {static_cast<std::uint8_t>(from >> 8), static_cast<std::uint8_t>(from),
                  static_cast<std::uint8_t>(to.size() >> 8), static_cast<std::uint8_t>(to.size())};
    for (std::uint16_t id : to) body.insert(body.end(), {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)});
    return box(type, body);
}

// The iref box closes meta and meta closes the file, so the last reference's ids are the file's
// last bytes. The cut-count check in the next test relies on this order.
Bytes heif_meta(std::uint16_t primary, const std::vector<Bytes>& references) {
    Bytes refs;
    for (const Bytes& r : references) refs.insert(refs.end(), r.begin(), r.end());
    Bytes meta = box("pitm", {static_cast<std::uint8_t>(primary >> 8), static_cast<std::uint8_t>(primary)}, 0);
    const Bytes iref = box("iref", refs, 0);
    meta.insert(meta.end(), iref.begin(), iref.end());
    Bytes file = ftyp("heic", {"mif1"});
    const Bytes whole = box("meta", meta, 0);
    file.insert(file.end(), whole.begin(), whole.end());
    return file;
}

// Gives consecutive ids: ids(2, 3) is 2, 3, 4.
std::vector<std::uint16_t> ids(std::uint16_t first, std::size_t count) {
    std::vector<std::uint16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint16_t>(first + i);
    return out;
}

// Entries are counted with repeats, and a nested grid counts by its leaves: 3 + 5 = 8, without the
// two inner grids themselves. An auxl reference from item 7 to the primary brings in item 7's own
// tiles, 4 + 4 = 8. In the loop every level doubles the count, and 256 is eight doublings, so the
// walk must stop by depth.
TEST(IsobmffParts, CountsTheCodedImagesBehindThePrimaryItem) {
    const struct {
        const char* what;
        Bytes file;
        std::optional<std::uint64_t> parts;
    } cases[] = {
        {"a plain image", heif_meta(1, {}), 1},
        {"a grid of 2000 tiles", heif_meta(1, {reference("dimg", 1, ids(2, 2000))}), 2000},
        {"one tile named 300 times", heif_meta(1, {reference("dimg", 1, std::vector<std::uint16_t>(300, 2))}), 300},
        {"another item's grid is not counted", heif_meta(1, {reference("dimg", 9, ids(10, 50))}), 1},
        {"an alpha grid behind the primary grid",
         heif_meta(1, {reference("dimg", 1, ids(2, 4)), reference("auxl", 7, {1}), reference("dimg", 7, ids(8, 4))}),
         8},
        {"a grid of grids", heif_meta(1, {reference("dimg", 1, {2, 3}), reference("dimg", 2, ids(10, 3)),
                                          reference("dimg", 3, ids(20, 5))}),
         8},
        {"a loop ends at the depth bound", heif_meta(1, {reference("dimg", 1, {2, 2}), reference("dimg", 2, {1, 1})}),
         256},
        {"no primary item", ftyp("heic", {}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(primary_image_parts(c.file), c.parts);
    }
    // A reference whose count claims more ids than its box holds counts those it holds.
    Bytes cut = heif_meta(1, {reference("dimg", 1, ids(2, 3))});
    // Three ids fill the last six bytes, which puts the low byte of the count seventh from the
    // end. The box sizes stay unchanged, so trusting the new count would mean reading past the
    // reference.
    cut[cut.size() - 7] = 0x10;  // the count's low byte: 3 becomes 16
    EXPECT_EQ(primary_image_parts(cut), 3u);
}

// A meta box whose primary item 1 is of `type`, its data (`data`) in idat through an iloc entry.
Bytes grid_file(const char* type, const Bytes& data) {
    // The iloc entry below stores the length of `data` in a single byte, so a descriptor must stay
    // under 256 bytes.
    Bytes file = ftyp("heic", {"mif1"});
    Bytes meta = box("pitm", {0, 1}, 0);
    Bytes infe = {0, 1, 0, 0};  // item 1, no protection
    infe.insert(infe.end(), type, type + 4);
    Bytes iinf = {0, 1};  // one entry
    const Bytes entry = box("infe", infe, 2);
    iinf.insert(iinf.end(), entry.begin(), entry.end());
    const Bytes iinf_box = box("iinf", iinf, 0);
    // Version 1: offset and length of 4 bytes, no base; item 1 in idat (method 1), one extent at 0.
    const Bytes iloc = box("iloc", {0x44, 0x00, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                    static_cast<std::uint8_t>(data.size())},
                           1);
    for (const Bytes* part : {&iinf_box, &iloc}) meta.insert(meta.end(), part->begin(), part->end());
    // With construction method 1 the extent offset counts from the start of this box's contents,
    // so offset 0 stays right wherever the box lands in the file.
    const Bytes idat = box("idat", data);
    meta.insert(meta.end(), idat.begin(), idat.end());
    const Bytes whole = box("meta", meta, 0);
    file.insert(file.end(), whole.begin(), whole.end());
    return file;
}

// Bit 0 of the flags byte selects 32-bit sizes. A grid has its sizes after version, flags, rows
// and columns, at byte 4; an overlay has them after its 8 bytes of fill, at byte 10. Bytes 0x9E
// 0xFF read as 40703. The short overlay has 13 of the 14 bytes it needs, and the hvc1 row shows
// that the item type decides, not the data.
TEST(IsobmffGrid, ThePrimaryGridsOrOverlaysOwnOutputSize) {
    const struct {
        const char* what;
        Bytes file;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    } cases[] = {
        {"16-bit sizes", grid_file("grid", {0, 0, 1, 1, 0x9E, 0xFF, 0xFF, 0xFF}), std::pair{40703u, 65535u}},
        {"32-bit sizes", grid_file("grid", {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0}), std::pair{65536u, 4096u}},
        // An overlay: version, flags, four fill values, then the sizes (a 754-byte file whose overlay
        // claimed 40703 x 65535 made libheif allocate 2.7 GB for its canvas).
        {"overlay, 16-bit sizes", grid_file("iovl", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x9E, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
         std::pair{40703u, 65535u}},
        {"overlay, 32-bit sizes", grid_file("iovl", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0}),
         std::pair{65536u, 4096u}},
        {"overlay cut short", grid_file("iovl", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x9E, 0xFF, 0xFF}), std::nullopt},
        {"not a grid", grid_file("hvc1", {0, 0, 1, 1, 0x9E, 0xFF, 0xFF, 0xFF}), std::nullopt},
        {"descriptor cut short", grid_file("grid", {0, 1, 0, 0, 0, 1}), std::nullopt},
        // libheif reads the sizes whatever the version byte says (a 751-byte file with version 0x20 made
        // it allocate 2.7 GB for a 40703 x 65535 canvas past this check).
        {"unknown descriptor version", grid_file("grid", {0x20, 0, 0, 0, 0x9E, 0xFF, 0xFF, 0xFF}),
         std::pair{40703u, 65535u}},
        {"no meta box", ftyp("heic", {"mif1"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(primary_canvas_size(c.file), c.size);
    }
}

}  // namespace
}  // namespace kz::decode::isobmff
