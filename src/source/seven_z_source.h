#pragma once
// The item source over a 7z archive, and its load. A 7z block can only be decoded from its beginning, so
// the load decodes every block that holds a wanted entry (an image or video of at most 1 GiB) once, on
// several threads, and keeps the wanted entries in memory; reads afterwards are copies and never touch
// the file. An entry is judged by its first bytes as it comes out of its block (entry_head.h): one no
// decoder takes is read past, never held, and not listed. Before loading, a preflight reads only the
// header and refuses an archive whose wanted entries would not fit the memory budget, or one block of
// which would hold more than any real archive's does.
//
// The load's threads are scoped to it: all have ended when it returns, whatever the outcome.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sevenz/archive.h"
#include "sevenz/error.h"
#include "source/archive_limits.h"
#include "source/archive_loader.h"
#include "source/archive_source.h"
#include "source/entry_head.h"
#include "source/item_source.h"
#include "source/open_error.h"
#include "source/open_progress.h"

namespace kz::source {

struct SevenZEntry {
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::string name;  // after normalize_entry_name
    std::unique_ptr<std::uint8_t, Free> data;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

class SevenZSource final : public ArchiveSource {
public:
    // Entries in ascending name order.
    SevenZSource(std::filesystem::path path, std::vector<SevenZEntry> entries)
        : ArchiveSource(std::move(path)), entries_(std::move(entries)) {}

    std::size_t len() const override { return entries_.size(); }
    std::string_view name(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes_prefix(std::size_t index, std::size_t n) const override;
    // The entry in place, without a copy.
    [[nodiscard]] IoResult<std::unique_ptr<EntryReader>> entry_reader(std::size_t index) const override;
    std::optional<std::uint64_t> size_hint(std::size_t index) const override;

private:
    std::vector<SevenZEntry> entries_;
};

// How a load spreads its blocks: decoder threads per block and worker threads.
struct SevenZPlan {
    unsigned threads_per_block = 1;
    std::size_t workers = 1;
    bool operator==(const SevenZPlan&) const = default;
};

// The plan for `cores` processor threads, `wanted` wanted blocks of `num_blocks`, whose LZMA2 ones need
// `lzma2_bytes` (pack and unpack sizes) against `spare` bytes of the budget.
SevenZPlan seven_z_plan(std::size_t cores, std::size_t wanted, std::uint64_t lzma2_bytes, std::uint64_t spare,
                        std::size_t num_blocks);

// Whether any coder of block b is LZMA2 (method id 0x21).
bool block_is_lzma2(const sevenz::Archive& header, std::size_t b);
// The sizes of block b's pack streams added up.
std::uint64_t block_pack_size(const sevenz::Archive& header, std::size_t b);

// A reader failure as an open error: a missing or maybe wrong password is PasswordRequired, anything
// else Corrupt with the reader's message.
OpenError seven_z_open_err(const sevenz::Error& e);

// How a load whose workers have ended fails, if it does: a stored error wins over cancellation, which
// wins over running out of memory.
std::optional<ArchiveOpenError> seven_z_load_failure(const std::optional<OpenError>& error, bool cancelled,
                                                     bool out_of_memory);

// What a load may be told besides path, password and progress; tests give their own core count.
struct SevenZOptions {
    ArchiveLimits limits = kArchiveLimits;
    EntryFilter filter = nullptr;      // none: scan::is_supported_archive_entry
    std::optional<std::size_t> cores;  // none: the processors this process may use, 4 when unknown
    HeadTest head_test = nullptr;      // none: every wanted entry is kept
    std::uint64_t max_block_bytes = kSolidBlockHoldBytes;  // wanted bytes one block may declare
};

namespace scan {

// The bytes the wanted entries need, read from the header alone; TooLarge when more than `budget`, or
// when one block's wanted entries declare more than SevenZOptions::max_block_bytes (that many against
// the limit).
[[nodiscard]] std::expected<std::uint64_t, ArchiveOpenError> seven_z_preflight_within(
    const std::filesystem::path& path, std::string_view password, std::uint64_t budget,
    const SevenZOptions& options = {});

// Decodes the wanted blocks and builds the source. `spare` is the budget the wanted entries leave free.
[[nodiscard]] ArchiveLoadResult load_seven_z(const std::filesystem::path& path, std::string_view password,
                                             std::optional<OpenProgress> progress, std::uint64_t spare,
                                             const SevenZOptions& options = {});

// The archive loader's row: the preflight against the memory budget, then the load with what it leaves.
[[nodiscard]] ArchiveLoadResult load_seven_z_archive(const ArchiveOpenRequest& request);

}  // namespace scan
}  // namespace kz::source
