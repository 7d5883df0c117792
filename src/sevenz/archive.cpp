/*
 * Reads a 7z archive's metadata into an Archive: where the packed streams lie, how each block is
 * decoded, and which file owns which part of a block's output. read_archive checks the fixed start
 * header, loads the header it points to, and decodes that again while it turns out to be packed
 * itself. Parsing runs through a Cursor; the stream sections gather in a Streams, which
 * install_streams checks against the file size and moves into the Archive. That has to come before
 * read_files_info, which deals the blocks' streams out to the files in order.
 */
#include "sevenz/archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "common/byte_reader.h"
#include "sevenz/block_reader.h"
#include "sevenz/methods.h"
#include "sevenz/utf16.h"

namespace kz::sevenz {
namespace {

constexpr std::array<std::uint8_t, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kStartHeaderSize = 32;
constexpr int kMaxHeaderNesting = 4;  // an encoded header may hold another encoded header

// Unscoped with a 64-bit base, so the ids compare directly with what Cursor::number returns.
enum Id : std::uint64_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kName = 0x11,
    kEncodedHeader = 0x17,
};

// Little-endian, up to 8 bytes: it starts from the last byte, so 34 12 becomes 0x12 and then
// 0x1234.
std::uint64_t le(std::span<const std::uint8_t> b) {
    std::uint64_t v = 0;
    for (std::size_t i = b.size(); i-- > 0;) v = v << 8 | b[i];
    return v;
}

std::uint32_t crc_of(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(crc32_z(0, b.data(), b.size()));
}

// 7z's header coding over a ByteReader, which checks every read against what is left: the variable-length
// numbers, counts checked against the bytes left, bit vectors and digests. Any short read is the one
// corrupt-header error.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> b) : in_(b) {}
    std::size_t remaining() const { return in_.remaining(); }

    [[nodiscard]] Result<std::uint8_t> byte() { return header(in_.u8()); }
    [[nodiscard]] Result<std::span<const std::uint8_t>> take(std::uint64_t n) { return header(in_.take(n)); }
    // 7z's variable-length number: the leading one bits of the first byte count the bytes that follow.
    [[nodiscard]] Result<std::uint64_t> number() {
        const std::uint8_t first = KZ_TRY(byte());
        std::uint8_t mask = 0x80;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            // The first clear bit ends the count, and the bits below it are the number's highest.
            // For 0x81 0x02, one leading bit takes in 0x02, then the remaining 0x01 is shifted by
            // 8: 0x102, or 258.
            if ((first & mask) == 0) return value | (std::uint64_t{first & (mask - 1u)} << (8 * i));
            value |= std::uint64_t{KZ_TRY(byte())} << (8 * i);
            mask >>= 1;
        }
        // A first byte of 0xFF has no bits left for the value, which is then the eight bytes that
        // followed.
        return value;
    }
    // A count of things, each taking at least `min_bytes_each` bytes of what is left, and at most `limit`.
    [[nodiscard]] Result<std::uint64_t> count(std::uint64_t limit, const char* what, std::uint64_t min_bytes_each = 1) {
        const std::uint64_t n = KZ_TRY(number());
        // Dividing what is left, rather than multiplying n, cannot overflow. This runs before
        // callers allocate, so a tiny header cannot ask for a huge list; a minimum of 0 leaves
        // only the limit.
        if (n > limit || (min_bytes_each > 0 && n > remaining() / min_bytes_each))
            return fail_corrupt(std::string("7z: the header claims ") + std::to_string(n) + " " + what);
        return n;
    }
    [[nodiscard]] Result<std::uint32_t> u32() { return header(in_.u32_le()); }
    // A property's data follows its length, so one that is not understood can be stepped over.
    [[nodiscard]] Result<void> skip_data() {
        const auto n = KZ_TRY(number());
        return header(in_.skip(n));
    }
    // n bits, most significant first.
    [[nodiscard]] Result<std::vector<bool>> bits(std::size_t n) {
        // Checked before the vector is allocated. The division rounds down, so a missing partial
        // byte is caught by byte() below: 10 bits pass here with 1 byte left and fail at the ninth
        // bit.
        if (n / 8 > remaining()) return ends_early();
        std::vector<bool> out(n);
        std::uint8_t cur = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 8 == 0) cur = KZ_TRY(byte());
            out[i] = (cur & (0x80 >> (i % 8))) != 0;
        }
        return out;
    }
    // A defined-or-not vector: one byte saying "all defined", else the bits.
    [[nodiscard]] Result<std::vector<bool>> defined(std::size_t n) {
        if (KZ_TRY(byte()) != 0) return std::vector<bool>(n, true);
        return bits(n);
    }
    // Only items marked as defined have a CRC stored; the others stay empty and take no bytes
    // beyond their bit.
    [[nodiscard]] Result<std::vector<std::optional<std::uint32_t>>> digests(std::size_t n) {
        const auto def = KZ_TRY(defined(n));
        std::vector<std::optional<std::uint32_t>> out(n);
        for (std::size_t i = 0; i < n; ++i)
            if (def[i]) out[i] = KZ_TRY(u32());
        return out;
    }

