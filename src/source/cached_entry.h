#pragma once
// One archive entry shared by everything reading it at once (the file player's streams, a demuxer, a
// poster job), without holding it whole: reads go through one entry reader (entry_reader.h) and a cache
// of fixed-size blocks of which at most `max_blocks` are held, the least recently used given up first.
// Any number of threads may read at once; they take turns at the entry reader.
//
// An entry may be made without opening it (deferred), on a thread that must not wait: the first read or
// size() then opens it, on the reading thread.
//
// cancel() is how the engine stops the reads of an item it left: every read after it fails with an
// error, and one decompressing towards a far offset stops at its next chunk. The blocks are freed with
// the last share of the entry, which the readers drop as their reads fail, or by the cancel when no read
// is under way.
//
// The counters show what reading costs: bytes produced by the entry reader, bytes held now and at most,
// per entry and for the whole process.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/range_reader.h"
#include "source/entry_reader.h"
#include "source/item_source.h"

namespace kz::source {

class CachedEntry final : public RangeReader {
public:
    struct Options {
        std::size_t block_bytes = 256u << 10;
        std::size_t max_blocks = 32;  // 8 MiB with the default blocks
        // A further flag that stops the reads like cancel() (a decode job's); borrowed, outlives the entry.
        const std::atomic<bool>* cancel = nullptr;
    };
    struct Stats {
        std::uint64_t read_from_entry = 0;  // bytes the entry reader produced, skipped ones included
        std::uint64_t held = 0;
        std::uint64_t peak_held = 0;
    };

    // Item `index` of `source`, which the entry keeps alive.
    [[nodiscard]] static IoResult<std::shared_ptr<CachedEntry>> open(SharedSource source, std::size_t index,
                                                                     Options options);
    [[nodiscard]] static IoResult<std::shared_ptr<CachedEntry>> open(SharedSource source, std::size_t index) {
        return open(std::move(source), index, Options{});
    }
    // Item `index` of `source`, opened by the first read or size().
    static std::shared_ptr<CachedEntry> deferred(SharedSource source, std::size_t index, Options options);
    static std::shared_ptr<CachedEntry> deferred(SharedSource source, std::size_t index) {
        return deferred(std::move(source), index, Options{});
    }
    // Over a reader of the caller's; `keep` is what the reader borrows from.
    static std::shared_ptr<CachedEntry> over(std::unique_ptr<EntryReader> reader, Options options,
                                             SharedSource keep = nullptr);

    ~CachedEntry() override;
    CachedEntry(const CachedEntry&) = delete;
    CachedEntry& operator=(const CachedEntry&) = delete;

    [[nodiscard]] std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                                  std::span<std::uint8_t> buf) override;
    std::uint64_t size() override;
    // Opens a deferred entry now and reads its first block: an entry that cannot be read (or is empty)
    // says so here.
    [[nodiscard]] IoResult<void> warm();

    // Stops every read from now on, and frees the blocks unless a read holds them (any thread; never waits).
    void cancel();
    bool cancelled() const {
        return cancel_.load(std::memory_order_relaxed) ||
               (options_.cancel && options_.cancel->load(std::memory_order_relaxed));
    }

    Stats stats() const;
    // Bytes every cached entry of the process holds now, and the most they held at once since the last reset.
    static std::uint64_t held_by_all();
    static std::uint64_t peak_held_by_all();
    static void reset_peak_held_by_all();

private:
    struct Block {
        std::uint64_t index = 0;
        std::uint64_t last_use = 0;
        std::vector<std::uint8_t> bytes;  // block_bytes, fewer for the last block
    };

    CachedEntry(std::unique_ptr<EntryReader> reader, Options options, SharedSource keep);
    // Opens a deferred entry; mu_ held.
    [[nodiscard]] IoResult<void> ensure_open();
    // The block holding byte `block * block_bytes`, read when missing; mu_ held.
    [[nodiscard]] IoResult<const Block*> block(std::uint64_t index);
    void note_held(std::int64_t change);  // mu_ held

    SharedSource keep_;  // destroyed after reader_, which borrows from it
    std::unique_ptr<EntryReader> reader_;
    Options options_;
    std::uint64_t size_ = 0;             // guarded by mu_ until opened
    std::optional<std::size_t> deferred_;  // the item still to open; guarded by mu_
    std::optional<IoError> open_error_;    // why it did not open; guarded by mu_
    std::atomic<bool> cancel_{false};
    mutable std::mutex mu_;
    std::vector<Block> blocks_;  // guarded by mu_
    std::uint64_t use_clock_ = 0;  // guarded by mu_
    Stats stats_;                  // guarded by mu_
};

}  // namespace kz::source
