#pragma once
// RarSource: the items of a RAR archive of either generation. The open scans the headers (rar_scan),
// then turns each member into an entry: a member that stands alone is read lazily, decompressed from
// the file on every read; the members of a solid group are decompressed once, at open, on the loading
// thread, and kept in memory within the RAM budget (or recorded with the reason they cannot be shown;
// one whose first bytes no decoder takes is not listed).
// Names are normalised and sane; when a name appears twice the later entry wins. Immutable after the
// open and shared by the decode workers; every lazy read uses its own file handle and decoder. A
// multi-volume archive is opened from its first part; the others are found beside it by name.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/secret_string.h"
#include "source/archive_limits.h"
#include "source/archive_loader.h"
#include "source/archive_source.h"
#include "source/entry_head.h"
#include "source/item_source.h"
#include "source/open_error.h"
#include "source/open_progress.h"
#include "source/rar/rar_scan.h"
#include "source/rar/rar_volumes.h"
#include "source/read_stream.h"

namespace kz::rar {
class RawDecoder;
}

namespace kz::source {

namespace rar {

inline constexpr char kUnsupportedFeature[] =
    "this entry (or one before it in its solid group) uses a RAR feature that is not supported yet";
inline constexpr char kRar4Encrypted[] =
    "this entry is password protected with an old RAR encryption that is not supported";
inline constexpr char kStoredInSolid[] = "this entry is stored inside a solid group, which cannot be unpacked reliably";
inline constexpr char kCutOff[] = "this entry is cut off (the archive ends before its data)";
inline constexpr char kChecksumMismatch[] = "this entry is damaged (checksum mismatch)";
inline constexpr char kOtherPassword[] = "this entry is protected by another password; open the archive with that one";

// The key of a member whose stored CRC-32 is keyed (rar_crypt::keyed_crc).
using CrcKey = std::array<std::uint8_t, 32>;

// Windows above this are refused with kUnsupportedFeature for solid groups (lazy members may use the
// decoder's whole 1 GiB): the window is memory the budget does not see.
inline constexpr std::uint64_t kMaxGroupWindow = 256u << 20;

// The window a RAR5 stream of `unpacked` bytes needs from a dictionary: never more than the data.
std::uint64_t rar5_window(std::uint64_t dictionary, std::uint64_t unpacked);

// How a member's packed data is encrypted.
enum class Cipher : std::uint8_t {
    None,
    Aes256,  // RAR5: key (32 bytes) and iv
    Aes128,  // RAR 3.x: the key's first 16 bytes and iv, derived from `salt` when the entry is read
};

struct Lazy {
    bool stored = false;
    bool rar4 = false;     // the RAR 1.5-4.x methods, else RAR5
    unsigned version = 0;  // RAR4: the unpack version
    Cipher cipher = Cipher::None;
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> iv{};
    std::uint64_t data_offset = 0;
    std::uint64_t packed_size = 0;
    std::uint64_t window = 0;                         // RAR5 only
    std::optional<CrcKey> crc_key;                    // RAR5: the stored CRC is keyed
    std::vector<Piece> more;                          // the data in later volumes
    std::optional<std::array<std::uint8_t, 8>> salt;  // Aes128 until the key is derived
};

// The lazy entry with its RAR 3.x key derived (through `keys`), ready for RarSource::read_lazy.
// Keys are derived when an entry is read, not at open: each member has its own salt, and a
// derivation costs about 10 ms.
Lazy with_key(const Lazy& lazy, std::string_view password, rar_crypt::Rar3KeyCache& keys);
struct Resident {
    ByteBuffer bytes;  // verified
};
struct Failed {
    std::string message;
};
using EntryData = std::variant<Lazy, Resident, Failed>;

struct RarEntry {
    std::string name;
    std::optional<std::uint32_t> crc;
    EntryData data;
    std::uint64_t size = 0;
};

struct TableValue {
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    EntryData data;
};
using Table = std::map<std::string, TableValue>;

// Removes the entry under `name`, if any, keeping `resident_total` the sum of the resident bytes.
void erase(Table& table, std::uint64_t& resident_total, const std::string& name);
// Inserts or replaces an entry, keeping `resident_total` the sum of the resident bytes in the table.
void upsert(Table& table, std::uint64_t& resident_total, const std::string& name, std::uint64_t size,
            std::optional<std::uint32_t> crc, EntryData data);
// The resident bytes stored under `name`; 0 when there are none.
std::uint64_t resident_under(const Table& table, const std::string& name);
// Succeeds when crc is absent or matches the bytes (through the key when the stored CRC is keyed).
[[nodiscard]] IoResult<void> verify_crc_raw(std::optional<std::uint32_t> crc, std::span<const std::uint8_t> bytes,
                                            const std::optional<CrcKey>& key = std::nullopt);

// The RAR5 compressed-block walk: the length of the stream whose last block is marked last, none when
// the bytes end first or hold an invalid block header.
std::optional<std::size_t> rar5_stream_len(std::span<const std::uint8_t> bytes);

struct LoadInput {
    const RandomAccess& file;
    std::uint64_t file_size = 0;
    EntryFilter filter = nullptr;  // none: scan::is_supported_archive_entry
    OpenProgress progress;
    std::uint64_t budget = 0;
    std::optional<std::string_view> password;
    ArchiveLimits limits = kArchiveLimits;
    // The file's path, when it is one: the later parts of a multi-volume archive are found beside it.
    std::optional<std::filesystem::path> path;
    HeadTest head_test = nullptr;  // none: every wanted member of a solid group is kept
    std::uint64_t max_group_bytes = kSolidBlockHoldBytes;  // wanted bytes one solid group may declare
};

struct Loaded {
    std::vector<RarEntry> entries;  // in name order
    std::vector<std::size_t> order;
    std::vector<VolumeFile> volumes;  // all parts of a multi-volume archive; empty for one file
};

// The scan, the solid groups and the entry table.
[[nodiscard]] std::expected<Loaded, OpenError> scan_and_load(const LoadInput& in);

// One member of a solid group as the group decoding sees it.
struct GroupMember {
    std::string name;  // empty when not sane
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    std::optional<CrcKey> crc_key;
};

// What the decoding of solid groups shares across the groups of one open.
struct GroupContext {
    Table& table;
    std::uint64_t& resident_total;
    std::uint64_t budget = 0;
    const ArchiveLimits& limits;
    EntryFilter filter = nullptr;
    OpenProgress progress;  // a copy shares the open's counters
    HeadTest head_test = nullptr;  // none: every wanted member is kept
};

// Decodes `members` in order from one decoder fed by `input` and records each one (resident, failed,
// or the unsupported-feature message from the member where the decoder refused on). A wanted member
// whose first bytes the context's head test turns away is decoded past, never held, and not listed. `label` names the
// generation in messages ("RAR" or "RAR4"). `next_member` runs before every member but the first and
// may swap the input (RAR4 feeds each member's data separately); none for RAR5.
[[nodiscard]] std::expected<void, OpenError> decode_group_members(
    kz::rar::RawDecoder& decoder, ReadStream& input, std::span<const GroupMember> members, GroupContext& ctx,
    std::string_view label,
    const std::function<std::expected<ReadStream*, OpenError>(std::size_t)>& next_member = nullptr);

}  // namespace rar

class RarSource final : public ArchiveSource {
public:
    RarSource(std::filesystem::path path, std::vector<rar::RarEntry> entries, std::vector<std::size_t> order,
              std::vector<rar::VolumeFile> volumes = {}, std::optional<SecretString> password = std::nullopt)
        : ArchiveSource(std::move(path)),
          entries_(std::move(entries)),
          order_(std::move(order)),
          volumes_(std::move(volumes)),
          password_(std::move(password)) {}