private:
    [[nodiscard]] static std::unexpected<Error> ends_early() { return fail_corrupt("7z: the header ends early"); }
    // Turns any ByteReader failure into this module's error. The void case has no value to move
    // out, so it needs its own branch.
    template <class T>
    [[nodiscard]] static Result<T> header(ByteReader::Result<T> read) {
        if (!read) return ends_early();
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return *std::move(read);
        }
    }

    ByteReader in_;
};

// What one stream list says, held apart from the Archive until install_streams has checked it
// against the file.
struct Streams {
    std::uint64_t pack_pos = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<Block> blocks;
    bool have_substreams = false;
};

[[nodiscard]] Result<void> read_pack_info(Cursor& r, Streams& s, const Limits& limits) {
    s.pack_pos = KZ_TRY(r.number());
    const auto n = KZ_TRY(r.count(limits.max_entries, "pack streams"));
    bool have_sizes = false;
    for (;;) {
        const auto id = KZ_TRY(r.number());
        if (id == kEnd) break;
        if (id == kSize) {
            // The count was checked against the bytes left, and each size takes at least one, so
            // this allocation is bounded by the header's length.
            s.pack_sizes.resize(n);
            for (auto& size : s.pack_sizes) size = KZ_TRY(r.number());
            have_sizes = true;
        } else if (id == kCrc) {
            // Still parsed, since the cursor has to move past them to reach the next property.
            KZ_TRY(r.digests(n));  // pack stream CRCs are not needed to decode
        } else {
            KZ_TRY_VOID(r.skip_data());
        }
    }
    if (!have_sizes) return fail_corrupt("7z: pack stream sizes are missing");
    return {};
}

