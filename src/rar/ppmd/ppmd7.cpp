// The model's updates and its sub-allocator. The arena holds the text area (raw bytes of recent
// symbols, growing up from text_) and the units area (contexts and state arrays in 12-byte units, taken
// from lo_unit_ upwards and hi_unit_ downwards, and from free lists by size class). A reference below
// units_start_ that some state holds as successor points into the text and is turned into a context on
// demand (create_successors).
#include "rar/ppmd/ppmd7.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kz::rar::ppmd {

namespace {
constexpr std::uint32_t kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr std::uint32_t kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Free blocks while they are glued: the same 12 bytes, seen as a node of a doubly linked list.
struct Node {
    std::uint16_t stamp;
    std::uint16_t nu;
    std::uint32_t next;
    std::uint32_t prev;
};
static_assert(sizeof(Node) == kUnitSize && sizeof(Context) == kUnitSize && sizeof(State) == 6);
}  // namespace

Result<std::unique_ptr<Ppmd7>> Ppmd7::create(std::uint32_t memory_size, unsigned max_order) {
    if (memory_size < kMinMemory || memory_size > kMaxMemory) return std::unexpected(Error::BadHeader);
    if (max_order < 2 || max_order > kMaxOrder) return std::unexpected(Error::Corrupt);
    std::unique_ptr<Ppmd7> p(new (std::nothrow) Ppmd7());
    if (!p) return std::unexpected(Error::Unsupported);
    // Between 1 and 4, so offset 0 is never a block and can mean "none". It also makes the arena's
    // end a multiple of 4: a size with remainder 1 gets offset 3.
    p->align_offset_ = 4 - (memory_size & 3);
    // One spare unit past the end holds the list head while free blocks are glued.
    p->total_ = std::uint64_t{p->align_offset_} + memory_size + kUnitSize;
    p->base_ = ZeroedBlock(static_cast<std::size_t>(p->total_));
    if (!p->base_.data()) return std::unexpected(Error::Unsupported);
    p->size_ = memory_size;
    p->max_order_ = max_order;

    // Size classes hold 1, 2, 3, 4, then 6 to 12 by twos, 15 to 24 by threes, and 28 to 128 units
    // by fours. A count between two classes maps to the larger one: 5 units use the class of 6.
    unsigned k = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        do p->units2indx_[k++] = static_cast<std::uint8_t>(i);
        while (--step);
        p->indx2units_[i] = static_cast<std::uint8_t>(k);
    }
    p->ns2bs_indx_[0] = 0 << 1;
    p->ns2bs_indx_[1] = 1 << 1;
    std::memset(p->ns2bs_indx_ + 2, 2 << 1, 9);
    std::memset(p->ns2bs_indx_ + 11, 3 << 1, 256 - 11);
    // Values 0 to 2 map to themselves, then each later value covers a run one longer than the
    // last: 3 gives 3, 4 and 5 give 4, 6 to 8 give 5. The last is 24, which fits the 25 rows of
    // see_.
    unsigned i = 0;
    for (; i < 3; ++i) p->ns2indx_[i] = static_cast<std::uint8_t>(i);
    for (unsigned m = i, step = 1; i < 256; ++i) {
        p->ns2indx_[i] = static_cast<std::uint8_t>(m);
        if (--step == 0) step = (++m) - 2;
    }
    std::memset(p->hb2flag_, 0, 0x40);
    std::memset(p->hb2flag_ + 0x40, 8, 0x100 - 0x40);
    p->dummy_see_ = {0, kPeriodBits, 64};
    p->restart_model();
    return p;
}

