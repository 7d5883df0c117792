/*
 * Indexes a plain TAR and serves its entries by position. index_tar drives a TarReader over a
 * metered, buffered file, gathers the regular entries by name, and builds a lazy TarSource that
 * holds only names, sizes and offsets. A public index goes through order_ to a place in entries_;
 * the bytes then come from the file at the stored offset, or from resident_ when the source was
 * built with its contents in memory. The load functions at the end turn a request into such a
 * source.
 */
#include "source/tar/tar_source.h"

#include <algorithm>
#include <map>

#include "common/try.h"
#include "common/utf8.h"
#include "source/entry_name.h"
#include "source/media_names.h"
#include "source/read_stream.h"
#include "source/tar/metered_reader.h"
#include "source/tar/tar_reader.h"

namespace kz::source {
namespace {

// Covers one next() call: an entry's header and the extension headers before it together.
constexpr std::uint64_t kHeaderAllowance = 524'288;
constexpr std::size_t kFileBuffer = 8'192;

}  // namespace

// Tests whole path parts: "a/../b" is refused, "a/b..c" passes. Empty names, names over 4096
// bytes, a trailing slash and NUL bytes fail before the walk.
bool sane_name(std::string_view name) {
    if (name.empty() || name.size() > 4096 || name.back() == '/') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// The order holds positions in entries: it selects and sorts what the public index sees, while
// entries may hold more.
std::shared_ptr<TarSource> TarSource::lazy(std::filesystem::path path, std::vector<TarFile> entries,
                                           std::vector<std::size_t> order) {
    std::shared_ptr<TarSource> s(new TarSource());
    s->path_ = std::move(path);
    s->entries_ = std::move(entries);
    s->order_ = std::move(order);
    return s;
}

// bytes[i] must belong to entries[i]. The order is the identity, and is sized before entries is
// moved from.
std::shared_ptr<TarSource> TarSource::resident(std::filesystem::path path, std::vector<TarFile> entries,
                                               std::vector<ByteBuffer> bytes) {
    std::shared_ptr<TarSource> s(new TarSource());
    s->path_ = std::move(path);
    s->order_.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) s->order_[i] = i;
    s->entries_ = std::move(entries);
    s->resident_ = std::move(bytes);
    s->resident_flag_ = true;
    return s;
}

// Opens the file anew on each call, so calls share no read position. The size is capped and the
// memory asked about before the buffer is made, and a short read is an error, not a shorter
// buffer.
IoResult<ByteBuffer> TarSource::read_lazy(const std::filesystem::path& path, std::uint64_t size, std::uint64_t offset) {
    if (size > kArchiveLimits.max_entry_bytes)
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, "archive entry too large"));
    auto file = KZ_TRY(FileStream::open(path));
    if (!can_allocate(size))
        return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "archive entry too large to allocate"));
    ByteBuffer out(static_cast<std::size_t>(size));  // filled by the read below; never handed out short
    const std::size_t got = KZ_TRY(file->read_at(offset, out));
    if (got < size) return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "archive entry truncated"));
    return out;
}

// The view points into entries_ and lives no longer than the source; an index out of range gives
// an empty one.
std::string_view TarSource::name(std::size_t index) const {
    return index < order_.size() ? std::string_view(entries_[order_[index]].name) : std::string_view{};
}

std::optional<std::uint64_t> TarSource::size_hint(std::size_t index) const {
    if (index >= order_.size()) return std::nullopt;
    return entries_[order_[index]].size;
}

IoResult<ByteBuffer> TarSource::bytes(std::size_t index) const {
    if (index >= order_.size()) return std::unexpected(index_out_of_range());
    const std::size_t e = order_[index];
    if (resident_flag_) return resident_[e];
    return read_lazy(path_, entries_[e].size, entries_[e].offset);
}

