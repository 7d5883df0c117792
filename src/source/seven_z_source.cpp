/*
 * Loads the wanted entries of a 7z archive into memory and serves them from there. The header is
 * read first, and the sizes it declares are checked before file data is decoded. load_seven_z then
 * starts workers that share one LoadShared, draw block numbers from its counter and decode their
 * blocks from front to back in decode_block. Once the workers are joined, their results are
 * merged, sorted by name and given to a SevenZSource, whose accessors read the finished buffers.
 */
#include "source/seven_z_source.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/cpu_count.h"
#include "common/saturating.h"
#include "common/spawn.h"
#include "sevenz/block_reader.h"
#include "sevenz/key_cache.h"
#include "source/archive_kind.h"
#include "source/entry_name.h"
#include "source/media_names.h"
#include "source/read_stream.h"

namespace kz::source {
namespace {

constexpr unsigned kMaxThreadsPerBlock = 16;

// A failure with a system error code stays an I/O error; the rest is sorted into password or
// damage by seven_z_open_err.
OpenError open_file_err(const sevenz::Error& e) {
    if (e.kind == sevenz::Error::Kind::Io && e.os_error != 0)
        return OpenError::from_io(IoError::from_errno(e.os_error));
    return seven_z_open_err(e);
}

// The preflight, the block limit, the choice of blocks and decode_block share this test, so the
// sizes counted beforehand cover the entries held later. Callers dereference f.block after it has
// passed, which is why has_stream is required here.
bool is_wanted(const sevenz::FileEntry& f, const SevenZOptions& options) {
    if (!f.has_stream || f.is_dir || f.size > options.limits.max_entry_bytes) return false;
    const auto filter = options.filter ? options.filter : &scan::is_supported_archive_entry;
    return filter(entry_ext(normalize_entry_name(f.name)));
}

// TooLarge when the wanted entries of one block declare more than a block may hold: they would all be
// held at once, and a few kilobytes of header can declare any number of gigabytes.
std::optional<ArchiveOpenError> block_holds_too_much(const sevenz::Archive& archive, const SevenZOptions& options) {
    // One sum for each block. Saturating addition keeps huge declared sizes at the maximum, above
    // the limit, where a plain sum could wrap to a small number.
    std::vector<std::uint64_t> held(archive.blocks.size(), 0);
    for (const auto& f : archive.files)
        if (is_wanted(f, options)) held[*f.block] = saturating_add(held[*f.block], f.size);
    const std::uint64_t limit = options.max_block_bytes;
    for (const std::uint64_t bytes : held)
        if (bytes > limit) return ArchiveOpenError::over_cap(bytes, limit);
    return std::nullopt;
}

// The file handle is local to this call; the workers open their own later.
[[nodiscard]] std::expected<sevenz::Archive, OpenError> read_header(const std::filesystem::path& path,
                                                                    std::string_view password,
                                                                    const ArchiveLimits& limits) {
    auto file = sevenz::RandomFile::open(path);
    if (!file) return std::unexpected(open_file_err(file.error()));
    sevenz::Limits header_limits;
    header_limits.max_entries = limits.max_entries;
    header_limits.max_header_bytes = limits.max_metadata_bytes;
    auto archive = sevenz::read_archive(*file, password, header_limits);
    if (!archive) return std::unexpected(seven_z_open_err(archive.error()));
    return std::move(*archive);
}

// A block's current file as a stream for read_cancellable; keeps the reader's own error.
class BlockFileStream final : public ReadStream {
public:
    explicit BlockFileStream(sevenz::BlockReader& reader) : reader_(reader) {}
    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        auto n = reader_.read(buf);
        if (n) return *n;
        // The IoError below carries just the message. The full error is kept so that decode_block
        // can return it and a password problem stays distinct from damage.
        error = n.error();
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, error->message));
    }
    std::optional<sevenz::Error> error;

private:
    sevenz::BlockReader& reader_;
};