[[nodiscard]] Result<Block> read_folder(Cursor& r, const Limits& limits) {
    Block b;
    const auto num_coders = KZ_TRY(r.count(limits.max_coders_per_block, "coders in a block"));
    if (num_coders == 0) return fail_corrupt("7z: a block has no coders");
    // Streams are numbered across the whole block: the first coder's inputs come first, then the
    // second's, and outputs likewise. Bind pairs use these numbers.
    std::uint32_t total_in = 0, total_out = 0;
    for (std::uint64_t i = 0; i < num_coders; ++i) {
        Coder c;
        // The low four bits are the length of the method id; 0x10 says stream counts follow, 0x20
        // says properties follow. So 0x23 is a 3-byte id with properties and the default counts of
        // Coder.
        const std::uint8_t flags = KZ_TRY(r.byte());
        if (flags & 0x80) return fail(Error::unsupported("7z: alternative coder methods are not supported"));
        const auto id = KZ_TRY(r.take(flags & 0x0F));
        c.method.assign(id.begin(), id.end());
        if (flags & 0x10) {
            // A minimum of 0 bytes each, as the count is followed by no data per stream.
            c.num_in = static_cast<std::uint32_t>(KZ_TRY(r.count(limits.max_streams_per_coder, "coder inputs", 0)));
            c.num_out = static_cast<std::uint32_t>(KZ_TRY(r.count(limits.max_streams_per_coder, "coder outputs", 0)));
            if (c.num_out == 0) return fail_corrupt("7z: a coder has no output");
        }
        if (flags & 0x20) {
            const auto props = KZ_TRY(r.take(KZ_TRY(r.number())));
            c.props.assign(props.begin(), props.end());
        }
        total_in += c.num_in;
        total_out += c.num_out;
        b.coders.push_back(std::move(c));
    }
    // Every output except one feeds another coder's input; the one left over is the block's
    // result.
    const std::uint32_t num_binds = total_out - 1;
    if (total_in < num_binds) return fail_corrupt("7z: a block binds more streams than it has");
    std::vector<bool> in_bound(total_in, false), out_bound(total_out, false);
    for (std::uint32_t i = 0; i < num_binds; ++i) {
        const auto in = KZ_TRY(r.number());
        const auto out = KZ_TRY(r.number());
        // Refusing a second use of either end is what makes the counts below exact: num_binds
        // pairs take up num_binds different inputs and outputs.
        if (in >= total_in || out >= total_out || in_bound[in] || out_bound[out])
            return fail_corrupt("7z: a bind pair names a stream that does not exist or is bound twice");
        in_bound[in] = out_bound[out] = true;
        b.bind_pairs.push_back({static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out)});
    }
    // Inputs that no coder feeds read from the file. Two chained coders with one input and one
    // output each have one bind pair and 2 - 1 = 1 packed stream.
    const std::uint32_t num_packed = total_in - num_binds;
    if (num_packed == 0) return fail_corrupt("7z: a block reads no pack stream");
    if (num_packed == 1) {
        // With a single free input the header does not name it, so it is found by elimination.
        const auto it = std::ranges::find(in_bound, false);
        b.packed_streams.push_back(static_cast<std::uint32_t>(it - in_bound.begin()));
    } else {
        for (std::uint32_t i = 0; i < num_packed; ++i) {
            // With several, the header lists them, and their order is kept. Marking each as taken
            // also refuses one listed twice.
            const auto in = KZ_TRY(r.number());
            if (in >= total_in || in_bound[in])
                return fail_corrupt("7z: a pack stream feeds a coder input that does not exist or is taken");
            in_bound[in] = true;
            b.packed_streams.push_back(static_cast<std::uint32_t>(in));
        }
    }
    // One output is still unbound after total_out - 1 different ones were taken, so the search
    // finds it.
    b.main_out = static_cast<std::uint32_t>(std::ranges::find(out_bound, false) - out_bound.begin());
    // Only the room is made here: the sizes come after all the block descriptions, and
    // read_unpack_info fills them in.
    b.unpack_sizes.resize(total_out);
    return b;
}

[[nodiscard]] Result<void> read_unpack_info(Cursor& r, Streams& s, const Limits& limits) {
    if (KZ_TRY(r.number()) != kFolder) return fail_corrupt("7z: blocks are missing");
    // A block takes at least two bytes, its coder count and one coder's flags.
    const auto n = KZ_TRY(r.count(limits.max_entries, "blocks", 2));
    if (KZ_TRY(r.byte()) != 0) return fail(Error::unsupported("7z: external block lists are not supported"));
    s.blocks.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) s.blocks.push_back(KZ_TRY(read_folder(r, limits)));
    if (KZ_TRY(r.number()) != kCodersUnpackSize) return fail_corrupt("7z: block sizes are missing");
    // One size for each coder output, intermediate ones included, in the order the blocks and
    // their outputs were read.
    for (auto& b : s.blocks)
        for (auto& size : b.unpack_sizes) size = KZ_TRY(r.number());
    for (;;) {
        const auto id = KZ_TRY(r.number());
        if (id == kEnd) break;
        if (id == kCrc) {
            const auto crcs = KZ_TRY(r.digests(s.blocks.size()));
            for (std::size_t i = 0; i < crcs.size(); ++i) s.blocks[i].crc = crcs[i];
        } else {
            KZ_TRY_VOID(r.skip_data());
        }
    }
    return {};
}

