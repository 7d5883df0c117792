/*
 * Serves byte ranges of one archive entry from a bounded set of fixed-size blocks, filling missing
 * ones through a single entry reader. A read takes mu_, opens a deferred entry if that is still
 * due, then copies from block after block until the range is filled or something fails. The same
 * mutex covers the reader, the blocks and the counters, so a pointer from block() holds only until
 * the next call that changes the list. The cancel flag is atomic and raised without the mutex,
 * which lets it reach a read that is holding it.
 */
#include "source/cached_entry.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/try.h"

namespace kz::source {
namespace {

std::atomic<std::uint64_t> g_held{0};
std::atomic<std::uint64_t> g_peak{0};

}  // namespace

IoResult<std::shared_ptr<CachedEntry>> CachedEntry::open(SharedSource source, std::size_t index, Options options) {
    if (!source) return std::unexpected(index_out_of_range());
    auto reader = KZ_TRY(source->entry_reader(index));
    return over(std::move(reader), options, std::move(source));
}

std::shared_ptr<CachedEntry> CachedEntry::deferred(SharedSource source, std::size_t index, Options options) {
    auto entry = over(nullptr, options, std::move(source));
    // The index is not checked here; a bad one shows up as an error from the first read.
    entry->deferred_ = index;
    return entry;
}

std::shared_ptr<CachedEntry> CachedEntry::over(std::unique_ptr<EntryReader> reader, Options options, SharedSource keep) {
    // Both floors are needed later: read_at divides by block_bytes, and block() picks a victim
    // from a list that must not be empty once max_blocks is reached.
    options.block_bytes = std::max<std::size_t>(options.block_bytes, 4096);
    options.max_blocks = std::max<std::size_t>(options.max_blocks, 1);
    return std::shared_ptr<CachedEntry>(new CachedEntry(std::move(reader), options, std::move(keep)));
}

CachedEntry::CachedEntry(std::unique_ptr<EntryReader> reader, Options options, SharedSource keep)
    : keep_(std::move(keep)), reader_(std::move(reader)), options_(options) {
    if (!reader_) return;
    size_ = reader_->size();
    reader_->set_cancel(&cancel_, options_.cancel);
}

IoResult<void> CachedEntry::ensure_open() {
    // A failed open is final. deferred_ is already empty by then, so without this test the next
    // call would report success with a null reader_.
    if (open_error_) return std::unexpected(*open_error_);
    if (!deferred_) return {};
    // Tested before deferred_ is emptied, so a stop at this point is not recorded as a failed
    // open.
    if (cancelled()) return std::unexpected(IoError::make(IoErrorKind::Other, "the read was stopped"));
    const std::size_t index = *std::exchange(deferred_, std::nullopt);
    // This preset error stands when there is no source to ask.
    IoResult<std::unique_ptr<EntryReader>> reader = std::unexpected(index_out_of_range());
    if (keep_) reader = keep_->entry_reader(index);
    if (!reader) {
        open_error_ = reader.error();
        return std::unexpected(reader.error());
    }
    reader_ = std::move(*reader);
    size_ = reader_->size();
    reader_->set_cancel(&cancel_, options_.cancel);
    return {};
}

std::uint64_t CachedEntry::size() {
    std::lock_guard lock(mu_);
    // A failed open looks like an empty entry here; read_at and warm() give the reason.
    return ensure_open() ? size_ : 0;
}

IoResult<void> CachedEntry::warm() {
    std::uint8_t first = 0;
    // Asking for one byte loads the whole first block. read_at reports failures as text only, so
    // any of them, a stop included, comes out as InvalidData.
    auto got = read_at(0, std::span(&first, 1));
    if (!got) return std::unexpected(IoError::make(IoErrorKind::InvalidData, got.error()));
    if (*got == 0) return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "the archive entry is empty"));
    return {};
}

CachedEntry::~CachedEntry() {
    std::lock_guard lock(mu_);
    // The process-wide count outlives the entry, so its share is given back here.
    note_held(-static_cast<std::int64_t>(stats_.held));
    blocks_.clear();
    reader_.reset();
}