IoResult<std::unique_ptr<EntryReader>> TarSource::entry_reader(std::size_t index) const {
    if (index >= order_.size()) return std::unexpected(index_out_of_range());
    const std::size_t e = order_[index];
    if (resident_flag_) return memory_entry_reader(resident_[e]);
    const TarFile& f = entries_[e];
    if (f.size > kArchiveLimits.max_entry_bytes)
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, "archive entry too large"));
    auto file = KZ_TRY(FileStream::open(path_));
    const std::uint64_t file_size = KZ_TRY(file->size());
    // Compared by subtraction, after the offset test, since offset + size could overflow: at
    // offset 900 of a 1000-byte file, a size of 101 fails.
    if (f.offset > file_size || file_size - f.offset < f.size)
        return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "archive entry truncated"));
    return file_range_reader(std::move(file), f.offset, f.size);
}

// When n is below the entry's size the cap in read_lazy falls on n, so the start of an entry above
// the cap can still be read.
IoResult<ByteBuffer> TarSource::bytes_prefix(std::size_t index, std::size_t n) const {
    if (index >= order_.size()) return std::unexpected(index_out_of_range());
    const TarFile& f = entries_[order_[index]];
    // A plain TAR's entry is read only as far as the prefix reaches.
    if (!resident_flag_ && n < f.size) return read_lazy(path_, n, f.offset);
    auto all = KZ_TRY(bytes(index));
    if (all.size() > n) all.resize(n);
    return all;
}

// Walks entries_ and not order_, so files the filter kept out of the index, such as sidecars, are
// found; the item itself is in the list too.
std::vector<std::string> TarSource::sibling_names(std::size_t index) const {
    if (resident_flag_ || index >= order_.size()) return {};
    const std::string_view folder = entry_folder(entries_[order_[index]].name);
    std::vector<std::string> names;
    for (const TarFile& f : entries_) {
        if (entry_folder(f.name) == folder) names.push_back(f.name);
    }
    return names;
}

IoResult<ByteBuffer> TarSource::sibling_bytes(std::size_t index, std::string_view name) const {
    if (resident_flag_) return std::unexpected(no_siblings());
    if (index >= order_.size()) return std::unexpected(index_out_of_range());
    if (entry_folder(name) != entry_folder(entries_[order_[index]].name))
        return std::unexpected(IoError::make(IoErrorKind::InvalidInput, "sidecar is not a sibling of the item"));
    for (const TarFile& f : entries_) {
        if (f.name == name) return read_lazy(path_, f.size, f.offset);
    }
    return std::unexpected(IoError::make(IoErrorKind::NotFound, "no such archive entry"));
}

// Damaged content becomes a corrupt archive; the remaining kinds go through from_io.
OpenError stream_read_err(const IoError& e) {
    switch (e.kind) {
        case IoErrorKind::InvalidInput:
        case IoErrorKind::InvalidData:
        case IoErrorKind::UnexpectedEof: return OpenError::corrupt(e.message);
        default: return OpenError::from_io(e);
    }
}

// Gives each reader.next() a fresh allowance, since the call before may have spent it or lifted it
// to kUnlimited. The hook keeps references to metered and progress, so both must live as long as
// the reader can call it.
std::expected<std::optional<tar::TarHeader>, OpenError> next_tar_header(tar::TarReader& reader,
                                                                        MeteredReader& metered,
                                                                        const OpenProgress& progress) {
    if (progress.is_cancelled()) return std::unexpected(OpenError::cancelled());
    metered.set_allowance(kHeaderAllowance);
    // A search for the next good header reads entry data block by block: it is bounded by the stream's
    // own limit, not the header allowance, and stops when the open is cancelled.
    reader.on_resync([&metered, &progress]() -> IoResult<void> {
        if (progress.is_cancelled()) return std::unexpected(IoError::make(IoErrorKind::Other, "cancelled"));
        metered.set_allowance(kUnlimited);
        return {};
    });
    auto next = reader.next();
    if (next) return std::move(*next);
    // Tested again because the hook's own cancellation arrives as an ordinary error. After that, a
    // set os_error marks a failure of the system and the rest is bad data.
    if (progress.is_cancelled()) return std::unexpected(OpenError::cancelled());
    if (next.error().os_error != 0) return std::unexpected(OpenError::from_io(next.error()));
    return std::unexpected(OpenError::corrupt(next.error().message));
}