[[nodiscard]] Result<void> read_substreams_info(Cursor& r, Streams& s, const Limits& limits) {
    // Sized from the blocks, so read_unpack_info has to have run. A block holds one file unless
    // the header says otherwise.
    std::vector<std::uint64_t> counts(s.blocks.size(), 1);
    std::uint64_t id = KZ_TRY(r.number());
    if (id == kNumUnpackStream) {
        std::uint64_t total = 0;
        for (auto& c : counts) {
            c = KZ_TRY(r.number());
            total += c;
            // Testing c by itself as well catches a value so large that adding it wraps the total
            // back under the limit.
            if (c > limits.max_entries || total > limits.max_entries)
                return fail_corrupt("7z: the header claims too many files in its blocks");
        }
        id = KZ_TRY(r.number());
    }
    for (std::size_t i = 0; i < s.blocks.size(); ++i) {
        Block& b = s.blocks[i];
        if (counts[i] == 0) continue;
        // The size list may be absent when no block holds more than one file, as nothing would be
        // in it.
        if (counts[i] > 1 && id != kSize) return fail_corrupt("7z: sizes of the files in a block are missing");
        // Each size takes at least one byte, so an impossible count is refused before the loop
        // starts.
        if (counts[i] - 1 > r.remaining()) return fail_corrupt("7z: the header ends early");
        std::uint64_t sum = 0;
        for (std::uint64_t j = 1; j < counts[i]; ++j) {
            const auto size = KZ_TRY(r.number());
            sum += size;
            // The first test catches a sum that wrapped around, the second one larger than the
            // block. Together they keep the subtraction below from going under zero.
            if (sum < size || sum > b.unpack_size()) return fail_corrupt("7z: the files of a block outgrow it");
            b.substream_sizes.push_back(size);
        }
        // The last file's size is not stored but is what remains: in a 100-byte block of three
        // files with sizes 40 and 25 listed, it is 35.
        b.substream_sizes.push_back(b.unpack_size() - sum);
    }
    if (id == kSize) id = KZ_TRY(r.number());
    // CRCs are listed only for files whose block's own CRC does not already cover them.
    std::size_t missing = 0;
    // A block with one file and a CRC needs none listed. With counts of 1 and 3 and a CRC on the
    // first block only, 3 are expected.
    for (std::size_t i = 0; i < s.blocks.size(); ++i)
        if (!(counts[i] == 1 && s.blocks[i].crc)) missing += counts[i];
    std::vector<std::optional<std::uint32_t>> crcs;
    for (;;) {
        if (id == kEnd) break;
        if (id == kCrc) {
            crcs = KZ_TRY(r.digests(missing));
        } else {
            KZ_TRY_VOID(r.skip_data());
        }
        id = KZ_TRY(r.number());
    }
    // Walks the listed CRCs in the same order and with the same exception as the count above; if
    // the two differed, files would get each other's CRCs.
    std::size_t k = 0;
    for (std::size_t i = 0; i < s.blocks.size(); ++i) {
        Block& b = s.blocks[i];
        if (counts[i] == 1 && b.crc) {
            b.substream_crcs.push_back(b.crc);
            continue;
        }
        // Without a CRC property the list is empty and these files get no checksum.
        for (std::uint64_t j = 0; j < counts[i]; ++j, ++k)
            b.substream_crcs.push_back(k < crcs.size() ? crcs[k] : std::nullopt);
    }
    s.have_substreams = true;
    return {};
}

[[nodiscard]] Result<Streams> read_streams_info(Cursor& r, const Limits& limits) {
    Streams s;
    for (;;) {
        const auto id = KZ_TRY(r.number());
        if (id == kEnd) break;
        if (id == kPackInfo) {
            KZ_TRY_VOID(read_pack_info(r, s, limits));
        } else if (id == kUnpackInfo) {
            KZ_TRY_VOID(read_unpack_info(r, s, limits));
        } else if (id == kSubStreamsInfo) {
            KZ_TRY_VOID(read_substreams_info(r, s, limits));
        } else {
            return fail_corrupt("7z: unexpected property " + std::to_string(id) + " in a stream list");
        }
    }
    // Without a substreams section each block is a single file, with the block's own size and CRC.
    if (!s.have_substreams) {
        for (auto& b : s.blocks) {
            b.substream_sizes = {b.unpack_size()};
            b.substream_crcs = {b.crc};
        }
    }
    return s;
}

