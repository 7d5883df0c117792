// rar3::Decoder: input buffering, the output pipeline (window → stage → filters → caller), member and
// solid-group bookkeeping, and the RAR 2.9/3.x method (block headers, the LZ symbol loop, filter
// declarations, PPMd blocks). The RAR 1.5 and 2.0 methods live in v15.cpp and v20.cpp.
#include "rar/rar3/decoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "common/try.h"
#include "rar/ppmd/ppmd7_decode.h"
#include "rar/rar3/methods.h"
#include "rar/rar3/run_ctx.h"

namespace kz::rar::rar3 {

namespace {

// Symbols 271 and up add 3 to the base, the repeated-distance symbols 259 to 262 add 2. Symbol
// 279, for example, has index 8: base 8 and one extra bit, so length 11 or 12.
constexpr std::uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                          24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distances of the two-byte matches, symbols 263 to 270, each one more than the base plus the
// extra bits. Index 2 covers 9 to 16 and index 7 covers 193 to 256.
constexpr std::uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Built at compile time: each slot's base is the sum of the ranges of the slots before it, so
// slots cover the distances without gaps. Slots 0 to 3 stand for one value each, slot 4 has base 4
// and one extra bit, slot 5 base 6, slot 6 base 8 and two bits. Slot 34 starts at 0x20000 and the
// last slot ends at 0x400000.
struct DistTables {
    std::uint32_t base[60];
    std::uint8_t bits[60];
    constexpr DistTables() : base(), bits() {
        unsigned i = 0;
        for (; i < 4; ++i) bits[i] = 0;
        for (unsigned b = 1; b <= 15; ++b)
            bits[i++] = static_cast<std::uint8_t>(b), bits[i++] = static_cast<std::uint8_t>(b);
        for (unsigned k = 0; k < 14; ++k) bits[i++] = 16;
        for (unsigned k = 0; k < 12; ++k) bits[i++] = 18;
        std::uint32_t b = 0;
        for (unsigned k = 0; k < 60; ++k) {
            base[k] = b;
            b += 1u << bits[k];
        }
    }
};
constexpr DistTables kDist;

// Upper bound on what pump asks of one decode_burst. The bytes of a burst are copied to the stage
// only after it, so this also bounds how much is added to the stage at a time, give or take one
// match.
constexpr std::size_t kMaxBurst = 1u << 20;

// On a short input nothing is consumed and the failure becomes an error that KZ_TRY can pass up.
[[nodiscard]] Result<std::uint32_t> bits_or_end(BitReader& in, unsigned n) {
    std::uint32_t v;
    if (!in.read(n, v)) return std::unexpected(Error::UnexpectedEnd);
    return v;
}

// A number inside a filter declaration's payload.
[[nodiscard]] Result<std::uint32_t> read_vm_number(BitReader& in) {
    // The two-bit tag picks the width of the number: 4, 8, 16 or 32 bits.
    const std::uint32_t tag = KZ_TRY(bits_or_end(in, 2));
    switch (tag) {
        case 0:
            return bits_or_end(in, 4);
        case 1: {
            const std::uint32_t v = KZ_TRY(bits_or_end(in, 8));
            // A zero high nibble marks a small negative number, whose low byte is this low nibble
            // followed by four more bits. For v = 0x0F and w = 0xE the result is 0xFFFFFFFE, which
            // is -2 in 32 bits.
            if ((v >> 4) != 0) return v;
            const std::uint32_t w = KZ_TRY(bits_or_end(in, 4));
            return 0xFFFFFF00u | ((v & 15) << 4) | w;
        }
        case 2:
            return bits_or_end(in, 16);
        default:
            return bits_or_end(in, 32);
    }
}

}  // namespace

// pump refuses other versions before it creates any state. Of these, 20 and 26 share decode20,
// while 29 and 36 share decode29.
bool is_supported_version(unsigned version) {
    return version == 15 || version == 20 || version == 26 || version == 29 || version == 36;
}

// ---- RunCtx ----

Decoder::RunCtx::RunCtx() : window(static_cast<std::uint8_t*>(std::malloc(kWindowSize))) {}

// Appends len bytes taken from d bytes back. The caller has checked that d is between 1 and
// kWindowSize. A match that would run past the member's size is cut there, so total never passes
// unpacked_size through this method.
void Decoder::RunCtx::copy(std::uint32_t d, std::uint32_t len) {
    if (total + len > unpacked_size) len = static_cast<std::uint32_t>(unpacked_size - total);
    std::uint8_t* w = window.get();
    // The window comes from malloc and holds nothing defined beyond win_pos until it has wrapped
    // once. A distance reaching back before the first byte would read that memory, so it is zeroed
    // here, and window_full makes sure this happens a single time.
    if (!window_full && d > win_pos) [[unlikely]] {
        std::memset(w + win_pos, 0, kWindowSize - win_pos);
        window_full = true;
    }
    std::uint32_t src = (win_pos - d) & kWindowMask;
    total += len;
    // The block copy needs both ranges to stay clear of the window's end, and d >= len so that the
    // source holds no byte this same copy produces.
    if (d >= len && src + len <= kWindowSize && win_pos + len <= kWindowSize) {
        std::memcpy(w + win_pos, w + src, len);
        win_pos = (win_pos + len) & kWindowMask;
        if (win_pos == 0) window_full = true;
        return;
    }
    std::uint32_t dst = win_pos;
    // Byte by byte, because the source may include bytes written by this very loop: with d = 1 and
    // len = 5 the last byte is repeated five times. It also handles either position wrapping at
    // the window's end.
    while (len--) {
        w[dst] = w[src];
        dst = (dst + 1) & kWindowMask;
        if (dst == 0) window_full = true;
        src = (src + 1) & kWindowMask;
    }
    win_pos = dst;
}

// Copies the bytes decoded since position from out of the window to the end of the stage. Filters
// change the stage only, so later matches still copy unfiltered bytes from the window. The window
// must still hold all n bytes, so a burst may not be longer than kWindowSize.
void Decoder::RunCtx::stage_from(std::uint64_t from) {
    const std::uint64_t n = total - from;
    if (n == 0) return;
    // Drop what was handed out once it is most of the stage, so the stage stays small.
    const std::uint64_t done = emitted - stage_base;
    // With at least half of the stage dropped, the erase moves no more bytes than it frees. The 64
    // KiB floor avoids frequent small moves.
    if (done >= (64u << 10) && done * 2 >= stage.size()) {
        stage.erase(stage.begin(), stage.begin() + static_cast<std::ptrdiff_t>(done));
        // stage_base is the output position of stage[0]. It has to move together with the erase,
        // since emit and flush_filters find their bytes at position minus stage_base.
        stage_base = emitted;
    }
    const std::size_t at = stage.size();
    stage.resize(at + n);
    // The new bytes end at win_pos and may wrap. With win_pos = 10 and n = 30, start lies 20 bytes
    // before the window's end, so 20 bytes come from there and 10 from the window's beginning.
    const std::uint32_t start = (win_pos - static_cast<std::uint32_t>(n)) & kWindowMask;
    const std::uint32_t first = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kWindowSize - start));
    std::memcpy(stage.data() + at, window.get() + start, first);
    std::memcpy(stage.data() + at + first, window.get(), n - first);
}