// What the workers of one load share; all of it outlives them.
struct LoadShared {
    LoadShared(const std::filesystem::path& path, const sevenz::Archive& archive, std::string_view password,
               const std::vector<bool>& wanted_block, const SevenZOptions& options,
               std::optional<OpenProgress> progress, unsigned threads_per_block)
        : path(path),
          archive(archive),
          password(password),
          wanted_block(wanted_block),
          options(options),
          progress(std::move(progress)),
          threads_per_block(threads_per_block) {}

    // The references and the password view point to data that load_seven_z holds until it has
    // joined the workers.
    const std::filesystem::path& path;
    const sevenz::Archive& archive;
    std::string_view password;
    const std::vector<bool>& wanted_block;
    const SevenZOptions& options;
    std::optional<OpenProgress> progress;  // a copy shares the caller's counters
    unsigned threads_per_block;
    // Each BlockReader gets a pointer to this one cache, whichever worker opens it.
    sevenz::KeyCache keys;

    // Works as the queue: a worker takes the current number and leaves the next one for the
    // others.
    std::atomic<std::size_t> next_block{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> out_of_memory{false};

    std::mutex error_mutex;
    std::optional<OpenError> error;  // guarded by error_mutex: the first error stored

    void store(OpenError e) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::move(e);
    }
    bool cancel_requested() const { return progress && progress->is_cancelled(); }
    void add_done(std::uint64_t n) {
        if (progress) progress->add_done(n);
    }
};

// Next means the block was read to its end. Stop means the worker must quit, with the reason left
// in the flags of LoadShared.
enum class Flow { Next, Stop };

// Decodes block b, keeping its wanted files in `entries`.
[[nodiscard]] sevenz::Result<Flow> decode_block(LoadShared& s, const sevenz::RandomFile& file, std::size_t b,
                                                std::vector<SevenZEntry>& entries) {
    auto reader = KZ_TRY(
        sevenz::BlockReader::open(s.archive, file, b, s.password, {.threads = s.threads_per_block, .keys = &s.keys}));
    const CancelTest cancelled = [&s] { return s.cancel_requested(); };
    for (;;) {
        const auto index = KZ_TRY(reader.next_file());
        if (!index) return Flow::Next;
        const sevenz::FileEntry& f = s.archive.files[*index];
        BlockFileStream in(reader);
        SevenZEntry entry;
        IoResult<CopyOutcome> copied;
        bool kept = is_wanted(f, s.options);
        if (kept) {
            entry.name = normalize_entry_name(f.name);
            // The head first: an entry no decoder takes is read past without ever being held.
            ByteBuffer head;
            head.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(f.size, kEntryHeadBytes)));
            // The head may already be the whole file; the second copy is then asked for 0 bytes
            // and completes at once.
            copied = read_cancellable(in, std::min<std::uint64_t>(f.size, kEntryHeadBytes), append_to(head), cancelled);
            if (copied && *copied == CopyOutcome::Completed) {
                kept = !s.options.head_test || s.options.head_test(entry.name, head);
                // An empty file gets no buffer: malloc(0) may return null, which would be taken
                // for lack of memory.
                if (kept && f.size > 0) {
                    // Exactly the entry's size; the pages past the head stay untouched until the decoder
                    // writes them.
                    entry.data.reset(static_cast<std::uint8_t*>(std::malloc(f.size)));
                    if (!entry.data) {
                        // Makes the other workers stop before they take another block.
                        s.out_of_memory = true;
                        return Flow::Stop;
                    }
                    std::memcpy(entry.data.get(), head.data(), head.size());
                    // entry.size counts the bytes written so far and is also the sink's write
                    // position.
                    entry.size = head.size();
                }
                const ChunkSink sink = [&entry, &f](std::span<const std::uint8_t> chunk) -> IoResult<void> {
                    // Clamped to the room left, so that no write passes the end of the allocation.
                    const std::size_t n = std::min<std::uint64_t>(chunk.size(), f.size - entry.size);
                    std::memcpy(entry.data.get() + entry.size, chunk.data(), n);
                    entry.size += n;
                    return {};
                };
                // A file of 10,000 bytes with a head of 4,096 has 5,904 left to copy. A rejected
                // entry is still read to its end, because the next file follows in the same
                // decoded block.
                copied = read_cancellable(in, f.size - head.size(), kept ? sink : discard_sink(), cancelled);
            }
        } else {
            copied = read_cancellable(in, f.size, discard_sink(), cancelled);
        }
        if (!copied) {
            if (in.error) return std::unexpected(std::move(*in.error));
            return std::unexpected(sevenz::Error::corrupt(copied.error().message));
        }
        if (*copied == CopyOutcome::Cancelled) {
            // The half-read entry is dropped, since it joins `entries` further down.
            s.cancelled = true;
            return Flow::Stop;
        }
        if (kept) entries.push_back(std::move(entry));
        // Unwanted and rejected files count too, because the total set by load_seven_z includes
        // them.
        s.add_done(f.size);
    }
}

