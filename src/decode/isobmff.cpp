#include "decode/isobmff.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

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

std::uint32_t be(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
}

struct Box {
    char type[4];
    std::span<const std::uint8_t> body;  // after the header
};

// The box at the start of `b`, or none when its header or its stated size does not fit.
std::optional<Box> box_at(std::span<const std::uint8_t> b) {
    if (b.size() < 8) return std::nullopt;
    std::uint64_t size = be(b, 0, 4);
    std::size_t header = 8;
    if (size == 1) {
        if (b.size() < 16) return std::nullopt;
        size = std::uint64_t{be(b, 8, 4)} << 32 | be(b, 12, 4);
        header = 16;
    } else if (size == 0) {
        size = b.size();
    }
    if (size < header || size > b.size()) return std::nullopt;
    Box box;
    std::memcpy(box.type, b.data() + 4, 4);
    box.body = b.subspan(header, static_cast<std::size_t>(size - header));
    return box;
}

// Calls `each` for every whole box in `b`, in order; stops at the first that does not fit.
template <class F>
void for_each_box(std::span<const std::uint8_t> b, F&& each) {
    while (auto box = box_at(b)) {
        each(*box);
        b = b.subspan(static_cast<std::size_t>(box->body.data() + box->body.size() - b.data()));
    }
}

bool is(const Box& box, const char (&type)[5]) { return std::memcmp(box.type, type, 4) == 0; }

}  // namespace

