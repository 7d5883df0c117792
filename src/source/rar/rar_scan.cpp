// The RAR header scans: the signature, the RAR5 block chain (plain or encrypted headers), the RAR4
// header chain, the grouping of members into solid groups and the totals.
#include "source/rar/rar_scan.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/byte_reader.h"
#include "common/crypto_library.h"
#include "common/saturating.h"
#include "common/try.h"
#include "common/utf8.h"
#include "sevenz/utf16.h"
#include "source/entry_name.h"
#include "source/tar/tar_source.h"

namespace kz::source {

namespace {

// Bounds the size field of a RAR5 header at 1048576 bytes, so a damaged field cannot make the scan
// buffer a huge header. RAR4 headers need no such bound, as their size field has only 16 bits.
constexpr std::uint64_t kMaxHeader = 1u << 20;
// Headers are mostly far below this: one read usually holds a header whole, and a member's data
// between two headers is never read to list them.
constexpr std::size_t kReadAhead = 4u << 10;

[[nodiscard]] std::unexpected<OpenError> corrupt(const char* m) { return std::unexpected(OpenError::corrupt(m)); }
[[nodiscard]] std::unexpected<OpenError> too_many() { return corrupt("the archive has too many entries"); }

// Whether encrypted headers or members can be decrypted: a password is needed, and so is kz_crypto.so.
[[nodiscard]] std::expected<void, OpenError> can_decrypt(const rar::ScanInput& in) {
    // The password is tested first, so a caller without one gets password_required even when the
    // crypto library cannot be loaded. Code that dereferences in.password relies on this check
    // having passed.
    if (!in.password) return std::unexpected(OpenError::password_required());
    if (auto ready = crypto::available(); !ready) return std::unexpected(OpenError::unsupported(ready.error()));
    return {};
}

// Reads of the header chain through a small read-ahead window. Not a ByteReader: it fetches from the file
// at any offset and gives the bytes it has, fewer at the end; the fields in them are read through Cur.
class HeaderReader {
public:
    HeaderReader(const RandomAccess& file, std::uint64_t size) : file_(file), size_(size) {}

    // Up to n bytes at `offset`; fewer only at the end of the file.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, OpenError> read(std::uint64_t offset, std::size_t n) {
        // An offset at or past the end gives an empty span, not an error, and keeps size_ - offset
        // below from wrapping.
        if (offset >= size_) return std::span<const std::uint8_t>{};
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
        // The returned span points into buf_, so it holds only until a later read refills the
        // window. Callers copy what they need, or finish with it, before they read elsewhere.
        if (offset >= base_ && offset - base_ + n <= filled_) return std::span(buf_).subspan(offset - base_, n);
        // Never more than the file holds.
        buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kReadAhead), size_ - offset)));
        // The window starts at the asked offset and takes at least 4096 bytes where the file has
        // them: 8 bytes asked at offset 8 of a 1000-byte file load the remaining 992.
        auto got = file_.read_at(offset, buf_);
        if (!got) return std::unexpected(OpenError::from_io(got.error()));
        base_ = offset;
        filled_ = *got;
        // filled_ can be below the buffer's size after a short read, so callers compare the length
        // they get with the length they asked for.
        return std::span(buf_).subspan(0, std::min(n, filled_));
    }

private:
    // Held by reference: the file must outlive the reader.
    const RandomAccess& file_;
    std::uint64_t size_;
    std::vector<std::uint8_t> buf_;
    std::uint64_t base_ = 0;
    std::size_t filled_ = 0;
};

// One header's fields over a ByteReader, which checks every read against what is left: RAR's
// variable-length numbers, and any short read as the one truncated-field error.
class Cur {
public:
    explicit Cur(std::span<const std::uint8_t> bytes) : in_(bytes) {}
    // Reads the number from the unread rest and moves the reader only once it is complete. The
    // bytes 0x80 0x01 give 128 and used ends at 2.
    [[nodiscard]] std::expected<std::uint64_t, OpenError> vint() {
        std::size_t used = 0;
        const auto v = rar::read_vint(in_.rest(), used);
        if (!v) return truncated();
        (void)in_.skip(used);  // read_vint used only bytes that were there
        return *v;
    }
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, OpenError> bytes(std::uint64_t n) {
        auto s = in_.take(n);
        if (!s) return truncated();
        return *s;
    }
    [[nodiscard]] std::expected<std::uint32_t, OpenError> u32le() {
        const auto v = in_.u32_le();
        if (!v) return truncated();
        return *v;
    }

private:
    [[nodiscard]] static std::unexpected<OpenError> truncated() { return corrupt("truncated RAR header field"); }
    ByteReader in_;
};

// Appends a solid member to the newest group and starts a new group for any other, so headers
// marked no, yes, yes, no give groups of three and one. A solid member with no group before it
// starts one too.
template <class M>
void place(rar::Groups<M>& groups, M m, bool solid) {
    if (solid && !groups.empty()) {
        groups.back().push_back(std::move(m));
    } else {
        groups.push_back({std::move(m)});
    }
}

