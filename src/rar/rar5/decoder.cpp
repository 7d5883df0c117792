// rar5::Decoder: the input queue and block headers, the Huffman tables, the symbol loop, filter
// declarations and the release of staged output through the filters.
#include "rar/rar5/decoder.h"

#include <algorithm>
#include <cstring>

#include "common/try.h"

namespace kz::rar::rar5 {

namespace {

// 256 literals, the filter code 256, the repeat code 257, four reused distances from 258 and 44
// length slots from 262.
constexpr unsigned kMainSymbols = 306;
constexpr unsigned kDistSymbols = 64;
constexpr unsigned kAlignSymbols = 16;
constexpr unsigned kLenSymbols = 44;
constexpr unsigned kTableSize = kMainSymbols + kDistSymbols + kAlignSymbols + kLenSymbols;
// Decoding a block pauses once this much released output waits for the caller.
constexpr std::size_t kHandOutBurst = 1u << 20;
// Bytes stay only in the window until more than this many are pending. One match adds at most
// 4100, so up to 8195 can be pending, and the window must be larger than that.
constexpr std::size_t kStageBatch = 4095;
constexpr std::size_t kStageLimit = 1u << 20;
constexpr std::size_t kMaxFilters = 8192;
// Staged bytes beyond the window by more than this mean a filter can never be applied.
constexpr std::uint64_t kStageSlack = 4u << 20;

}  // namespace

// Doubles from the minimum so that the size stays a power of two, which the window mask relies on.
// A dictionary above the maximum gets the maximum.
std::uint64_t window_for_dictionary(std::uint64_t dictionary) {
    std::uint64_t w = kMinWindow;
    while (w < dictionary && w < kMaxWindow) w <<= 1;
    return w;
}

std::unique_ptr<Decoder> Decoder::with_unpack_size_and_window(std::uint64_t unpacked_size, std::uint64_t dictionary) {
    return std::unique_ptr<Decoder>(new Decoder(unpacked_size, window_for_dictionary(dictionary)));
}

namespace {

// The window a thread's last decode left behind, for its next one: mapping a fresh one costs a page
// fault for every page the stream touches.
thread_local ZeroedBlock kept_window;

// Reuses the kept block only if it is large enough and at most four times the request. The
// exchange empties the slot, so two decoders alive on one thread never share a window. The block
// may be larger than asked, which is why position arithmetic goes by window_size_.
ZeroedBlock take_window(std::size_t size) {
    if (kept_window.data() != nullptr && kept_window.size() >= size && kept_window.size() <= 4 * size)
        return std::exchange(kept_window, ZeroedBlock());
    return ZeroedBlock(size);
}

}  // namespace

Decoder::~Decoder() {
    if (window_.data() == nullptr || window_.size() > kKeptWindow) return;
    // The slot holds one block per thread, and the larger one wins.
    if (kept_window.data() != nullptr && kept_window.size() >= window_.size()) return;
    window_.release_pages();
    kept_window = std::move(window_);
}

Decoder::Decoder(std::uint64_t unpacked_size, std::uint64_t window_size)
    : window_(take_window(static_cast<std::size_t>(window_size))),
      window_size_(window_size),
      window_mask_(static_cast<std::size_t>(window_size - 1)),
      unpacked_size_(unpacked_size) {
    // Keeps the rule that in_ extends kBitPadding bytes past in_len_, even before any input
    // arrives.
    in_.resize(rar3::kBitPadding);
}

// Keeps the offsets sorted and free of duplicates; flush passes them to each filter.
void Decoder::add_file_boundary(std::uint64_t offset) {
    auto it = std::lower_bound(boundaries_.begin(), boundaries_.end(), offset);
    if (it == boundaries_.end() || *it != offset) boundaries_.insert(it, offset);
}

// Failure is permanent: once the flag is set, raw_decode and raw_finish refuse every later call.
Result<DecodeProgress> Decoder::fail(Error e) {
    failed_ = true;
    return std::unexpected(e);
}

// Growing in_ may move its storage, so the reader gets the new address and length but keeps its
// bit position within the block.
void Decoder::point_reader() {
    const std::uint64_t pos = bits_.bit_pos();
    bits_.reset(in_.data() + block_start_, in_len_ - block_start_, pos);
}

// out_ has three parts: bytes already handed out up to out_head_, released bytes up to
// released_end_, and staged bytes that may still wait for a filter. Only the middle part is
// copied.
std::size_t Decoder::hand_out(std::span<std::uint8_t> output) {
    const std::size_t n = std::min(output.size(), released_end_ - out_head_);
    if (n != 0) std::memcpy(output.data(), out_.data() + out_head_, n);
    out_head_ += n;
    if (out_head_ == out_.size()) {
        out_.clear();
        out_head_ = released_end_ = 0;
    } else if (out_head_ >= kHandOutBurst && out_head_ * 2 >= out_.size()) {
        // Handed-out bytes are dropped only when they are at least 1 MiB and half the buffer, so
        // the bytes moved down never outnumber those removed.
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_head_));
        released_end_ -= out_head_;
        out_head_ = 0;
    }
    return n;
}

