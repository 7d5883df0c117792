/*
 * Lists the usable entries of a ZIP archive once, then serves reads of them by position in that
 * sorted list. A kept entry remembers its place in the central directory, so a read goes from list
 * position to directory position and then to an archive handle holding that directory. Reads
 * borrow a handle from the pool, or open a new one when it is empty, and give it back afterwards.
 * After construction the pool is the only state that changes, so it is all the mutex guards. The
 * loader function at the end turns the password and emptiness checks into the error kinds its
 * caller expects.
 */
#include "source/zip/zip_source.h"

#include <algorithm>

#include "common/try.h"
#include "source/archive_kind.h"
#include "source/archive_limits.h"
#include "source/entry_name.h"
#include "source/media_names.h"
#include "source/zip/zip_entry_reader.h"

namespace kz::source {
namespace {

[[nodiscard]] IoResult<std::unique_ptr<ZipSource::Handle>> open_handle(const std::filesystem::path& path) {
    auto file = KZ_TRY(FileStream::open(path));
    auto dir = KZ_TRY(zip::read_zip_directory(*file));
    return std::make_unique<ZipSource::Handle>(ZipSource::Handle{std::move(file), std::move(dir)});
}

}  // namespace

// Seeds the pool with the handle that did the listing, so the first read need not open the file
// and parse its directory again. No lock is taken because no other thread can have the object yet.
ZipSource::ZipSource(std::filesystem::path path, std::vector<ZipEntry> entries, std::optional<SecretString> password,
                     std::unique_ptr<Handle> first)
    : ArchiveSource(std::move(path)), entries_(std::move(entries)), password_(std::move(password)) {
    pool_.push_back(std::move(first));
}

std::expected<std::shared_ptr<ZipSource>, OpenError> ZipSource::open(const std::filesystem::path& path,
                                                                    std::optional<SecretString> password,
                                                                    EntryFilter filter, OpenProgress progress) {
    // An empty filter cannot be called, so the default must be in place before the loop.
    if (!filter) filter = &scan::is_supported_archive_entry;
    auto file = FileStream::open(path);
    if (!file) return std::unexpected(OpenError::from_io(file.error()));
    auto dir = zip::read_zip_directory(**file);
    if (!dir) return std::unexpected(OpenError::corrupt(dir.error().message));
    std::vector<ZipEntry> entries;
    for (std::size_t i = 0; i < dir->entries.size(); ++i) {
        if (progress.is_cancelled()) return std::unexpected(OpenError::cancelled());
        const zip::ZipEntryInfo& info = dir->entries[i];
        // Runs before anything is skipped, so a bad local header fails the whole open as corrupt
        // even when it belongs to a folder or an unwanted entry.
        if (auto located = zip::locate_entry_data(**file, *dir, info); !located)
            return std::unexpected(OpenError::corrupt(located.error().message));
        if (info.is_dir) continue;
        std::string name = normalize_entry_name(info.name);
        if (!filter(entry_ext(name))) continue;
        // An oversized entry is left out of the list without an error; one of exactly the limit is
        // kept.
        if (info.uncompressed_size > kArchiveLimits.max_entry_bytes) continue;
        // Sorting will move this record, so it carries the directory position i. If the directory
        // holds b.jpg at 0 and a.jpg at 1, the sorted list starts with a.jpg, whose index is still
        // 1.
        entries.push_back({std::move(name), i, info.uncompressed_size, info.encrypted});
    }
    // Stable, so entries whose normalised names are equal stay in directory order and their
    // positions do not vary between opens.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
    // The directory can be moved away now: the kept entries own their names and hold positions,
    // not references into it.
    auto handle = std::make_unique<Handle>(Handle{std::move(*file), std::move(*dir)});
    return std::shared_ptr<ZipSource>(
        new ZipSource(path, std::move(entries), std::move(password), std::move(handle)));
}

bool ZipSource::is_encrypted() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const ZipEntry& e) { return e.encrypted; });
}