// Adds up the unpacked sizes of groups with two members or more: groups of {10, 20} and {500} give
// 30. Members that overrun the file are left out, and the sum saturates so that huge sizes cannot
// wrap round to a total under the limit.
template <class M>
std::uint64_t group_total(const rar::Groups<M>& groups) {
    std::uint64_t total = 0;
    for (const auto& g : groups)
        if (g.size() >= 2)
            for (const auto& m : g)
                if (!m.overruns) total = saturating_add(total, m.unpacked_size);
    return total;
}

// State of one pass over a RAR5 file. run() walks the chain and hands file and crypt headers to
// the two methods, and scan_archive then moves or copies the outcome into its result. It is built
// as an aggregate from the input and a reader, so those two fields must stay first.
struct Rar5Scan {
    const rar::ScanInput& in;
    HeaderReader reader;
    std::uint64_t file_headers = 0;
    std::uint64_t name_bytes = 0;
    // Set by crypt_header. From then on run() treats each following header as encrypted.
    std::optional<rar_crypt::Derived> header_key;
    // checked means some password check value was compared, verified that at least one matched.
    // Both stay false when the archive stores none.
    bool checked = false;
    bool verified = false;
    rar::Groups<rar::Member> groups;

    [[nodiscard]] std::expected<void, OpenError> run();
    bool volume = false;
    bool more_volumes = false;
    // True when an end header was found or the last block stops exactly at the end of the file;
    // false means the chain was cut short.
    bool ended = false;
    // None unless the main header marks the archive as a volume.
    std::optional<std::uint64_t> volume_number;

    [[nodiscard]] std::expected<void, OpenError> file_header(Cur& cur, std::span<const std::uint8_t> header,
                                                             std::uint64_t extra_size, std::uint64_t data_offset,
                                                             std::uint64_t data_size, std::uint64_t header_flags);
    [[nodiscard]] std::expected<void, OpenError> crypt_header(Cur& cur);
};

// Reads the record that turns on header encryption, derives the key and, where a check value is
// stored, tests the password before any encrypted header is read.
std::expected<void, OpenError> Rar5Scan::crypt_header(Cur& cur) {
    if (header_key) return corrupt("duplicate RAR crypt header");
    const std::uint64_t version = KZ_TRY(cur.vint());
    if (version != 0)
        return std::unexpected(
            OpenError::unsupported("This RAR archive uses an encryption version that is not supported yet."));
    const std::uint64_t flags = KZ_TRY(cur.vint());
    const std::uint8_t cost = KZ_TRY(cur.bytes(1))[0];
    // Tested before the derivation, whose work doubles with each step: cost 24 already means
    // 16777216 iterations.
    if (cost > rar_crypt::kMaxKdfCost) return corrupt("RAR encryption KDF cost out of range");
    const auto salt = KZ_TRY(cur.bytes(16));
    std::optional<std::span<const std::uint8_t>> check;
    // Twelve bytes are taken, but the comparison below runs over the eight of derived.check.
    if (flags & 1) check = KZ_TRY(cur.bytes(12));
    // Must come before *in.password is used.
    if (auto ok = can_decrypt(in); !ok) return std::unexpected(ok.error());
    const auto& derived = in.keys->get(*in.password, salt.first<16>(), cost);
    if (check) {
        if (!std::equal(derived.check.begin(), derived.check.end(), check->begin()))
            return std::unexpected(OpenError::password_required());
        checked = verified = true;
    }
    // A copy, so the header key does not depend on the cache entry that derived refers to.
    header_key = derived;
    return {};
}