// Returns false until the whole block is queued, and leaves in_head_ alone so that the next call
// parses the header again. Decoding inside a block therefore never has to wait for input.
Result<bool> Decoder::read_block_header() {
    const std::size_t avail = in_len_ - in_head_;
    if (avail < 2) return false;
    const std::uint8_t* h = in_.data() + in_head_;
    const std::uint8_t flags = h[0];
    // Bits 3 and 4 count the size bytes (a count of 4 is refused); bit 5 is not part of the count:
    // real streams set it.
    const unsigned size_bytes = ((flags >> 3) & 3) + 1;
    if (size_bytes > 3) return std::unexpected(Error::Corrupt);
    if (avail < size_bytes + 2) return false;
    // The check byte is 0x5A XORed with the flags and each size byte: flags 0xC0 and size 0x10
    // give 0x8A.
    std::uint8_t check = 0x5A ^ flags;
    std::size_t size = 0;
    for (unsigned i = 0; i < size_bytes; ++i) {
        check ^= h[2 + i];
        size |= std::size_t{h[2 + i]} << (8 * i);
    }
    if (check != h[1]) return std::unexpected(Error::BadHeader);
    if (size == 0) return std::unexpected(Error::Corrupt);
    // The subtraction cannot wrap, because the header itself was found to be present above.
    if (avail - size_bytes - 2 < size) return false;

    block_start_ = in_head_ + size_bytes + 2;
    block_size_ = size;
    // The low three flag bits give the used bits of the last byte, less one. A size of 10 with the
    // value 2 makes 9 * 8 + 3 = 75 bits.
    block_bits_ = (std::uint64_t{size} - 1) * 8 + (flags & 7) + 1;
    last_block_ = (flags & 0x40) != 0;
    // The reader may see the whole queue, not just this block, so staying inside the block depends
    // on comparing bit_pos() with block_bits_.
    bits_.reset(in_.data() + block_start_, in_len_ - block_start_, 0);
    if (flags & 0x80) {
        KZ_TRY(read_tables());
    } else if (!have_tables_) {
        // A block may reuse the tables of an earlier one, but the first has nothing to reuse.
        return std::unexpected(Error::Corrupt);
    }
    return true;
}

// Checks the block's end before reading. The symbol loop instead reads first and compares the
// position afterwards.
Result<std::uint32_t> Decoder::take_bits(unsigned n) {
    if (bits_.bit_pos() + n > block_bits_) return std::unexpected(Error::UnexpectedEnd);
    const std::uint32_t v = bits_.peek(n);
    bits_.skip(n);
    return v;
}

