#pragma once
// The header scan of RAR archives, both generations: the signature picks RAR5 (5.0 headers, optionally
// encrypted) or RAR4 (the 1.5-4.x header chain). The scan validates every header, refuses what the
// source cannot read (encryption versions it does not know), checks the password, and collects the
// file members in archive order into solid groups under the archive limits; the parts of a
// multi-volume archive are scanned one by one and joined (append_volume). It never decodes data:
// turning the groups into entries is rar_source's work.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "source/archive_limits.h"
#include "source/open_error.h"
#include "source/open_progress.h"
#include "source/rar/rar_crypt.h"
#include "source/read_stream.h"

namespace kz::source {

namespace rar {

// A run of packed data: a member split across volumes has one per volume, in order.
struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One RAR5 file member.
struct Member {
    std::string name;  // normalised; empty when not sane
    std::uint64_t data_offset = 0;
    std::uint64_t packed_size = 0;
    std::optional<std::uint32_t> crc;  // as stored: keyed (rar_crypt::keyed_crc) when the encryption says so
    std::uint64_t unpacked_size = 0;
    unsigned method = 0;           // 0 stored, 1-5 compressed
    unsigned version = 0;          // compression version; only 0 is decoded
    std::uint64_t dictionary = 0;  // from the header: 128 KiB << exponent
    bool sane = false;
    bool overruns = false;  // data_offset + packed_size (saturating) beyond the file
    std::optional<FileEncryption> encryption;
    bool other_password = false;  // its check value refuses the password that the archive accepted
    bool solid = false;
    bool split_before = false;  // continues a member of the volume before
    bool split_after = false;   // continues in the next volume
    std::vector<Piece> more;    // the data in later volumes
    std::string foreign_part;   // the next part's file name when the member went on into a foreign part
};

}  // namespace rar

namespace rar4 {

// One RAR 1.5-4.x file member.
struct Member {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t packed_size = 0;
    std::uint64_t unpacked_size = 0;
    unsigned version = 0;  // the header's unpack version: the decoder's method
    bool stored = false;
    bool encrypted = false;
    std::optional<std::array<std::uint8_t, 8>> salt;  // the AES salt of an encrypted member
    bool sane = false;
    bool solid = false;
    bool overruns = false;
    bool split_before = false;
    bool split_after = false;
    std::vector<rar::Piece> more;
    std::string foreign_part;
};

struct Directory {};

// The file header at the start of `header` (HEAD_SIZE bytes), whose data starts at `data_offset`.
[[nodiscard]] std::expected<std::variant<Member, Directory>, OpenError> parse_file_header(
    std::span<const std::uint8_t> header, std::uint16_t flags, std::uint64_t data_offset, std::uint64_t file_size);

// The name of a header with the Unicode flag: the encoded UTF-16 part after the zero byte, decoded
// against the single-byte part before it, as UTF-8. The part before the zero byte when nothing follows it.
std::string decode_unicode_name(std::span<const std::uint8_t> field);

}  // namespace rar4

namespace rar {

template <class M>
using Groups = std::vector<std::vector<M>>;

// What a scan found: the groups of one generation, and what the RAR5 ones need later.
struct ScanResult {
    std::variant<Groups<Member>, Groups<rar4::Member>> groups;
    std::uint64_t total = 0;    // bytes to decode at open (members of groups of two or more)
    bool volume = false;        // one part of a multi-volume archive
    bool more_volumes = false;  // a later part follows
    bool ended = false;         // the end-of-archive header, or the file's end just after a block, was reached
    // The part's place in its set (0 for the first) when the headers say it: RAR5 volumes number their
    // parts, RAR4 marks only the first.
    std::optional<std::uint64_t> volume_number;
    std::vector<std::string> orphans;  // sane names of pieces continuing a member whose start is not in the set
    // RAR5 password checks: some member's (or the headers') check value was compared, and one matched.
    // Members of several passwords open under any of them; the open is refused only when none matches.
    bool password_checked = false;
    bool password_matched = false;
};

// Distinct RAR 3.x header keys one open may derive (about 10 ms each). Writers use one salt per archive
// (or per part); a hostile archive can give every header its own, so more than this is refused as damage.
inline constexpr std::size_t kMaxHeaderKeys = 32;

struct ScanInput {
    const RandomAccess& file;
    std::uint64_t file_size = 0;
    std::optional<std::string_view> password;
    ArchiveLimits limits = kArchiveLimits;
    rar_crypt::KeyCache* keys = nullptr;       // the open's cache; required for RAR5 with encryption
    rar_crypt::Rar3KeyCache* keys3 = nullptr;  // likewise for RAR4 archives with encrypted headers
    OpenProgress progress;                     // the open's: a cancel stops the scan between headers
    // Distinct header keys the open may derive, counted in keys3 (so across the parts of a volume set).
    std::size_t max_header_keys = kMaxHeaderKeys;
};

// Reads the header chain and groups the members. The groups' totals are checked against the limits; the
// caller sets the progress total.
[[nodiscard]] std::expected<ScanResult, OpenError> scan_archive(const ScanInput& in);

// Joins the scan of the next volume, whose offsets start at `base` in the joined view: a member that
// continues from the volume before becomes a further piece of the member it continues, and members
// marked solid join the group before. The totals are checked again.
[[nodiscard]] std::expected<void, OpenError> append_volume(ScanResult& into, ScanResult next, std::uint64_t base,
                                                           const ArchiveLimits& limits);

// The CRC-32 of `bytes` (zlib's).
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace rar
}  // namespace kz::source
