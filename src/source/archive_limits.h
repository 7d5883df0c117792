#pragma once
// The sanity limits every archive open is held to. How each reader applies them is the reader's own.

#include <cstdint>

namespace kz::source {

struct ArchiveLimits {
    std::uint64_t max_entry_bytes;     // the size of one entry that may become an item
    std::uint64_t max_entries;         // entries an archive may list
    std::uint64_t max_metadata_bytes;  // total bytes of entry names kept while listing
    std::uint64_t max_total_bytes;     // bytes a stream may be read or expanded to while it is listed
};

inline constexpr ArchiveLimits kArchiveLimits{
    .max_entry_bytes = 1'073'741'824,      // 1 GiB
    .max_entries = 1'000'000,
    .max_metadata_bytes = 67'108'864,      // 64 MiB
    .max_total_bytes = 68'719'476'736,     // 64 GiB
};

}  // namespace kz::source