std::expected<std::shared_ptr<TarSource>, OpenError> index_tar(const std::filesystem::path& path,
                                                               const OpenProgress& progress, EntryFilter filter) {
    if (!filter) filter = &scan::is_supported_archive_entry;
    auto file = FileStream::open(path);
    if (!file) return std::unexpected(OpenError::from_io(file.error()));
    auto size = (*file)->size();
    if (!size) return std::unexpected(OpenError::from_io(size.error()));
    const std::uint64_t file_size = *size;
    OpenProgress shared = progress;
    shared.set_total(file_size);

    BufferedStream buffered(**file, kFileBuffer);
    MeteredReader metered(buffered, kArchiveLimits.max_total_bytes);
    // The buffer must be discarded with the seek, or the next header would come from bytes
    // buffered at the old position.
    tar::TarReader reader(metered, [&](std::uint64_t offset) -> IoResult<void> {
        KZ_TRY_VOID((*file)->seek(offset));
        buffered.discard();
        return {};
    });

    // Sorted by name, and a later entry of the same name replaces the earlier one, as extracting
    // in order would.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> by_name;  // name → (size, offset)
    std::uint64_t count = 0, names_total = 0, last_offset = 0;
    while (true) {
        auto next = next_tar_header(reader, metered, shared);
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        const tar::TarHeader& h = **next;
        // Counts folders, links and refused names too, so a flood of them also meets the limit.
        if (++count > kArchiveLimits.max_entries) return std::unexpected(OpenError::corrupt("the archive has too many entries"));
        // Progress follows the data offsets: 512 and then 2048 add 512 and 1536, and the step
        // after the loop adds the remainder up to the file size.
        if (h.data_offset > last_offset) shared.add_done(h.data_offset - last_offset);
        last_offset = h.data_offset;
        if (!h.is_regular()) continue;
        std::string name = normalize_entry_name(utf8_lossy(h.path));
        if (!sane_name(name)) continue;
        // Data cut short by the end of the file is what a sequential read recovers of the entry; the
        // search for the next header then ends there too.
        if (h.data_offset >= file_size) continue;
        // At offset 1024 of a 1500-byte file, a stated size of 600 is stored as 476.
        const std::uint64_t size = std::min(h.size, file_size - h.data_offset);
        names_total += name.size();
        if (names_total > kArchiveLimits.max_metadata_bytes)
            return std::unexpected(OpenError::corrupt("the archive has too many entries"));
        by_name[std::move(name)] = {size, h.data_offset};
    }
    if (file_size > last_offset) shared.add_done(file_size - last_offset);

    std::vector<TarFile> entries;
    std::vector<std::size_t> order;
    entries.reserve(by_name.size());
    for (auto& [name, at] : by_name) {
        // An unwanted entry stays in entries and is only left out of order, which keeps it
        // reachable as a sibling.
        const bool wanted = at.first <= kArchiveLimits.max_entry_bytes && filter(entry_ext(name));
        if (wanted) order.push_back(entries.size());
        entries.push_back({name, at.first, at.second});
    }
    return TarSource::lazy(path, std::move(entries), std::move(order));
}

namespace tar {

ArchiveLoadResult load_tar_archive(const ArchiveOpenRequest& request) {
    auto source = index_tar(request.path, request.progress, request.filter);
    if (!source) return std::unexpected(ArchiveOpenError::from(source.error()));
    return scan::nonempty_resolved(request.path, std::move(*source));
}

// Like load_tar_archive, but also hands over the compression kind, the request's limits and a RAM
// budget taken at the start.
ArchiveLoadResult load_compressed_tar_archive(const ArchiveOpenRequest& request) {
    const std::uint64_t budget = archive::ram_budget();
    auto source = TarSource::open_compressed_with_limits(request.path, request.kind, request.progress, budget,
                                                         request.limits, request.filter, &scan::entry_head_decodable);
    if (!source) return std::unexpected(ArchiveOpenError::from(source.error()));
    return scan::nonempty_resolved(request.path, std::move(*source));
}

}  // namespace tar
}  // namespace kz::source
