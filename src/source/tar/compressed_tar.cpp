// Opening a compressed TAR: the file streamed once through its decompressor, the wanted entries kept in
// memory within the RAM budget (those whose first bytes the head test accepts, when there is one), the
// rest of the stream drained so that its checksums are verified.
#include <algorithm>
#include <map>

#include "common/try.h"
#include "common/utf8.h"
#include "source/entry_name.h"
#include "source/media_names.h"
#include "source/tar/decompressors.h"
#include "source/tar/metered_reader.h"
#include "source/tar/multi_frame_zstd.h"
#include "source/tar/tar_reader.h"
#include "source/tar/tar_source.h"

namespace kz::source {
namespace {

constexpr std::size_t kFileBuffer = 1'048'576;
constexpr std::size_t kDrainChunk = 65'536;

}  // namespace

std::expected<std::shared_ptr<TarSource>, OpenError> TarSource::open_compressed_with_limits(
    const std::filesystem::path& path, ArchiveKind kind, const OpenProgress& progress, std::uint64_t budget,
    const ArchiveLimits& limits, EntryFilter filter, HeadTest head_test) {
    if (!filter) filter = &scan::is_supported_archive_entry;
    auto file = FileStream::open(path);
    if (!file) return std::unexpected(OpenError::from_io(file.error()));
    auto size = (*file)->size();
    if (!size) return std::unexpected(OpenError::from_io(size.error()));
    OpenProgress shared = progress;
    shared.set_total(*size);
    BufferedStream buffered(**file, kFileBuffer);
    CountingReader counting(buffered, shared);

    std::unique_ptr<ReadStream> decompressor;
    switch (kind) {
        case ArchiveKind::TarGz:
        case ArchiveKind::TarBz2: {
            auto d = make_decompressor(kind == ArchiveKind::TarGz ? Compression::Gzip : Compression::Bzip2, counting);
            if (!d) return std::unexpected(stream_read_err(d.error()));
            decompressor = std::move(*d);
            break;
        }
        case ArchiveKind::TarZst: decompressor = std::make_unique<MultiFrameZstd>(counting); break;
        case ArchiveKind::TarXz: {
            std::vector<std::uint8_t> peeked;
            if (auto check = check_xz_dictionary(counting, peeked); !check)
                return std::unexpected(stream_read_err(check.error()));
            auto d = make_decompressor(Compression::Xz, counting, std::move(peeked));
            if (!d) return std::unexpected(stream_read_err(d.error()));
            decompressor = std::move(*d);
            break;
        }
        default: return std::unexpected(OpenError::corrupt("not a compressed tar (wrong dispatch)"));
    }

    MeteredReader metered(*decompressor, limits.max_total_bytes);
    tar::TarReader reader(metered);
    const CancelTest cancelled = [&shared] { return shared.is_cancelled(); };
    std::map<std::string, ByteBuffer> stored;
    std::uint64_t count = 0, names_total = 0, resident = 0;

    // stream_tarball: one header at a time, each entry's data read or discarded before the next.
    while (true) {
        ++count;
        auto next = next_tar_header(reader, metered, shared);
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        if (count > limits.max_entries) return std::unexpected(OpenError::corrupt("the archive has too many entries"));
        metered.set_allowance(kUnlimited);
        const tar::TarHeader& h = **next;
        std::string name = normalize_entry_name(utf8_lossy(h.path));
        const bool wanted = h.is_regular() && sane_name(name) && h.size <= limits.max_entry_bytes &&
                            filter(entry_ext(name));
        if (!wanted) {
            auto r = read_cancellable(reader.data(), h.size, discard_sink(), cancelled);
            if (!r) return std::unexpected(stream_read_err(r.error()));
            if (*r == CopyOutcome::Cancelled) return std::unexpected(OpenError::cancelled());
            continue;
        }
        names_total += name.size();
        if (names_total > limits.max_metadata_bytes)
            return std::unexpected(OpenError::corrupt("the archive has too many entries"));
        // The head first: an entry no decoder takes is read past without ever being held. Like any later
        // entry of its name, it still replaces an earlier one.
        const std::uint64_t head_size = std::min<std::uint64_t>(h.size, kEntryHeadBytes);
        ByteBuffer bytes;
        bytes.reserve(static_cast<std::size_t>(head_size));
        auto r = read_cancellable(reader.data(), head_size, append_to(bytes), cancelled);
        if (!r) return std::unexpected(stream_read_err(r.error()));
        if (*r == CopyOutcome::Cancelled) return std::unexpected(OpenError::cancelled());
        const auto earlier = stored.find(name);
        if (earlier != stored.end()) {
            resident -= earlier->second.size();
            stored.erase(earlier);
        }
        if (head_test && !head_test(name, bytes)) {
            r = read_cancellable(reader.data(), h.size - head_size, discard_sink(), cancelled);
            if (!r) return std::unexpected(stream_read_err(r.error()));
            if (*r == CopyOutcome::Cancelled) return std::unexpected(OpenError::cancelled());
            continue;
        }
        // The budget is checked before the rest of the entry's data is read.
        resident = resident > kUnlimited - h.size ? kUnlimited : resident + h.size;
        if (resident > budget) return std::unexpected(OpenError::too_large(resident, budget));
        if (!can_allocate(h.size)) return std::unexpected(OpenError::out_of_memory());
        bytes.reserve(static_cast<std::size_t>(h.size));
        r = read_cancellable(reader.data(), h.size - bytes.size(), append_to(bytes), cancelled);
        if (!r) return std::unexpected(stream_read_err(r.error()));
        if (*r == CopyOutcome::Cancelled) return std::unexpected(OpenError::cancelled());
        // Data cut short by the end of the stream is what a sequential read recovers of the entry.
        if (bytes.size() < h.size) {
            resident -= h.size - bytes.size();
            bytes.shrink_to_fit();
        }
        stored[std::move(name)] = std::move(bytes);
    }

    // Drain: the decompressor reads and verifies the rest of the stream (trailers, later members).
    metered.set_allowance(kUnlimited);
    std::vector<std::uint8_t> chunk(kDrainChunk);
    while (true) {
        if (shared.is_cancelled()) return std::unexpected(OpenError::cancelled());
        auto n = metered.read(chunk);
        if (!n) return std::unexpected(stream_read_err(n.error()));
        if (*n == 0) break;
    }

    std::vector<TarFile> entries;
    std::vector<ByteBuffer> bytes;
    entries.reserve(stored.size());
    bytes.reserve(stored.size());
    for (auto& [name, data] : stored) {
        entries.push_back({name, data.size(), 0});
        bytes.push_back(std::move(data));
    }
    if (shared.done() < shared.total()) shared.add_done(shared.total() - shared.done());
    return TarSource::resident(path, std::move(entries), std::move(bytes));
}

}  // namespace kz::source