// Forgets everything learned and lays the arena out afresh. It is also the answer to a full arena,
// so blocks that a failed update left half linked need no cleanup.
void Ppmd7::restart_model() {
    std::memset(free_list_, 0, sizeof(free_list_));
    text_ = align_offset_;
    hi_unit_ = text_ + size_;
    // About seven eighths of the arena goes to units and the rest to text. Dividing first keeps
    // the area a whole number of units and the product within 32 bits.
    lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    glue_count_ = 0;

    order_fall_ = max_order_;
    run_length_ = init_rl_ = -static_cast<std::int32_t>(std::min(max_order_, 12u)) - 1;
    prev_success_ = 0;
    init_esc_ = 0;
    hi_bits_flag_ = 0;

    // The root context takes the topmost unit and its 256 states, 6 bytes each, the lowest 128
    // units. The sum of 257 is one count per symbol plus one for the escape.
    hi_unit_ -= kUnitSize;
    min_context_ = max_context_ = hi_unit_;
    Context* mc = ctx(min_context_);
    mc->suffix = 0;
    mc->num_stats = 256;
    mc->summ_freq = 256 + 1;
    mc->stats = lo_unit_;
    lo_unit_ += 256 / 2 * kUnitSize;
    State* s = stats(mc);
    found_state_ = s;
    for (unsigned i = 0; i < 256; ++i) {
        s[i].symbol = static_cast<std::uint8_t>(i);
        s[i].freq = 1;
        set_successor(&s[i], 0);
    }
    // Rows stand for a state's frequency less one. The higher the frequency, the less is taken
    // off, so the starting value moves closer to kBinScale.
    for (unsigned i = 0; i < 128; ++i)
        for (unsigned k = 0; k < 8; ++k) {
            const auto val = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
            for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = val;
        }
    for (unsigned i = 0; i < 25; ++i)
        for (unsigned k = 0; k < 16; ++k) {
            See& see = see_[i][k];
            see.shift = kPeriodBits - 4;
            // The estimate is stored scaled by the shift: row 2 starts at 20 << 3 = 160, from
            // which make_esc_freq first reads 20.
            see.summ = static_cast<std::uint16_t>((5 * i + 10) << see.shift);
            see.count = 4;
        }
}

// ---- sub-allocator ----

void Ppmd7::insert_node(std::uint32_t node, unsigned index) {
    std::uint8_t* p = ptr(node, 4);
    std::memcpy(p, &free_list_[index], 4);
    free_list_[index] = node;
}

// The list must not be empty; callers test free_list_[index] first.
std::uint32_t Ppmd7::remove_node(unsigned index) {
    const std::uint32_t node = free_list_[index];
    std::memcpy(&free_list_[index], ptr(node, 4), 4);
    return node;
}

// Keeps the front of a block for the caller and frees the tail. Cutting 4 units from 15 leaves 11,
// which is no class size, so it is freed as 10 and 1. Neighbouring classes differ by at most 4
// units, so the small rest is 1 to 3 units and its class is simply its size less one.
void Ppmd7::split_block(std::uint32_t block, unsigned old_index, unsigned new_index) {
    const std::uint32_t nu = i2u(old_index) - i2u(new_index);
    block += i2u(new_index) * kUnitSize;
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
        const std::uint32_t k = i2u(--i);
        insert_node(block + k * kUnitSize, nu - k - 1);
    }
    insert_node(block, i);
}

