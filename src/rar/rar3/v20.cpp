// The RAR 2.0 method (unpack versions 20 and 26): Huffman-coded LZ with three tables, and "multimedia"
// blocks in which up to four interleaved channels are coded as predicted deltas.
#include <cstdlib>
#include <cstring>

#include "common/try.h"
#include "rar/rar3/methods.h"

namespace kz::rar::rar3 {

namespace {

// Both layouts are read as one list of code lengths: 298 + 48 + 28 = 374 for a plain block, 257
// per channel for an audio block. The 298 main symbols are 256 literals, 14 special codes (256 to
// 269) and the 28 length slots from 270 up.
constexpr unsigned kMain = 298, kDist = 48, kRep = 28, kAudio = 257, kBitLengths = 19;

// Base and extra-bit count per length slot, used by new matches (plus 3) and by reused distances
// (plus 2). Slot 27 spans 224 to 255.
constexpr std::uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                          24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Each slot's base is the previous base plus the span of its extra bits, so the ranges leave no
// gaps. The last slot reaches 983040 + 65535 + 1 = 1048576.
constexpr std::uint32_t kDistBase[48] = {0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
                                         32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
                                         1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
                                         32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
                                         524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr std::uint8_t kDistBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                        15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// Distances of two-byte matches: the last slot gives at most 192 + 63 + 1 = 256.
constexpr std::uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

[[nodiscard]] Result<std::uint32_t> bits(BitReader& in, unsigned n) {
    std::uint32_t v;
    if (!in.read(n, v)) return std::unexpected(Error::UnexpectedEnd);
    return v;
}

// Reads the code lengths as differences from the previous table, then builds the Huffman tables
// for the block type. It cannot resume halfway, so callers look at the remaining input first.
[[nodiscard]] Result<void> read_tables20(Decoder::RunCtx& c) {
    V20State& s = *c.v20;
    BitReader& in = c.bits;
    const std::uint32_t head = KZ_TRY(bits(in, 2));
    s.audio_block = head & 2;
    // With the low bit clear the differences apply to zeros, which makes them absolute lengths.
    if (!(head & 1)) std::memset(s.old_lengths, 0, sizeof(s.old_lengths));
    unsigned table_size;
    if (s.audio_block) {
        s.channels = KZ_TRY(bits(in, 2)) + 1;
        // The channel index survives table changes. Going from four channels to two while at
        // channel 3 would otherwise index a table that this block does not build.
        if (s.cur_channel >= s.channels) s.cur_channel = 0;
        table_size = kAudio * s.channels;
    } else {
        table_size = kMain + kDist + kRep;
    }
    std::uint8_t bit_lengths[kBitLengths];
    for (auto& l : bit_lengths) l = static_cast<std::uint8_t>(KZ_TRY(bits(in, 4)));
    Huffman bit_table;
    KZ_TRY_VOID(bit_table.build(bit_lengths));
    std::uint8_t table[kAudio * 4];
    for (unsigned i = 0; i < table_size;) {
        const unsigned n = KZ_TRY(bit_table.decode(in));
        if (n < 16) {
            // The sum wraps modulo 16: an old length of 14 and a symbol of 3 give 1.
            table[i] = static_cast<std::uint8_t>((n + s.old_lengths[i]) & 15);
            ++i;
        } else if (n == 16) {
            std::uint32_t count = KZ_TRY(bits(in, 2)) + 3;
            // Symbol 16 repeats the final length before it, not a difference, so it cannot come
            // first. A run that passes the end of the table is cut short.
            if (i == 0) return std::unexpected(Error::Corrupt);
            for (; count > 0 && i < table_size; --count, ++i) table[i] = table[i - 1];
        } else {
            // Zero runs are 3 to 10 long for symbol 17 and 11 to 138 for symbol 18. They ignore
            // the old lengths.
            std::uint32_t count = n == 17 ? KZ_TRY(bits(in, 3)) + 3 : KZ_TRY(bits(in, 7)) + 11;
            for (; count > 0 && i < table_size; --count) table[i++] = 0;
        }
    }
    if (s.audio_block) {
        for (unsigned ch = 0; ch < s.channels; ++ch) KZ_TRY_VOID(s.audio[ch].build({table + ch * kAudio, kAudio}));
    } else {
        KZ_TRY_VOID(s.main.build({table, kMain}));
        KZ_TRY_VOID(s.dist.build({table + kMain, kDist}));
        KZ_TRY_VOID(s.rep.build({table + kMain + kDist, kRep}));
    }
    // Only the part in use is replaced; later differences are taken by position, whichever block
    // type wrote the old lengths.
    std::memcpy(s.old_lengths, table, table_size);
    s.tables_read = true;
    return {};
}

// Predicts the channel's next byte from its recent changes and subtracts the coded delta. The
// weights count eighths: with all of them zero, a last byte of 100 predicts 800 >> 3 = 100, and a
// delta of 3 yields 97.
std::uint8_t decode_audio(V20State& s, int delta) {
    AudioVars& v = s.audio_vars[s.cur_channel];
    ++v.byte_count;
    v.d4 = v.d3;
    v.d3 = v.d2;
    // The history shifts oldest first, and this line needs d1 from before its update below.
    v.d2 = v.last_delta - v.d1;
    v.d1 = v.last_delta;
    int predicted = 8 * v.last_char + v.k1 * v.d1 + v.k2 * v.d2 + v.k3 * v.d3 + v.k4 * v.d4 + v.k5 * s.channel_delta;
    predicted = (predicted >> 3) & 0xFF;
    const unsigned ch = static_cast<unsigned>(predicted - delta);
    const int d = static_cast<std::int8_t>(delta) * 8;
    // Running error totals: entry 0 for the current weights, then a pair per weight, the odd entry
    // for one step down and the even one for one step up.
    v.dif[0] += static_cast<unsigned>(std::abs(d));
    v.dif[1] += static_cast<unsigned>(std::abs(d - v.d1));
    v.dif[2] += static_cast<unsigned>(std::abs(d + v.d1));
    v.dif[3] += static_cast<unsigned>(std::abs(d - v.d2));
    v.dif[4] += static_cast<unsigned>(std::abs(d + v.d2));
    v.dif[5] += static_cast<unsigned>(std::abs(d - v.d3));
    v.dif[6] += static_cast<unsigned>(std::abs(d + v.d3));
    v.dif[7] += static_cast<unsigned>(std::abs(d - v.d4));
    v.dif[8] += static_cast<unsigned>(std::abs(d + v.d4));
    v.dif[9] += static_cast<unsigned>(std::abs(d - s.channel_delta));
    v.dif[10] += static_cast<unsigned>(std::abs(d + s.channel_delta));
    // Must precede the update of last_char. The change is also shared through channel_delta, which
    // feeds the prediction for the next byte, whatever its channel.
    s.channel_delta = v.last_delta = static_cast<std::int8_t>(ch - static_cast<unsigned>(v.last_char));
    v.last_char = static_cast<int>(ch & 0xFF);
    // Every 32 bytes of a channel the totals are compared and cleared, and at most one weight
    // moves by one.
    if ((v.byte_count & 0x1F) == 0) {
        unsigned min_dif = v.dif[0], num_min = 0;
        v.dif[0] = 0;
        for (unsigned i = 1; i < 11; ++i) {
            if (v.dif[i] < min_dif) {
                min_dif = v.dif[i];
                num_min = i;
            }
            v.dif[i] = 0;
        }
        int* k[5] = {&v.k1, &v.k2, &v.k3, &v.k4, &v.k5};
        if (num_min > 0) {
            // Entries 3 and 4 both map to k2: 3 lowers it, 4 raises it. Entry 0 leaves all weights
            // alone.
            int& kk = *k[(num_min - 1) / 2];
            if (num_min & 1) {
                if (kk >= -16) --kk;
            } else if (kk < 16) {
                ++kk;
            }
        }
    }
    return static_cast<std::uint8_t>(ch);
}

[[nodiscard]] Result<void> copy20(Decoder::RunCtx& c, std::uint32_t length, std::uint32_t distance) {
    V20State& s = *c.v20;
    // Every match enters this ring of four, including reused and two-byte ones, so symbols 257 to
    // 260 count back over all of them.
    s.old_dist[s.old_dist_ptr++ & 3] = distance;
    s.last_dist = distance;
    s.last_length = length;
    if (distance == 0 || distance > kWindowSize) return std::unexpected(Error::InvalidDistance);
    c.copy(distance, length);
    return {};
}

}  // namespace

Result<MethodStep> begin_member20(Decoder::RunCtx& c, bool, bool ended) {
    if (!c.v20) c.v20 = std::make_unique<V20State>();
    if (c.v20->tables_read) return MethodStep::Limit;
    // Table reading is put off until the lookahead is there, because a half-read table could not
    // be continued by the next call.
    if (!ended && c.bits.bits_left() < kLookaheadBytes * 8) return MethodStep::NeedInput;
    KZ_TRY_VOID(read_tables20(c));
    return MethodStep::Limit;
}

Result<MethodStep> decode20(Decoder::RunCtx& c, std::uint64_t limit, bool solid, bool ended) {
    V20State& s = *c.v20;
    BitReader& in = c.bits;
    // Once the input has ended, decoding may run down to the last bits instead of keeping the
    // lookahead in reserve.
    const std::int64_t margin = ended ? -1 : kLookaheadBytes * 8;
    for (;;) {
        if (c.total >= c.unpacked_size) {
            if (!solid) return MethodStep::End;
            // In a solid group a table update may follow the member's last byte.
            if (in.bits_left() < margin) return MethodStep::NeedInput;
            if (in.bits_left() < 5 * 8) return MethodStep::End;
            auto n = s.audio_block ? s.audio[s.cur_channel].decode(in) : s.main.decode(in);
            if (!n)
                return n.error() == Error::UnexpectedEnd ? Result<MethodStep>(MethodStep::End)
                                                         : std::unexpected(n.error());
            // The symbol is consumed either way, but only a table marker has an effect; the new
            // tables then serve the next member.
            if (*n == (s.audio_block ? 256u : 269u)) KZ_TRY_VOID(read_tables20(c));
            return MethodStep::End;
        }
        if (c.total >= limit) return MethodStep::Limit;
        if (in.bits_left() < margin) return MethodStep::NeedInput;
        auto decoded = s.audio_block ? s.audio[s.cur_channel].decode(in) : s.main.decode(in);
        if (!decoded) [[unlikely]] {
            if (decoded.error() == Error::UnexpectedEnd && ended && !solid) return MethodStep::End;
            return std::unexpected(decoded.error());
        }
        const unsigned n = *decoded;
        if (s.audio_block) {
            if (n == 256) {
                KZ_TRY_VOID(read_tables20(c));
                continue;
            }
            c.put(decode_audio(s, static_cast<int>(n)));
            // Bytes rotate through the channels. A table change skips this step, so the rotation
            // continues where it was.
            if (++s.cur_channel == s.channels) s.cur_channel = 0;
            continue;
        }
        if (n < 256) {
            c.put(static_cast<std::uint8_t>(n));
            continue;
        }
        if (n > 269) {
            // Symbol 280 is slot 10: base 12 plus one extra bit plus 3, so a length of 15 or 16.
            const unsigned k = n - 270;
            std::uint32_t length = kLengthBase[k] + 3u;
            if (kLengthBits[k]) length += KZ_TRY(bits(in, kLengthBits[k]));
            const unsigned d = KZ_TRY(s.dist.decode(in));
            std::uint32_t distance = kDistBase[d] + 1;
            if (kDistBits[d]) distance += KZ_TRY(bits(in, kDistBits[d]));
            // Far matches get one extra byte from 0x2000 and a second from 0x40000.
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000) ++length;
            }
            KZ_TRY_VOID(copy20(c, length, distance));
        } else if (n == 269) {
            KZ_TRY_VOID(read_tables20(c));
        } else if (n == 256) {
            KZ_TRY_VOID(copy20(c, s.last_length, s.last_dist));
        } else if (n < 261) {
            // Symbol 257 takes the newest distance and 260 the fourth newest; the mask also
            // handles the unsigned wrap when the counter is still small.
            const std::uint32_t distance = s.old_dist[(s.old_dist_ptr - (n - 256)) & 3];
            const unsigned l = KZ_TRY(s.rep.decode(in));
            std::uint32_t length = kLengthBase[l] + 2u;
            if (kLengthBits[l]) length += KZ_TRY(bits(in, kLengthBits[l]));
            // Reused distances have a bonus step from 0x101 that new matches lack, so up to three
            // bytes are added.
            if (distance >= 0x101) {
                ++length;
                if (distance >= 0x2000) {
                    ++length;
                    if (distance >= 0x40000) ++length;
                }
            }
            KZ_TRY_VOID(copy20(c, length, distance));
        } else {
            // Symbol 264 is slot 3: 16 plus four extra bits plus 1, a distance of 17 to 32.
            const unsigned k = n - 261;
            std::uint32_t distance = kShortBase[k] + 1u;
            if (kShortBits[k]) distance += KZ_TRY(bits(in, kShortBits[k]));
            KZ_TRY_VOID(copy20(c, 2, distance));
        }
    }
}

}  // namespace kz::rar::rar3