// Reads the fields in their stored order, so values that are not kept still have to be read to
// reach the name. run() has already checked that extra_size fits in the header.
std::expected<void, OpenError> Rar5Scan::file_header(Cur& cur, std::span<const std::uint8_t> header,
                                                     std::uint64_t extra_size, std::uint64_t data_offset,
                                                     std::uint64_t data_size, std::uint64_t header_flags) {
    // Counts directories as well, although they are not placed in a group.
    if (++file_headers > in.limits.max_entries) return too_many();
    const std::uint64_t file_flags = KZ_TRY(cur.vint());
    rar::Member m;
    m.unpacked_size = KZ_TRY(cur.vint());
    KZ_TRY(cur.vint());  // attributes
    if (file_flags & 0x02) KZ_TRY(cur.u32le());
    if (file_flags & 0x04) m.crc = KZ_TRY(cur.u32le());
    const std::uint64_t info = KZ_TRY(cur.vint());
    KZ_TRY(cur.vint());  // host OS
    const std::uint64_t name_length = KZ_TRY(cur.vint());
    const auto raw_name = KZ_TRY(cur.bytes(name_length));
    m.name = normalize_entry_name(utf8_lossy({reinterpret_cast<const char*>(raw_name.data()), raw_name.size()}));

    if (extra_size != 0) {
        // The extra area is the last extra_size bytes of the header, so it is found from the end
        // and not from the cursor: with 60 header bytes and 20 extra ones it starts at 40.
        m.encryption = KZ_TRY(rar::parse_file_encryption(header.subspan(header.size() - extra_size)));
        if (m.encryption) {
            // Even listing an archive with an encrypted member needs a password. This runs before
            // the directory return, so it holds for directories with an encryption record too.
            if (auto ok = can_decrypt(in); !ok) return std::unexpected(ok.error());
            // Every member's check value is compared: one archive may hold members of several passwords.
            if (m.encryption->has_check) {
                // Members with the same salt and cost share one derivation through the cache. A
                // mismatch only marks this member, while in crypt_header it ends the scan.
                const auto& derived = in.keys->get(*in.password, m.encryption->salt, m.encryption->kdf_cost);
                checked = true;
                if (derived.check == m.encryption->check) {
                    verified = true;
                } else {
                    m.other_password = true;
                }
            }
        }
    }
    if (file_flags & 0x01) return {};  // a directory
    // A member whose name is not sane loses the name but keeps its place, since the solid members
    // after it rely on the order of the group. Only names that are kept count towards the metadata
    // limit.
    m.sane = sane_name(m.name);
    if (m.sane) {
        name_bytes = saturating_add(name_bytes, m.name.size());
        if (name_bytes > in.limits.max_metadata_bytes) return too_many();
    } else {
        m.name.clear();
    }
    // Layout of info: bits 0 to 5 version, bit 6 solid, bits 7 to 9 method, bits 10 to 13
    // dictionary size as a power of two times 128 KiB. For 0x980 that is version 0, not solid,
    // method 3 and 128 KiB << 2 = 512 KiB. The largest exponent, 15, gives 4 GiB, hence the 64-bit
    // type.
    m.method = static_cast<unsigned>((info >> 7) & 7);
    m.version = static_cast<unsigned>(info & 0x3F);
    m.dictionary = std::uint64_t{128 << 10} << ((info >> 10) & 15);
    m.data_offset = data_offset;
    m.packed_size = data_size;
    // Not an error: the member stays listed, marked as cut off. The saturating sum keeps a huge
    // size from wrapping to an end inside the file.
    m.overruns = saturating_add(data_offset, data_size) > in.file_size;
    m.solid = (info & 0x40) != 0;
    // The split marks come from the flags of the block header, not from file_flags. join_groups
    // uses them to connect the pieces of a member across volumes.
    m.split_before = (header_flags & 0x08) != 0;
    m.split_after = (header_flags & 0x10) != 0;
    // Read out first, because the arguments of place are set up in no fixed order and one of them
    // moves from m.
    const bool solid = m.solid;
    place(groups, std::move(m), solid);
    return {};
}