void CachedEntry::note_held(std::int64_t change) {
    stats_.held = static_cast<std::uint64_t>(static_cast<std::int64_t>(stats_.held) + change);
    stats_.peak_held = std::max(stats_.peak_held, stats_.held);
    // A negative change becomes a huge unsigned number, and the addition wraps round to a
    // subtraction: 300 held and a change of -100 gives 200. fetch_add returns the old total, hence
    // the second addition.
    const std::uint64_t now = g_held.fetch_add(static_cast<std::uint64_t>(change)) + static_cast<std::uint64_t>(change);
    std::uint64_t peak = g_peak.load();
    // A failed exchange reloads `peak`, so the loop also ends when another thread has stored a
    // higher one.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

IoResult<const CachedEntry::Block*> CachedEntry::block(std::uint64_t index) {
    ++use_clock_;
    for (Block& b : blocks_) {
        if (b.index == index) {
            b.last_use = use_clock_;
            return &b;
        }
    }
    const std::uint64_t start = index * options_.block_bytes;
    // The last block is shorter: with 600,000 bytes in blocks of 262,144, block 2 starts at
    // 524,288 and has 75,712. The caller must keep `index` inside the entry, or the subtraction
    // wraps.
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(options_.block_bytes, size_ - start));
    Block* slot = nullptr;
    if (blocks_.size() < options_.max_blocks) {
        slot = &blocks_.emplace_back();
    } else {
        slot = &*std::min_element(blocks_.begin(), blocks_.end(),
                                  [](const Block& a, const Block& b) { return a.last_use < b.last_use; });
        // The victim's bytes leave the count before the slot is resized for the new block. They
        // are gone even if the read below fails.
        note_held(-static_cast<std::int64_t>(slot->bytes.size()));
        slot->bytes.clear();
    }
    slot->index = index;
    slot->last_use = use_clock_;
    slot->bytes.resize(length);
    note_held(static_cast<std::int64_t>(length));
    auto got = reader_->read_at(start, slot->bytes);
    stats_.read_from_entry = reader_->produced();
    if (!got || *got != length) {
        // The block is not kept: a later read tries again (and fails the same way on damaged data).
        note_held(-static_cast<std::int64_t>(slot->bytes.size()));
        blocks_.erase(blocks_.begin() + (slot - blocks_.data()));
        if (!got) return std::unexpected(got.error());
        return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "archive entry truncated"));
    }
    return slot;
}

std::expected<std::size_t, std::string> CachedEntry::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) {
    if (cancelled()) return std::unexpected(std::string("the read was stopped"));
    std::lock_guard lock(mu_);
    if (auto opened = ensure_open(); !opened) return std::unexpected(opened.error().message);
    if (offset >= size_ || buf.empty()) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size_ - offset));
    std::size_t done = 0;
    while (done < want) {
        // Checked again for each block; a stop or error midway returns no count, though part of
        // `buf` may already be written.
        if (cancelled()) return std::unexpected(std::string("the read was stopped"));
        const std::uint64_t at = offset + done;
        auto b = block(at / options_.block_bytes);
        if (!b) return std::unexpected(b.error().message);
        const auto within = static_cast<std::size_t>(at % options_.block_bytes);
        // A read may straddle blocks: 1,000 bytes at 262,000 take 144 from block 0 of 262,144
        // bytes, then 856 from block 1.
        const std::size_t take = std::min((*b)->bytes.size() - within, want - done);
        std::memcpy(buf.data() + done, (*b)->bytes.data() + within, take);
        done += take;
    }
    return done;
}

void CachedEntry::cancel() {
    cancel_.store(true, std::memory_order_relaxed);
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return;  // the read under way fails at its next chunk; the blocks go with the entry
    for (const Block& b : blocks_) note_held(-static_cast<std::int64_t>(b.bytes.size()));
    blocks_.clear();
    blocks_.shrink_to_fit();
}

CachedEntry::Stats CachedEntry::stats() const {
    std::lock_guard lock(mu_);
    return stats_;
}

std::uint64_t CachedEntry::held_by_all() { return g_held.load(); }
std::uint64_t CachedEntry::peak_held_by_all() { return g_peak.load(); }
// The new peak starts from what is held now, not from zero.
void CachedEntry::reset_peak_held_by_all() { g_peak.store(g_held.load()); }

}  // namespace kz::source