// hold_from is the lowest start among the pending filters, where emit must stop; flush_at is the
// lowest end, before which flush_filters has nothing to do. With no filter pending both are the
// largest value, which holds back nothing.
void Decoder::RunCtx::recompute_filter_marks() {
    hold_from = flush_at = ~std::uint64_t{0};
    for (const auto& f : pending) {
        hold_from = std::min(hold_from, f.start);
        flush_at = std::min(flush_at, f.end());
    }
}

namespace {

// Applies every pending filter whose range is decoded and that no earlier pending filter overlaps, in
// declaration order. Filters on disjoint ranges commute, so this gives the result of applying them
// strictly in order, while a filter declared far ahead cannot hold back everything decoded after it.
[[nodiscard]] Result<void> flush_filters(Decoder::RunCtx& c) {
    if (c.total < c.flush_at) return {};
    // The ranges of the filters kept so far, merged: start -> end.
    std::map<std::uint64_t, std::uint64_t> held;
    // Held ranges are disjoint and sorted, so only the neighbours on either side of start can
    // overlap. Ranges that merely touch do not: with 100 to 200 held, 200 to 300 is free.
    const auto overlaps_held = [&held](std::uint64_t start, std::uint64_t end) {
        auto it = held.upper_bound(start);
        if (it != held.end() && it->first < end) return true;
        return it != held.begin() && std::prev(it)->second > start;
    };
    // Adds a range and merges it with those it overlaps or touches, which keeps the map disjoint
    // for overlaps_held. With 100 to 200 and 300 to 400 held, adding 200 to 300 leaves the single
    // range 100 to 400.
    const auto hold = [&held](std::uint64_t start, std::uint64_t end) {
        auto it = held.upper_bound(start);
        if (it != held.begin() && std::prev(it)->second >= start) {
            --it;
            start = it->first;
        }
        while (it != held.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = held.erase(it);
        }
        held.emplace(start, end);
    };
    std::vector<PendingFilter> kept;
    kept.reserve(c.pending.size());
    for (const auto& f : c.pending) {
        // A kept filter's range is held as well, even if the filter itself is complete. A later
        // filter over the same bytes therefore waits too, and overlapping filters keep their
        // declaration order.
        if (f.end() > c.total || overlaps_held(f.start, f.end())) {
            kept.push_back(f);
            hold(f.start, f.end());
            continue;
        }
        // Filter starts are positions in the member's output, so the stage offset is the distance
        // from stage_base. emit stops at hold_from, which keeps stage_base from moving past the
        // start of a pending filter.
        std::span<std::uint8_t> range(c.stage.data() + (f.start - c.stage_base), f.length);
        KZ_TRY_VOID(apply_filter(f.kind, f.params, f.start, range));
    }
    c.pending = std::move(kept);
    c.recompute_filter_marks();
    // Complete filters held back by an incomplete one wait for that one's end.
    std::uint64_t next = ~std::uint64_t{0};
    for (const auto& f : c.pending)
        if (f.end() > c.total) next = std::min(next, f.end());
    // This replaces the mark just computed. If a filter over 0 to 1000 is incomplete at total 500
    // and keeps a complete one over 100 to 200 waiting, the recomputed mark would be 200 and cause
    // a useless scan on each call; the mark is set to 1000 instead.
    c.flush_at = next;
    return {};
}

// Reads the payload's fields in their fixed order: program number, start, block length, register
// values, then the code of a new program. The flags say which of the optional ones are there, so
// skipping or reordering a read would misplace everything after it.
[[nodiscard]] Result<void> parse_declaration_payload(Decoder::RunCtx& c, std::uint8_t flags,
                                                     std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> padded(payload.begin(), payload.end());
    // The bit reader loads eight bytes at a time and needs zero padding behind the payload. The
    // size given to reset leaves the padding out, so checked reads still stop at the real end.
    padded.resize(payload.size() + kBitPadding, 0);
    BitReader in;
    in.reset(padded.data(), payload.size());

    // Without flag 0x80 the declaration reuses the program of the previous one.
    std::size_t index = c.last_program;
    if (flags & 0x80) {
        const std::uint32_t n = KZ_TRY(read_vm_number(in));
        // Program numbers count from 1, and 0 starts over: known programs and queued filters are
        // dropped. The marks must be recomputed then, or emit would keep stopping at a filter that
        // is no longer queued.
        if (n == 0) {
            c.programs.clear();
            c.pending.clear();
            c.recompute_filter_marks();
            index = 0;
        } else {
            index = n - 1;
        }
    }
    // An index equal to the list's size means that a new program follows in this payload. A larger
    // one would leave a gap in the list.
    if (index > c.programs.size()) return std::unexpected(Error::Corrupt);
    c.last_program = index;

    std::uint64_t start = KZ_TRY(read_vm_number(in));
    if (flags & 0x40) start += 258;
    // The start is relative to the bytes decoded so far. It is thus never below total, so no byte
    // of the range can have been handed out yet. The sum is done in 64 bits and does not wrap.
    start += c.total;
    std::uint32_t block_length = 0;
    if (flags & 0x20) block_length = KZ_TRY(read_vm_number(in));
    FilterParams params;
    if (flags & 0x10) {
        const std::uint32_t mask = KZ_TRY(bits_or_end(in, 7));
        // A value is read for each set bit, although only the first two are kept: the others still
        // take up bits that must be consumed before the next field.
        for (unsigned r = 0; r < 7; ++r) {
            if (!(mask & (1u << r))) continue;
            const std::uint32_t v = KZ_TRY(read_vm_number(in));
            if (r == 0) params.r0 = v;
            if (r == 1) params.r1 = v;
        }
    }
    if (index == c.programs.size()) {
        // Each new program costs a few dozen input bytes; still, keep the list as short as the queue.
        if (c.programs.size() >= kMaxPendingFilters) return std::unexpected(Error::Corrupt);
        const std::uint32_t size = KZ_TRY(read_vm_number(in));
        if (size == 0 || size > 65535) return std::unexpected(Error::Corrupt);
        std::vector<std::uint8_t> code(size);
        for (auto& b : code) b = static_cast<std::uint8_t>(KZ_TRY(bits_or_end(in, 8)));
        // The first byte of a program is a checksum, the XOR of all bytes after it. A program of
        // one byte passes only if that byte is 0.
        std::uint8_t x = 0;
        for (std::size_t i = 1; i < code.size(); ++i) x ^= code[i];
        if (x != code[0]) return std::unexpected(Error::Corrupt);
        // The program's code is not run or stored. Only the kind it is recognized as stays in the
        // slot, and apply_filter works from that kind, so a program without a known kind cannot be
        // decoded.
        const auto kind = recognize_program(code);
        if (!kind) return std::unexpected(Error::Unsupported);
        c.programs.push_back({0, *kind});
    }
    ProgramSlot& program = c.programs[index];
    // Without flag 0x20 the length of the program's last use applies. A new program starts with 0
    // there, so it then queues no filter, yet stays in the list for later declarations.
    const std::uint32_t length = (flags & 0x20) ? block_length : program.last_length;
    program.last_length = length;
    if (length == 0) return {};
    if (length > filter_limit(program.kind)) return std::unexpected(Error::Corrupt);
    c.pending.push_back({start, length, params, program.kind});
    // One more filter can only lower the marks, so taking the minimum is enough and the queue need
    // not be scanned.
    c.hold_from = std::min(c.hold_from, start);
    c.flush_at = std::min(c.flush_at, start + length);
    if (c.pending.size() > kMaxPendingFilters) {
        KZ_TRY_VOID(flush_filters(c));
        if (c.pending.size() > kMaxPendingFilters) return std::unexpected(Error::Corrupt);
    }
    return {};
}

// Callers pass a complete payload, so running out of bits inside it means damaged data. Reporting
// UnexpectedEnd would wrongly suggest that more input could help.
[[nodiscard]] Result<void> declare_filter(Decoder::RunCtx& c, std::uint8_t flags,
                                          std::span<const std::uint8_t> payload) {
    auto r = parse_declaration_payload(c, flags, payload);
    if (!r && r.error() == Error::UnexpectedEnd) return std::unexpected(Error::Corrupt);
    return r;
}

// The LZ code lengths of a block header (the bit saying LZ was read).
[[nodiscard]] Result<void> read_lz_tables(Decoder::RunCtx& c) {
    // Builds the four Huffman tables from 404 code lengths, which are themselves Huffman coded
    // with a small table of 20 symbols. The lengths are split as 299 for main symbols, 60 for
    // distance slots, 17 for low distance bits and 28 for the lengths of repeated distances.
    BitReader& in = c.bits;
    const std::uint32_t keep = KZ_TRY(bits_or_end(in, 1));
    // The lengths below are coded as differences from the previous table. Without the keep bit
    // that table counts as all zeros.
    if (!keep) std::memset(c.old_lengths, 0, sizeof(c.old_lengths));
    std::uint8_t bit_lengths[20];
    for (unsigned i = 0; i < 20;) {
        const std::uint32_t l = KZ_TRY(bits_or_end(in, 4));
        if (l != 15) {
            bit_lengths[i++] = static_cast<std::uint8_t>(l);
            continue;
        }
        // 15 is an escape: a following 0 means a real length of 15, another value a run of zeros
        // two longer than itself. So 15 then 3 gives five zeros, cut off at the twentieth entry.
        const std::uint32_t zeros = KZ_TRY(bits_or_end(in, 4));
        if (zeros == 0) {
            bit_lengths[i++] = 15;
            continue;
        }
        for (std::uint32_t n = zeros + 2; n > 0 && i < 20; --n) bit_lengths[i++] = 0;
    }
    Huffman bit_table;
    KZ_TRY_VOID(bit_table.build(bit_lengths));
    std::uint8_t table[404];
    for (unsigned i = 0; i < 404;) {
        const unsigned s = KZ_TRY(bit_table.decode(in));
        if (s < 16) {
            // The difference is added modulo 16: an old length of 14 and symbol 5 give 3.
            table[i] = static_cast<std::uint8_t>((c.old_lengths[i] + s) & 15);
            ++i;
        } else if (s < 18) {
            // Symbols 16 and 17 repeat the previous length 3 to 10 or 11 to 138 times, so they
            // cannot come first. Symbols 18 and 19 write runs of zeros with the same counts. A run
            // stops at the end of the table.
            const std::uint32_t n = s == 16 ? 3 + KZ_TRY(bits_or_end(in, 3)) : 11 + KZ_TRY(bits_or_end(in, 7));
            if (i == 0) return std::unexpected(Error::Corrupt);
            for (std::uint32_t k = 0; k < n && i < 404; ++k, ++i) table[i] = table[i - 1];
        } else {
            const std::uint32_t n = s == 18 ? 3 + KZ_TRY(bits_or_end(in, 3)) : 11 + KZ_TRY(bits_or_end(in, 7));
            for (std::uint32_t k = 0; k < n && i < 404; ++k) table[i++] = 0;
        }
    }
    std::memcpy(c.old_lengths, table, sizeof(table));
    KZ_TRY_VOID(c.main.build({table, 299}));
    KZ_TRY_VOID(c.dist.build({table + 299, 60}));
    KZ_TRY_VOID(c.low_dist.build({table + 359, 17}));
    KZ_TRY_VOID(c.length.build({table + 376, 28}));
    // Besides marking the tables as usable now, this lets the next member of a solid group start
    // without a block header; see begin_member29.
    c.tables_read = true;
    c.block = BlockKind::Lz;
    return {};
}

// Flag 0x20 announces a new model with its memory size and order, flag 0x40 a new escape symbol.
// Without 0x20 the block goes on with the model of an earlier PPM block, so there has to be one.
[[nodiscard]] Result<void> read_ppm_header(Decoder::RunCtx& c) {
    BitReader& in = c.bits;
    const std::uint32_t flags = KZ_TRY(bits_or_end(in, 8));  // its top bit is the PPM bit
    const unsigned x = flags & 0x1F;
    if (flags & 0x20) {
        const std::uint32_t mem = KZ_TRY(bits_or_end(in, 8));
        unsigned order = x + 1;
        // Orders up to 16 are stored directly, less one; beyond that they go in steps of 3. x = 15
        // gives 16, x = 16 gives 19 and x = 31 gives 64. x = 0 would give order 1, which is
        // refused below.
        if (order > 16) order = 3 * x - 29;
        if (order < 2) return std::unexpected(Error::Corrupt);
        int esc = 2;
        if (flags & 0x40) esc = static_cast<int>(KZ_TRY(bits_or_end(in, 8)));
        // The old model is freed before the new one is created, so the two are never in memory
        // together. The size byte allows up to 256 MiB for each.
        c.ppm.reset();
        auto model = KZ_TRY(ppmd::Ppmd7::create((mem + 1) << 20, order));
        c.ppm = std::move(model);
        c.esc_char = esc;
    } else {
        if (!c.ppm) return std::unexpected(Error::Corrupt);
        if (flags & 0x40) c.esc_char = static_cast<int>(KZ_TRY(bits_or_end(in, 8)));
    }
    in.align();
    c.block = BlockKind::Ppm;
    c.tables_read = false;
    // Each PPM block starts its range coding anew. decode_ppm29 creates the decoder at the byte
    // where bits now stands.
    c.rc.reset();
    c.ppm_stage = PpmStage::Symbol;
    return {};
}

// Blocks start on a byte boundary and the first bit selects the kind. For PPM the bit is left in
// place, being part of the flags byte read next; for LZ it is skipped.
[[nodiscard]] Result<void> read_block_header(Decoder::RunCtx& c) {
    c.bits.align();
    // peek returns zeros past the end, so without this check an exhausted input would pass for an
    // LZ block.
    if (c.bits.bits_left() < 1) return std::unexpected(Error::UnexpectedEnd);
    if (c.bits.peek(1)) return read_ppm_header(c);
    c.bits.skip(1);
    return read_lz_tables(c);
}

// The end of a member reached by its size in a solid group, LZ form: one main symbol that may carry
// the marker before the next member.
[[nodiscard]] Result<MethodStep> lz_solid_end(Decoder::RunCtx& c, bool ended) {
    // The member's output is complete, but the marker's symbol and a possible table may still be
    // on their way, so this waits for the full lookahead unless the input has ended.
    if (!ended && c.bits.bits_left() < kLookaheadBytes * 8) return MethodStep::NeedInput;
    auto s = c.main.decode(c.bits);
    if (!s) {
        // No marker before the end of the input is a normal end; tables_read stays set and the
        // next member goes on with the same tables.
        if (s.error() == Error::UnexpectedEnd) return MethodStep::End;
        return std::unexpected(s.error());
    }
    if (*s != 256) return MethodStep::End;
    // A 1 bit means that a new table follows here, for the next member's use. After a 0, one more
    // bit tells whether the next member begins with its own block header, in which case
    // tables_read is cleared.
    const std::uint32_t next = KZ_TRY(bits_or_end(c.bits, 1));
    if (next) {
        KZ_TRY_VOID(read_block_header(c));
        if (c.block == BlockKind::Ppm) return std::unexpected(Error::Unsupported);
        return MethodStep::End;
    }
    const std::uint32_t b = KZ_TRY(bits_or_end(c.bits, 1));
    c.tables_read = !b;
    return MethodStep::End;
}

// Decodes LZ symbols until the member ends, the limit is reached, input runs short or a PPM block
// begins. The limit is tested between symbols only, so total can pass it by part of one match.
[[nodiscard]] Result<MethodStep> decode_lz29(Decoder::RunCtx& c, std::uint64_t limit, bool solid, bool ended) {
    BitReader& in = c.bits;
    // Until the input has ended, no symbol is started with less than kLookaheadBytes buffered. The
    // steps of a match change the distance history as they go and could not be resumed halfway.
    const std::int64_t margin = ended ? -1 : kLookaheadBytes * 8;
    for (;;) {
        if (c.total >= c.unpacked_size) return solid ? lz_solid_end(c, ended) : Result<MethodStep>(MethodStep::End);
        if (c.total >= limit) return MethodStep::Limit;
        if (in.bits_left() < margin) return MethodStep::NeedInput;
        // Kept so that a filter declaration that is not yet fully buffered can be rewound and
        // decoded again from its symbol.
        const std::uint64_t symbol_at = in.bit_pos();
        auto decoded = c.main.decode(in);
        if (!decoded) [[unlikely]] {
            // A member outside a solid group may simply stop where its input stops. In a solid
            // group this is an error, because later members build on the complete output.
            if (decoded.error() == Error::UnexpectedEnd && ended) {
                if (!solid) return MethodStep::End;
            }
            return std::unexpected(decoded.error());
        }
        const unsigned s = *decoded;
        if (s < 256) {
            c.put(static_cast<std::uint8_t>(s));
            continue;
        }
        std::uint32_t length, distance;
        if (s >= 271) {
            const unsigned k = s - 271;
            length = kLengthBase[k] + 3u;
            if (kLengthBits[k]) length += KZ_TRY(bits_or_end(in, kLengthBits[k]));
            const unsigned d = KZ_TRY(c.dist.decode(in));
            distance = kDist.base[d] + 1;
            const unsigned db = kDist.bits[d];
            // From slot 10 on, the four lowest bits of the distance are coded by their own table
            // and only the bits above them are read directly. Slot 12 has base 64 and five bits: a
            // direct bit of 1 and a low value of 5 give 65 + 16 + 5 = 86.
            if (d >= 10) {
                if (db > 4) distance += KZ_TRY(bits_or_end(in, db - 4)) << 4;
                if (c.low_dist_reps > 0) {
                    --c.low_dist_reps;
                    distance += c.prev_low_dist;
                } else {
                    const unsigned low = KZ_TRY(c.low_dist.decode(in));
                    // Low symbol 16 repeats the previous low value for this match and the next 15
                    // that use the low table. Those matches read no low symbol at all.
                    if (low == 16) {
                        c.low_dist_reps = 15;
                        distance += c.prev_low_dist;
                    } else {
                        c.prev_low_dist = low;
                        distance += low;
                    }
                }
            } else if (db) {
                distance += KZ_TRY(bits_or_end(in, db));
            }
            // Far matches are longer than coded: by 1 from distance 0x2000 and by 2 from 0x40000.
            // This applies to new distances only, not to the repeated ones below.
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000) ++length;
            }
            // old_dist keeps the last four distances, newest first, for symbols 259 to 262.
            c.old_dist[3] = c.old_dist[2];
            c.old_dist[2] = c.old_dist[1];
            c.old_dist[1] = c.old_dist[0];
            c.old_dist[0] = distance;
        } else if (s == 256) {
            // End of block. A 1 bit means that another block header follows, otherwise the member
            // ends. In a solid group one more bit then tells whether the next member brings its
            // own header.
            const std::uint32_t more = KZ_TRY(bits_or_end(in, 1));
            if (more) {
                KZ_TRY_VOID(read_block_header(c));
                if (c.block == BlockKind::Ppm) return MethodStep::Switch;
                continue;
            }
            if (!solid) return MethodStep::End;
            const std::uint32_t b = KZ_TRY(bits_or_end(in, 1));
            c.tables_read = !b;
            if (c.total < c.unpacked_size) return std::unexpected(Error::UnexpectedEnd);
            return MethodStep::End;
        } else if (s == 257) {
            // Filter declarations can be long: wait until all of one is buffered.
            const std::int64_t left = in.bits_left();
            if (left < 8) {
                if (!ended) {
                    // Only the symbol itself has been read so far and no other state has changed,
                    // so moving the position back makes the retry exact.
                    in.set_bit_pos(symbol_at);
                    return MethodStep::NeedInput;
                }
                return std::unexpected(Error::UnexpectedEnd);
            }
            // One flags byte and up to two length bytes. The low three flag bits give payload
            // sizes 1 to 6 directly; 6 means one length byte plus 7, and 7 means a 16-bit length.
            // Missing bytes show as zeros here, but need counts the length bytes too, so an
            // incomplete length fails the test below.
            const std::uint32_t head = in.peek(24);
            const std::uint8_t flags = static_cast<std::uint8_t>(head >> 16);
            std::int64_t need = 8;
            std::uint32_t n = (flags & 7) + 1u;
            if ((flags & 7) == 6) {
                need += 8;
                n = ((head >> 8) & 0xFF) + 7;
            } else if ((flags & 7) == 7) {
                need += 16;
                n = head & 0xFFFF;
            }
            need += std::int64_t{n} * 8;
            if (left < need) {
                if (!ended) {
                    in.set_bit_pos(symbol_at);
                    return MethodStep::NeedInput;
                }
                return std::unexpected(Error::UnexpectedEnd);
            }
            if (n == 0) return std::unexpected(Error::Corrupt);
            // Skips just the flags and length bytes, 8 to 24 bits, which leaves the reader at the
            // payload.
            in.skip(static_cast<unsigned>(need - std::int64_t{n} * 8));
            std::vector<std::uint8_t> payload(n);
            for (auto& b : payload) b = static_cast<std::uint8_t>(KZ_TRY(bits_or_end(in, 8)));
            KZ_TRY_VOID(declare_filter(c, flags, payload));
            continue;
        } else if (s == 258) {
            // Symbol 258 repeats the whole previous match without touching old_dist. Decoded
            // matches are at least 2 long, so a length of 0 is no match to repeat.
            if (c.last_length == 0) return std::unexpected(Error::Corrupt);
            length = c.last_length;
            distance = c.last_dist;
        } else if (s < 263) {
            // The chosen distance moves to the front: with old distances A, B, C, D and k = 2 the
            // order becomes C, A, B, D.
            const unsigned k = s - 259;
            distance = c.old_dist[k];
            for (unsigned i = k; i > 0; --i) c.old_dist[i] = c.old_dist[i - 1];
            c.old_dist[0] = distance;
            const unsigned l = KZ_TRY(c.length.decode(in));
            length = kLengthBase[l] + 2u;
            if (kLengthBits[l]) length += KZ_TRY(bits_or_end(in, kLengthBits[l]));
        } else {
            const unsigned k = s - 263;
            distance = kShortBase[k] + 1u;
            if (kShortBits[k]) distance += KZ_TRY(bits_or_end(in, kShortBits[k]));
            length = 2;
            c.old_dist[3] = c.old_dist[2];
            c.old_dist[2] = c.old_dist[1];
            c.old_dist[1] = c.old_dist[0];
            c.old_dist[0] = distance;
        }
        c.last_dist = distance;
        c.last_length = length;
        // Distances built from the tables start at 1, so a 0 comes from a remembered one. copy
        // relies on this check.
        if (distance == 0 || distance > kWindowSize) return std::unexpected(Error::InvalidDistance);
        c.copy(distance, length);
    }
}