std::optional<std::uint64_t> primary_image_parts(std::span<const std::uint8_t> bytes) {
    std::optional<std::uint32_t> primary;
    std::map<std::uint32_t, std::vector<std::uint32_t>> derived_from;  // "dimg": item → its inputs
    std::vector<std::pair<std::uint32_t, std::uint32_t>> auxiliary;    // "auxl": auxiliary item → its master
    for_each_box(bytes, [&](const Box& top) {
        if (!is(top, "meta") || top.body.size() < 4) return;
        for_each_box(top.body.subspan(4), [&](const Box& box) {
            if (box.body.size() < 4) return;
            const bool wide = box.body[0] != 0;  // version 1: 32-bit item ids
            const std::size_t id_bytes = wide ? 4 : 2;
            if (is(box, "pitm") && box.body.size() >= 4 + id_bytes) primary = be(box.body, 4, id_bytes);
            if (!is(box, "iref")) return;
            for_each_box(box.body.subspan(4), [&](const Box& ref) {
                const bool dimg = is(ref, "dimg"), auxl = is(ref, "auxl");
                if ((!dimg && !auxl) || ref.body.size() < id_bytes + 2) return;
                const std::uint32_t from = be(ref.body, 0, id_bytes);
                const std::size_t count = be(ref.body, id_bytes, 2);
                const std::size_t fits = (ref.body.size() - id_bytes - 2) / id_bytes;
                for (std::size_t i = 0; i < std::min(count, fits); ++i) {
                    const std::uint32_t to = be(ref.body, id_bytes + 2 + i * id_bytes, id_bytes);
                    if (dimg) derived_from[from].push_back(to);
                    if (auxl) auxiliary.emplace_back(from, to);
                }
            });
        });
    });
    if (!primary) return std::nullopt;

    // Every coded image the decoder meets from the primary item and its auxiliary images: a grid that
    // names one tile many times decodes it as often. Derivations nest only a few levels in real files;
    // a hostile loop stops at the depth bound, and the count stops growing past any cap worth asking.
    constexpr int kMaxDepth = 8;
    constexpr std::uint64_t kEnough = std::uint64_t{1} << 20;
    std::uint64_t coded = 0;
    const auto count = [&](auto& self, std::uint32_t item, int depth) -> void {
        const auto inputs = derived_from.find(item);
        if (inputs == derived_from.end() || depth == kMaxDepth) {
            ++coded;
            return;
        }
        for (std::uint32_t input : inputs->second) {
            if (coded >= kEnough) return;
            self(self, input, depth + 1);
        }
    };
    count(count, *primary, 0);
    for (const auto& [aux, master] : auxiliary)
        if (master == *primary && aux != *primary) count(count, aux, 0);
    return coded;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> primary_canvas_size(std::span<const std::uint8_t> bytes) {
    std::optional<std::uint32_t> primary;
    std::optional<std::uint32_t> primary_type;  // as four bytes, big-endian
    std::span<const std::uint8_t> idat;
    struct Location {
        std::uint64_t method = 0, base = 0, offset = 0, length = 0;
    };
    std::map<std::uint32_t, Location> locations;  // the first extent of each item
    const auto read = [](std::span<const std::uint8_t> b, std::size_t& at, unsigned n, std::uint64_t& out) {
        if (n > b.size() - std::min(at, b.size())) return false;
        out = 0;
        for (unsigned i = 0; i < n; ++i) out = out << 8 | b[at + i];
        at += n;
        return true;
    };
    for_each_box(bytes, [&](const Box& top) {
        if (!is(top, "meta") || top.body.size() < 4) return;
        for_each_box(top.body.subspan(4), [&](const Box& box) {
            if (box.body.size() < 4) return;
            const std::span<const std::uint8_t> b = box.body;
            const unsigned version = b[0];
            if (is(box, "idat")) idat = b;  // no full box: the whole body is data
            if (is(box, "pitm") && b.size() >= (version ? 8u : 6u)) primary = be(b, 4, version ? 4 : 2);
            if (is(box, "iinf")) {
                const std::size_t first = version ? 8 : 6;
                if (b.size() < first) return;
                for_each_box(b.subspan(first), [&](const Box& infe) {
                    const std::span<const std::uint8_t> e = infe.body;
                    if (!is(infe, "infe") || e.size() < 4 || e[0] < 2) return;
                    const std::size_t id_bytes = e[0] == 2 ? 2 : 4;
                    if (e.size() < 4 + id_bytes + 2 + 4) return;
                    const std::uint32_t id = be(e, 4, id_bytes);
                    if (primary && id == *primary) primary_type = be(e, 4 + id_bytes + 2, 4);
                });
            }
            if (!is(box, "iloc") || b.size() < 6 || version > 2) return;
            const unsigned offset_size = b[4] >> 4, length_size = b[4] & 15, base_size = b[5] >> 4;
            const unsigned index_size = version == 0 ? 0 : b[5] & 15;
            for (unsigned n : {offset_size, length_size, base_size, index_size})
                if (n != 0 && n != 4 && n != 8) return;
            std::size_t at = 6;
            std::uint64_t items = 0;
            if (!read(b, at, version == 2 ? 4 : 2, items)) return;
            // Every item takes at least six bytes, so the walk ends where the box does.
            for (std::uint64_t i = 0; i < items; ++i) {
                std::uint64_t id = 0, skip = 0, extents = 0;
                Location where;
                if (!read(b, at, version == 2 ? 4 : 2, id)) return;
                if (version >= 1 && !read(b, at, 2, where.method)) return;
                if (!read(b, at, 2, skip) || !read(b, at, base_size, where.base) || !read(b, at, 2, extents)) return;
                for (std::uint64_t e = 0; e < extents; ++e) {
                    std::uint64_t offset = 0, length = 0;
                    if (!read(b, at, index_size, skip) || !read(b, at, offset_size, offset) ||
                        !read(b, at, length_size, length))
                        return;
                    if (e == 0) where.offset = offset, where.length = length;
                }
                locations.emplace(static_cast<std::uint32_t>(id), where);
            }
        });
    });
    constexpr std::uint32_t kGrid = 0x67726964;     // "grid"
    constexpr std::uint32_t kOverlay = 0x696F766C;  // "iovl"
    if (!primary || (primary_type != kGrid && primary_type != kOverlay)) return std::nullopt;
    const auto found = locations.find(*primary);
    if (found == locations.end() || (found->second.method & 15) > 1) return std::nullopt;
    const Location& where = found->second;
    const std::span<const std::uint8_t> space = (where.method & 15) == 1 ? idat : bytes;
    std::uint64_t start = 0;
    if (__builtin_add_overflow(where.base, where.offset, &start) || start >= space.size()) return std::nullopt;
    const std::span<const std::uint8_t> descriptor = space.subspan(static_cast<std::size_t>(start));
    // Version, flags (bit 0: 32-bit sizes), then for a grid rows - 1 and columns - 1, for an overlay four
    // 16-bit fill values; then the output width and height. The version is not looked at: libheif makes
    // the canvas at these sizes whatever it says.
    const std::size_t at = primary_type == kGrid ? 4 : 10;
    if (descriptor.size() < 2) return std::nullopt;
    const unsigned field = descriptor[1] & 1 ? 4 : 2;
    if (descriptor.size() < at + 2 * field) return std::nullopt;
    return std::pair{be(descriptor, at, field), be(descriptor, at + field, field)};
}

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
