/*
 * Turns range decoder output into one byte by walking from the current context towards the root
 * until some context codes the symbol. A context with several symbols is searched by cumulative
 * frequency, while one with a single symbol needs just one binary decision. Each escape masks the
 * symbols already ruled out, so the next context shares its range among the rest. Before an update
 * method runs, found_state_ must point at the decoded state and min_context_ at the context that
 * held it. Each get_threshold call is followed by the matching decode, unless the count lies
 * outside every interval and the call fails.
 */
#pragma once
// Ppmd7::decode_symbol over any range decoder (the interface is described in ppmd7.h). Include this
// where a decoder type is known; the model's updates themselves live in ppmd7.cpp.

#include <cstring>

#include "rar/ppmd/ppmd7.h"

namespace kz::rar::ppmd {

template <class RangeDecoder>
int Ppmd7::decode_symbol(RangeDecoder& rc) {
    constexpr std::uint32_t kBinTotal = 1u << 14;
    constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
    if (mem_error_) return kDataError;
    // char_mask[sym] is 0xFF while sym may still be decoded in this call, 0 once it was escaped from.
    std::uint8_t char_mask[256];

    Context* mc = ctx(min_context_);
    if (mc->num_stats == 0) return kDataError;
    if (mc->num_stats != 1) {
        State* s = stats(mc);
        const std::uint32_t count = rc.get_threshold(mc->summ_freq);
        std::uint32_t hi_cnt = s->freq;
        if (count < hi_cnt) {
            rc.decode(0, s->freq);
            found_state_ = s;
            const std::uint8_t symbol = s->symbol;
            update1_0();
            return mem_error_ ? kDataError : symbol;
        }
        prev_success_ = 0;
        unsigned i = mc->num_stats - 1u;
        do {
            // With frequencies 5, 3 and 2, a count of 6 passes the first state (5) and stops at
            // the second (8), giving decode(5, 3).
            if ((hi_cnt += (++s)->freq) > count) {
                rc.decode(hi_cnt - s->freq, s->freq);
                found_state_ = s;
                const std::uint8_t symbol = s->symbol;
                update1();
                return mem_error_ ? kDataError : symbol;
            }
        } while (--i);
        if (count >= mc->summ_freq) return kDataError;
        // found_state_ still holds the symbol of an earlier call here, since this call has not set
        // it yet.
        hi_bits_flag_ = hb2flag_[found_state_->symbol];
        rc.decode(hi_cnt, mc->summ_freq - hi_cnt);
        std::memset(char_mask, 0xFF, sizeof(char_mask));
        char_mask[s->symbol] = 0;
        i = mc->num_stats - 1u;
        do char_mask[(--s)->symbol] = 0;
        while (--i);
    } else {
        std::uint16_t* prob = bin_summ();
        // The estimate moves by about 1/128 per decision: 8192 becomes 8256 on a hit and 8128 on
        // an escape, where 8128 >> 10 picks entry 7 of kExpEscape, which is 4.
        if (rc.decode_bit(*prob, kBinTotal) == 0) {
            *prob = static_cast<std::uint16_t>(*prob + (1u << 7) - ((*prob + (1u << 5)) >> 7));
            found_state_ = one_state(mc);
            const std::uint8_t symbol = found_state_->symbol;
            update_bin();
            return mem_error_ ? kDataError : symbol;
        }
        *prob = static_cast<std::uint16_t>(*prob - ((*prob + (1u << 5)) >> 7));
        init_esc_ = kExpEscape[*prob >> 10];
        std::memset(char_mask, 0xFF, sizeof(char_mask));
        char_mask[one_state(mc)->symbol] = 0;
        prev_success_ = 0;
    }

    for (;;) {
        State* ps[256];
        const unsigned num_masked = mc->num_stats;
        do {
            ++order_fall_;
            if (mc->suffix == 0) return kEndMark;
            min_context_ = mc->suffix;
            mc = ctx(min_context_);
            if (mem_error_) return kDataError;
        } while (mc->num_stats == num_masked);
        // Without this test the unsigned subtraction for num would wrap.
        if (mc->num_stats < num_masked) return kDataError;

        std::uint32_t hi_cnt = 0;
        State* s = stats(mc);
        const unsigned num = mc->num_stats - num_masked;
        unsigned i = 0;
        for (unsigned left = mc->num_stats; i != num; ++s) {
            if (left-- == 0) return kDataError;  // the masked symbols were not all here
            if (char_mask[s->symbol]) {
                hi_cnt += s->freq;
                ps[i++] = s;
            }
        }

        std::uint32_t freq_sum;
        See* see = make_esc_freq(num_masked, freq_sum);
        freq_sum += hi_cnt;
        const std::uint32_t count = rc.get_threshold(freq_sum);
        if (count < hi_cnt) {
            State** pps = ps;
            // Ends within ps because count is below the sum of these same frequencies.
            for (hi_cnt = 0; (hi_cnt += (*pps)->freq) <= count; ++pps) {
            }
            s = *pps;
            rc.decode(hi_cnt - s->freq, s->freq);
            // When count runs out, summ doubles and the next period is longer: at shift 4, count
            // becomes 48 and shift 5.
            if (see->shift < 7 && --see->count == 0) {
                see->summ = static_cast<std::uint16_t>(see->summ << 1);
                see->count = static_cast<std::uint8_t>(3 << see->shift++);
            }
            found_state_ = s;
            const std::uint8_t symbol = s->symbol;
            update2();
            return mem_error_ ? kDataError : symbol;
        }
        if (count >= freq_sum) return kDataError;
        rc.decode(hi_cnt, freq_sum - hi_cnt);
        see->summ = static_cast<std::uint16_t>(see->summ + freq_sum);
        // i still equals num, which is at least 1, so this masks exactly the symbols collected in
        // this round.
        do char_mask[ps[--i]->symbol] = 0;
        while (i != 0);
    }
}

}  // namespace kz::rar::ppmd
