// The RAR 1.5 method (unpack version 15): an adaptive scheme without transmitted tables. Flag bytes
// choose between literals coded by their rank in a self-sorting byte table, short and long matches with
// lengths and distance ranks coded by fixed piecewise tables, and a run mode for incompressible data.
#include <cstring>

#include "common/try.h"
#include "rar/rar3/methods.h"

namespace kz::rar::rar3 {

namespace {

// A prefix code in segments: dec holds the rising upper limits of the left-justified codes, one
// per code length from start upwards, and pos, indexed by code length, the first value of each
// segment.
struct NumTable {
    unsigned start;
    const std::uint32_t* dec;
    const std::uint32_t* pos;
};

constexpr std::uint32_t kDecL1[] = {0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00,
                                    0xee00, 0xf000, 0xf200, 0xf200, 0xffff};
constexpr std::uint32_t kPosL1[] = {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32};
constexpr std::uint32_t kDecL2[] = {0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf240, 0xffff};
constexpr std::uint32_t kPosL2[] = {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36};
constexpr std::uint32_t kDecHf0[] = {0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff};
constexpr std::uint32_t kPosHf0[] = {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33};
constexpr std::uint32_t kDecHf1[] = {0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff};
constexpr std::uint32_t kPosHf1[] = {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127};
constexpr std::uint32_t kDecHf2[] = {0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff};
constexpr std::uint32_t kPosHf2[] = {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0};
constexpr std::uint32_t kDecHf3[] = {0x800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff};
constexpr std::uint32_t kPosHf3[] = {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0};
constexpr std::uint32_t kDecHf4[] = {0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
constexpr std::uint32_t kPosHf4[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};

constexpr NumTable kL1{2, kDecL1, kPosL1}, kL2{3, kDecL2, kPosL2}, kHf0{4, kDecHf0, kPosHf0}, kHf1{5, kDecHf1, kPosHf1},
    kHf2{5, kDecHf2, kPosHf2}, kHf3{6, kDecHf3, kPosHf3}, kHf4{8, kDecHf4, kPosHf4};

// Entry n is a code made of the top kShortLen bits of kShortXor. Index 1 of the first set and
// index 3 of the second are not read from the length table, because short_lz derives them from
// buf60.
constexpr std::uint8_t kShortLen1[16] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4, 0};
constexpr std::uint8_t kShortXor1[15] = {0,    0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe,
                                         0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};
constexpr std::uint8_t kShortLen2[16] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 0};
constexpr std::uint8_t kShortXor2[15] = {0,    0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8,
                                         0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0};

// Holds only references into the context, so a temporary V15 can be made at will; everything
// adaptive lives in V15State, which must exist before construction.
class V15 {
public:
    V15(Decoder::RunCtx& c) : c_(c), s_(*c.v15), in_(c.bits) {}

    // Takes the next 16 bits, consumes just the code's own length and returns its value. With kL1,
    // 0x9000 passes the first limit (0x8000), so the code is 3 bits long and gives (0x1000 >> 13)
    // + 2 = 2.
    unsigned decode_num(std::uint32_t num, const NumTable& t) {
        // Clearing the low four bits caps num at 0xfff0, below the 0xffff that ends every dec
        // table, so the search stops inside the table.
        num &= 0xfff0;
        unsigned i = 0, start = t.start;
        while (t.dec[i] <= num) ++i, ++start;
        in_.skip(start);
        return ((num - (i ? t.dec[i - 1] : 0)) >> (16 - start)) + t.pos[start];
    }

    // Table entries keep a value in the high byte and a use count in the low byte, sorted by
    // falling count, while num_to_place[n] is the first place with count n. This resets the counts
    // to 7 for the first 32 places down to 0 for the last 32, keeping the order of the values and
    // setting the places to match (count 6 starts at 32, count 0 at 224).
    static void corr_huff(std::uint16_t* char_set, std::uint8_t* num_to_place) {
        for (int i = 7; i >= 0; --i)
            for (int j = 0; j < 32; ++j, ++char_set) *char_set = static_cast<std::uint16_t>((*char_set & ~0xff) | i);
        std::memset(num_to_place, 0, 256);
        for (int i = 6; i >= 0; --i) num_to_place[i] = static_cast<std::uint8_t>((7 - i) * 32);
    }