bool ZipSource::needs_password() const { return !password_ && is_encrypted(); }

// Tests the password by reading through bytes() rather than bytes_prefix(), because only a whole
// read is verified. The cost is decompressing one complete entry, and the loop stops at the first
// encrypted one whatever the result.
bool ZipSource::password_ok() const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].encrypted) return bytes(i).has_value();
    }
    return true;
}

std::string_view ZipSource::name(std::size_t index) const {
    return index < entries_.size() ? std::string_view(entries_[index].name) : std::string_view{};
}

std::optional<std::uint64_t> ZipSource::size_hint(std::size_t index) const {
    if (index >= entries_.size()) return std::nullopt;
    return entries_[index].size;
}

IoResult<std::unique_ptr<ZipSource::Handle>> ZipSource::checkout() const {
    {
        // The inner block ends the lock before open_handle runs. Taking from the back hands out
        // the most recently returned handle.
        std::lock_guard lock(pool_mu_);
        if (!pool_.empty()) {
            auto handle = std::move(pool_.back());
            pool_.pop_back();
            return handle;
        }
    }
    // Opened outside the lock: another thread may take or return handles meanwhile.
    return open_handle(path_);
}

// The pool has no cap: it grows to the number of handles that were out at once. Three overlapping
// successful reads leave three handles waiting.
void ZipSource::checkin(std::unique_ptr<Handle> handle) const {
    std::lock_guard lock(pool_mu_);
    pool_.push_back(std::move(handle));
}

std::size_t ZipSource::pooled() const {
    std::lock_guard lock(pool_mu_);
    return pool_.size();
}

IoResult<ByteBuffer> ZipSource::read_with(Handle& handle, std::size_t dir_index,
                                          std::optional<std::size_t> prefix) const {
    // The position comes from the listing made at open, but this handle may have been opened later
    // and read its directory afresh, so the position is checked against the handle's own entries.
    if (dir_index >= handle.dir.entries.size())
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, "zip: the archive changed since it was opened"));
    const zip::ZipEntryInfo& info = handle.dir.entries[dir_index];
    zip::EntryRead how;
    // A view into password_, which the source keeps for its whole life, so it stays valid
    // throughout the read.
    if (password_) how.password = password_->view();
    ByteBuffer out;
    if (prefix) {
        // Asking for 100 bytes of a 40-byte entry wants 40, so a short entry is not mistaken for a
        // truncated one.
        how.want = std::min<std::uint64_t>(*prefix, info.uncompressed_size);
        how.whole = false;
        if (can_allocate(how.want)) out.reserve(static_cast<std::size_t>(how.want));  // only a hint
    } else {
        // The listing already dropped oversized entries, but sibling reads arrive here without
        // passing that filter, and a reopened directory may state another size.
        if (info.uncompressed_size > kArchiveLimits.max_entry_bytes)
            return std::unexpected(IoError::make(IoErrorKind::InvalidData, "archive entry too large"));
        how.want = info.uncompressed_size;
        if (!can_allocate(how.want))
            return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "archive entry too large to allocate"));
        out.reserve(static_cast<std::size_t>(how.want));
    }
    KZ_TRY_VOID(zip::read_entry(*handle.file, handle.dir, info, how, out));
    return out;
}

IoResult<ByteBuffer> ZipSource::read(std::uint64_t dir_index, std::optional<std::size_t> prefix) const {
    auto handle = KZ_TRY(checkout());
    // The handle belongs to this call until checkin, so no other thread can use its file
    // meanwhile.
    auto result = read_with(*handle, static_cast<std::size_t>(dir_index), prefix);
    if (result) checkin(std::move(handle));  // a handle that failed is dropped
    return result;
}

IoResult<ByteBuffer> ZipSource::bytes(std::size_t index) const {
    if (index >= entries_.size()) return std::unexpected(index_out_of_range());
    return read(entries_[index].index, std::nullopt);
}

