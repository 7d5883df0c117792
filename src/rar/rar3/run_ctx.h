#pragma once
// The decoding context of rar3::Decoder, private to the decoder's .cpp files: the window and the
// output held for filters, the bit reader, the Huffman tables and LZ state of each method, the filter
// programs and pending filters, and the PPMd block. One lives per decoder; a solid group keeps it from
// member to member.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rar/ppmd/ppmd7.h"
#include "rar/ppmd/range_dec.h"
#include "rar/rar3/bits.h"
#include "rar/rar3/decoder.h"
#include "rar/rar3/filters.h"
#include "rar/rar3/huffman.h"

namespace kz::rar::rar3 {

inline constexpr std::uint32_t kWindowMask = kWindowSize - 1;
// Input kept buffered ahead of the decoding position while more may come: enough for any one step
// (a table header, a run of PPMd escapes), so no step ever meets the end of buffered input mid-way.
inline constexpr std::int64_t kLookaheadBytes = 32 * 1024;
inline constexpr std::size_t kMaxPendingFilters = 8192;

struct ProgramSlot {
    std::uint32_t last_length = 0;
    FilterKind kind = FilterKind::E8;
};

struct PendingFilter {
    std::uint64_t start = 0;  // offset in the member's output
    std::uint32_t length = 0;
    FilterParams params;
    FilterKind kind = FilterKind::E8;
    std::uint64_t end() const { return start + length; }
};

enum class BlockKind : std::uint8_t { Lz, Ppm };

// Where a PPM block is inside a multi-symbol escape sequence.
enum class PpmStage : std::uint8_t { Symbol, Escape, FilterFlags, Collect };
enum class PpmCollect : std::uint8_t { FilterLength1, FilterLength2, FilterPayload, Match4, Match5 };

struct AudioVars {
    int k1 = 0, k2 = 0, k3 = 0, k4 = 0, k5 = 0;
    int d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    int last_delta = 0;
    unsigned dif[11] = {};
    unsigned byte_count = 0;
    int last_char = 0;
};

// RAR 2.0 state (unpack versions 20 and 26).
struct V20State {
    Huffman main, dist, rep;  // LZ tables: 298, 48, 28 symbols
    Huffman audio[4];         // multimedia tables: 257 symbols per channel
    std::uint8_t old_lengths[1028] = {};
    bool tables_read = false;
    bool audio_block = false;
    unsigned channels = 1, cur_channel = 0;
    int channel_delta = 0;
    AudioVars audio_vars[4];
    std::uint32_t old_dist[4] = {};
    unsigned old_dist_ptr = 0;
    std::uint32_t last_dist = 0, last_length = 0;
};

// RAR 1.5 state (unpack version 15): adaptive code tables of the old method.
struct V15State {
    std::uint16_t ch_set[256] = {}, ch_set_a[256] = {}, ch_set_b[256] = {}, ch_set_c[256] = {};
    std::uint8_t n_to_pl[256] = {}, n_to_pl_b[256] = {}, n_to_pl_c[256] = {};
    std::uint32_t old_dist[4] = {};
    unsigned old_dist_ptr = 0;
    std::uint32_t last_dist = 0, last_length = 0;
    unsigned flag_buf = 0;
    int flags_cnt = 0;
    unsigned avr_plc = 0, avr_plc_b = 0, avr_ln1 = 0, avr_ln2 = 0, avr_ln3 = 0;
    unsigned buf60 = 0, num_huf = 0, st_mode = 0, lcount = 0, max_dist3 = 0;
    unsigned nhfb = 0, nlzb = 0;
    bool started = false;
};

struct Decoder::RunCtx {
    RunCtx();

    // Window and output.
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    // Reads as zeros before the data: bytes are written in order from index 0, so until the first wrap
    // everything from win_pos on is unwritten, and a copy reaching there clears that tail once. No
    // member pays for clearing 4 MiB up front.
    std::unique_ptr<std::uint8_t, FreeDeleter> window;
    std::uint32_t win_pos = 0;
    bool window_full = false;         // every window byte has been written or cleared
    std::uint64_t total = 0;          // bytes of the member decoded so far
    std::uint64_t emitted = 0;        // bytes of the member handed out
    std::vector<std::uint8_t> stage;  // member bytes [stage_base, total): filtered in place, then handed out
    std::uint64_t stage_base = 0;
    std::uint64_t unpacked_size = 0;

    BitReader bits;

    // RAR 2.9/3.x LZ.
    std::uint8_t old_lengths[404] = {};
    Huffman main, dist, low_dist, length;
    bool tables_read = false;
    BlockKind block = BlockKind::Lz;
    std::uint32_t old_dist[4] = {1, 1, 1, 1};
    std::uint32_t last_dist = 0, last_length = 0;
    std::uint32_t prev_low_dist = 0, low_dist_reps = 0;

    // Filters.
    std::vector<ProgramSlot> programs;
    std::size_t last_program = 0;
    std::vector<PendingFilter> pending;
    std::uint64_t hold_from = ~std::uint64_t{0};  // the smallest start of a pending filter
    std::uint64_t flush_at = ~std::uint64_t{0};   // the smallest end of a pending filter not yet applied

    // PPMd.
    std::unique_ptr<ppmd::Ppmd7> ppm;
    int esc_char = 2;
    std::unique_ptr<ppmd::RangeDec> rc;  // present while inside a PPM block
    PpmStage ppm_stage = PpmStage::Symbol;
    PpmCollect ppm_collect = PpmCollect::Match4;
    std::uint8_t filter_flags = 0;
    std::vector<std::uint8_t> collected;
    std::size_t collect_need = 0;

    std::unique_ptr<V20State> v20;
    std::unique_ptr<V15State> v15;

    void put(std::uint8_t b) {
        window.get()[win_pos] = b;
        win_pos = (win_pos + 1) & kWindowMask;
        if (win_pos == 0) [[unlikely]]
            window_full = true;
        ++total;
    }
    // Copies `len` bytes from `dist` back, cut to the member's size. The caller checked dist.
    void copy(std::uint32_t dist, std::uint32_t len);
    // Moves the window bytes decoded since `from` into the stage.
    void stage_from(std::uint64_t from);
    void recompute_filter_marks();
};

}  // namespace kz::rar::rar3