// Moves the stream facts into the archive, checking every pack stream against the file.
[[nodiscard]] Result<void> install_streams(Archive& a, Streams s, std::uint64_t file_size) {
    // Pack positions count from the end of the start header, so a pack_pos of 0 is byte 32 of the
    // file.
    std::uint64_t offset = kStartHeaderSize;
    // Tested before the addition, so that a huge position cannot wrap the offset around.
    if (s.pack_pos > file_size) return fail_corrupt("7z: pack streams start past the end of the archive");
    offset += s.pack_pos;
    for (std::size_t i = 0; i < s.pack_sizes.size(); ++i) {
        const auto size = s.pack_sizes[i];
        // The first test keeps the subtraction from going under zero, and subtracting instead of
        // adding offset and size avoids an overflow.
        if (offset > file_size || size > file_size - offset)
            return fail_corrupt("7z: pack stream " + std::to_string(i) + " runs past the end of the archive");
        a.pack_offsets.push_back(offset);
        offset += size;
    }
    std::uint32_t next_pack = 0;
    // Blocks take the pack streams in order, without gaps. If the first reads four and the second
    // one, they start at 0 and 4. next_pack does not exceed the number of streams, so the
    // subtraction holds.
    for (auto& b : s.blocks) {
        b.first_pack_stream = next_pack;
        if (b.packed_streams.size() > s.pack_sizes.size() - next_pack)
            return fail_corrupt("7z: a block reads pack streams that do not exist");
        next_pack += static_cast<std::uint32_t>(b.packed_streams.size());
    }
    a.pack_sizes = std::move(s.pack_sizes);
    a.blocks = std::move(s.blocks);
    return {};
}

[[nodiscard]] Result<void> read_files_info(Cursor& r, Archive& a, const Limits& limits) {
    const auto n = KZ_TRY(r.count(limits.max_entries, "files", 0));
    // Allows at most eight files per byte left, which ties the allocation below to the header's
    // real length.
    if (n > r.remaining() * 8) return fail_corrupt("7z: the header claims " + std::to_string(n) + " files");
    std::vector<bool> empty_stream(n, false), empty_file;
    std::size_t num_empty = 0;
    a.files.resize(n);
    for (;;) {
        const auto type = KZ_TRY(r.number());
        if (type == kEnd) break;
        // Each property gets a cursor over its own bytes only, so a damaged one cannot read into
        // the next, and a type not handled here is skipped by having been taken.
        Cursor p(KZ_TRY(r.take(KZ_TRY(r.number()))));
        if (type == kEmptyStream) {
            empty_stream = KZ_TRY(p.bits(n));
            num_empty = std::ranges::count(empty_stream, true);
            // Until a kEmptyFile property says otherwise, entries without data count as
            // directories.
            empty_file.assign(num_empty, false);
        } else if (type == kEmptyFile) {
            // One bit for each entry without data, not for each file, so this relies on
            // kEmptyStream having come first.
            empty_file = KZ_TRY(p.bits(num_empty));
        } else if (type == kName) {
            if (KZ_TRY(p.byte()) != 0) return fail(Error::unsupported("7z: external names are not supported"));
            for (auto& f : a.files) {
                // Names are zero-terminated UTF-16LE.
                std::vector<std::uint8_t> units;
                for (;;) {
                    // Read a whole 16-bit unit at a time: a single zero byte is just half of a
                    // character such as 'A' (41 00) and must not end the name.
                    const auto unit = KZ_TRY(p.take(2));
                    if (unit[0] == 0 && unit[1] == 0) break;
                    units.insert(units.end(), unit.begin(), unit.end());
                }
                f.name = utf16le_to_utf8(units);
            }
        }
    }
    // Files with data take the blocks' streams in order.
    std::size_t block = 0, sub = 0, empty_index = 0;
    for (std::size_t i = 0; i < n; ++i) {
        FileEntry& f = a.files[i];
        if (empty_stream[i]) {
            f.has_stream = false;
            // empty_index moves only on entries without data. For a data file, an empty file and a
            // directory, the bits are 1 and 0, and the third entry reads the second bit.
            f.is_dir = !empty_file[empty_index++];
            continue;
        }
        // A loop rather than a single step, because blocks holding no files may follow one
        // another.
        while (block < a.blocks.size() && sub >= a.blocks[block].substream_sizes.size()) {
            ++block;
            sub = 0;
        }
        if (block == a.blocks.size()) return fail_corrupt("7z: more files have data than the blocks hold");
        Block& b = a.blocks[block];
        if (sub == 0) b.first_file = static_cast<std::uint32_t>(i);
        // Counts from the block's first file to this one, including entries without data in
        // between: files 3 and 5 with a directory at 4 give first_file 3 and num_files 3.
        b.num_files = static_cast<std::uint32_t>(i - b.first_file + 1);
        f.has_stream = true;
        f.size = b.substream_sizes[sub];
        f.crc = b.substream_crcs[sub];
        f.block = static_cast<std::uint32_t>(block);
        ++sub;
    }
    // Blocks without files may also come last; stepping over them leaves only blocks with
    // unclaimed streams for the check below.
    while (block < a.blocks.size() && sub >= a.blocks[block].substream_sizes.size()) {
        ++block;
        sub = 0;
    }
    if (block != a.blocks.size()) return fail_corrupt("7z: the blocks hold more streams than there are files");
    return {};
}