// One PPMd symbol with its checks.
[[nodiscard]] Result<unsigned> ppm_symbol(Decoder::RunCtx& c) {
    // The symbol is decoded first and judged afterwards, when the model may already have changed.
    // After an error decoding cannot go on from here, which the Decoder's failed_ flag ensures.
    const int s = c.ppm->decode_symbol(*c.rc);
    if (s < 0 || c.rc->stuck()) return std::unexpected(Error::Corrupt);
    if (c.rc->past_end()) return std::unexpected(Error::UnexpectedEnd);
    return static_cast<unsigned>(s);
}

// Hands the input position back from the range decoder to the bit reader, which stood still during
// the block. The position is clamped to the input's size, and clearing rc makes take_input follow
// the bit reader again.
void leave_ppm_block(Decoder::RunCtx& c) {
    const std::size_t pos = std::min(c.rc->position(), c.bits.size());
    c.bits.set_bit_pos(std::uint64_t{pos} * 8);
    c.rc.reset();
    c.ppm_stage = PpmStage::Symbol;
}

// Same limits as for LZ matches, but the LZ distance history and last match are left alone.
[[nodiscard]] Result<void> ppm_match(Decoder::RunCtx& c, std::uint32_t distance, std::uint32_t length) {
    if (distance == 0 || distance > kWindowSize) return std::unexpected(Error::InvalidDistance);
    c.copy(distance, length);
    return {};
}

