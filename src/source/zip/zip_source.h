#pragma once
// ZipSource: the items of a ZIP (or CBZ) archive on disk. Opening reads only the directory and each entry's
// local header and keeps the wanted entries (images and videos up to 1 GiB, no folders) sorted by the bytes
// of their normalised names. Every read decompresses its entry again, through an archive handle taken from
// a pool all reading threads share: the pool's mutex is held only to take or return a handle, so reads of
// different entries run in parallel, and a handle that failed a read is dropped, never returned.
// The source holds the archive's password (wiped when the source goes) and answers the loader's questions
// about whether a password is missing or wrong.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/secret_string.h"
#include "source/archive_loader.h"
#include "source/archive_source.h"
#include "source/item_source.h"
#include "source/open_error.h"
#include "source/zip/zip_directory.h"

namespace kz::source {

struct ZipEntry {
    std::string name;        // normalised
    std::uint64_t index = 0;  // position in the central directory; reads address the entry by it
    std::uint64_t size = 0;   // uncompressed, from the central directory
    bool encrypted = false;
};

class ZipSource final : public ArchiveSource {
public:
    // An open archive file with its directory, used by one read at a time.
    struct Handle {
        std::unique_ptr<FileStream> file;
        zip::ZipDirectory dir;
    };

    // `filter` picks entries by lower-case extension; none means scan::is_supported_archive_entry. A cancel
    // of `progress` stops the listing between entries.
    [[nodiscard]] static std::expected<std::shared_ptr<ZipSource>, OpenError> open(const std::filesystem::path& path,
                                                                                   std::optional<SecretString> password,
                                                                                   EntryFilter filter,
                                                                                   OpenProgress progress = {});

    // Any kept entry is encrypted.
    bool is_encrypted() const;
    // Kept entries are encrypted and there is no password.
    bool needs_password() const;
    // The password opens the first encrypted entry in name order (read whole, then dropped); true when no
    // kept entry is encrypted.
    bool password_ok() const;

    std::size_t len() const override { return entries_.size(); }
    std::string_view name(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> bytes_prefix(std::size_t index, std::size_t n) const override;
    // Through a file handle of the reader's own (zip::entry_reader).
    [[nodiscard]] IoResult<std::unique_ptr<EntryReader>> entry_reader(std::size_t index) const override;
    std::optional<std::uint64_t> size_hint(std::size_t index) const override;
    // Every stored name (not normalised, any type) in the item's folder, the item's own included.
    std::vector<std::string> sibling_names(std::size_t index) const override;
    [[nodiscard]] IoResult<ByteBuffer> sibling_bytes(std::size_t index, std::string_view name) const override;

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The handle returned last, or a new one (the file reopened, its directory read again).
    [[nodiscard]] IoResult<std::unique_ptr<Handle>> checkout() const;
    void checkin(std::unique_ptr<Handle> handle) const;
    // Handles waiting in the pool.
    std::size_t pooled() const;

private:
    ZipSource(std::filesystem::path path, std::vector<ZipEntry> entries, std::optional<SecretString> password,
              std::unique_ptr<Handle> first);
    // Reads the directory entry at `dir_index` through a pooled handle: whole (verified) or a prefix.
    [[nodiscard]] IoResult<ByteBuffer> read(std::uint64_t dir_index, std::optional<std::size_t> prefix) const;
    [[nodiscard]] IoResult<ByteBuffer> read_with(Handle& handle, std::size_t dir_index,
                                                 std::optional<std::size_t> prefix) const;

    std::vector<ZipEntry> entries_;
    std::optional<SecretString> password_;
    mutable std::mutex pool_mu_;
    mutable std::vector<std::unique_ptr<Handle>> pool_;  // guarded by pool_mu_; the last returned on top
};

namespace zip {

// The loader row of ZIP archives: open, then PasswordRequired when a password is missing or does not open
// the first encrypted entry, Empty when nothing is listed.
[[nodiscard]] ArchiveLoadResult load_zip_archive(const ArchiveOpenRequest& request);

}  // namespace zip
}  // namespace kz::source
