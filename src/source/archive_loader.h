#pragma once
// The one entry to every archive open. load_archive picks the format's loader from a small table (one row
// per ArchiveKind, see archive_formats.cpp) and hands it an ArchiveOpenRequest: the path, the password,
// the shared progress (whose cancel flag the loader polls), the sanity limits and the entry filter. A
// loader answers with a Resolved whose source lists the archive's images and videos, or with exactly one
// ArchiveOpenError. load_archive_with_cache retries with remembered passwords; open_archive is the
// synchronous open of a plan that must be settled at once.
//
// Every call blocks its thread for the whole open and shares only the OpenProgress with other threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/secret_string.h"
#include "source/archive_kind.h"
#include "source/archive_limits.h"
#include "source/open_error.h"
#include "source/open_progress.h"
#include "source/resolved.h"

namespace kz::source {

// Decides from an entry's lower-case extension whether the entry becomes an item.
using EntryFilter = bool (*)(std::string_view extension);

// What a format's loader gets for one attempt.
struct ArchiveOpenRequest {
    std::filesystem::path path;
    ArchiveKind kind = ArchiveKind::Zip;
    std::optional<SecretString> password;
    OpenProgress progress;                     // shared with the user interface; poll is_cancelled()
    ArchiveLimits limits = kArchiveLimits;
    EntryFilter filter = nullptr;              // scan::is_supported_archive_entry for real opens
};

using ArchiveLoadResult = std::expected<Resolved, ArchiveOpenError>;

// One row of the dispatch table: the loader of one archive kind.
using ArchiveLoader = ArchiveLoadResult (*)(const ArchiveOpenRequest& request);
struct ArchiveFormat {
    ArchiveKind kind;
    ArchiveLoader load;
};

// The table, one row per kind that has a reader.
std::span<const ArchiveFormat> archive_formats();

// What load_archive_with_cache returns: the result and the password that opened the archive, if one did.
struct [[nodiscard]] ArchiveLoadOutcome {
    ArchiveLoadResult result;
    std::optional<SecretString> password;
};

namespace scan {

// Opens the archive with the loader of `kind`. With KZ_PERF on, writes
// "[perf] archive open (Kind) in N ms -> M entries" (or the error's debug form) to standard error.
[[nodiscard]] ArchiveLoadResult load_archive(const std::filesystem::path& path, ArchiveKind kind,
                                             std::optional<SecretString> password, OpenProgress progress);

// load_archive without a password, then with each remembered password in order (newest first) while the
// answer is PasswordRequired. Empty with a password counts as opened by it.
ArchiveLoadOutcome load_archive_with_cache(const std::filesystem::path& path, ArchiveKind kind,
                                           std::span<const SecretString> remembered, OpenProgress progress);

// The kind from the file name (Zip when it is no archive name) and a private progress nobody can cancel.
[[nodiscard]] ArchiveLoadResult open_archive(const std::filesystem::path& path, std::optional<SecretString> password);

// "[perf] archive open (TarGz) in 412 ms -> 37 entries", or the error's debug form after the arrow.
std::string archive_perf_line(ArchiveKind kind, std::int64_t ms, const ArchiveLoadResult& result);

// The Resolved of an archive source: root = the archive, start 0, no scan root, not recursive.
Resolved archive_resolved(const std::filesystem::path& path, SharedSource source);
// archive_resolved, or Empty when the source lists nothing.
[[nodiscard]] ArchiveLoadResult nonempty_resolved(const std::filesystem::path& path, SharedSource source);

}  // namespace scan

namespace archive {

// Bytes an archive loader that holds entries in memory may take, read afresh at every call: from
// KZ_ARCHIVE_RAM_BUDGET when it is set and parses, else from the memory the host has free now.
std::uint64_t ram_budget();

// The pieces of ram_budget, apart so that tests can give their own environment and /proc.
// The budget a KZ_ARCHIVE_RAM_BUDGET value names ("2g", "512 MB", "1.5g", "1048576"); none when it does
// not parse.
std::optional<std::uint64_t> parse_ram_budget(std::string_view value);
// Reads a file of /proc or /sys as text; none when it cannot be read.
using SysFileReader = std::function<std::optional<std::string>(const std::string& path)>;
// Bytes the process may still take: MemAvailable, limited by its cgroup's memory.max − memory.current
// (the tightest along the path to the root). None when /proc/meminfo cannot be read.
std::optional<std::uint64_t> available_memory(SysFileReader read);
// 0.6 × (available − 2,573,741,824), not below 0; 3,609,715,660 when nothing is known.
std::uint64_t budget_from_available(std::optional<std::uint64_t> available);
// The whole rule with the environment variable's raw value (none when unset) and a reader for /proc.
std::uint64_t ram_budget_with(const std::optional<std::string>& env_value, SysFileReader read);

}  // namespace archive

namespace archive_open {

// The archive's final path component (invalid UTF-8 replaced), or "archive" when it has none.
std::string archive_display_name(const std::filesystem::path& path);

}  // namespace archive_open
}  // namespace kz::source