// Reads 20 code lengths, builds a helper code from them, and uses it to read the lengths of all
// four tables as one list. A run may therefore cross from one table into the next.
Result<void> Decoder::read_tables() {
    std::uint8_t bit_lengths[20] = {};
    for (unsigned i = 0; i < 20;) {
        const std::uint32_t l = KZ_TRY(take_bits(4));
        if (l != 15) {
            bit_lengths[i++] = static_cast<std::uint8_t>(l);
            continue;
        }
        // The value 15 is an escape: followed by 0 it means a length of 15, followed by 5 it means
        // seven zeros. Runs are cut at the twentieth entry.
        const std::uint32_t z = KZ_TRY(take_bits(4));
        if (z == 0) {
            bit_lengths[i++] = 15;
            continue;
        }
        for (unsigned n = std::min(z + 2, 20 - i); n != 0; --n) bit_lengths[i++] = 0;
    }
    rar3::Huffman bl;
    KZ_TRY(bl.build(bit_lengths));
    if (bl.empty()) return std::unexpected(Error::InvalidHuffmanTree);

    std::uint8_t lengths[kTableSize] = {};
    for (unsigned i = 0; i < kTableSize;) {
        const unsigned s = KZ_TRY(bl.decode(bits_));
        if (bits_.bit_pos() > block_bits_) return std::unexpected(Error::UnexpectedEnd);
        if (s < 16) {
            lengths[i++] = static_cast<std::uint8_t>(s);
            continue;
        }
        // Even symbols run for 3 to 10 entries, odd ones for 11 to 138. Symbols 16 and 17 repeat
        // the previous length, 18 and 19 write zeros.
        const std::uint32_t n = (s & 1) == 0 ? 3 + KZ_TRY(take_bits(3)) : 11 + KZ_TRY(take_bits(7));
        std::uint8_t value = 0;
        if (s < 18) {
            if (i == 0) return std::unexpected(Error::Corrupt);
            value = lengths[i - 1];
        }
        for (std::uint32_t k = 0; k < n && i < kTableSize; ++k) lengths[i++] = value;
    }
    const std::span<const std::uint8_t> all(lengths);
    KZ_TRY(main_.build(all.subspan(0, kMainSymbols)));
    // Every block needs the main table. The other three are not required to have codes, since a
    // block of literals uses none of them.
    if (main_.empty()) return std::unexpected(Error::InvalidHuffmanTree);
    KZ_TRY(dist_.build(all.subspan(kMainSymbols, kDistSymbols)));
    KZ_TRY(align_.build(all.subspan(kMainSymbols + kDistSymbols, kAlignSymbols)));
    KZ_TRY(len_.build(all.subspan(kMainSymbols + kDistSymbols + kAlignSymbols, kLenSymbols)));
    // Set only after all four tables are built, so a failed read never marks them usable.
    have_tables_ = true;
    return {};
}

Result<void> Decoder::decode_filter() {
    // A number is a two-bit byte count, less one, followed by its bytes, lowest first: 0x34 then
    // 0x12 gives 0x1234.
    auto number = [&]() -> Result<std::uint32_t> {
        const std::uint32_t bytes = KZ_TRY(take_bits(2)) + 1;
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < bytes; ++i) v |= KZ_TRY(take_bits(8)) << (8 * i);
        return v;
    };
    const std::uint32_t block_start = KZ_TRY(number());
    const std::uint32_t length = KZ_TRY(number());
    // Half the window is the upper bound, besides the filters' own maximum.
    if (length < 4 || length > filters::kMaxLength || length > window_size_ / 2) return std::unexpected(Error::Corrupt);
    const std::uint32_t kind = KZ_TRY(take_bits(3));
    std::uint8_t channels = 0;
    // Only kind 0 carries a channel count, from 1 to 32.
    if (kind == 0) channels = static_cast<std::uint8_t>(KZ_TRY(take_bits(5)) + 1);
    if (kind > 3) return std::unexpected(Error::Unsupported);

    // The declared start is relative to the current position, and is stored as an absolute offset
    // in the stream.
    filters::Filter f{decoded_ + block_start, length, static_cast<filters::Kind>(kind), channels};
    if (filters_.size() >= kMaxFilters) return std::unexpected(Error::Corrupt);
    // Overlapping ranges could never all be applied; the same range declared twice runs twice. The
    // pending ranges never overlap each other, so only the neighbours of the new one need a look.
    auto at = std::upper_bound(filters_.begin(), filters_.end(), f.start,
                               [](std::uint64_t s, const filters::Filter& g) { return s < g.start; });
    if (at != filters_.end() && at->start < f.start + f.length) return std::unexpected(Error::Corrupt);
    if (at != filters_.begin()) {
        const filters::Filter& before = *std::prev(at);
        // An exact duplicate passes. The upper_bound search places it behind its twin, so the two
        // run in the order declared.
        const bool same = before.start == f.start && before.length == f.length;
        if (!same && before.start + before.length > f.start) return std::unexpected(Error::Corrupt);
    }
    filters_.insert(at, f);
    return {};
}