std::vector<SevenZEntry> run_worker(LoadShared& s) {
    std::vector<SevenZEntry> entries;
    auto file = sevenz::RandomFile::open(s.path);
    if (!file) {
        s.store(open_file_err(file.error()));
        return entries;
    }
    for (;;) {
        // The flags are looked at between blocks; within a block, the cancel test passed to
        // read_cancellable is asked before each chunk.
        if (s.out_of_memory || s.cancelled) break;
        if (s.cancel_requested()) {
            s.cancelled = true;
            break;
        }
        // Relaxed order is enough, as the counter just has to give out distinct numbers: the
        // archive was complete before the threads started, and the results are read after they are
        // joined.
        const std::size_t b = s.next_block.fetch_add(1, std::memory_order_relaxed);
        if (b >= s.archive.blocks.size()) break;
        if (!s.wanted_block[b]) continue;
        const auto flow = decode_block(s, *file, b, entries);
        if (!flow) {
            s.store(seven_z_open_err(flow.error()));
            break;
        }
        if (*flow == Flow::Stop) break;
    }
    // After a failure this may hold finished entries; load_seven_z returns the failure and drops
    // them.
    return entries;
}

}  // namespace

std::string_view SevenZSource::name(std::size_t index) const {
    return index < entries_.size() ? std::string_view(entries_[index].name) : std::string_view();
}

IoResult<ByteBuffer> SevenZSource::bytes(std::size_t index) const {
    if (index >= entries_.size()) return std::unexpected(index_out_of_range());
    const auto b = entries_[index].bytes();
    // A copy, so the caller may change it without touching the stored entry.
    return ByteBuffer(b.begin(), b.end());
}

IoResult<std::unique_ptr<EntryReader>> SevenZSource::entry_reader(std::size_t index) const {
    if (index >= entries_.size()) return std::unexpected(index_out_of_range());
    return memory_entry_reader(entries_[index].bytes());
}

IoResult<ByteBuffer> SevenZSource::bytes_prefix(std::size_t index, std::size_t n) const {
    if (index >= entries_.size()) return std::unexpected(index_out_of_range());
    // first() must not be asked for more than the span holds, hence the minimum.
    const auto b = entries_[index].bytes().first(std::min(n, entries_[index].size));
    return ByteBuffer(b.begin(), b.end());
}

std::optional<std::uint64_t> SevenZSource::size_hint(std::size_t index) const {
    if (index >= entries_.size()) return std::nullopt;
    return entries_[index].size;
}

// Splits the cores between blocks decoded side by side and threads within a block. With 16 cores,
// 2 wanted blocks out of 2 and LZMA2 data that fits into `spare`, each block gets 8 threads and 2
// workers run.
SevenZPlan seven_z_plan(std::size_t cores, std::size_t wanted, std::uint64_t lzma2_bytes, std::uint64_t spare,
                        std::size_t num_blocks) {
    SevenZPlan plan;
    // The test of `wanted` also protects the division below. With 8 cores and 5 wanted blocks, 8
    // is less than 2 * 5, so threads_per_block keeps its default.
    if (wanted > 0 && lzma2_bytes > 0 && lzma2_bytes <= spare && cores >= 2 * wanted)
        plan.threads_per_block = static_cast<unsigned>(std::min<std::size_t>(cores / wanted, kMaxThreadsPerBlock));
    // Gives at least one worker: the division is made just when the threads fit the cores, and a
    // block count of 0 is raised to 1. load_seven_z needs this for results[0].
    plan.workers = plan.threads_per_block > cores
                       ? 1
                       : std::min<std::size_t>(cores / plan.threads_per_block, std::max<std::size_t>(num_blocks, 1));
    return plan;
}