[[nodiscard]] Result<void> read_header(Cursor& r, Archive& a, std::uint64_t file_size, const Limits& limits) {
    // The sections are optional but come in a fixed order: id holds the next one not yet consumed,
    // so a section out of place falls through to the final check and is refused.
    auto id = KZ_TRY(r.number());
    if (id == kArchiveProperties) {
        while (KZ_TRY(r.number()) != kEnd) KZ_TRY_VOID(r.skip_data());
        id = KZ_TRY(r.number());
    }
    if (id == kAdditionalStreamsInfo) {
        KZ_TRY(read_streams_info(r, limits));  // never written by current tools; not needed to read files
        id = KZ_TRY(r.number());
    }
    if (id == kMainStreamsInfo) {
        // Has to come before the file list, which reads the blocks' stream sizes from the archive.
        KZ_TRY_VOID(install_streams(a, KZ_TRY(read_streams_info(r, limits)), file_size));
        id = KZ_TRY(r.number());
    }
    if (id == kFilesInfo) {
        KZ_TRY_VOID(read_files_info(r, a, limits));
        id = KZ_TRY(r.number());
    } else {
        // No file list: only valid when there are no streams either.
        for (const auto& b : a.blocks)
            if (!b.substream_sizes.empty()) return fail_corrupt("7z: the header lists data but no files");
    }
    if (id != kEnd) return fail_corrupt("7z: unexpected property " + std::to_string(id) + " in the header");
    return {};
}

}  // namespace

bool Block::is_encrypted() const {
    // One AES coder anywhere in the chain is enough.
    return std::ranges::any_of(coders, [](const Coder& c) { return method_of(c.method) == Method::Aes; });
}

bool Block::has_method(std::initializer_list<std::uint8_t> id) const {
    return std::ranges::any_of(coders, [&](const Coder& c) { return std::ranges::equal(c.method, id); });
}