// Copies a match within the circular window, choosing the quickest method that still gives the
// result of a byte-by-byte copy, including when the match overlaps its own output.
Result<void> Decoder::emit_match(std::uint32_t length, std::uint64_t distance) {
    if (distance == 0 || distance > window_size_) return std::unexpected(Error::InvalidDistance);
    if (length < 2) return std::unexpected(Error::Corrupt);
    // A match is cut at the end of the stream. decode_block calls this only while decoded_ is
    // below unpacked_size_, so the subtraction cannot wrap.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, unpacked_size_ - decoded_));
    std::uint8_t* w = window_.data();
    // Adding the window size first avoids going below zero: with a window of 64, position 5 and
    // distance 8, the source is (5 + 56) & 63 = 61.
    std::size_t src = (window_pos_ + static_cast<std::size_t>(window_size_ - distance)) & window_mask_;
    std::size_t dst = window_pos_;
    if (distance > decoded_) {
        // Reaches before the stream's start: those bytes read as zeros (the window may hold another
        // stream's bytes).
        for (std::size_t i = 0; i < n; ++i) {
            // With 3 bytes decoded and a distance of 5, the first two bytes are zeros and the
            // third is the stream's first byte.
            w[dst] = decoded_ + i < distance ? 0 : w[src];
            dst = (dst + 1) & window_mask_;
            src = (src + 1) & window_mask_;
        }
    } else if (src + n <= window_size_ && dst + n <= window_size_) {
        // A source above the destination has wrapped round and holds older bytes. A forward copy
        // reads them before overwriting them, so a plain move gives the same result.
        if ((distance >= n || src > dst) && n >= 4 && n <= 32) {
            // Short moves without the library call: the head and the tail of the range (overlapping when
            // the length is not their sum), both read before either is written, as a move requires.
            auto move = [&]<std::size_t K>() {
                std::uint8_t head[K], tail[K];
                std::memcpy(head, w + src, K);
                std::memcpy(tail, w + src + n - K, K);
                std::memcpy(w + dst, head, K);
                std::memcpy(w + dst + n - K, tail, K);
            };
            if (n >= 16) {
                move.template operator()<16>();
            } else if (n >= 8) {
                move.template operator()<8>();
            } else {
                move.template operator()<4>();
            }
        } else if (distance >= n || src > dst) {
            std::memmove(w + dst, w + src, n);
        } else if (distance >= 8) {
            // The match overlaps its own output, but at a distance of 8 or more each group of
            // eight is complete before it is read. Shorter distances need single bytes: distance 1
            // repeats one byte n times.
            std::size_t i = 0;
            for (; i + 8 <= n; i += 8) std::memcpy(w + dst + i, w + src + i, 8);
            for (; i < n; ++i) w[dst + i] = w[src + i];
        } else {
            for (std::size_t i = 0; i < n; ++i) w[dst + i] = w[src + i];
        }
    } else {
        // One of the ranges crosses the end of the window, so both positions wrap byte by byte.
        for (std::size_t i = 0; i < n; ++i) {
            w[dst] = w[src];
            dst = (dst + 1) & window_mask_;
            src = (src + 1) & window_mask_;
        }
    }
    window_pos_ = (window_pos_ + n) & window_mask_;
    pending_ += n;
    decoded_ += n;
    // Stores the full length, not the part that was cut at the stream's end.
    last_length_ = length;
    return {};
}

// Moves pending window bytes to the staged part of out_, then releases as much as the filters
// allow. Bytes ahead of the first filter go out at once; a filter's range waits until all of it is
// staged.
Result<void> Decoder::flush() {
    if (pending_ != 0) {
        // The pending bytes end at window_pos_ and may wrap, hence two inserts; the second is
        // empty when they do not.
        const std::size_t start = (window_pos_ - pending_) & window_mask_;
        const std::size_t first = std::min<std::size_t>(pending_, static_cast<std::size_t>(window_size_) - start);
        out_.insert(out_.end(), window_.data() + start, window_.data() + start + first);
        out_.insert(out_.end(), window_.data(), window_.data() + (pending_ - first));
        pending_ = 0;
    }
    if (out_.size() - released_end_ > window_size_ + kStageSlack) return std::unexpected(Error::Corrupt);
    for (;;) {
        const std::size_t staged_bytes = out_.size() - released_end_;
        if (filters_.empty()) {
            released_end_ += staged_bytes;
            released_ += staged_bytes;
            return {};
        }
        // A copy, because the entry is erased below while its length is still needed.
        const filters::Filter f = filters_.front();
        if (released_ < f.start) {
            const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(staged_bytes, f.start - released_));
            released_end_ += m;
            released_ += m;
            if (released_ < f.start) return {};
            continue;
        }
        if (f.start < released_ || staged_bytes < f.length) return {};
        const std::span<std::uint8_t> range(out_.data() + released_end_, f.length);
        std::size_t applied = 0;
        // Filters declared for the same range run one after another over the same bytes, before
        // any of them are released.
        while (applied < filters_.size() && filters_[applied].start == f.start && filters_[applied].length == f.length)
            KZ_TRY(filters::apply(filters_[applied++], range, boundaries_));
        filters_.erase(filters_.begin(), filters_.begin() + static_cast<std::ptrdiff_t>(applied));
        released_end_ += f.length;
        released_ += f.length;
    }
}