// Decodes one PPMd symbol per round and keeps the place within an escape sequence in ppm_stage,
// collected and collect_need. A sequence can therefore be interrupted between any two symbols and
// resumed by the next call without rewinding.
[[nodiscard]] Result<MethodStep> decode_ppm29(Decoder::RunCtx& c, std::uint64_t limit, bool solid, bool ended,
                                              std::span<const std::uint8_t> input) {
    const auto have = [&](std::size_t pos) {
        return ended || static_cast<std::int64_t>(input.size()) - static_cast<std::int64_t>(pos) >= kLookaheadBytes;
    };
    if (!c.rc) {
        c.bits.align();
        const std::size_t pos = c.bits.byte_pos();
        if (!have(pos)) return MethodStep::NeedInput;
        if (pos + 4 > input.size()) return std::unexpected(Error::UnexpectedEnd);
        c.rc = std::make_unique<ppmd::RangeDec>(input, pos);
        c.ppm_stage = PpmStage::Symbol;
    }
    for (;;) {
        // Size and limit are tested only between sequences, so an escape sequence already begun is
        // not cut short by the limit.
        if (c.ppm_stage == PpmStage::Symbol) {
            if (c.total >= c.unpacked_size) {
                if (!solid) {
                    leave_ppm_block(c);
                    return MethodStep::End;
                }
                // The marker before the next member of a solid group: escape, then its code.
                if (!have(c.rc->position())) return MethodStep::NeedInput;
                // Not done through ppm_symbol, because running past the input has a different
                // meaning here: the marker is absent, which is reported as Unsupported and not as
                // a truncated input.
                const int e = c.ppm->decode_symbol(*c.rc);
                if (e < 0 || c.rc->stuck()) return std::unexpected(Error::Corrupt);
                if (c.rc->past_end()) return std::unexpected(Error::Unsupported);
                if (e != c.esc_char) return std::unexpected(Error::Corrupt);
                const unsigned code = KZ_TRY(ppm_symbol(c));
                leave_ppm_block(c);
                if (code == 2) return MethodStep::End;
                if (code != 0) return std::unexpected(Error::Corrupt);
                KZ_TRY_VOID(read_block_header(c));
                if (c.block == BlockKind::Ppm) return std::unexpected(Error::Unsupported);
                return MethodStep::End;
            }
            if (c.total >= limit) return MethodStep::Limit;
        }
        if (!have(c.rc->position())) return MethodStep::NeedInput;
        const unsigned sym = KZ_TRY(ppm_symbol(c));
        switch (c.ppm_stage) {
            case PpmStage::Symbol:
                // The escape symbol is never output directly; the symbol after it selects the
                // action.
                if (static_cast<int>(sym) == c.esc_char)
                    c.ppm_stage = PpmStage::Escape;
                else
                    c.put(static_cast<std::uint8_t>(sym));
                break;
            case PpmStage::Escape:
                c.ppm_stage = PpmStage::Symbol;
                switch (sym) {
                    // Code 0 starts a new block, 2 ends the member, 3 declares a filter, and 4 and
                    // 5 are matches. Any other code stands for the escape character as a literal.
                    case 0:
                        leave_ppm_block(c);
                        KZ_TRY_VOID(read_block_header(c));
                        if (c.block == BlockKind::Lz) return MethodStep::Switch;
                        // A new PPM block begins right here.
                        if (!have(c.bits.byte_pos())) return MethodStep::NeedInput;
                        if (c.bits.byte_pos() + 4 > input.size()) return std::unexpected(Error::UnexpectedEnd);
                        // Same start as at the top of the function. If the lookahead is missing,
                        // rc is left empty and the next call creates it there.
                        c.rc = std::make_unique<ppmd::RangeDec>(input, c.bits.byte_pos());
                        break;
                    case 2:
                        leave_ppm_block(c);
                        if (solid && c.total < c.unpacked_size) return std::unexpected(Error::UnexpectedEnd);
                        return MethodStep::End;
                    case 3:
                        c.ppm_stage = PpmStage::FilterFlags;
                        break;
                    case 4:
                        c.ppm_stage = PpmStage::Collect;
                        c.ppm_collect = PpmCollect::Match4;
                        c.collected.clear();
                        // Three bytes of distance and one of length.
                        c.collect_need = 4;
                        break;
                    case 5:
                        c.ppm_stage = PpmStage::Collect;
                        c.ppm_collect = PpmCollect::Match5;
                        c.collected.clear();
                        c.collect_need = 1;
                        break;
                    default:
                        c.put(static_cast<std::uint8_t>(c.esc_char));
                        break;
                }
                break;
            case PpmStage::FilterFlags:
                c.filter_flags = static_cast<std::uint8_t>(sym);
                c.collected.clear();
                c.ppm_stage = PpmStage::Collect;
                // The same size coding as for filters in LZ blocks, with the length bytes arriving
                // as PPMd symbols.
                if ((sym & 7) < 6) {
                    c.ppm_collect = PpmCollect::FilterPayload;
                    c.collect_need = (sym & 7) + 1u;
                } else if ((sym & 7) == 6) {
                    c.ppm_collect = PpmCollect::FilterLength1;
                    c.collect_need = 1;
                } else {
                    c.ppm_collect = PpmCollect::FilterLength2;
                    c.collect_need = 2;
                }
                break;
            case PpmStage::Collect:
                c.collected.push_back(static_cast<std::uint8_t>(sym));
                if (c.collected.size() < c.collect_need) break;
                c.ppm_stage = PpmStage::Symbol;
                switch (c.ppm_collect) {
                    case PpmCollect::FilterLength1:
                    case PpmCollect::FilterLength2: {
                        // Two length bytes 1 and 4 give 260. The collected bytes were only the
                        // size, so collecting starts again for the payload, and the stage set to
                        // Symbol above has to go back to Collect.
                        const std::size_t n = c.ppm_collect == PpmCollect::FilterLength1
                                                  ? c.collected[0] + 7u
                                                  : c.collected[0] * 256u + c.collected[1];
                        if (n == 0) return std::unexpected(Error::Corrupt);
                        c.collected.clear();
                        c.collect_need = n;
                        c.ppm_collect = PpmCollect::FilterPayload;
                        c.ppm_stage = PpmStage::Collect;
                        break;
                    }
                    case PpmCollect::FilterPayload:
                        KZ_TRY_VOID(declare_filter(c, c.filter_flags, c.collected));
                        break;
                    case PpmCollect::Match4: {
                        // The distance comes high byte first, plus 2; the length is the fourth
                        // byte plus 32. Bytes 0, 1, 0, 10 copy 42 bytes from 258 back.
                        const std::uint32_t d = (std::uint32_t{c.collected[0]} << 16) |
                                                (std::uint32_t{c.collected[1]} << 8) | c.collected[2];
                        KZ_TRY_VOID(ppm_match(c, d + 2, c.collected[3] + 32u));
                        break;
                    }
                    case PpmCollect::Match5:
                        // Distance 1 repeats the last byte, 4 to 259 times.
                        KZ_TRY_VOID(ppm_match(c, 1, c.collected[0] + 4u));
                        break;
                }
                break;
        }
    }
}

}  // namespace

