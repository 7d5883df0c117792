/*
 * Turns a run of symbols into bytes that RAR's range decoder and an equal model map back to the
 * same symbols. encode_symbol goes from the current context towards shorter ones, giving the range
 * encoder one interval per escape and a last one for the symbol. The model is updated after each
 * interval is coded, so both sides must start from equal models and see the same symbols in the
 * same order.
 */
#pragma once
// Test-only PPMd variant H encoding: Ppmd7::encode_symbol and RAR's carry-less range encoder, so tests
// can write PPM blocks of RAR 2.9/3.x streams symbol by symbol.

#include <cstring>
#include <vector>

#include "rar/ppmd/ppmd7.h"

namespace kz::rar::ppmd {

class RangeEnc {
public:
    void encode(std::uint32_t start, std::uint32_t size, std::uint32_t total) {
        range_ /= total;
        low_ += start * range_;
        range_ *= size;
        for (;;) {
            // Equal top bytes in low_ and low_ + range_ mean that byte is settled and can go out.
            // If they differ while range_ is under 2^15, the range is cut at the next 2^15
            // boundary, so no carry can reach bytes already written: low_ 0x12FFFFF0 with range_
            // 0x100 gets range_ 0x10, and 0x12 goes out.
            if ((low_ ^ (low_ + range_)) >= (1u << 24)) {
                if (range_ >= (1u << 15)) break;
                range_ = (0u - low_) & ((1u << 15) - 1);
            }
            out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    // Ends the coded run: the decoder has read exactly these bytes after the last symbol.
    std::vector<std::uint8_t> finish() {
        for (int i = 0; i < 4; ++i) {
            out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
            low_ <<= 8;
        }
        // The state is not reset, so the next run needs a fresh RangeEnc.
        return out_;
    }

private:
    std::uint32_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::vector<std::uint8_t> out_;
};

template <class RangeEncoder>
void Ppmd7::encode_symbol(RangeEncoder& rc, int symbol) {
    constexpr std::uint32_t kBinTotal = 1u << 14;
    constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
    std::uint8_t char_mask[256];
    Context* mc = ctx(min_context_);
    if (mc->num_stats != 1) {
        State* s = stats(mc);
        if (s->symbol == symbol) {
            rc.encode(0, s->freq, mc->summ_freq);
            found_state_ = s;
            update1_0();
            return;
        }
        prev_success_ = 0;
        std::uint32_t sum = s->freq;
        unsigned i = mc->num_stats - 1u;
        do {
            if ((++s)->symbol == symbol) {
                rc.encode(sum, s->freq, mc->summ_freq);
                found_state_ = s;
                update1();
                return;
            }
            sum += s->freq;
        } while (--i);
        // found_state_ still points at the previously coded symbol here.
        hi_bits_flag_ = hb2flag_[found_state_->symbol];
        // 0xFF marks a symbol as still possible, 0 as ruled out by an escape.
        std::memset(char_mask, 0xFF, sizeof(char_mask));
        char_mask[s->symbol] = 0;
        i = mc->num_stats - 1u;
        do char_mask[(--s)->symbol] = 0;
        while (--i);
        rc.encode(sum, mc->summ_freq - sum, mc->summ_freq);
    } else {
        std::uint16_t* prob = bin_summ();
        State* s = one_state(mc);
        if (s->symbol == symbol) {
            rc.encode(0, *prob, kBinTotal);
            *prob = static_cast<std::uint16_t>(*prob + (1u << 7) - ((*prob + (1u << 5)) >> 7));
            found_state_ = s;
            update_bin();
            return;
        }
        rc.encode(*prob, kBinTotal - *prob, kBinTotal);
        *prob = static_cast<std::uint16_t>(*prob - ((*prob + (1u << 5)) >> 7));
        // Indexed by the lowered probability: 8192 drops by 64 to 8128, and 8128 >> 10 picks entry
        // 7, which is 4.
        init_esc_ = kExpEscape[*prob >> 10];
        std::memset(char_mask, 0xFF, sizeof(char_mask));
        char_mask[s->symbol] = 0;
        prev_success_ = 0;
    }
    for (;;) {
        const unsigned num_masked = mc->num_stats;
        // A suffix context with as many symbols as the escaped one offers nothing new, so it is
        // passed over without coding an escape.
        do {
            ++order_fall_;
            if (mc->suffix == 0) return;  // the symbol is not in the model: nothing can code it
            min_context_ = mc->suffix;
            mc = ctx(min_context_);
        } while (mc->num_stats == num_masked);
        std::uint32_t esc_freq;
        See* see = make_esc_freq(num_masked, esc_freq);
        State* s = stats(mc);
        std::uint32_t sum = 0;
        unsigned i = mc->num_stats;
        do {
            const int cur = s->symbol;
            if (cur == symbol) {
                const std::uint32_t low = sum;
                State* s1 = s;
                // The scan runs on to the last state because the interval needs the total of all
                // unmasked frequencies; s1 keeps the match.
                do {
                    if (char_mask[s->symbol]) sum += s->freq;
                    ++s;
                } while (--i);
                rc.encode(low, s1->freq, sum + esc_freq);
                if (see->shift < 7 && --see->count == 0) {
                    see->summ = static_cast<std::uint16_t>(see->summ << 1);
                    see->count = static_cast<std::uint8_t>(3 << see->shift++);
                }
                found_state_ = s1;
                update2();
                return;
            }
            if (char_mask[cur]) sum += s->freq;
            char_mask[cur] = 0;
            ++s;
        } while (--i);
        rc.encode(sum, esc_freq, sum + esc_freq);
        see->summ = static_cast<std::uint16_t>(see->summ + sum + esc_freq);
    }
}

}  // namespace kz::rar::ppmd