// Walks the blocks from offset 8, just after the signature. Each pass obtains one plain header,
// checks its CRC, acts on its type and steps over its data. Running out of bytes is not an error:
// the scan returns what it has found, with ended still false.
std::expected<void, OpenError> Rar5Scan::run() {
    if (in.file_size <= 12) return {};
    std::uint64_t p = 8;
    // Holds the current header in plain form. header and the cursor point into it, so it must stay
    // unchanged until the next pass.
    std::vector<std::uint8_t> plain;
    for (;;) {
        if (in.progress.is_cancelled()) return std::unexpected(OpenError::cancelled());
        std::span<const std::uint8_t> header;
        std::uint64_t header_end = 0;
        if (!header_key) {
            const auto head = KZ_TRY(reader.read(p, 8));
            std::size_t at = 4;
            // Four CRC bytes come first, then the size; at ends just after the size field.
            const auto size = head.size() > 4 ? rar::read_vint(head, at) : std::nullopt;
            if (!size) return {};
            if (*size > kMaxHeader) return corrupt("RAR header too large");
            const std::uint64_t start = p + at;
            // start may lie past the end of the file, and the min keeps the subtraction from
            // wrapping.
            if (*size > in.file_size - std::min(in.file_size, start)) return {};
            // The checksum covers the size field as well as the header after it. With a two-byte
            // size field (at = 6) and a size of 200 it runs over 202 bytes from p + 4, and the
            // header is the last 200 of them.
            const std::size_t checked_len = at - 4 + static_cast<std::size_t>(*size);
            const auto crc_bytes = KZ_TRY(reader.read(p, 4));
            if (crc_bytes.size() < 4) return {};
            const std::uint32_t stored = le32(crc_bytes.data());
            const auto checked = KZ_TRY(reader.read(p + 4, checked_len));
            if (checked.size() < checked_len) return {};
            if (rar::crc32_of(checked) != stored) return corrupt("RAR header checksum mismatch");
            plain.assign(checked.begin(), checked.end());
            header = std::span(plain).subspan(at - 4);
            header_end = start + *size;
        } else {
            // The least an encrypted header can take is a 16-byte IV and one 16-byte block.
            if (in.file_size - std::min(in.file_size, p) < 32) return {};
            const auto first = KZ_TRY(reader.read(p, 32));
            if (first.size() < 32) return {};
            std::array<std::uint8_t, 16> iv;
            std::copy(first.begin(), first.begin() + 16, iv.begin());
            std::uint8_t block[16];
            std::copy(first.begin() + 16, first.end(), block);
            // The size is itself encrypted, so the first block is decrypted alone to learn how
            // many blocks to read.
            auto cbc = rar_crypt::new_cbc(header_key->key, iv);
            rar_crypt::cbc_decrypt_blocks(cbc, block);
            std::size_t at = 4;
            const auto size = rar::read_vint(block, at);
            if (!size) return corrupt("RAR encrypted header unreadable");
            if (*size > kMaxHeader) return corrupt("RAR header too large");
            // Rounds up to whole AES blocks: at = 5 and a size of 30 make 35 bytes, stored as 48.
            const std::uint64_t enc_len = (at + *size + 15) & ~std::uint64_t{15};
            if (enc_len > in.file_size - std::min(in.file_size, p + 16)) return {};
            const auto cipher = KZ_TRY(reader.read(p + 16, static_cast<std::size_t>(enc_len)));
            if (cipher.size() < enc_len) return {};
            plain.assign(cipher.begin(), cipher.end());
            // Starts again from the header's IV, because decrypting the first block has moved the
            // chaining block of the earlier decryptor on.
            cbc = rar_crypt::new_cbc(header_key->key, iv);
            rar_crypt::cbc_decrypt_blocks(cbc, plain);
            const std::size_t checked_len = at - 4 + static_cast<std::size_t>(*size);
            if (rar::crc32_of(std::span(plain).subspan(4, checked_len)) != le32(plain.data()))
                return corrupt("RAR header checksum mismatch");
            // Leaves out the padding of the last block. The extra area is found from the end of
            // this span, so any padding left here would shift it.
            header = std::span(plain).subspan(at, static_cast<std::size_t>(*size));
            // The data begins after the padded blocks, not after the last header byte.
            header_end = p + 16 + enc_len;
        }

        Cur cur(header);
        const std::uint64_t type = KZ_TRY(cur.vint());
        const std::uint64_t flags = KZ_TRY(cur.vint());
        const std::uint64_t extra_size = (flags & 1) ? KZ_TRY(cur.vint()) : 0;
        const std::uint64_t data_size = (flags & 2) ? KZ_TRY(cur.vint()) : 0;
        // file_header subtracts extra_size from the header's length and relies on this test.
        if (extra_size > header.size()) return corrupt("RAR extra area overruns header");
        switch (type) {
            case 1: {
                const std::uint64_t archive_flags = KZ_TRY(cur.vint());
                if (archive_flags & 1) {
                    volume = true;
                    // A volume without a number field counts as number 0.
                    volume_number = (archive_flags & 2) ? KZ_TRY(cur.vint()) : 0;
                }
                break;
            }
            case 2:
                KZ_TRY(file_header(cur, header, extra_size, header_end, data_size, flags));
                break;
            case 4:
                // Sets header_key, so the next pass takes the encrypted branch.
                KZ_TRY(crypt_header(cur));
                break;
            case 5:
                more_volumes = (KZ_TRY(cur.vint()) & 1) != 0;
                ended = true;
                // Stops at the end header; bytes after it are not looked at.
                return {};
            // Blocks of other types are passed over together with their data.
            default:
                break;
        }
        std::uint64_t next = 0;
        if (__builtin_add_overflow(header_end, data_size, &next)) return corrupt("RAR block overruns the file");
        // Each pass must move forward, or the loop could go round without end.
        if (next <= p) return corrupt("RAR block chain does not advance");
        // A block needs four CRC bytes and at least one size byte, so fewer than 5 left cannot
        // hold another. In a 1000-byte file, next = 1000 is a proper end, while 997, or a value
        // past 1000, leaves ended false.
        if (next >= in.file_size || in.file_size - next < 5) {
            ended = next == in.file_size;  // else cut short
            return {};
        }
        p = next;
    }
}

// Archives of the 2.x era keep comments inside the main and file headers; those headers' checksums cover
// only the fields before the comment. The end of those fields, or the whole header otherwise.
std::size_t old_comment_crc_end(std::span<const std::uint8_t> header, std::uint8_t type, std::uint16_t flags) {
    std::size_t end = header.size();
    if (type == 0x73 && (flags & 0x0002)) end = 13;
    if (type == 0x74 && (flags & 0x0008) && header.size() >= 32) {
        // Fixed fields, then the name, then the salt if there is one: a name of 10 bytes with both
        // flags set gives 40 + 10 + 8 = 58. The length test above covers the read at byte 26.
        end = ((flags & 0x0100) ? 40 : 32) + le16(header.data() + 26);
        if (flags & 0x0400) end += 8;  // salt
    }
    return std::min(end, header.size());
}