// Block kinds can alternate within a member. Each decoder returns Switch once c.block names the
// other kind, so callers never see that value.
Result<MethodStep> decode29(Decoder::RunCtx& c, std::uint64_t limit, bool solid, bool ended,
                            std::span<const std::uint8_t> input) {
    for (;;) {
        const MethodStep s = c.block == BlockKind::Lz ? KZ_TRY(decode_lz29(c, limit, solid, ended))
                                                      : KZ_TRY(decode_ppm29(c, limit, solid, ended, input));
        if (s != MethodStep::Switch) return s;
    }
}

// Limit means only that the member is ready to decode. LZ tables left by the previous solid member
// are used as they are; after a PPM block tables_read is false, so a header is read.
Result<MethodStep> begin_member29(Decoder::RunCtx& c, bool ended) {
    if (c.tables_read && c.block == BlockKind::Lz) return MethodStep::Limit;
    // The member starts with a block header; a table can take about 1.2 KB.
    if (!ended && c.bits.bits_left() < kLookaheadBytes * 8) return MethodStep::NeedInput;
    KZ_TRY_VOID(read_block_header(c));
    return MethodStep::Limit;
}

// ---- Decoder ----

Decoder::Decoder(std::uint64_t unpacked_size, bool solid, unsigned version)
    : unpacked_size_(unpacked_size), solid_(solid), version_(version) {
    // Even an empty buffer has its padding, so the bit reader may peek at once.
    in_.assign(kBitPadding, 0);
}