// Fights fragmentation in three passes: thread all free blocks on one list, merge neighbours in
// memory, then sort the results back into the size classes.
void Ppmd7::glue_free_blocks() {
    const std::uint32_t head = align_offset_ + size_;
    auto node = [this](std::uint32_t r) { return reinterpret_cast<Node*>(ptr(r, kUnitSize)); };
    std::uint32_t n = head;
    // Gluing walks every free block, so it is not repeated until alloc_units_rare has counted this
    // down, once for each request that found no larger free block.
    glue_count_ = 255;

    // One doubly linked list of every free block, each stamped free with its size.
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        const auto nu = static_cast<std::uint16_t>(i2u(i));
        std::uint32_t next = free_list_[i];
        free_list_[i] = 0;
        while (next != 0 && !mem_error_) {
            Node* nd = node(next);
            nd->next = n;
            node(n)->prev = next;
            n = next;
            // The old link lies under stamp and nu, so it has to be read before the next two lines
            // overwrite it.
            std::memcpy(&next, nd, 4);
            nd->stamp = 0;
            nd->nu = nu;
        }
    }
    // The spare unit lies right behind the arena; marked as not free, it stops a merge that
    // reaches the end.
    node(head)->stamp = 1;
    node(head)->next = n;
    node(n)->prev = head;
    // The gap between lo_unit_ and hi_unit_ is in no free list and may hold stale bytes, so its
    // first unit is marked to stop merges there. Without a gap that address is a real block and
    // must keep its contents.
    if (lo_unit_ != hi_unit_) node(lo_unit_)->stamp = 1;

    // Merge each block with the free blocks that follow it in memory.
    std::uint64_t guard = 0;
    // The guard bounds the walk by the arena's size, so a damaged chain of links cannot loop
    // forever.
    while (n != head && !mem_error_ && ++guard < total_) {
        Node* nd = node(n);
        std::uint32_t nu = nd->nu;
        for (;;) {
            Node* nd2 = node(n + nu * kUnitSize);
            nu += nd2->nu;
            // The merged size must still fit the 16-bit nu; otherwise the two blocks stay apart.
            if (nd2->stamp != 0 || nu >= 0x10000 || mem_error_) break;
            node(nd2->prev)->next = nd2->next;
            node(nd2->next)->prev = nd2->prev;
            nd->nu = static_cast<std::uint16_t>(nu);
        }
        n = nd->next;
    }

    // Hand the merged blocks back to the free lists by size class.
    guard = 0;
    for (n = node(head)->next; n != head && !mem_error_ && ++guard < total_;) {
        Node* nd = node(n);
        const std::uint32_t next = nd->next;
        // The size is taken now because insert_node writes its link over stamp and nu.
        std::uint32_t nu = nd->nu;
        std::uint32_t at = n;
        // No class is larger than 128 units: a run of 303 becomes 128, 128 and 47, and the 47 is
        // then stored as 44 and 3.
        for (; nu > 128; nu -= 128, at += 128 * kUnitSize) insert_node(at, kNumIndexes - 1);
        if (nu == 0) {
            n = next;
            continue;
        }
        unsigned i = u2i(nu);
        if (i2u(i) != nu) {
            const std::uint32_t k = i2u(--i);
            insert_node(at + k * kUnitSize, nu - k - 1);
        }
        insert_node(at, i);
        n = next;
    }
}

// The last resorts, in order: glue the free blocks, split one of a larger class, or lower
// units_start_ into the unused end of the text area. Returns 0 when all fail, upon which the model
// is restarted.
std::uint32_t Ppmd7::alloc_units_rare(unsigned index) {
    if (glue_count_ == 0) {
        glue_free_blocks();
        if (free_list_[index] != 0) return remove_node(index);
    }
    unsigned i = index;
    do {
        if (++i == kNumIndexes) {
            const std::uint32_t num_bytes = i2u(index) * kUnitSize;
            --glue_count_;
            // The strict comparison keeps units_start_ above text_, so the next text byte still
            // has a place.
            if (units_start_ - text_ > num_bytes) return units_start_ -= num_bytes;
            return 0;
        }
    } while (free_list_[i] == 0);
    const std::uint32_t block = remove_node(i);
    split_block(block, i, index);
    return block;
}

std::uint32_t Ppmd7::alloc_units(unsigned index) {
    if (free_list_[index] != 0) return remove_node(index);
    const std::uint32_t num_bytes = i2u(index) * kUnitSize;
    if (num_bytes <= hi_unit_ - lo_unit_) {
        const std::uint32_t r = lo_unit_;
        lo_unit_ += num_bytes;
        return r;
    }
    return alloc_units_rare(index);
}