// Walks the RAR4 chain from offset 7 and returns the groups, while the volume facts and ended go
// straight into result. As in the RAR5 scan, a file that stops early gives the members found so
// far.
[[nodiscard]] std::expected<rar::Groups<rar4::Member>, OpenError> scan_rar4(const rar::ScanInput& in,
                                                                            rar::ScanResult& result) {
    bool& volume = result.volume;
    bool& more_volumes = result.more_volumes;
    HeaderReader reader(in.file, in.file_size);
    const auto sig = KZ_TRY(reader.read(0, 7));
    static constexpr std::uint8_t kSig[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    if (sig.size() < 7 || !std::equal(sig.begin(), sig.end(), kSig)) return corrupt("not a RAR4 archive");
    rar::Groups<rar4::Member> groups;
    // Seven signature bytes and a smallest header of seven need 14 bytes, so a shorter file has no
    // members.
    if (in.file_size <= 13) return groups;
    std::uint64_t file_headers = 0, name_bytes = 0;
    std::vector<std::uint8_t> header_copy;
    // verified turns true once an encrypted header passes its checksum. Until then a bad header is
    // put down to the password, after that to damage.
    bool encrypted_headers = false, verified = false;
    for (std::uint64_t o = 7;;) {
        if (in.progress.is_cancelled()) return std::unexpected(OpenError::cancelled());
        // With encrypted headers, each header is an 8-byte salt and the header's AES blocks; its data
        // follows the last block.
        std::uint64_t body = o;
        std::optional<rar_crypt::Rar3Derived> key;
        if (encrypted_headers) {
            const auto salt = KZ_TRY(reader.read(o, 8));
            if (salt.size() < 8) return groups;
            // Each new salt costs a key derivation: bounded per open, as no writer varies it this often.
            if (!in.keys3->contains(salt.first<8>()) && in.keys3->derivations() >= in.max_header_keys)
                return corrupt("the archive's encrypted headers use too many different keys");
            // Copied out of the cache. The password is present here, since encrypted_headers is
            // set only after can_decrypt has passed.
            key = in.keys3->get(*in.password, salt.first<8>());
            body = o + 8;
        }
        // The base fields take 7 bytes: checksum 2, type 1, flags 2, size 2. Encrypted headers
        // must be read by the whole block, so 16 bytes are needed to see them.
        auto base = KZ_TRY(reader.read(body, key ? 16 : 7));
        if (base.size() < (key ? 16u : 7u)) return groups;
        std::uint8_t first[16] = {};
        std::copy(base.begin(), base.end(), first);
        if (key) {
            auto cbc = rar_crypt::new_cbc128(key->key, key->iv);
            rar_crypt::cbc_decrypt_blocks(cbc, first);
        }
        const std::uint16_t head_crc = le16(first);
        const std::uint8_t type = first[2];
        const std::uint16_t flags = le16(first + 3);
        const std::uint16_t head_size = le16(first + 5);
        if (head_size < 7) {
            if (key && !verified) return std::unexpected(OpenError::password_required());
            return corrupt("RAR4 header too small");
        }
        // Encrypted headers fill whole blocks: a head_size of 50 is stored as 64 bytes, and the
        // data starts after all 64.
        const std::uint64_t stored_size = key ? (std::uint64_t{head_size} + 15) & ~std::uint64_t{15} : head_size;
        if (stored_size > in.file_size - body) {
            if (key && !verified) return std::unexpected(OpenError::password_required());
            return groups;
        }
        const auto header_view = KZ_TRY(reader.read(body, static_cast<std::size_t>(stored_size)));
        if (header_view.size() < stored_size) return groups;
        header_copy.assign(header_view.begin(), header_view.end());
        if (key) {
            // A fresh decryptor, as the one used for the first block has already moved its
            // chaining block on.
            auto cbc = rar_crypt::new_cbc128(key->key, key->iv);
            rar_crypt::cbc_decrypt_blocks(cbc, header_copy);
            // Cuts the block padding off, which the checksum does not cover.
            header_copy.resize(head_size);
        }
        const std::span<const std::uint8_t> header(header_copy);
        // The stored checksum is the low 16 bits of a CRC-32 that starts after the checksum field
        // itself. The whole header is tried first, then the shorter range of headers with an
        // embedded comment.
        if ((rar::crc32_of(header.subspan(2)) & 0xFFFF) != head_crc &&
            (rar::crc32_of(header.subspan(2, old_comment_crc_end(header, type, flags) - 2)) & 0xFFFF) != head_crc) {
            // Under a wrong password the first header decrypts to noise.
            if (key && !verified) return std::unexpected(OpenError::password_required());
            return corrupt("RAR4 header checksum mismatch");
        }
        if (key) verified = true;
        const std::uint64_t head_end = body + stored_size;
        std::uint64_t add_size = 0;
        if (flags & 0x8000) {
            // The size of the following data takes bytes 7 to 10, so the header needs at least 11.
            if (head_size < 11) return corrupt("RAR4 long header too small");
            add_size = le32(header.data() + 7);
        }
        std::uint64_t next = 0;
        bool overflow = false;
        switch (type) {
            case 0x73:
                volume = (flags & 0x0001) != 0;
                // The number is known only for the volume marked as the first; for others it stays
                // unset.
                if (volume && (flags & 0x0100)) result.volume_number = 0;
                // Encrypted headers: every later header is decrypted with the password.
                if ((flags & 0x0080) && !encrypted_headers) {
                    if (auto ok = can_decrypt(in); !ok) return std::unexpected(ok.error());
                    if (!in.keys3) return corrupt("RAR4 encrypted headers need a key cache");
                    // Takes effect with the next header; this one was read in plain form.
                    encrypted_headers = true;
                }
                overflow = __builtin_add_overflow(head_end, add_size, &next);
                break;
            case 0x74: {
                if (++file_headers > in.limits.max_entries) return too_many();
                auto parsed = KZ_TRY(rar4::parse_file_header(header, flags, head_end, in.file_size));
                if (auto* m = std::get_if<rar4::Member>(&parsed)) {
                    if (m->encrypted) {
                        if (auto ok = can_decrypt(in); !ok) return std::unexpected(ok.error());
                    }
                    if (m->sane) {
                        name_bytes = saturating_add(name_bytes, m->name.size());
                        if (name_bytes > in.limits.max_metadata_bytes) return too_many();
                    }
                    // Uses the parsed size and not add_size, which holds only the low 32 bits of a
                    // packed size of 4 GiB or more.
                    overflow = __builtin_add_overflow(m->data_offset, m->packed_size, &next);
                    const bool solid = m->solid;
                    place(groups, std::move(*m), solid);
                } else {
                    overflow = __builtin_add_overflow(head_end, add_size, &next);
                }
                break;
            }
            case 0x7B:
                more_volumes = (flags & 0x0001) != 0;
                result.ended = true;
                return groups;
            default:
                overflow = __builtin_add_overflow(head_end, add_size, &next);
                break;
        }
        if (overflow) return corrupt("RAR4 block overruns the file");
        if (next <= o) return corrupt("RAR4 block chain does not advance");
        // Another header needs 7 bytes, or 24 when encrypted: 8 of salt and one 16-byte block.
        if (next >= in.file_size || in.file_size - next < (encrypted_headers ? 24u : 7u)) {
            result.ended = next == in.file_size;
            return groups;
        }
        o = next;
    }
}

}  // namespace