    void init_huff() {
        for (unsigned i = 0; i < 256; ++i) {
            s_.ch_set[i] = s_.ch_set_b[i] = static_cast<std::uint16_t>(i << 8);
            // ch_set_a keeps bare values without a count, because short_lz reorders it by swapping
            // neighbours.
            s_.ch_set_a[i] = static_cast<std::uint16_t>(i);
            // Flag values start in the order 0, 255, 254 and so on down to 1.
            s_.ch_set_c[i] = static_cast<std::uint16_t>(((~i + 1) & 0xff) << 8);
        }
        std::memset(s_.n_to_pl, 0, 256);
        std::memset(s_.n_to_pl_b, 0, 256);
        std::memset(s_.n_to_pl_c, 0, 256);
        corr_huff(s_.ch_set_b, s_.n_to_pl_b);
    }

    void get_flags_buf() {
        const unsigned place = decode_num(in_.peek(16), kHf2);
        // The longest kHf2 codes can reach 233 + 23 = 256, one past the table. The bits are then
        // consumed but flag_buf stays as it was.
        if (place >= 256) return;
        unsigned flags, new_place;
        for (;;) {
            flags = s_.ch_set_c[place];
            s_.flag_buf = flags >> 8;
            new_place = s_.n_to_pl_c[flags++ & 0xff]++;
            // A count that wraps to 0 would break the sorting, so the counts are reset and the
            // same place is tried again; its value is unchanged.
            if ((flags & 0xff) != 0) break;
            corr_huff(s_.ch_set_c, s_.n_to_pl_c);
        }
        // Swaps the entry with the first one of its old count, which keeps the table sorted after
        // the increment.
        s_.ch_set_c[place] = s_.ch_set_c[new_place];
        s_.ch_set_c[new_place] = static_cast<std::uint16_t>(flags);
    }

    [[nodiscard]] Result<void> copy(std::uint32_t distance, std::uint32_t length) {
        // Distance 0 also covers a repeat before any match was decoded, since the remembered
        // distances start at zero.
        if (distance == 0 || distance > kWindowSize) return std::unexpected(Error::InvalidDistance);
        c_.copy(distance, length);
        return {};
    }

    // old_dist is a ring of four: old_dist_ptr names the slot to overwrite next, so the newest
    // distance is one before it.
    void remember(std::uint32_t distance, std::uint32_t length) {
        s_.old_dist[s_.old_dist_ptr++] = distance;
        s_.old_dist_ptr &= 3;
        s_.last_length = length;
        s_.last_dist = distance;
    }