// Returns where the states now live, so the caller must store the result. A ready block of the
// smaller class is preferred, as that frees the old block whole; otherwise the tail is cut off in
// place.
std::uint32_t Ppmd7::shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu) {
    const unsigned i0 = u2i(old_nu);
    const unsigned i1 = u2i(new_nu);
    if (i0 == i1) return old_ptr;
    if (free_list_[i1] != 0) {
        const std::uint32_t r = remove_node(i1);
        std::memmove(ptr(r, new_nu * kUnitSize), ptr(old_ptr, new_nu * kUnitSize), new_nu * kUnitSize);
        insert_node(old_ptr, i0);
        return r;
    }
    split_block(old_ptr, i0, i1);
    return old_ptr;
}

// Contexts come from the top of the gap and state arrays from the bottom. Both move by whole
// units, so unequal ends mean at least one unit is left.
std::uint32_t Ppmd7::alloc_context() {
    if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
    if (free_list_[0] != 0) return remove_node(0);
    return alloc_units_rare(0);
}

// ---- model ----

std::uint32_t Ppmd7::create_successors(bool skip) {
    std::uint32_t c = min_context_;
    const std::uint32_t up_branch = successor(found_state_);
    State* ps[kMaxOrder];
    unsigned num_ps = 0;
    if (!skip) ps[num_ps++] = found_state_;

    const std::uint8_t sym = found_state_->symbol;
    while (ctx(c)->suffix && !mem_error_) {
        c = ctx(c)->suffix;
        Context* cc = ctx(c);
        State* s;
        if (cc->num_stats != 1) {
            s = stats(cc);
            unsigned left = cc->num_stats;
            while (s->symbol != sym) {
                // A symbol known to a context must also be in its suffix; if not, the model is
                // damaged.
                if (--left == 0) {
                    mem_error_ = true;
                    return 0;
                }
                ++s;
            }
        } else {
            s = one_state(cc);
        }
        const std::uint32_t succ = successor(s);
        // This shorter context already has a real successor, which becomes the suffix of the first
        // context to be built.
        if (succ != up_branch) {
            c = succ;
            if (num_ps == 0) return c;
            break;
        }
        if (num_ps >= kMaxOrder) {
            mem_error_ = true;
            return 0;
        }
        ps[num_ps++] = s;
    }
    if (num_ps == 0) return c;

    State up_state;
    // The text byte at the pointer is the symbol that followed last time, and the one after it is
    // the new state's own successor.
    up_state.symbol = *ptr(up_branch, 1);
    set_successor(&up_state, up_branch + 1);
    Context* cc = ctx(c);
    if (cc->num_stats == 1) {
        up_state.freq = one_state(cc)->freq;
    } else {
        State* s = stats(cc);
        unsigned left = cc->num_stats;
        while (s->symbol != up_state.symbol) {
            if (--left == 0) {
                mem_error_ = true;
                return 0;
            }
            ++s;
        }
        // Scales the symbol's share in the shorter context down to a small starting frequency.
        // With cf 4 and s0 6, 2 * 4 exceeds 6, so it is 1 + 25 / 12 = 3; with cf 2 and s0 9 it is
        // 2.
        const std::uint32_t cf = s->freq - 1u;
        const std::uint32_t s0 = cc->summ_freq - cc->num_stats - cf;
        up_state.freq =
            static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    }

    // Runs from the shortest gathered context to the longest, so that each new one finds its
    // suffix already made.
    do {
        const std::uint32_t c1 = alloc_context();
        if (c1 == 0) return 0;
        Context* cx = ctx(c1);
        cx->num_stats = 1;
        *one_state(cx) = up_state;
        cx->suffix = c;
        set_successor(ps[--num_ps], c1);
        c = c1;
    } while (num_ps != 0);
    return c;
}