// 0x21 is the LZMA2 method id of the 7z format.
bool block_is_lzma2(const sevenz::Archive& header, std::size_t b) { return header.blocks[b].has_method({0x21}); }

// A block's pack streams run from its first one up to the first of the next block, or to the end
// of the list for the last block. With first streams 0 and 2 and sizes 10, 20 and 5, block 0 gives
// 30 and block 1 gives 5.
std::uint64_t block_pack_size(const sevenz::Archive& header, std::size_t b) {
    const std::size_t first = header.blocks[b].first_pack_stream;
    const std::size_t end =
        b + 1 < header.blocks.size() ? header.blocks[b + 1].first_pack_stream : header.pack_sizes.size();
    std::uint64_t sum = 0;
    for (std::size_t i = first; i < end && i < header.pack_sizes.size(); ++i) sum += header.pack_sizes[i];
    return sum;
}

OpenError seven_z_open_err(const sevenz::Error& e) {
    using K = sevenz::Error::Kind;
    // A missing and a wrong password give the same result; the other kinds count as damage.
    if (e.kind == K::PasswordRequired || e.kind == K::BadPassword) return OpenError::password_required();
    return OpenError::corrupt(e.message);
}

// The order decides when several things happened in one load: a stored error wins over a cancel,
// and a cancel over lack of memory.
std::optional<ArchiveOpenError> seven_z_load_failure(const std::optional<OpenError>& error, bool cancelled,
                                                     bool out_of_memory) {
    if (error) return ArchiveOpenError::from(*error);
    if (cancelled) return ArchiveOpenError::of(ArchiveOpenError::Kind::Cancelled);
    if (out_of_memory) return ArchiveOpenError::of(ArchiveOpenError::Kind::OutOfMemory);
    return std::nullopt;
}

namespace scan {

// Reads just the header and adds up the declared sizes of the wanted entries. The sum is returned
// so that the caller can take it off the memory left for decoding.
std::expected<std::uint64_t, ArchiveOpenError> seven_z_preflight_within(const std::filesystem::path& path,
                                                                        std::string_view password, std::uint64_t budget,
                                                                        const SevenZOptions& options) {
    const auto archive = read_header(path, password, options.limits);
    if (!archive) return std::unexpected(ArchiveOpenError::from(archive.error()));
    std::uint64_t needed = 0;
    for (const auto& f : archive->files)
        if (is_wanted(f, options)) needed += f.size;
    if (needed > budget) return std::unexpected(ArchiveOpenError::too_large(needed, budget));
    // A sum within the budget can still lie in one block and exceed the limit for a single block.
    if (auto refused = block_holds_too_much(*archive, options)) return std::unexpected(std::move(*refused));
    return needed;
}

ArchiveLoadResult load_seven_z(const std::filesystem::path& path, std::string_view password,
                               std::optional<OpenProgress> progress, std::uint64_t spare,
                               const SevenZOptions& options) {
    const auto archive = read_header(path, password, options.limits);
    if (!archive) return std::unexpected(ArchiveOpenError::from(archive.error()));
    // An encrypted header that decoded and passed its CRC proves the password.
    if (archive->header_encrypted && !password.empty() && progress) progress->mark_password_checked();
    // Checked again, because the header was read anew and this function can be called without the
    // preflight.
    if (auto refused = block_holds_too_much(*archive, options)) return std::unexpected(std::move(*refused));
    const auto& blocks = archive->blocks;

    std::vector<bool> wanted_block(blocks.size(), false);
    for (const auto& f : archive->files)
        if (is_wanted(f, options)) wanted_block[*f.block] = true;
    // A block with 5 MB of wanted and 20 MB of unwanted files adds 25 MB, the amount that
    // decode_block reports as done.
    std::uint64_t total = 0;
    for (const auto& f : archive->files)
        if (f.has_stream && !f.is_dir && wanted_block[*f.block]) total = saturating_add(total, f.size);
    // The unwanted files of wanted blocks are decoded too: a header may not make that endless.
    if (total > options.limits.max_total_bytes)
        return std::unexpected(ArchiveOpenError::of(ArchiveOpenError::Kind::Corrupt));
    if (progress) progress->set_total(total);

    // A core count in the options wins over the system's; 4 is used when the system gives none.
    const std::size_t cores = options.cores ? *options.cores : available_cores().value_or(4);
    std::size_t wanted = 0;
    std::uint64_t lzma2_bytes = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (!wanted_block[b]) continue;
        ++wanted;
        // Packed and unpacked bytes are added together, and seven_z_plan compares the sum with
        // `spare`.
        if (block_is_lzma2(*archive, b))
            lzma2_bytes =
                saturating_add(lzma2_bytes, saturating_add(block_pack_size(*archive, b), blocks[b].unpack_size()));
    }
    const SevenZPlan plan = seven_z_plan(std::max<std::size_t>(cores, 1), wanted, lzma2_bytes, spare, blocks.size());