namespace rar4 {

// Turns the name field of a RAR4 header into UTF-8. The field holds a single-byte name, a zero and
// an encoded form that can borrow from that name; without the zero, or with nothing after it, the
// single-byte part is read as UTF-8 directly.
std::string decode_unicode_name(std::span<const std::uint8_t> field) {
    const auto zero = std::find(field.begin(), field.end(), 0);
    const std::span<const std::uint8_t> narrow(field.begin(), zero);
    if (zero == field.end() || zero + 1 == field.end())
        return utf8_lossy({reinterpret_cast<const char*>(narrow.data()), narrow.size()});
    const std::span<const std::uint8_t> enc(zero + 1, field.end());
    // The encoded form: a high byte, then groups of four two-bit opcodes, each a flags byte ahead of its
    // operands: 0 one byte (high byte 0), 1 one byte with the high byte, 2 a whole 16-bit unit, 3 a run
    // copied from the single-byte name (with a correction and the high byte when its top bit is set).
    std::vector<std::uint16_t> out;
    // A run can produce 129 units from two bytes, so the output is held to as many units as the
    // field has bytes.
    const std::size_t max_len = field.size();
    const std::uint8_t high = enc[0];
    std::size_t pos = 1;
    unsigned flags = 0, flag_bits = 0;
    while (pos < enc.size() && out.size() < max_len) {
        if (flag_bits == 0) {
            // Opcodes are taken from the top bits down: 0x1B, binary 00 01 10 11, means opcodes 0,
            // 1, 2 and 3 in that order.
            flags = enc[pos++];
            flag_bits = 8;
            if (pos >= enc.size()) break;
        }
        switch (flags >> 6) {
            case 0:
                out.push_back(enc[pos++]);
                break;
            case 1:
                // The shift binds tighter than the or: byte 0x1F with high byte 0x04 gives 0x041F.
                out.push_back(static_cast<std::uint16_t>(enc[pos++] | high << 8));
                break;
            case 2:
                if (pos + 1 >= enc.size()) {
                    // Half a unit is left: moving pos to the end drops it and stops the loop.
                    pos = enc.size();
                    break;
                }
                out.push_back(static_cast<std::uint16_t>(enc[pos] | enc[pos + 1] << 8));
                pos += 2;
                break;
            default: {
                // The low seven bits count the run less two, so a byte of 3 copies five
                // characters. They come from the same position in the single-byte name that the
                // output has reached, and positions past its end give 0.
                unsigned length = enc[pos++];
                if (length & 0x80) {
                    if (pos >= enc.size()) break;
                    const std::uint8_t correction = enc[pos++];
                    for (length = (length & 0x7F) + 2; length > 0 && out.size() < max_len; --length) {
                        const std::size_t i = out.size();
                        const std::uint8_t c = i < narrow.size() ? narrow[i] : 0;
                        // The correction is added modulo 256 before the high byte is set: 0x61 +
                        // 0xCF = 0x130 leaves 0x30, and with high byte 0x04 the unit is 0x0430.
                        out.push_back(static_cast<std::uint16_t>(((c + correction) & 0xFF) | high << 8));
                    }
                } else {
                    for (length += 2; length > 0 && out.size() < max_len; --length) {
                        const std::size_t i = out.size();
                        out.push_back(i < narrow.size() ? narrow[i] : 0);
                    }
                }
                break;
            }
        }
        // The mask keeps flags to eight bits; without it, opcodes already used would stay above
        // the pair that flags >> 6 reads.
        flags = (flags << 2) & 0xFF;
        flag_bits -= 2;
    }
    // A zero unit ends the name.
    const auto end = std::find(out.begin(), out.end(), 0);
    // The converter takes bytes, low byte of each unit first.
    std::vector<std::uint8_t> le;
    for (auto it = out.begin(); it != end; ++it) {
        le.push_back(static_cast<std::uint8_t>(*it & 0xFF));
        le.push_back(static_cast<std::uint8_t>(*it >> 8));
    }
    return sevenz::utf16le_to_utf8(le);
}

// Reads one RAR4 file header into a member or a directory marker. The header must be decrypted and
// checksummed already, and data_offset is the end of the header as stored, padding included.
std::expected<std::variant<Member, Directory>, OpenError> parse_file_header(std::span<const std::uint8_t> header,
                                                                            std::uint16_t flags,
                                                                            std::uint64_t data_offset,
                                                                            std::uint64_t file_size) {
    auto truncated = [] { return corrupt("truncated RAR4 file header"); };
    if (header.size() < 32) return truncated();
    Member m;
    m.packed_size = le32(header.data() + 7);
    m.unpacked_size = le32(header.data() + 11);
    m.crc = le32(header.data() + 16);
    m.version = header[24];
    const std::uint8_t method = header[25];
    const std::uint16_t name_size = le16(header.data() + 26);
    std::size_t name_at = 32;
    if (flags & 0x0100) {
        if (header.size() < 40) return truncated();
        // Large files keep the upper halves of both sizes in eight more bytes, which push the name
        // from 32 to 40. A low half of 0 and a high half of 1 make 4 GiB.
        m.packed_size |= std::uint64_t{le32(header.data() + 32)} << 32;
        m.unpacked_size |= std::uint64_t{le32(header.data() + 36)} << 32;
        name_at = 40;
    }
    if (header.size() < name_at + name_size) return truncated();
    // Only all three bits together mark a directory; with one or two of them set the entry is
    // still a file.
    if ((flags & 0xE0) == 0xE0) return Directory{};
    if (flags & 0x0400) {
        if (header.size() < name_at + name_size + 8) return truncated();
        m.salt.emplace();
        // The salt follows the name directly, so its place depends on name_size.
        std::memcpy(m.salt->data(), header.data() + name_at + name_size, 8);
    }
    m.split_before = (flags & 0x01) != 0;
    m.split_after = (flags & 0x02) != 0;
    const auto field = header.subspan(name_at, name_size);
    const std::string raw = (flags & 0x0200) ? decode_unicode_name(field)
                                             : utf8_lossy({reinterpret_cast<const char*>(field.data()), field.size()});
    m.name = normalize_entry_name(raw);
    m.sane = sane_name(m.name);
    // The member is kept without a name, so that it still holds its place in a solid group.
    if (!m.sane) m.name.clear();
    m.data_offset = data_offset;
    m.stored = method == 0x30;
    m.encrypted = (flags & 0x04) != 0;
    m.solid = (flags & 0x10) != 0;
    m.overruns = saturating_add(data_offset, m.packed_size) > file_size;
    return m;
}

}  // namespace rar4