// Learns the symbol just coded: raises its count in the next shorter context, records it in the
// text, adds it to every longer context that lacked it, and moves on to the successor. When an
// allocation fails or the text is full, the model restarts instead.
void Ppmd7::update_model() {
    std::uint32_t f_successor = successor(found_state_);
    const std::uint8_t f_symbol = found_state_->symbol;
    const std::uint32_t f_freq = found_state_->freq;
    Context* mc = ctx(min_context_);

    if (f_freq < kMaxFreq / 4 && mc->suffix != 0) {
        Context* c = suffix(mc);
        if (c->num_stats == 1) {
            State* s = one_state(c);
            if (s->freq < 32) s->freq++;
        } else {
            State* s = stats(c);
            if (s->symbol != f_symbol) {
                unsigned left = c->num_stats;
                do {
                    if (--left == 0) {
                        mem_error_ = true;
                        return;
                    }
                    ++s;
                } while (s->symbol != f_symbol);
                // Moves the state one place forward so that frequent symbols stay near the front.
                // The search has stepped at least once, so s[-1] exists.
                if (s[0].freq >= s[-1].freq) {
                    std::swap(s[0], s[-1]);
                    --s;
                }
            }
            if (s->freq < kMaxFreq - 9) {
                s->freq += 2;
                c->summ_freq += 2;
            }
        }
    }

    if (order_fall_ == 0) {
        min_context_ = max_context_ = create_successors(true);
        if (min_context_ == 0) {
            restart_model();
            return;
        }
        set_successor(found_state_, min_context_);
        return;
    }

    *ptr(text_, 1) = f_symbol;
    ++text_;
    // Points just past the stored symbol, where the next one will be written; create_successors
    // later reads that byte.
    std::uint32_t succ = text_;
    if (text_ >= units_start_) {
        restart_model();
        return;
    }

    if (f_successor) {
        // Not above the text's end, so this is still a text pointer and needs real contexts.
        if (f_successor <= succ) {
            const std::uint32_t cs = create_successors(false);
            if (cs == 0) {
                restart_model();
                return;
            }
            f_successor = cs;
        }
        // At full order again, the new states can point straight at a real context. The text byte
        // is then not referred to by them and is taken back.
        if (--order_fall_ == 0) {
            succ = f_successor;
            text_ -= (max_context_ != min_context_);
        }
    } else {
        set_successor(found_state_, succ);
        f_successor = min_context_;
    }

    mc = ctx(min_context_);
    const unsigned ns = mc->num_stats;
    const std::uint32_t s0 = mc->summ_freq - ns - (f_freq - 1);

    // Visits the contexts that had to escape, longest first, and appends the symbol to each.
    for (std::uint32_t cr = max_context_; cr != min_context_ && !mem_error_; cr = ctx(cr)->suffix) {
        Context* c = ctx(cr);
        const unsigned ns1 = c->num_stats;
        if (ns1 != 1) {
            if ((ns1 & 1) == 0) {
                // The state array is full: grow it by one unit.
                const unsigned old_nu = ns1 >> 1;
                const unsigned i = u2i(old_nu);
                // Two states fill a unit, so an even count may need another. Four states fill 2
                // units and move to a block of 3; ten fill 5, but their class already has 6, so
                // they stay.
                if (i != u2i(old_nu + 1)) {
                    const std::uint32_t np = alloc_units(i + 1);
                    if (np == 0) {
                        restart_model();
                        return;
                    }
                    const std::uint32_t op = c->stats;
                    std::memmove(ptr(np, old_nu * kUnitSize), ptr(op, old_nu * kUnitSize), old_nu * kUnitSize);
                    insert_node(op, i);
                    c->stats = np;
                }
            }
            c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + (2 * ns1 < ns) +
                                                      2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
        } else {
            const std::uint32_t np = alloc_units(0);
            if (np == 0) {
                restart_model();
                return;
            }
            State* s = reinterpret_cast<State*>(ptr(np, kUnitSize));
            *s = *one_state(c);
            // The single state shares the context's own bytes with this field, so it had to be
            // copied out first.
            c->stats = np;
            // The lone state's count is doubled, 5 to 10, and from 30 upwards set to 120.
            if (s->freq < kMaxFreq / 4 - 1)
                s->freq = static_cast<std::uint8_t>(s->freq << 1);
            else
                s->freq = kMaxFreq - 4;
            c->summ_freq = static_cast<std::uint16_t>(s->freq + init_esc_ + (ns > 3));
        }
        // Weighs the symbol's frequency in min_context_ against the sums to pick a start from 1 to
        // 7. With f_freq 4, summ_freq 10 and s0 20, cf is 128 and sf 30: 128 is below 180 but at
        // least 120, so the frequency is 3 and the sum becomes 13.
        std::uint32_t cf = 2 * f_freq * (c->summ_freq + 6u);
        const std::uint32_t sf = s0 + c->summ_freq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summ_freq += 3;
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + cf);
        }
        State* s = reinterpret_cast<State*>(ptr(c->stats, (ns1 + 1) * 6)) + ns1;
        set_successor(s, succ);
        s->symbol = f_symbol;
        s->freq = static_cast<std::uint8_t>(cf);
        c->num_stats = static_cast<std::uint16_t>(ns1 + 1);
    }
    max_context_ = min_context_ = f_successor;
}

