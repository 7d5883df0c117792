#pragma once
// The body both RAR scan targets share: the input, behind the given signature, is opened the way the
// loader opens an archive (scan, solid groups decoded at open, their members judged by their heads), then
// every lazy entry of at most 16 MiB is read. Limits are lowered so that no input can make the open expand past 64 MiB.
// Every input must end as entries or an error. A password is given only where the caller passes one (RAR 3.x
// derivations cost about 10 ms each; RAR5 ones may cost 2^24 rounds).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "source/rar/rar_source.h"

inline int fuzz_rar_open(std::span<const std::uint8_t> signature, const std::uint8_t* data, std::size_t size,
                         std::optional<std::string_view> password = std::nullopt) {
    using namespace kz::source;
    std::vector<std::uint8_t> archive(signature.begin(), signature.end());
    archive.insert(archive.end(), data, data + size);
    MemoryAccess file(archive);
    ArchiveLimits limits = kArchiveLimits;
    limits.max_total_bytes = 64u << 20;
    limits.max_entries = 10'000;
    // Members of solid groups are kept or turned away by their first byte: both roads are taken.
    const HeadTest even_first_byte = [](std::string_view, std::span<const std::uint8_t> head) {
        return head.empty() || head[0] % 2 == 0;
    };
    auto loaded = rar::scan_and_load({file, archive.size(), [](std::string_view) { return true; }, OpenProgress{},
                                      64u << 20, password, limits, std::nullopt, even_first_byte, 32u << 20});
    if (!loaded) return 0;
    rar_crypt::Rar3KeyCache keys;
    for (const auto& e : loaded->entries) {
        const auto* lazy = std::get_if<rar::Lazy>(&e.data);
        if (!lazy || e.size > (16u << 20)) continue;
        auto bytes =
            RarSource::read_lazy(file, password ? rar::with_key(*lazy, *password, keys) : *lazy, e.size, e.crc);
        if (bytes && bytes->size() != e.size) __builtin_trap();
    }
    return 0;
}
