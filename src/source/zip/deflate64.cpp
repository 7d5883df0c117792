/*
 * Decodes a Deflate64 stream in pieces. produce() runs a small state machine that goes from a
 * block header to stored bytes or coded symbols, then to the next header until the last block is
 * over. take() feeds bits to decode(), which reads symbols through the tables set up by
 * block_header() or dynamic_tables(). Output bytes also enter the window, from which later matches
 * are copied. Progress is kept in members, so a call may stop in the middle of a match and the
 * next one carries on.
 */
#include "source/zip/deflate64.h"

#include <algorithm>
#include <cstring>

namespace kz::source::zip {
namespace {

constexpr int kMaxBits = 15;

// Canonical code from code lengths; false when the lengths over-subscribe the code.
bool build(Inflate64::Huffman& h, const std::uint8_t* lengths, int n) {
    h.count.fill(0);
    for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
    // The codes still free double with each extra bit and drop by those used. Three codes of
    // length 1 give 2 - 3 = -1 and are refused. A code with gaps passes here; decode() fails if
    // the data runs into a gap.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    // Sorts the symbols by code length, then by number. Lengths {2, 1, 2} put length 1 at offset 0
    // and length 2 at offset 1, so symbol becomes {1, 0, 2}. Length 0 marks an unused symbol.
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    return true;
}

// Indexed by symbol minus 257: symbol 265 is index 8, base 11 with one extra bit, so length 11 or
// 12. The last entry starts at 3 again and reaches 3 + 65535 = 65538.
constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The largest distance is 49153 + 16383 = 65536, exactly the window size.
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

[[nodiscard]] std::unexpected<std::string> fail(const char* what) { return std::unexpected(std::string(what)); }

}  // namespace

Inflate64::Inflate64() : window_(kMask + 1, 0) {}

Inflate64 Inflate64::restore_point() const {
    Inflate64 copy = *this;
    // The span points into the caller's buffer, which may be gone when the copy is used. Bits
    // already held stay in the copy, so its next input byte is the one at consumed().
    copy.in_ = {};
    return copy;
}

// Reads n bits (n <= 16), least significant first. Whole bytes are taken in only as they are needed, so
// fewer than 8 bits are ever held between calls.
std::expected<void, std::string> Inflate64::take(int n, std::uint32_t& v, const Pull& pull) {
    while (have_ < n) {
        if (in_.empty()) {
            in_ = pull();
            if (in_.empty()) return fail("truncated deflate64 data");
        }
        // New bytes go above the bits held. At most 15 are held here, so the sum of 23 fits in 32.
        bits_ |= std::uint32_t{in_.front()} << have_;
        in_ = in_.subspan(1);
        ++consumed_;
        have_ += 8;
    }
    v = bits_ & ((1u << n) - 1);
    bits_ >>= n;
    have_ -= n;
    return {};
}

// Walks the canonical code bit by bit: at each length, first is the smallest code and index the
// place of its symbol. With lengths {2, 1, 2}, the bits 1 1 miss at length 1; then code 3, first 2
// and index 1 give symbol[2], which is 2. No match within 15 bits is an error.
std::expected<int, std::string> Inflate64::decode(const Huffman& h, const Pull& pull) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        std::uint32_t b = 0;
        if (auto r = take(1, b, pull); !r) return std::unexpected(r.error());
        code |= static_cast<int>(b);
        const int count = h.count[len];
        if (code - count < first) return h.symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return fail("corrupt deflate64 data");
}

std::expected<void, std::string> Inflate64::block_header(const Pull& pull) {
    std::uint32_t v = 0, type = 0;
    if (auto r = take(1, v, pull); !r) return r;
    last_ = v != 0;
    if (auto r = take(2, type, pull); !r) return r;
    if (type == 0) {
        // Fewer than 8 bits are held between calls, so this drops padding and no whole byte.
        bits_ = 0;  // to the next byte
        have_ = 0;
        std::uint32_t len = 0, nlen = 0;
        if (auto r = take(16, len, pull); !r) return r;
        if (auto r = take(16, nlen, pull); !r) return r;
        if (len != (~nlen & 0xFFFF)) return fail("corrupt stored block");
        stored_left_ = len;
        mode_ = Mode::Stored;
        return {};
    }
    // The fixed lengths use up the code space exactly: 128 - 24 = 104 codes are free after 7 bits,
    // 208 - 152 = 56 after 8, and 112 - 112 = 0 after 9. Symbols 286 and 287 only complete the
    // code; produce() refuses them.
    if (type == 1) {
        std::uint8_t lengths[320];
        int i = 0;
        for (; i < 144; ++i) lengths[i] = 8;
        for (; i < 256; ++i) lengths[i] = 9;
        for (; i < 280; ++i) lengths[i] = 7;
        for (; i < 288; ++i) lengths[i] = 8;
        build(lit_, lengths, 288);
        for (i = 0; i < 32; ++i) lengths[i] = 5;
        build(dist_, lengths, 32);
        mode_ = Mode::Codes;
        return {};
    }
    if (type == 2) return dynamic_tables(pull);
    return fail("bad deflate64 block type");
}