    // Reads one of 15 prefix codes. Indexes 0 to 8 are matches of length 2 to 10 at a ranked near
    // distance, 9 repeats the last match, 10 to 13 reuse an old distance, and 14 carries an
    // explicit far distance.
    [[nodiscard]] Result<void> short_lz() {
        s_.num_huf = 0;
        std::uint32_t bits = in_.peek(16);
        // After two repeats by index 9, one bit asks for another. A set bit repeats and keeps this
        // state; a clear bit is dropped and normal decoding follows.
        if (s_.lcount == 2) {
            in_.skip(1);
            if (bits >= 0x8000) return copy(s_.last_dist, s_.last_length);
            bits <<= 1;
            s_.lcount = 0;
        }
        bits = (bits >> 8) & 0xff;
        const bool first = s_.avr_ln1 < 37;
        unsigned length = 0;
        for (;; ++length) {
            if (length == 15) return std::unexpected(Error::Corrupt);
            const unsigned len = first ? (length == 1 ? s_.buf60 + 3 : kShortLen1[length])
                                       : (length == 3 ? s_.buf60 + 3 : kShortLen2[length]);
            const unsigned x = first ? kShortXor1[length] : kShortXor2[length];
            // Compares only the top len bits. In the first set, 0xd5 against 0xd0 with length 4
            // agrees in the high nibble, so index 2 matches and 4 bits are consumed.
            if (((bits ^ x) & (~(0xffu >> len) & 0xff)) == 0) {
                in_.skip(len);
                break;
            }
        }
        if (length >= 9) {
            if (length == 9) {
                ++s_.lcount;
                return copy(s_.last_dist, s_.last_length);
            }
            if (length == 14) {
                s_.lcount = 0;
                const std::uint32_t len = decode_num(in_.peek(16), kL2) + 5;
                // 15 bits with the top bit forced on give distances from 0x8000 to 0xffff. They
                // become the last match but do not enter the old_dist ring.
                const std::uint32_t distance = (in_.peek(16) >> 1) | 0x8000;
                in_.skip(15);
                s_.last_length = len;
                s_.last_dist = distance;
                return copy(distance, len);
            }
            s_.lcount = 0;
            const unsigned save = length;
            // Index 10 selects the newest distance and 13 the oldest of the four; the mask takes
            // care of wrapping below zero.
            const std::uint32_t distance = s_.old_dist[(s_.old_dist_ptr - (length - 9)) & 3];
            std::uint32_t len = decode_num(in_.peek(16), kL1) + 2;
            // The length value 255 with index 10 is a switch, not a match: it toggles buf60, which
            // changes one code in each set between 3 and 4 bits, and writes nothing.
            if (len == 0x101 && save == 10) {
                s_.buf60 ^= 1;
                return {};
            }
            if (distance > 256) ++len;
            if (distance >= s_.max_dist3) ++len;
            remember(distance, len);
            return copy(distance, len);
        }
        s_.lcount = 0;
        // A decaying sum of recent indexes that selects the code set for the next call.
        s_.avr_ln1 += length;
        s_.avr_ln1 -= s_.avr_ln1 >> 4;
        int place = static_cast<int>(decode_num(in_.peek(16), kHf2) & 0xff);
        std::uint32_t distance = s_.ch_set_a[place];
        // Moves the distance used one place forward by swapping it with its neighbour; the one at
        // place 0 stays. Stored distances are one less than the real ones.
        if (--place != -1) {
            s_.ch_set_a[place + 1] = s_.ch_set_a[place];
            s_.ch_set_a[place] = static_cast<std::uint16_t>(distance);
        }
        const std::uint32_t len = length + 2;
        ++distance;
        remember(distance, len);
        return copy(distance, len);
    }