Result<void> Decoder::end_block() {
    // Jumps to the declared end of the block, whatever the reader's exact position.
    in_head_ = block_start_ + block_size_;
    state_ = State::BetweenBlocks;
    // With no size known beforehand, the last block supplies it, and raw_decode can then recognise
    // the end.
    if (last_block_ && unpacked_size_ == kUnknownSize) unpacked_size_ = decoded_;
    return flush();
}

// Decodes symbols until the block ends, the stream is complete or enough output waits. False means
// it paused before decoding a single symbol; true lets raw_decode go round again.
Result<bool> Decoder::decode_block() {
    bool any = false;
    for (;;) {
        if (bits_.bit_pos() >= block_bits_) {
            KZ_TRY(end_block());
            return true;
        }
        if (decoded_ >= unpacked_size_) {
            // Everything is decoded: the rest of the block and later input do not matter.
            KZ_TRY(flush());
            input_done_ = true;
            // Drops the queue; with input_done_ set, later input is ignored though still reported
            // as consumed.
            in_head_ = in_len_ = 0;
            state_ = State::BetweenBlocks;
            return true;
        }
        // The pause falls between symbols and leaves the state as InBlock, so a later call resumes
        // here once output has been taken.
        if (released_end_ - out_head_ >= kHandOutBurst) return any;
        if (staged() > kStageLimit) KZ_TRY(flush());

        const unsigned s = KZ_TRY(main_.decode(bits_));
        if (s < 256) {
            window_.data()[window_pos_] = static_cast<std::uint8_t>(s);
            window_pos_ = (window_pos_ + 1) & window_mask_;
            ++pending_;
            ++decoded_;
        } else if (s == 256) {
            KZ_TRY(decode_filter());
        } else if (s == 257) {
            // emit_match stores only lengths of at least 2, so zero stands for no earlier match.
            // The stored length already includes any bonus for distance.
            if (last_length_ == 0) return std::unexpected(Error::Corrupt);
            KZ_TRY(emit_match(last_length_, old_dist_[0]));
        } else {
            // Slots below 8 are the lengths 2 to 9. Slot 10 has one extra bit: 2 + (6 << 1) is 14,
            // so it covers 14 and 15.
            auto slot_length = [&](unsigned l) -> std::uint32_t {
                if (l < 8) return l + 2;
                const unsigned b = l / 4 - 1;
                const std::uint32_t extra = bits_.peek(b);
                bits_.skip(b);
                return 2 + ((4 + (l & 3)) << b) + extra;
            };
            if (s < 262) {
                const unsigned k = s - 258;
                const std::uint32_t distance = old_dist_[k];
                // Moves the chosen distance to the front: picking the third of a, b, c, d leaves
                // c, a, b, d.
                for (unsigned i = k; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
                old_dist_[0] = distance;
                const unsigned l = KZ_TRY(len_.decode(bits_));
                const std::uint32_t length = slot_length(l);
                if (bits_.bit_pos() > block_bits_) return std::unexpected(Error::UnexpectedEnd);
                KZ_TRY(emit_match(length, distance));
            } else {
                // The length's extra bits come before the distance symbol, so this must be
                // evaluated first.
                std::uint32_t length = slot_length(s - 262);
                const unsigned d = KZ_TRY(dist_.decode(bits_));
                std::uint64_t distance;
                if (d < 4) {
                    distance = d + 1;
                } else {
                    const unsigned b = d / 2 - 1;
                    // Slot 12 has b = 5 and starts at (2 << 5) + 1 = 65. One plain bit worth 16
                    // and an align symbol for the low four bits then cover 65 to 96.
                    distance = (std::uint64_t{2 + (d & 1)} << b) + 1;
                    if (d < 10) {
                        distance += bits_.peek(b);
                        bits_.skip(b);
                    } else {
                        if (b > 4) {
                            distance += std::uint64_t{bits_.peek(b - 4)} << 4;
                            bits_.skip(b - 4);
                        }
                        distance += KZ_TRY(align_.decode(bits_));
                    }
                }
                // Compared before the match is used, so bits from beyond the block change neither
                // the window nor the distance history.
                if (bits_.bit_pos() > block_bits_) return std::unexpected(Error::UnexpectedEnd);
                // The top slot can reach exactly 2 to the power of 32, which would become zero in
                // the 32-bit history.
                if (distance > 0xFFFFFFFFu) return std::unexpected(Error::InvalidDistance);
                // Longer distances imply longer matches: 0x40001 adds three bytes. Reused
                // distances get no such bonus here.
                if (distance > 0x100) ++length;
                if (distance > 0x2000) ++length;
                if (distance > 0x40000) ++length;
                old_dist_[3] = old_dist_[2];
                old_dist_[2] = old_dist_[1];
                old_dist_[1] = old_dist_[0];
                old_dist_[0] = static_cast<std::uint32_t>(distance);
                KZ_TRY(emit_match(length, distance));
            }
        }
        if (bits_.bit_pos() > block_bits_) return std::unexpected(Error::UnexpectedEnd);
        any = true;
        if (pending_ > kStageBatch) KZ_TRY(flush());
    }
}

// Queues the input, then alternates between handing out released bytes and decoding, until the
// output is full, the input runs short or the stream is complete.
Result<DecodeProgress> Decoder::raw_decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    if (failed_) return std::unexpected(Error::Corrupt);
    // The constructor has no way to return an error, so a window without memory is reported by the
    // first call.
    if (window_.data() == nullptr) return fail(Error::OutputLimitExceeded);
    // All of the input is queued at once, also when the output area is already full: the call reports
    // it consumed.
    if (!input_done_ && !input.empty()) {
        // Queued bytes move down only between blocks, because block_start_ is an offset into in_
        // that must stay valid while a block is being decoded.
        if (state_ == State::BetweenBlocks && in_head_ != 0) {
            std::memmove(in_.data(), in_.data() + in_head_, in_len_ - in_head_);
            in_len_ -= in_head_;
            in_head_ = 0;
        }
        if (in_.size() < in_len_ + input.size() + rar3::kBitPadding)
            in_.resize(std::max(in_.size() * 2, in_len_ + input.size() + rar3::kBitPadding));
        std::memcpy(in_.data() + in_len_, input.data(), input.size());
        in_len_ += input.size();
        // The padding is cleared again after each append, since new input overwrites the old
        // padding.
        std::memset(in_.data() + in_len_, 0, rar3::kBitPadding);
        if (state_ == State::InBlock) point_reader();
    }
    std::size_t produced = 0;
    for (;;) {
        produced += hand_out(output.subspan(produced));
        // Completion needs every byte released, handed out and accounted for, with nothing staged.
        if (out_head_ == released_end_ && released_ == unpacked_size_ && staged() == 0) {
            state_ = State::Finished;
            break;
        }
        if (state_ == State::Finished) break;
        // A full output area stops the loop only if released bytes are left over; otherwise
        // decoding goes on and may find the end of the stream.
        if (produced == output.size() && out_head_ != released_end_) break;
        if (input_done_) break;
        if (state_ == State::BetweenBlocks) {
            auto got = read_block_header();
            if (!got) return fail(got.error());
            if (!*got) break;
            state_ = State::InBlock;
        }
        auto progressed = decode_block();
        if (!progressed) return fail(progressed.error());
        if (!*progressed) break;
    }
    // Completion is never reported from here; raw_finish returns the flag.
    return DecodeProgress{input.size(), produced, false};
}

// Hands out what is already released and decodes nothing further.
Result<DecodeProgress> Decoder::raw_finish(std::span<std::uint8_t> output) {
    if (failed_) return std::unexpected(Error::Corrupt);
    const std::size_t produced = hand_out(output);
    if (out_head_ == released_end_ && released_ == unpacked_size_ && staged() == 0) state_ = State::Finished;
    if (state_ == State::Finished) return DecodeProgress{0, produced, true};
    if (state_ == State::BetweenBlocks && unpacked_size_ == 0 && in_len_ == in_head_) {
        state_ = State::Finished;
        return DecodeProgress{0, produced, true};
    }
    // Some bytes were delivered, so this is not yet an error. A call that delivers none before the
    // stream is complete means that the input ended early.
    if (produced != 0) return DecodeProgress{0, produced, false};
    return fail(Error::UnexpectedEnd);
}

}  // namespace kz::rar::rar5