std::expected<void, std::string> Inflate64::dynamic_tables(const Pull& pull) {
    std::uint32_t nlen = 0, ndist = 0, ncode = 0;
    if (auto r = take(5, nlen, pull); !r) return r;
    if (auto r = take(5, ndist, pull); !r) return r;
    if (auto r = take(4, ncode, pull); !r) return r;
    nlen += 257;
    ndist += 1;
    ncode += 4;
    if (nlen > 288 || ndist > 32) return fail("bad deflate64 code counts");
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t lengths[320] = {};
    for (std::uint32_t k = 0; k < ncode; ++k) {
        std::uint32_t l = 0;
        if (auto r = take(3, l, pull); !r) return r;
        lengths[kOrder[k]] = static_cast<std::uint8_t>(l);
    }
    Huffman lencode;
    if (!build(lencode, lengths, 19)) return fail("bad deflate64 code lengths");
    std::uint32_t k = 0;
    // The lengths of both tables form one run, so a repeat may cross from the literals into the
    // distances. The array is reused from index 0, which is fine because lencode is already built.
    while (k < nlen + ndist) {
        const auto sym = decode(lencode, pull);
        if (!sym) return fail("corrupt deflate64 code lengths");
        if (*sym < 16) {
            lengths[k++] = static_cast<std::uint8_t>(*sym);
            continue;
        }
        std::uint8_t value = 0;
        std::uint32_t rep = 0;
        if (*sym == 16) {
            if (k == 0) return fail("deflate64 repeat without a length");
            value = lengths[k - 1];
            if (auto r = take(2, rep, pull); !r) return r;
            rep += 3;
        } else if (*sym == 17) {
            if (auto r = take(3, rep, pull); !r) return r;
            rep += 3;
        } else {
            if (auto r = take(7, rep, pull); !r) return r;
            rep += 11;
        }
        // Must come before the writes: one repeat can add up to 138 lengths.
        if (k + rep > nlen + ndist) return fail("deflate64 code lengths overflow");
        while (rep--) lengths[k++] = value;
    }
    if (lengths[256] == 0) return fail("deflate64 block has no end code");
    if (!build(lit_, lengths, static_cast<int>(nlen)) || !build(dist_, lengths + nlen, static_cast<int>(ndist)))
        return fail("bad deflate64 code lengths");
    mode_ = Mode::Codes;
    return {};
}

std::expected<std::size_t, std::string> Inflate64::produce(std::span<std::uint8_t> out, const Pull& pull) {
    std::size_t done = 0;
    // Stops once the buffer is full, perhaps before the end code is read. ended() may then still
    // be false, and the next call returns 0.
    while (done < out.size()) {
        if (copy_left_ > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(copy_left_, out.size() - done));
            for (std::uint32_t k = 0; k < n; ++k) {
                // Copies singly because source and target may overlap: distance 1 repeats the last
                // byte. The read must precede put(), as at distance 65536 both use the same slot.
                const std::uint8_t b = window_[static_cast<std::size_t>((total_ - copy_distance_) & kMask)];
                put(b);
                out[done++] = b;
            }
            copy_left_ -= n;
            continue;
        }
        switch (mode_) {
            case Mode::Done:
                return done;
            case Mode::Header:
                if (last_) {
                    mode_ = Mode::Done;
                    continue;
                }
                if (auto r = block_header(pull); !r) return std::unexpected(r.error());
                continue;
            case Mode::Stored: {
                if (stored_left_ == 0) {
                    mode_ = Mode::Header;
                    continue;
                }
                // Bypasses the bit buffer, which is empty here: block_header() cleared it and then
                // read exactly four bytes.
                if (in_.empty()) {
                    in_ = pull();
                    if (in_.empty()) return fail("truncated deflate64 data");
                }
                const std::size_t n = std::min({std::size_t{stored_left_}, out.size() - done, in_.size()});
                for (std::size_t k = 0; k < n; ++k) put(in_[k]);
                std::memcpy(out.data() + done, in_.data(), n);
                in_ = in_.subspan(n);
                consumed_ += n;
                done += n;
                stored_left_ -= static_cast<std::uint32_t>(n);
                continue;
            }
            case Mode::Codes:
                break;
        }
        const auto sym = decode(lit_, pull);
        if (!sym) return std::unexpected(sym.error());
        if (*sym < 256) {
            put(static_cast<std::uint8_t>(*sym));
            out[done++] = static_cast<std::uint8_t>(*sym);
            continue;
        }
        if (*sym == 256) {
            mode_ = Mode::Header;
            continue;
        }
        const int li = *sym - 257;
        if (li >= 29) return fail("corrupt deflate64 length code");
        std::uint32_t extra = 0;
        if (auto r = take(kLenExtra[li], extra, pull); !r) return std::unexpected(r.error());
        const auto ds = decode(dist_, pull);
        if (!ds || *ds >= 32) return fail("corrupt deflate64 distance code");
        std::uint32_t dextra = 0;
        if (auto r = take(kDistExtra[*ds], dextra, pull); !r) return std::unexpected(r.error());
        const std::uint32_t d = kDistBase[*ds] + dextra;
        // Compared with all output so far, so a match cannot read window slots that were never
        // written.
        if (d > total_) return fail("deflate64 distance reaches before the data");
        copy_left_ = kLenBase[li] + extra;
        copy_distance_ = d;
    }
    return done;
}

}  // namespace kz::source::zip