Decoder::~Decoder() = default;

// Includes bytes waiting for a filter, which emit would not hand out yet.
std::size_t Decoder::held_output() const { return ctx_ ? static_cast<std::size_t>(ctx_->total - ctx_->emitted) : 0; }

// Failure is final: after it raw_decode, raw_finish and begin_solid_member all return Corrupt,
// whatever the first error was.
Result<void> Decoder::fail(Error e) {
    failed_ = true;
    return std::unexpected(e);
}

void Decoder::take_input(std::span<const std::uint8_t> input) {
    if (input.empty()) return;
    // Drop the bytes already read, keeping the bit position's place within its byte. Inside a PPM
    // block the range decoder reads; the bit reader takes its position when the block ends.
    std::size_t done = 0;
    if (ctx_) done = ctx_->rc ? ctx_->rc->position() : ctx_->bits.byte_pos();
    // The range decoder's position may lie past the buffered input, and no more than in_len_ bytes
    // can be dropped.
    done = std::min(done, in_len_);
    // As with the stage, the move is made only when it frees at least as many bytes as it copies.
    if (done >= (64u << 10) && done * 2 >= in_len_) {
        std::memmove(in_.data(), in_.data() + done, in_len_ - done);
        in_len_ -= done;
        if (ctx_->rc) {
            ctx_->rc->rebase(ctx_->rc->position() - done);
            // Inside a PPM block the bit position is not used; leave_ppm_block sets it when the
            // block ends.
            ctx_->bits.set_bit_pos(0);
        } else {
            ctx_->bits.set_bit_pos(ctx_->bits.bit_pos() - std::uint64_t{done} * 8);
        }
    }
    // This may move the buffer, leaving the readers with an old pointer. pump and decode_burst
    // point them at in_ again before anything is read.
    in_.resize(in_len_ + input.size() + kBitPadding);
    std::memcpy(in_.data() + in_len_, input.data(), input.size());
    in_len_ += input.size();
    // After a move or an append these bytes may hold old input, while the bit reader expects
    // zeros.
    std::memset(in_.data() + in_len_, 0, kBitPadding);
}