    std::size_t len() const override { return order_.size(); }
    std::string_view name(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes_prefix(std::size_t index, std::size_t n) const override;
    // A resident entry in place, without a copy; a lazy one decoded front to back as reads ask for it.
    [[nodiscard]] IoResult<std::unique_ptr<EntryReader>> entry_reader(std::size_t index) const override;
    std::optional<std::uint64_t> size_hint(std::size_t index) const override;

    // Callers reading one lazy entry at the same time share one decode: each gets its own copy.
    // For tests: a hook run by the decoding caller before it starts, and how many callers wait on or
    // run the read of `index` now.
    void on_lazy_read(std::function<void()> hook) { on_lazy_read_ = std::move(hook); }
    std::size_t readers_of(std::size_t index) const;

    // A lazy entry's bytes from an open archive (tests give memory instead of a file).
    // The CRC is checked through lazy.crc_key when it is keyed.
    [[nodiscard]] static IoResult<ByteBuffer> read_lazy(const RandomAccess& file, const rar::Lazy& lazy,
                                                        std::uint64_t size, std::optional<std::uint32_t> crc);

private:
    // The entry's bytes; with a limit, a lazy entry is decoded only that far (unchecked).
    [[nodiscard]] IoResult<ByteBuffer> read_entry(std::size_t index, std::optional<std::uint64_t> limit) const;
    [[nodiscard]] static IoResult<ByteBuffer> read_lazy_upto(const RandomAccess& file, const rar::Lazy& lazy,
                                                             std::uint64_t size, std::optional<std::uint32_t> crc,
                                                             std::optional<std::uint64_t> limit);

    // A lazy member as it is, or, when it is encrypted, a copy in `scratch` with its key derived from the
    // source's password.
    const rar::Lazy& keyed(const rar::Lazy& lazy, rar::Lazy& scratch) const;

    std::vector<rar::RarEntry> entries_;
    std::vector<std::size_t> order_;
    std::vector<rar::VolumeFile> volumes_;
    std::optional<SecretString> password_;  // wiped when the source goes
    struct Flight {
        std::size_t takers = 1;
        bool done = false;
        IoResult<ByteBuffer> result;
    };
    [[nodiscard]] IoResult<ByteBuffer> take(const std::shared_ptr<Flight>& flight,
                                            std::unique_lock<std::mutex>& lock) const;
    mutable std::mutex flights_mutex_;
    mutable std::condition_variable flights_done_;
    mutable std::map<std::size_t, std::shared_ptr<Flight>> flights_;  // under flights_mutex_
    std::function<void()> on_lazy_read_;
    mutable std::mutex keys_mutex_;
    mutable rar_crypt::Rar3KeyCache keys3_;  // under keys_mutex_
};

namespace rar {

// The archive loader's row for .rar and .cbr.
[[nodiscard]] ArchiveLoadResult load_rar_archive(const ArchiveOpenRequest& request);

}  // namespace rar
}  // namespace kz::source
