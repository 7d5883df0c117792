#pragma once
// TarSource: the items of a TAR archive. A plain TAR is indexed once from its headers alone (data is skipped
// by seeking) and every read opens the file and reads the entry at its offset; a compressed TAR
// (.tar.gz, .tar.bz2, .tar.zst, .tar.xz) can only be read front to back, so it is streamed once at open and
// the wanted entries' bytes stay in memory, within the RAM budget. Names are normalised and must be sane;
// when a name appears twice the later entry wins. Immutable after open; no locks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/archive_kind.h"
#include "source/archive_limits.h"
#include "source/archive_loader.h"
#include "source/archive_source.h"
#include "source/entry_head.h"
#include "source/item_source.h"
#include "source/open_error.h"
#include "source/open_progress.h"

namespace kz::source {

struct TarFile {
    std::string name;         // normalised, sane
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // of the data in a plain TAR; 0 in a compressed one
};

class TarSource final : public ArchiveSource {
public:
    // The entries of a plain TAR (lazy store): all sane regular entries inside the file, in name order;
    // `order` lists the wanted ones.
    static std::shared_ptr<TarSource> lazy(std::filesystem::path path, std::vector<TarFile> entries,
                                           std::vector<std::size_t> order);
    // The wanted entries of a compressed TAR with their bytes (resident store), in name order.
    static std::shared_ptr<TarSource> resident(std::filesystem::path path, std::vector<TarFile> entries,
                                               std::vector<ByteBuffer> bytes);

    // Streams a compressed TAR once and keeps the wanted entries within `budget` bytes; with a head test,
    // only those whose first bytes it accepts (the others are read past and not listed).
    [[nodiscard]] static std::expected<std::shared_ptr<TarSource>, OpenError> open_compressed_with_limits(
        const std::filesystem::path& path, ArchiveKind kind, const OpenProgress& progress, std::uint64_t budget,
        const ArchiveLimits& limits, EntryFilter filter = nullptr, HeadTest head_test = nullptr);

    // One entry of a plain TAR: `size` bytes at `offset`, through a file handle of its own.
    [[nodiscard]] static IoResult<ByteBuffer> read_lazy(const std::filesystem::path& path, std::uint64_t size,
                                                        std::uint64_t offset);

    std::size_t len() const override { return order_.size(); }
    std::string_view name(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes_prefix(std::size_t index, std::size_t n) const override;
    // A plain TAR's entry at its offset through a file handle of the reader's own; a resident one in place.
    [[nodiscard]] IoResult<std::unique_ptr<EntryReader>> entry_reader(std::size_t index) const override;
    std::optional<std::uint64_t> size_hint(std::size_t index) const override;
    // Plain TAR only: every entry in the item's folder (any kind of file, the item included).
    std::vector<std::string> sibling_names(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> sibling_bytes(std::size_t index, std::string_view name) const override;

    bool is_resident() const { return resident_flag_; }
    const std::vector<TarFile>& entries() const { return entries_; }

private:
    TarSource() = default;

    std::vector<TarFile> entries_;
    std::vector<std::size_t> order_;
    bool resident_flag_ = false;
    std::vector<ByteBuffer> resident_;  // parallel to entries_ when resident
};

// Whether an entry name may become an item: not empty, at most 4096 bytes, no trailing "/", no NUL, no ".."
// component.
bool sane_name(std::string_view name);

// A plain TAR's index, from its headers only. No filter means scan::is_supported_archive_entry.
[[nodiscard]] std::expected<std::shared_ptr<TarSource>, OpenError> index_tar(const std::filesystem::path& path,
                                                                             const OpenProgress& progress,
                                                                             EntryFilter filter = nullptr);

// The OpenError an I/O error met while streaming becomes: data errors are Corrupt, the rest Io.
OpenError stream_read_err(const IoError& e);

namespace tar {
class TarReader;
struct TarHeader;
}  // namespace tar
class MeteredReader;

// One step of both indexing loops: the cancel test, then the next header under the header allowance.
// None at the end of the archive; a reader error is Corrupt (a system error stays Io).
[[nodiscard]] std::expected<std::optional<tar::TarHeader>, OpenError> next_tar_header(tar::TarReader& reader,
                                                                                      MeteredReader& metered,
                                                                                      const OpenProgress& progress);

namespace tar {

// The loader rows: plain TAR, and the four compressed kinds.
[[nodiscard]] ArchiveLoadResult load_tar_archive(const ArchiveOpenRequest& request);
[[nodiscard]] ArchiveLoadResult load_compressed_tar_archive(const ArchiveOpenRequest& request);

}  // namespace tar
}  // namespace kz::source