std::size_t Decoder::emit(std::span<std::uint8_t> out) {
    if (!ctx_) return 0;
    RunCtx& c = *ctx_;
    // Bytes from hold_from on may still be changed by a pending filter, so only those before it
    // can go out.
    const std::uint64_t limit = std::min(c.total, c.hold_from);
    if (limit <= c.emitted) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit - c.emitted, out.size()));
    std::memcpy(out.data(), c.stage.data() + (c.emitted - c.stage_base), n);
    c.emitted += n;
    return n;
}

Result<void> Decoder::finish_member() {
    RunCtx& c = *ctx_;
    // A mark of 0 makes flush_filters scan the queue in any case. A filter still pending
    // afterwards reaches past the member's end or waits for one that does.
    c.flush_at = 0;
    KZ_TRY_VOID(flush_filters(c));
    if (!c.pending.empty()) return std::unexpected(Error::Corrupt);
    member_done_ = true;
    return {};
}

// Runs the member's method up to limit, then brings the stage and filters up to date. Errors are
// returned only after staging, and the caller has to turn them into a lasting failure.
Result<Decoder::Step> Decoder::decode_burst(std::uint64_t limit) {
    RunCtx& c = *ctx_;
    // take_input may have moved or extended the buffer since the last burst; the reading positions
    // are kept.
    c.bits.reset(in_.data(), in_len_, c.bits.bit_pos());
    if (c.rc) c.rc->set_input({in_.data(), in_len_});
    const std::uint64_t from = c.total;
    Result<MethodStep> r = MethodStep::Limit;
    switch (version_) {
        case 15:
            r = decode15(c, limit, solid_, ended_);
            break;
        case 20:
        case 26:
            r = decode20(c, limit, solid_, ended_);
            break;
        default:
            r = decode29(c, limit, solid_, ended_, {in_.data(), in_len_});
            break;
    }
    // Must come before flush_filters, which works on the stage and needs this burst's bytes there.
    c.stage_from(from);
    if (!r) return std::unexpected(r.error());
    KZ_TRY_VOID(flush_filters(c));
    switch (*r) {
        case MethodStep::NeedInput:
            return Step::NeedInput;
        case MethodStep::End:
            return Step::End;
        default:
            return Step::Limit;
    }
}