    [[nodiscard]] Result<void> long_lz() {
        s_.num_huf = 0;
        // nlzb and nhfb weigh recent long matches against literals. One that passes 255 drops to
        // 0x90 and halves the other, and step uses the comparison to give the more frequent kind
        // the shorter flag.
        s_.nlzb += 16;
        if (s_.nlzb > 0xff) {
            s_.nlzb = 0x90;
            s_.nhfb >>= 1;
        }
        // Kept because the max_dist3 choice below needs the average from before this match.
        const unsigned old_avr2 = s_.avr_ln2;
        std::uint32_t bits = in_.peek(16);
        std::uint32_t length;
        if (s_.avr_ln2 >= 122) {
            length = decode_num(bits, kL2);
        } else if (s_.avr_ln2 >= 64) {
            length = decode_num(bits, kL1);
        } else if (bits < 0x100) {
            length = bits;
            in_.skip(16);
        } else {
            // Counts leading zeros, then skips them and the set bit: 0x1800 gives length 3 and
            // takes 4 bits. As bits is at least 0x100 here, the loop ends by 7.
            for (length = 0; ((bits << length) & 0x8000) == 0; ++length) {
            }
            in_.skip(length + 1);
        }
        s_.avr_ln2 += length;
        s_.avr_ln2 -= s_.avr_ln2 >> 5;

        bits = in_.peek(16);
        unsigned place;
        if (s_.avr_plc_b > 0x28ff)
            place = decode_num(bits, kHf2);
        else if (s_.avr_plc_b > 0x6ff)
            place = decode_num(bits, kHf1);
        else
            place = decode_num(bits, kHf0);
        s_.avr_plc_b += place;
        s_.avr_plc_b -= s_.avr_plc_b >> 8;
        std::uint32_t distance;
        unsigned new_place;
        for (;;) {
            distance = s_.ch_set_b[place & 0xff];
            new_place = s_.n_to_pl_b[distance++ & 0xff]++;
            if (!(distance & 0xff))
                corr_huff(s_.ch_set_b, s_.n_to_pl_b);
            else
                break;
        }
        s_.ch_set_b[place & 0xff] = s_.ch_set_b[new_place];
        s_.ch_set_b[new_place] = static_cast<std::uint16_t>(distance);
        // Replaces the count with the next 8 bits and drops the lowest, so only 7 are consumed. A
        // high byte of 0x12 followed by 0xab gives 0x12ab >> 1 = 0x955.
        distance = ((distance & 0xff00) | (in_.peek(16) >> 8)) >> 1;
        in_.skip(7);

        const unsigned old_avr3 = s_.avr_ln3;
        if (length != 1 && length != 4) {
            if (length == 0 && distance <= s_.max_dist3) {
                ++s_.avr_ln3;
                s_.avr_ln3 -= s_.avr_ln3 >> 8;
            } else if (s_.avr_ln3 > 0) {
                --s_.avr_ln3;
            }
        }
        // The adjustments add up: a decoded 0 becomes 11 at distance 100, 3 at distance 1000, and
        // 4 from max_dist3 on.
        length += 3;
        if (distance >= s_.max_dist3) ++length;
        if (distance <= 256) length += 8;
        // Set only after the length has been adjusted, so the new threshold first applies to the
        // next match.
        if (old_avr3 > 0xb0 || (s_.avr_plc >= 0x2a00 && old_avr2 < 0x40))
            s_.max_dist3 = 0x7f00;
        else
            s_.max_dist3 = 0x2001;
        remember(distance, length);
        return copy(distance, length);
    }

    // Decodes a literal by its place in ch_set, using a table chosen by the running average of
    // recent places. In run mode it also reads the escape that ends the mode or codes a short
    // match.
    [[nodiscard]] Result<void> huff_decode() {
        const std::uint32_t bits = in_.peek(16);
        int place;
        if (s_.avr_plc > 0x75ff)
            place = static_cast<int>(decode_num(bits, kHf4));
        else if (s_.avr_plc > 0x5dff)
            place = static_cast<int>(decode_num(bits, kHf3));
        else if (s_.avr_plc > 0x35ff)
            place = static_cast<int>(decode_num(bits, kHf2));
        else if (s_.avr_plc > 0x0dff)
            place = static_cast<int>(decode_num(bits, kHf1));
        else
            place = static_cast<int>(decode_num(bits, kHf0));
        place &= 0xff;
        if (s_.st_mode) {
            // Run mode shifts places up by one so that 0 can be the escape. Masking has turned a
            // decoded 256 into 0 as well; larger bits reveal that case, and it becomes place 255
            // after the decrement.
            if (place == 0 && bits > 0xfff) place = 0x100;
            if (--place == -1) {
                const std::uint32_t b = in_.peek(16);
                in_.skip(1);
                // A set bit leaves run mode. Otherwise the next bit selects length 4 or 3, and the
                // distance joins a kHf2 value with 5 raw bits: 3 and 00010 give 3 * 32 + 2 = 98.
                // The match is not remembered for later repeats.
                if (b & 0x8000) {
                    s_.num_huf = s_.st_mode = 0;
                    return {};
                }
                const std::uint32_t length = (b & 0x4000) ? 4 : 3;
                in_.skip(1);
                std::uint32_t distance = decode_num(in_.peek(16), kHf2);
                distance = (distance << 5) | (in_.peek(16) >> 11);
                in_.skip(5);
                return copy(distance, length);
            }
        } else if (s_.num_huf++ >= 16 && s_.flags_cnt == 0) {
            // Starts run mode once more than 16 literals have come without a short or long match
            // and the flag byte is used up. This literal is still finished normally; the next step
            // skips the flags.
            s_.st_mode = 1;
        }
        s_.avr_plc += static_cast<unsigned>(place);
        s_.avr_plc -= s_.avr_plc >> 8;
        s_.nhfb += 16;
        if (s_.nhfb > 0xff) {
            s_.nhfb = 0x90;
            s_.nlzb >>= 1;
        }
        // The byte has to be written before the reordering below moves another value into this
        // place.
        c_.put(static_cast<std::uint8_t>(s_.ch_set[place] >> 8));
        unsigned cur, new_place;
        for (;;) {
            cur = s_.ch_set[place];
            new_place = s_.n_to_pl[cur++ & 0xff]++;
            // This table resets its counts above 0xa1, rather than when the low byte wraps as the
            // other two do.
            if ((cur & 0xff) > 0xa1)
                corr_huff(s_.ch_set, s_.n_to_pl);
            else
                break;
        }
        s_.ch_set[place] = s_.ch_set[new_place];
        s_.ch_set[new_place] = static_cast<std::uint16_t>(cur);
        return {};
    }