Result<Archive> read_archive(const RandomFile& file, std::string_view password, const Limits& limits) {
    std::array<std::uint8_t, kStartHeaderSize> start{};
    // May return fewer bytes than asked for from a short file, so the signature is tested first
    // and the full length after it; each failure has its own message.
    const auto got = KZ_TRY(file.read_at(0, start));
    if (got < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), start.begin()))
        return fail_corrupt("7z: not a 7z archive");
    if (got < kStartHeaderSize) return fail_corrupt("7z: the archive ends inside its start header");
    if (start[6] != 0)
        return fail(Error::unsupported("7z: format version " + std::to_string(start[6]) + " is not supported"));
    // Bytes 8 to 11 hold the CRC of bytes 12 to 31, which are the header's offset, size and CRC.
    // Those are used only once this matches.
    if (crc_of(std::span(start).subspan(12)) != static_cast<std::uint32_t>(le(std::span(start).subspan(8, 4))))
        return fail_corrupt("7z: the start header is damaged");
    const std::uint64_t next_offset = le(std::span(start).subspan(12, 8));
    const std::uint64_t next_size = le(std::span(start).subspan(20, 8));
    const auto next_crc = static_cast<std::uint32_t>(le(std::span(start).subspan(28, 4)));
    Archive a;
    if (next_size == 0) return a;  // an archive with nothing in it
    if (next_size > limits.max_header_bytes)
        return fail_corrupt("7z: the header claims " + std::to_string(next_size) + " bytes");
    // Cannot go under zero, as the full 32 bytes were read. The check below subtracts instead of
    // adding, so large offsets do not wrap.
    const std::uint64_t room = file.size() - kStartHeaderSize;
    if (next_offset > room || next_size > room - next_offset) return fail_corrupt("7z: the archive is truncated");
    // Read straight into fresh memory: no zeros written first, as the read overwrites all of it.
    auto stored = std::make_unique_for_overwrite<std::uint8_t[]>(next_size);
    // Only a view: it points into stored at first and into unpacked after each layer, so both have
    // to outlive the loop.
    std::span<const std::uint8_t> header(stored.get(), next_size);
    KZ_TRY_VOID(file.read_exact_at(kStartHeaderSize + next_offset, std::span(stored.get(), next_size)));
    if (crc_of(header) != next_crc) return fail_corrupt("7z: the header is damaged");
    std::vector<std::uint8_t> unpacked;

    // Allows five passes: up to four packed layers and then the plain header.
    for (int level = 0; level <= kMaxHeaderNesting; ++level) {
        Cursor r(header);
        const auto id = KZ_TRY(r.number());
        if (id == kHeader) {
            KZ_TRY_VOID(read_header(r, a, file.size(), limits));
            return a;
        }
        if (id != kEncodedHeader) return fail_corrupt("7z: the header starts with property " + std::to_string(id));
        // The real header is itself the output of a block (compressed, maybe encrypted).
        Archive packed;
        // Each layer's streams go into a temporary Archive, so the result holds only those of the
        // real header.
        KZ_TRY_VOID(install_streams(packed, KZ_TRY(read_streams_info(r, limits)), file.size()));
        if (packed.blocks.empty()) return fail_corrupt("7z: the packed header has no block");
        const Block& b = packed.blocks[0];
        // Checked before decoding, which would otherwise produce as much output as the header
        // claims.
        if (b.unpack_size() > limits.max_header_bytes)
            return fail_corrupt("7z: the packed header claims " + std::to_string(b.unpack_size()) + " bytes");
        const bool encrypted = b.is_encrypted();
        // Stays set once any layer was encrypted, even if a later one is not.
        a.header_encrypted = a.header_encrypted || encrypted;
        auto bytes = decode_block_bytes(packed, file, 0, password);
        if (!bytes) {
            auto e = std::move(bytes).error();
            // A wrong password shows up as data that fails to decode, so such failures are
            // reported as a bad password. Read errors and a missing password keep their own kind.
            if (encrypted && !password.empty() && e.kind != Error::Kind::Io && e.kind != Error::Kind::PasswordRequired)
                return fail(Error::bad_password("7z: the header cannot be decrypted: " + e.message));
            return fail(std::move(e));
        }
        unpacked = std::move(*bytes);
        // The assignment above replaced the buffer the old view may have pointed into, so the view
        // is renewed before the next pass reads it.
        header = unpacked;
    }
    return fail_corrupt("7z: the header is packed too many times");
}

Result<Archive> read_archive_bytes(std::span<const std::uint8_t> bytes, std::string_view password,
                                   const Limits& limits) {
    return read_archive(RandomFile::from_memory(bytes), password, limits);
}

}  // namespace kz::sevenz