// First hands out what is left from earlier calls, then alternates bursts and output until out is
// full, the member is done or input runs short. With an empty out nothing is decoded.
Result<std::size_t> Decoder::pump(std::span<std::uint8_t> out) {
    if (!is_supported_version(version_)) return std::unexpected(Error::Unsupported);
    if (!ctx_) {
        ctx_ = std::make_unique<RunCtx>();
        if (!ctx_->window) return std::unexpected(Error::Unsupported);
        ctx_->unpacked_size = unpacked_size_;
        started_ = false;
    }
    RunCtx& c = *ctx_;
    std::size_t n = emit(out);
    while (n < out.size() && !member_done_) {
        if (!started_) {
            // An empty member is complete without reading any input.
            if (c.unpacked_size == 0) {
                KZ_TRY_VOID(finish_member());
                break;
            }
            c.bits.reset(in_.data(), in_len_, c.bits.bit_pos());
            const MethodStep s = version_ == 15  ? KZ_TRY(begin_member15(c, solid_, ended_))
                                 : version_ < 29 ? KZ_TRY(begin_member20(c, solid_, ended_))
                                                 : KZ_TRY(begin_member29(c, ended_));
            if (s == MethodStep::NeedInput) break;
            started_ = true;
        }
        const std::uint64_t before_total = c.total;
        const std::uint64_t before_bits = c.bits.bit_pos();
        // At least 64 KiB per burst, so that small output buffers do not cause tiny bursts, and at
        // most kMaxBurst. With 100 bytes of room the burst is 65536 bytes and the surplus waits in
        // the stage.
        const std::uint64_t want = std::max<std::uint64_t>(out.size() - n, 64u << 10);
        const std::uint64_t limit = c.total + std::min<std::uint64_t>(want, kMaxBurst);
        const Step s = KZ_TRY(decode_burst(limit));
        if (s == Step::End) KZ_TRY_VOID(finish_member());
        n += emit(out.subspan(n));
        if (s == Step::NeedInput) break;
        // Stops the loop when a burst neither produced output nor moved the bit position. A round
        // that merely emits nothing goes on, since a pending filter may need more bytes decoded
        // before its range is released.
        if (s == Step::Limit && c.total == before_total && c.bits.bit_pos() == before_bits) break;
    }
    return n;
}

// Takes all of the input into the buffer, whatever room the output has, and so reports it as fully
// consumed. The end of the member is reported only by raw_finish.
Result<DecodeProgress> Decoder::raw_decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    if (failed_) return std::unexpected(Error::Corrupt);
    if (drained_) return DecodeProgress{0, 0, false};
    take_input(input);
    auto n = pump(output);
    if (!n) return std::unexpected(fail(n.error()).error());
    if (member_done_ && ctx_ && ctx_->emitted == ctx_->total) drained_ = true;
    return DecodeProgress{input.size(), *n, false};
}

Result<DecodeProgress> Decoder::raw_finish(std::span<std::uint8_t> output) {
    if (failed_) return std::unexpected(Error::Corrupt);
    if (drained_) return DecodeProgress{0, 0, true};
    // From now on the decoders no longer wait for lookahead and read to the real end. Until done
    // is true the caller has to call again with more room.
    ended_ = true;
    auto n = pump(output);
    if (!n) return std::unexpected(fail(n.error()).error());
    const bool done = member_done_ && ctx_ && ctx_->emitted == ctx_->total;
    if (done) drained_ = true;
    return DecodeProgress{0, *n, done};
}

// Starts the next member of a solid group. Anything not reset below carries over on purpose: the
// window, the code lengths and tables, the distance history, the filter programs and the PPMd
// model with its escape symbol.
Result<void> Decoder::begin_solid_member(std::uint64_t unpacked_size) {
    if (failed_) return std::unexpected(Error::Corrupt);
    if (!solid_) return std::unexpected(Error::Unsupported);
    if (!drained_) {
        // Everything was handed out but the marker after the member was not read yet: the previous
        // member's input is over, so read it now with what there is.
        if (!ctx_ || member_done_ || ctx_->total != ctx_->unpacked_size || ctx_->emitted != ctx_->total)
            return std::unexpected(Error::Unsupported);
        ended_ = true;
        // total already equals unpacked_size, which the decode29 loops test before the limit, so
        // this burst only reads the marker and adds no output.
        auto r = decode_burst(ctx_->total);
        if (!r) return fail(r.error());
        if (*r != Step::End) return fail(Error::Unsupported);
        if (auto f = finish_member(); !f) return fail(f.error());
    }
    unpacked_size_ = unpacked_size;
    ended_ = false;
    member_done_ = false;
    drained_ = false;
    started_ = false;
    in_len_ = 0;
    in_.assign(kBitPadding, 0);
    if (ctx_) {
        RunCtx& c = *ctx_;
        c.unpacked_size = unpacked_size;
        // Output positions count from the start of each member, and the emptied stage begins at 0
        // again. win_pos is left alone, so matches can reach into earlier members.
        c.total = c.emitted = c.stage_base = 0;
        c.stage.clear();
        c.pending.clear();
        c.recompute_filter_marks();
        // in_ was replaced above, so the reader must be pointed at the new buffer, with nothing in
        // it yet.
        c.bits.reset(in_.data(), 0, 0);
        c.rc.reset();
        c.ppm_stage = PpmStage::Symbol;
    }
    return {};
}

}  // namespace kz::rar::rar3