namespace rar {

// Feeds zlib in pieces of at most 1 GiB, since its length argument is narrower than size_t on
// 64-bit platforms; 3 GiB take three calls. Passing an earlier result as crc continues that
// checksum, and empty input returns it unchanged.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(n)));
        bytes = bytes.subspan(n);
    }
    return crc;
}

namespace {

// Moves the groups of the next volume to the end of those joined so far. Volumes must be passed in
// order, because a split member is matched only with the last member already there.
template <class M>
void join_groups(Groups<M>& into, Groups<M>& next, std::uint64_t base, std::vector<std::string>& orphans) {
    for (auto& g : next)
        for (auto& m : g) {
            // Offsets are shifted before anything is merged, so the pieces copied below are
            // already right: offset 100 in a volume with base 5000 becomes 5100.
            m.data_offset = saturating_add(m.data_offset, base);
            for (auto& p : m.more) p.offset = saturating_add(p.offset, base);
        }
    for (std::size_t gi = 0; gi < next.size(); ++gi) {
        auto& g = next[gi];
        // Looked up again for each group, since the pushes below can change the last member or
        // move it in memory.
        M* last = into.empty() ? nullptr : &into.back().back();
        std::size_t from = 0;
        // Only the very first member of a volume can continue one from the volume before.
        if (gi == 0 && g.front().split_before) {
            // The rest of a member begun in the volume before: same name, and it said it would go on.
            // Without one, the piece is dropped (its start is not in the set).
            from = 1;
            if (last && last->split_after && last->name == g.front().name) {
                const M& tail = g.front();
                last->more.push_back({tail.data_offset, tail.packed_size});
                last->more.insert(last->more.end(), tail.more.begin(), tail.more.end());
                last->overruns = last->overruns || tail.overruns;
                // The checksum of the newest piece replaces the earlier one. split_after is taken
                // over as well, so a member can run on through a third volume.
                last->crc = tail.crc;
                last->split_after = tail.split_after;
                // Keeps the test below from marking the member as cut off when it goes on into yet
                // another volume.
                last = nullptr;
            } else if (g.front().sane) {
                orphans.push_back(g.front().name);
            }
        }
        // A member that said it would go on, and did not: cut off.
        if (last && last->split_after) last->overruns = true;
        // The first group continues the last one when its first member is solid. It also does when
        // its first piece was merged or dropped, because the members after that piece were grouped
        // with it as solid.
        const bool joins = gi == 0 && !into.empty() && (from == 1 || g.front().solid);
        for (std::size_t i = from; i < g.size(); ++i) {
            if (!joins && i == from) {
                into.push_back({std::move(g[i])});
            } else {
                into.back().push_back(std::move(g[i]));
            }
        }
    }
}

}  // namespace