    LoadShared shared{path, *archive, password, wanted_block, options, progress, plan.threads_per_block};
    // One slot for each worker, made before the threads start. The vector is not resized while
    // they run and each writes its own element, so no lock is needed.
    std::vector<std::vector<SevenZEntry>> results(plan.workers);
    {
        // A worker the system refuses is simply not there: the blocks go to the workers that are, or to
        // this thread when there are none.
        std::vector<std::thread> workers;
        workers.reserve(plan.workers);
        for (std::size_t w = 0; w < plan.workers; ++w)
            if (auto worker = spawn([&shared, &results, w] { results[w] = run_worker(shared); }))
                workers.push_back(std::move(*worker));
        if (workers.empty()) results[0] = run_worker(shared);
        // The join has to come before the failure check and the merge: it makes the workers'
        // writes visible, and shared.error is then read without its mutex.
        for (std::thread& worker : workers) worker.join();
    }
    if (auto failure = seven_z_load_failure(shared.error, shared.cancelled, shared.out_of_memory))
        return std::unexpected(std::move(*failure));

    std::vector<SevenZEntry> entries;
    for (auto& r : results)
        for (auto& e : r) entries.push_back(std::move(e));
    // Which worker takes which block can differ between runs, so the merged order can too; sorting
    // by name evens that out. Being stable, it keeps equal names from one block in their order
    // there.
    std::ranges::stable_sort(entries, [](const SevenZEntry& a, const SevenZEntry& b) { return a.name < b.name; });
    // Also reached when head_test turned down every candidate.
    if (entries.empty()) return std::unexpected(ArchiveOpenError::of(ArchiveOpenError::Kind::Empty));
    return archive_resolved(path, std::make_shared<SevenZSource>(path, std::move(entries)));
}

ArchiveLoadResult load_seven_z_archive(const ArchiveOpenRequest& request) {
    const std::string_view password = request.password ? request.password->view() : std::string_view();
    // Filled by position, so the order of the fields in SevenZOptions matters here.
    const SevenZOptions options{request.limits, request.filter, std::nullopt, &scan::entry_head_decodable};
    const auto needed = seven_z_preflight_within(request.path, password, archive::ram_budget(), options);
    if (!needed) return std::unexpected(needed.error());
    // The budget is asked for again and the needed bytes are taken off: 8 GiB with 3 GiB needed
    // leaves 5 GiB spare. If the budget no longer exceeds the need, spare is 0 instead of a
    // wrapped number, and seven_z_plan then does not raise the thread count.
    const std::uint64_t budget = archive::ram_budget();
    return load_seven_z(request.path, password, request.progress, budget > *needed ? budget - *needed : 0, options);
}

}  // namespace scan
}  // namespace kz::source