IoResult<ByteBuffer> ZipSource::bytes_prefix(std::size_t index, std::size_t n) const {
    if (index >= entries_.size()) return std::unexpected(index_out_of_range());
    return read(entries_[index].index, n);
}

IoResult<std::unique_ptr<EntryReader>> ZipSource::entry_reader(std::size_t index) const {
    if (index >= entries_.size()) return std::unexpected(index_out_of_range());
    auto handle = KZ_TRY(checkout());
    const auto dir_index = static_cast<std::size_t>(entries_[index].index);
    if (dir_index >= handle->dir.entries.size())
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, "zip: the archive changed since it was opened"));
    auto file = FileStream::open(path_);
    if (!file) return std::unexpected(file.error());
    std::optional<std::string_view> password;
    if (password_) password = password_->view();
    // Only the directory of the pooled handle is used here, which is why the handle goes back even
    // when making the reader fails. It must go back after this call, since checkin takes ownership
    // and leaves the local pointer null.
    auto reader = zip::entry_reader(std::move(*file), handle->dir, handle->dir.entries[dir_index], password);
    checkin(std::move(handle));
    return reader;
}

std::vector<std::string> ZipSource::sibling_names(std::size_t index) const {
    if (index >= entries_.size()) return {};
    const std::string_view folder = entry_folder(entries_[index].name);
    // The return type has no room for an error, so failing to get a handle gives an empty list.
    auto handle = checkout();
    if (!handle) return {};
    std::vector<std::string> names;
    for (const zip::ZipEntryInfo& info : (*handle)->dir.entries) {
        if (info.name.ends_with('/')) continue;
        if (entry_folder(info.name) == folder) names.push_back(info.name);
    }
    checkin(std::move(*handle));
    return names;
}

IoResult<ByteBuffer> ZipSource::sibling_bytes(std::size_t index, std::string_view name) const {
    if (index >= entries_.size()) return std::unexpected(index_out_of_range());
    // Confines the request to the item's own folder before any handle is taken.
    if (entry_folder(name) != entry_folder(entries_[index].name))
        return std::unexpected(IoError::make(IoErrorKind::InvalidInput, "sidecar is not a sibling of the item"));
    auto handle = KZ_TRY(checkout());
    const auto& all = handle->dir.entries;
    // Matches the stored name byte for byte, the form sibling_names() returns. With duplicate
    // names the first in the directory wins, and its offset from begin() is the position
    // read_with() needs.
    const auto it = std::find_if(all.begin(), all.end(), [&](const zip::ZipEntryInfo& e) { return e.name == name; });
    if (it == all.end()) return std::unexpected(IoError::make(IoErrorKind::NotFound, "no such archive entry"));
    auto result = read_with(*handle, static_cast<std::size_t>(it - all.begin()), std::nullopt);
    if (result) checkin(std::move(handle));
    return result;
}

namespace zip {

ArchiveLoadResult load_zip_archive(const ArchiveOpenRequest& request) {
    using K = ArchiveOpenError::Kind;
    auto source = ZipSource::open(request.path, request.password, request.filter, request.progress);
    if (!source) return std::unexpected(ArchiveOpenError::from(source.error()));
    const ZipSource& zip = **source;
    // Only kept entries count: an archive whose encrypted entries were all filtered out needs no
    // password. With nothing kept, both password tests are passed over and the result is Empty.
    if (zip.needs_password()) return std::unexpected(ArchiveOpenError::of(K::PasswordRequired));
    if (request.password && zip.is_encrypted()) {
        if (!zip.password_ok()) return std::unexpected(ArchiveOpenError::of(K::PasswordRequired));
        request.progress.mark_password_checked();
    }
    if (zip.is_empty()) return std::unexpected(ArchiveOpenError::of(K::Empty));
    // Moved last, because the reference zip points into the object that source owns.
    return scan::archive_resolved(request.path, std::move(*source));
}

}  // namespace zip
}  // namespace kz::source