// Adds one more volume to a scan. next is taken by value because its members are moved out. The
// limits are tested after the merge, so into has already changed when they fail.
std::expected<void, OpenError> append_volume(ScanResult& into, ScanResult next, std::uint64_t base,
                                             const ArchiveLimits& limits) {
    if (into.groups.index() != next.groups.index()) return corrupt("the RAR volumes are of different formats");
    std::uint64_t members = 0;
    // Works for both formats: the type of g selects the matching groups in next, which the index
    // test above has shown to be there.
    auto join = [&](auto& g) {
        join_groups(g, std::get<std::decay_t<decltype(g)>>(next.groups), base, into.orphans);
        for (const auto& x : g) members += x.size();
        // Counted afresh, as joining can turn lone members into a group: a lone 100-byte member
        // followed by a solid one of 50 in the next volume takes the total from 0 to 150.
        into.total = group_total(g);
    };
    if (auto* g = std::get_if<Groups<Member>>(&into.groups)) {
        join(*g);
    } else {
        join(std::get<Groups<rar4::Member>>(into.groups));
    }
    // The newest volume decides whether another one follows, while the password results add up
    // over all volumes.
    into.more_volumes = next.more_volumes;
    into.password_checked = into.password_checked || next.password_checked;
    into.password_matched = into.password_matched || next.password_matched;
    if (members > limits.max_entries) return too_many();
    if (into.total > limits.max_total_bytes) return corrupt("the archive expands past the sanity limit");
    return {};
}

// Tells the format from the signature, runs the matching scan and applies the size limit to its
// total.
std::expected<ScanResult, OpenError> scan_archive(const ScanInput& in) {
    HeaderReader reader(in.file, in.file_size);
    const auto sig = KZ_TRY(reader.read(0, 8));
    static constexpr std::uint8_t kSig[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
    // Seven bytes are enough here because the RAR4 signature is that long; the RAR5 branch asks
    // for the eighth itself.
    if (sig.size() < 7 || !std::equal(kSig, kSig + 6, sig.begin())) return corrupt("not a RAR archive");
    ScanResult result;
    if (sig[6] == 0) {
        // Used when the caller passes no cache, and gone with its keys when this branch ends. A
        // cache from the caller keeps them for later use.
        rar_crypt::Rar3KeyCache own;
        ScanInput with_keys = in;
        if (!with_keys.keys3) with_keys.keys3 = &own;
        auto groups = KZ_TRY(scan_rar4(with_keys, result));
        result.total = group_total(groups);
        result.groups = std::move(groups);
    } else if (sig[6] == 1 && sig.size() == 8) {
        rar_crypt::KeyCache own;
        ScanInput with_keys = in;
        if (!with_keys.keys) with_keys.keys = &own;
        // The scan holds a reference to with_keys, which therefore has to live until run() is
        // done.
        Rar5Scan scan{with_keys, HeaderReader(in.file, in.file_size)};
        KZ_TRY(scan.run());
        result.volume = scan.volume;
        result.more_volumes = scan.more_volumes;
        result.ended = scan.ended;
        result.volume_number = scan.volume_number;
        result.password_checked = scan.checked;
        result.password_matched = scan.verified;
        // The total is taken before the groups are moved away.
        result.total = group_total(scan.groups);
        result.groups = std::move(scan.groups);
    } else {
        return std::unexpected(
            OpenError::unsupported("This RAR archive uses a format version that is not supported yet."));
    }
    if (result.total > in.limits.max_total_bytes) return corrupt("the archive expands past the sanity limit");
    return result;
}

}  // namespace rar
}  // namespace kz::source
