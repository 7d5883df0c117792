#include "source/zip/deflate64.h"

#include <array>

namespace kz::source::zip {
namespace {

constexpr int kMaxBits = 15;

struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, 320> symbol{};
};

class Bits {
public:
    explicit Bits(std::span<const std::uint8_t> in) : in_(in) {}
    // Reads n bits (n ≤ 16), least significant first.
    bool take(int n, std::uint32_t& v) {
        while (have_ < n) {
            if (pos_ >= in_.size()) return false;
            buf_ |= std::uint32_t{in_[pos_++]} << have_;
            have_ += 8;
        }
        v = buf_ & ((1u << n) - 1);
        buf_ >>= n;
        have_ -= n;
        return true;
    }
    void align() {
        buf_ = 0;
        have_ = 0;
    }
    std::size_t pos() const { return pos_; }
    void advance(std::size_t n) { pos_ += n; }
    std::size_t size() const { return in_.size(); }
    const std::uint8_t* at(std::size_t p) const { return in_.data() + p; }

private:
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::uint32_t buf_ = 0;
    int have_ = 0;
};

// Canonical code from code lengths; false when the lengths over-subscribe the code.
bool build(Huffman& h, const std::uint8_t* lengths, int n) {
    h.count.fill(0);
    for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    return true;
}

int decode(Bits& bits, const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        std::uint32_t b = 0;
        if (!bits.take(1, b)) return -1;
        code |= static_cast<int>(b);
        const int count = h.count[len];
        if (code - count < first) return h.symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -2;
}

constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

using Result = std::expected<void, std::string>;

Result codes(Bits& bits, const Huffman& lit, const Huffman& dist, std::size_t start, std::size_t limit,
             std::vector<std::uint8_t>& out, bool& full) {
    while (true) {
        const int sym = decode(bits, lit);
        if (sym < 0) return std::unexpected(std::string("corrupt deflate64 data"));
        if (sym < 256) {
            if (out.size() - start >= limit) {
                full = true;
                return {};
            }
            out.push_back(static_cast<std::uint8_t>(sym));
            continue;
        }
        if (sym == 256) return {};
        const int li = sym - 257;
        if (li >= 29) return std::unexpected(std::string("corrupt deflate64 length code"));
        std::uint32_t extra = 0;
        if (!bits.take(kLenExtra[li], extra)) return std::unexpected(std::string("truncated deflate64 data"));
        const std::size_t len = kLenBase[li] + extra;
        const int ds = decode(bits, dist);
        if (ds < 0 || ds >= 32) return std::unexpected(std::string("corrupt deflate64 distance code"));
        std::uint32_t dextra = 0;
        if (!bits.take(kDistExtra[ds], dextra)) return std::unexpected(std::string("truncated deflate64 data"));
        const std::size_t d = kDistBase[ds] + dextra;
        if (d > out.size() - start) return std::unexpected(std::string("deflate64 distance reaches before the data"));
        for (std::size_t k = 0; k < len; ++k) {
            if (out.size() - start >= limit) {
                full = true;
                return {};
            }
            out.push_back(out[out.size() - d]);
        }
    }
}

}  // namespace