    // One step of the main loop.
    [[nodiscard]] Result<void> step() {
        // Outside run mode, flag bits pick the operation: 1 is the kind that has been more
        // frequent, 01 the other one, 00 a short match. With the equal starting weights, 1 means a
        // literal and 01 a long match.
        if (s_.st_mode) return huff_decode();
        if (--s_.flags_cnt < 0) {
            get_flags_buf();
            s_.flags_cnt = 7;
        }
        if (s_.flag_buf & 0x80) {
            s_.flag_buf <<= 1;
            return s_.nlzb > s_.nhfb ? long_lz() : huff_decode();
        }
        s_.flag_buf <<= 1;
        // The second bit may be the first of a fresh flag byte, so the refill check is repeated.
        if (--s_.flags_cnt < 0) {
            get_flags_buf();
            s_.flags_cnt = 7;
        }
        if (s_.flag_buf & 0x80) {
            s_.flag_buf <<= 1;
            return s_.nlzb > s_.nhfb ? huff_decode() : long_lz();
        }
        s_.flag_buf <<= 1;
        return short_lz();
    }

private:
    Decoder::RunCtx& c_;
    V15State& s_;
    BitReader& in_;
};

}  // namespace

Result<MethodStep> begin_member15(Decoder::RunCtx& c, bool, bool ended) {
    // Returns before anything is changed, so the call can simply be repeated once more input is
    // buffered.
    if (!ended && c.bits.bits_left() < kLookaheadBytes * 8) return MethodStep::NeedInput;
    // The adaptive tables and averages are set up once per context; later members go on with them
    // and reset only the flag byte, run mode and the repeat count.
    if (!c.v15) {
        c.v15 = std::make_unique<V15State>();
        V15State& s = *c.v15;
        s.avr_plc = 0x3500;
        s.max_dist3 = 0x2001;
        s.nhfb = s.nlzb = 0x80;
        V15(c).init_huff();
    }
    V15State& s = *c.v15;
    s.flag_buf = 0;
    s.st_mode = 0;
    s.lcount = 0;
    V15(c).get_flags_buf();
    // The flag byte is already loaded, so all 8 bits count as unread; a refill in step sets 7
    // because it uses one at once.
    s.flags_cnt = 8;
    return MethodStep::Limit;
}

Result<MethodStep> decode15(Decoder::RunCtx& c, std::uint64_t limit, bool solid, bool ended) {
    V15 v(c);
    const std::int64_t margin = ended ? 0 : kLookaheadBytes * 8;
    for (;;) {
        // Tested before limit, so a complete member reports End even when it also reaches the
        // limit, and an empty one ends without a step. As limit is checked only between steps, a
        // match may carry total past it.
        if (c.total >= c.unpacked_size) return MethodStep::End;
        if (c.total >= limit) return MethodStep::Limit;
        if (!ended && c.bits.bits_left() < margin) return MethodStep::NeedInput;
        if (ended && c.bits.bits_left() < 0) {
            // The old method reads zeros past its end; a member that needs them was cut short.
            if (!solid) return MethodStep::End;
            return std::unexpected(Error::UnexpectedEnd);
        }
        KZ_TRY_VOID(v.step());
    }
}

}  // namespace kz::rar::rar3