// Halves all counts of min_context_ once one passes kMaxFreq, keeping the states sorted with the
// found one moved to the front. States that drop to zero are removed.
void Ppmd7::rescale() {
    Context* mc = ctx(min_context_);
    State* st = stats(mc);
    State* s = found_state_;
    if (s < st || s >= st + mc->num_stats || mc->num_stats < 2) {
        mem_error_ = true;
        return;
    }
    {
        const State tmp = *s;
        for (; s != st; --s) s[0] = s[-1];
        *s = tmp;
    }
    // Taken before the extra 4 is added; once the other counts are subtracted too, only the
    // escape's share is left.
    std::uint32_t esc_freq = mc->summ_freq - s->freq;
    s->freq += 4;
    // Below full order the halving rounds up, so no count reaches zero. At order_fall_ 0 a count
    // of 1 becomes 0 and its state is dropped.
    const unsigned adder = order_fall_ != 0;
    s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
    std::uint32_t sum_freq = s->freq;

    unsigned i = mc->num_stats - 1;
    do {
        esc_freq -= (++s)->freq;
        s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
        sum_freq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State* s1 = s;
            const State tmp = *s1;
            do s1[0] = s1[-1];
            while (--s1 != st && tmp.freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i);

    if (s->freq == 0) {
        const unsigned num_stats = mc->num_stats;
        do ++i;
        while ((--s)->freq == 0);
        // Each dropped state had a count of 1, which passes to the escape.
        esc_freq += i;
        mc->num_stats = static_cast<std::uint16_t>(mc->num_stats - i);
        if (mc->num_stats == 1) {
            State tmp = *st;
            // Halves the count along with the escape's share until that is at most 1: 64 with 6
            // becomes 32 with 3, then 16 with 1.
            do {
                tmp.freq = static_cast<std::uint8_t>(tmp.freq - (tmp.freq >> 1));
                esc_freq >>= 1;
            } while (esc_freq > 1);
            // The survivor is already in tmp, because freeing the array overwrites its first
            // bytes.
            insert_node(ref(st), u2i((num_stats + 1) >> 1));
            *(found_state_ = one_state(mc)) = tmp;
            return;
        }
        const unsigned n0 = (num_stats + 1) >> 1;
        const unsigned n1 = (mc->num_stats + 1) >> 1;
        if (n0 != n1) mc->stats = shrink_units(mc->stats, n0, n1);
    }
    mc->summ_freq = static_cast<std::uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
    // Read anew, since shrink_units may have moved the array.
    found_state_ = stats(mc);
}

void Ppmd7::next_context() {
    const std::uint32_t c = successor(found_state_);
    // A successor above the text is a finished context, and at full order nothing has to be added,
    // so the whole update can be skipped.
    if (order_fall_ == 0 && c > text_)
        min_context_ = max_context_ = c;
    else
        update_model();
}

// For a state that is not first in its array, as s[-1] is read. One that stays behind its
// neighbour is no larger than it, so the limit is tested only after a swap.
void Ppmd7::update1() {
    State* s = found_state_;
    s->freq += 4;
    ctx(min_context_)->summ_freq += 4;
    if (s[0].freq > s[-1].freq) {
        std::swap(s[0], s[-1]);
        found_state_ = --s;
        if (s->freq > kMaxFreq) rescale();
    }
    next_context();
}

void Ppmd7::update1_0() {
    Context* mc = ctx(min_context_);
    // Judged on the counts before they are raised: 10 out of 19 is a success, as 20 exceeds 19.
    prev_success_ = 2u * found_state_->freq > mc->summ_freq;
    run_length_ += static_cast<std::int32_t>(prev_success_);
    mc->summ_freq += 4;
    if ((found_state_->freq += 4) > kMaxFreq) rescale();
    next_context();
}

void Ppmd7::update_bin() {
    // Stops at 128, the number of rows in bin_summ_.
    found_state_->freq = static_cast<std::uint8_t>(found_state_->freq + (found_state_->freq < 128 ? 1 : 0));
    prev_success_ = 1;
    ++run_length_;
    next_context();
}

void Ppmd7::update2() {
    State* s = found_state_;
    s->freq += 4;
    ctx(min_context_)->summ_freq += 4;
    if (s->freq > kMaxFreq) rescale();
    run_length_ = init_rl_;
    // Unlike next_context, takes no shortcut: the symbol came after an escape, and the longer
    // contexts still have to receive it.
    update_model();
}

// Picks the escape estimate by how many symbols are unmasked and by four yes-or-no conditions
// worth 1, 2, 4 and 8, which span the 16 columns. The estimate is taken off the stored sum and
// handed out as at least 1.
See* Ppmd7::make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq) {
    Context* mc = ctx(min_context_);
    const unsigned num_stats = mc->num_stats;
    if (num_stats == 256) {
        esc_freq = 1;
        return &dummy_see_;
    }
    const unsigned non_masked = num_stats - num_masked;
    const int suffix_stats = suffix(mc)->num_stats;
    See* see = see_[ns2indx_[(non_masked - 1) & 0xFF]] +
               (static_cast<int>(non_masked) < suffix_stats - static_cast<int>(num_stats)) +
               2 * (mc->summ_freq < 11 * num_stats) + 4 * (num_masked > non_masked) + hi_bits_flag_;
    const unsigned r = see->summ >> see->shift;
    see->summ = static_cast<std::uint16_t>(see->summ - r);
    esc_freq = r + (r == 0);
    return see;
}

std::uint16_t* Ppmd7::bin_summ() {
    Context* mc = ctx(min_context_);
    const State* s = one_state(mc);
    hi_bits_flag_ = hb2flag_[found_state_->symbol];
    const unsigned freq = s->freq;
    if (freq == 0 || freq > 128) {
        mem_error_ = true;
        return &bin_summ_[0][0];
    }
    // The parts occupy separate bits, so the column stays within 0 to 63. A previous success, five
    // symbols in the suffix, hi_bits_flag_ 8, a symbol below 0x40 and a negative run length give 1
    // + 4 + 8 + 0 + 32 = 45. The shift keeps only the run length's sign.
    return &bin_summ_[freq - 1][prev_success_ + ns2bs_indx_[(suffix(mc)->num_stats - 1u) & 0xFF] + hi_bits_flag_ +
                                2 * hb2flag_[s->symbol] + ((run_length_ >> 26) & 0x20)];
}

}  // namespace kz::rar::ppmd