std::expected<void, std::string> inflate64(std::span<const std::uint8_t> in, std::size_t limit,
                                           std::vector<std::uint8_t>& out) {
    Bits bits(in);
    const std::size_t start = out.size();
    bool last = false;
    while (!last) {
        if (out.size() - start >= limit) return {};
        std::uint32_t v = 0;
        if (!bits.take(1, v)) return std::unexpected(std::string("truncated deflate64 data"));
        last = v != 0;
        std::uint32_t type = 0;
        if (!bits.take(2, type)) return std::unexpected(std::string("truncated deflate64 data"));
        bool full = false;
        if (type == 0) {
            bits.align();
            if (bits.size() - bits.pos() < 4) return std::unexpected(std::string("truncated deflate64 data"));
            const std::uint8_t* p = bits.at(bits.pos());
            const std::uint16_t len = static_cast<std::uint16_t>(p[0] | p[1] << 8);
            const std::uint16_t nlen = static_cast<std::uint16_t>(p[2] | p[3] << 8);
            if (len != static_cast<std::uint16_t>(~nlen)) return std::unexpected(std::string("corrupt stored block"));
            bits.advance(4);
            if (bits.size() - bits.pos() < len) return std::unexpected(std::string("truncated deflate64 data"));
            const std::size_t take = std::min<std::size_t>(len, limit - (out.size() - start));
            out.insert(out.end(), bits.at(bits.pos()), bits.at(bits.pos()) + take);
            bits.advance(len);
            continue;
        }
        Huffman lit, dist;
        if (type == 1) {
            std::uint8_t lengths[320];
            int i = 0;
            for (; i < 144; ++i) lengths[i] = 8;
            for (; i < 256; ++i) lengths[i] = 9;
            for (; i < 280; ++i) lengths[i] = 7;
            for (; i < 288; ++i) lengths[i] = 8;
            build(lit, lengths, 288);
            for (i = 0; i < 32; ++i) lengths[i] = 5;
            build(dist, lengths, 32);
        } else if (type == 2) {
            std::uint32_t nlen = 0, ndist = 0, ncode = 0;
            if (!bits.take(5, nlen) || !bits.take(5, ndist) || !bits.take(4, ncode))
                return std::unexpected(std::string("truncated deflate64 data"));
            nlen += 257;
            ndist += 1;
            ncode += 4;
            if (nlen > 288 || ndist > 32) return std::unexpected(std::string("bad deflate64 code counts"));
            static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
            std::uint8_t lengths[320] = {};
            for (std::uint32_t k = 0; k < ncode; ++k) {
                std::uint32_t l = 0;
                if (!bits.take(3, l)) return std::unexpected(std::string("truncated deflate64 data"));
                lengths[kOrder[k]] = static_cast<std::uint8_t>(l);
            }
            Huffman lencode;
            if (!build(lencode, lengths, 19)) return std::unexpected(std::string("bad deflate64 code lengths"));
            std::uint32_t k = 0;
            while (k < nlen + ndist) {
                int sym = decode(bits, lencode);
                if (sym < 0) return std::unexpected(std::string("corrupt deflate64 code lengths"));
                if (sym < 16) {
                    lengths[k++] = static_cast<std::uint8_t>(sym);
                    continue;
                }
                std::uint8_t value = 0;
                std::uint32_t rep = 0;
                if (sym == 16) {
                    if (k == 0) return std::unexpected(std::string("deflate64 repeat without a length"));
                    value = lengths[k - 1];
                    if (!bits.take(2, rep)) return std::unexpected(std::string("truncated deflate64 data"));
                    rep += 3;
                } else if (sym == 17) {
                    if (!bits.take(3, rep)) return std::unexpected(std::string("truncated deflate64 data"));
                    rep += 3;
                } else {
                    if (!bits.take(7, rep)) return std::unexpected(std::string("truncated deflate64 data"));
                    rep += 11;
                }
                if (k + rep > nlen + ndist) return std::unexpected(std::string("deflate64 code lengths overflow"));
                while (rep--) lengths[k++] = value;
            }
            if (lengths[256] == 0) return std::unexpected(std::string("deflate64 block has no end code"));
            if (!build(lit, lengths, static_cast<int>(nlen)) || !build(dist, lengths + nlen, static_cast<int>(ndist)))
                return std::unexpected(std::string("bad deflate64 code lengths"));
        } else {
            return std::unexpected(std::string("bad deflate64 block type"));
        }
        if (auto r = codes(bits, lit, dist, start, limit, out, full); !r) return r;
        if (full) return {};
    }
    return {};
}

}  // namespace kz::source::zip
