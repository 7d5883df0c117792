#pragma once
// The PPMd variant H context model with its sub-allocator, as RAR 3.x and 7z use it. The model knows
// nothing of the range coder that drives it: decode_symbol is a template over any decoder offering
//
//     std::uint32_t get_threshold(std::uint32_t total);       // divides the range by total
//     void decode(std::uint32_t start, std::uint32_t size);   // takes the interval, normalises
//     std::uint32_t decode_bit(std::uint32_t size0, std::uint32_t total);  // 0 or 1
//
// so that RAR's carry-less coder and 7z's coder drive the same model (see ppmd7_decode.h).
//
// All references inside the model are 32-bit offsets into one arena. Every offset is checked before
// use; a reference outside the arena sets a sticky memory-error flag and decode_symbol fails from then
// on, so a model driven by hostile bytes can never touch memory outside its arena.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "rar/error.h"
#include "rar/zeroed_block.h"

namespace kz::rar::ppmd {

inline constexpr unsigned kMaxOrder = 64;
inline constexpr unsigned kNumIndexes = 38;
inline constexpr std::uint32_t kUnitSize = 12;
inline constexpr std::uint32_t kMinMemory = 12;
inline constexpr std::uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;

// One symbol of a context: 6 bytes in the arena.
struct State {
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint16_t successor_low;
    std::uint16_t successor_high;
};

// One context: 12 bytes in the arena. With one symbol, its State lives at summ_freq (one_state).
struct Context {
    std::uint16_t num_stats;
    std::uint16_t summ_freq;
    std::uint32_t stats;
    std::uint32_t suffix;
};

struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
};

// What decode_symbol answers besides a byte.
inline constexpr int kEndMark = -1;    // an escape from the root context (7z's end marker)
inline constexpr int kDataError = -2;  // the coder pointed outside every interval, or the arena was left

class Ppmd7 {
public:
    // A model over `memory_size` bytes with the given maximum order (2 to 64), restarted and ready.
    // Sizes below 12 bytes are BadHeader; a failed allocation is Unsupported.
    [[nodiscard]] static Result<std::unique_ptr<Ppmd7>> create(std::uint32_t memory_size, unsigned max_order);

    void restart_model();

    // The next symbol (0-255), kEndMark or kDataError. Defined in ppmd7_decode.h.
    template <class RangeDecoder>
    int decode_symbol(RangeDecoder& rc);

    // The counterpart of decode_symbol over a range encoder offering encode(start, size, total). The
    // viewer never compresses: tests define it (tests/rar/ppmd7_encode.h) to write PPMd streams.
    template <class RangeEncoder>
    void encode_symbol(RangeEncoder& rc, int symbol);

    unsigned max_order() const { return max_order_; }
    std::uint32_t memory_size() const { return size_; }
    bool memory_error() const { return mem_error_; }

    Ppmd7(const Ppmd7&) = delete;
    Ppmd7& operator=(const Ppmd7&) = delete;

private:
    Ppmd7() = default;

    // Offsets and pointers. Each check is one compare; a failure lands on a scratch unit.
    std::uint8_t* ptr(std::uint32_t ref, std::uint32_t bytes) {
        if (ref < 1 || std::uint64_t{ref} + bytes > total_) [[unlikely]] {
            mem_error_ = true;
            return scratch_;
        }
        return base_.data() + ref;
    }
    std::uint32_t ref(const void* p) const {
        return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base_.data());
    }
    Context* ctx(std::uint32_t r) { return reinterpret_cast<Context*>(ptr(r, kUnitSize)); }
    State* stats(Context* c) { return reinterpret_cast<State*>(ptr(c->stats, std::uint32_t{c->num_stats} * 6)); }
    Context* suffix(Context* c) { return ctx(c->suffix); }
    static State* one_state(Context* c) { return reinterpret_cast<State*>(&c->summ_freq); }
    static std::uint32_t successor(const State* s) {
        return s->successor_low | (std::uint32_t{s->successor_high} << 16);
    }
    static void set_successor(State* s, std::uint32_t v) {
        s->successor_low = static_cast<std::uint16_t>(v);
        s->successor_high = static_cast<std::uint16_t>(v >> 16);
    }
    std::uint32_t i2u(unsigned index) const { return indx2units_[index]; }
    unsigned u2i(std::uint32_t nu) const { return units2indx_[nu - 1]; }

    // Sub-allocator.
    void insert_node(std::uint32_t node, unsigned index);
    std::uint32_t remove_node(unsigned index);
    void split_block(std::uint32_t block, unsigned old_index, unsigned new_index);
    void glue_free_blocks();
    std::uint32_t alloc_units_rare(unsigned index);
    std::uint32_t alloc_units(unsigned index);
    std::uint32_t shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu);
    std::uint32_t alloc_context();

    // Model.
    std::uint32_t create_successors(bool skip);
    void update_model();
    void rescale();
    void next_context();
    void update1();
    void update1_0();
    void update2();
    void update_bin();
    See* make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq);
    std::uint16_t* bin_summ();

    ZeroedBlock base_;
    std::uint64_t total_ = 0;  // bytes in the arena
    std::uint32_t size_ = 0;
    std::uint32_t align_offset_ = 0;
    alignas(8) std::uint8_t scratch_[2048] = {};  // stands in for any reference that left the arena

    std::uint32_t min_context_ = 0, max_context_ = 0;
    State* found_state_ = nullptr;
    unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, hi_bits_flag_ = 0;
    std::int32_t run_length_ = 0, init_rl_ = 0;

    std::uint32_t text_ = 0, units_start_ = 0, lo_unit_ = 0, hi_unit_ = 0;
    std::uint32_t glue_count_ = 0;
    std::uint32_t free_list_[kNumIndexes] = {};
    bool mem_error_ = false;

    std::uint8_t indx2units_[kNumIndexes] = {};
    std::uint8_t units2indx_[128] = {};
    std::uint8_t ns2indx_[256] = {};
    std::uint8_t ns2bs_indx_[256] = {};
    std::uint8_t hb2flag_[256] = {};
    See dummy_see_ = {};
    See see_[25][16] = {};
    std::uint16_t bin_summ_[128][64] = {};
};

}  // namespace kz::rar::ppmd
