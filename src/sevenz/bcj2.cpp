// BCJ2: x86 code with the targets of its CALL and JMP instructions moved into two streams of their own
// (big-endian absolute addresses) and a range-coded bit per E8/E9/Jcc opcode telling whether the
// instruction was converted. Decoding puts the relative addresses back.

#include <algorithm>

#include "sevenz/coders.h"

namespace kz::sevenz {
namespace {

constexpr std::size_t kMainBuffer = 128 * 1024;
constexpr std::size_t kSideBuffer = 16 * 1024;
constexpr std::uint32_t kTop = 1u << 24;
constexpr int kModelBits = 11;
constexpr int kMoveBits = 5;

// E8 and E9 differ only in the lowest bit; 80 to 8F count only right after 0F, the two-byte Jcc
// form.
bool is_jump(std::uint8_t prev, std::uint8_t b) { return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80); }

class Bcj2Stream final : public InStream {
public:
    // The order of `in` is fixed: main code, call addresses, jump addresses, range coder. streams_
    // must stay declared before the buffers built from it.
    Bcj2Stream(std::array<StreamPtr, 4> in, std::uint64_t out_size)
        : streams_(std::move(in)),
          main_(*streams_[0], kMainBuffer),
          call_(*streams_[1], kSideBuffer),
          jump_(*streams_[2], kSideBuffer),
          rc_(*streams_[3], kSideBuffer),
          left_(out_size) {
        std::fill(std::begin(probs_), std::end(probs_), std::uint16_t{1u << (kModelBits - 1)});
    }

    // Has to run once before read(). code_ holds 32 bits, so the first of the five bytes loaded is
    // shifted out again.
    [[nodiscard]] Result<void> init() {
        for (int i = 0; i < 5; ++i) code_ = code_ << 8 | KZ_TRY(byte(rc_, "BCJ2 range coder stream"));
        return {};
    }

    // Each turn hands out a pending address byte, settles the bit of the last opcode, or copies
    // plain code, in that order of preference. The state lives in members, so `out` may end in the
    // middle of an address.
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
        std::size_t n = 0;
        while (n < out.size() && left_ > 0) {
            if (pending_len_ > 0) {
                out[n++] = pending_[4 - pending_len_--];
                --left_;
                ++pos_;
                continue;
            }
            // Reached only while output is still owed: an opcode that is the very last output byte
            // has no bit read for it.
            if (need_bit_) {
                KZ_TRY_VOID(decode_jump());
                continue;
            }
            // Copy plain bytes up to and including the next opcode that may carry an address.
            const auto avail = KZ_TRY(main_.available());
            if (avail.empty()) return fail_corrupt("7z: BCJ2 main stream ends early");
            const std::size_t limit = std::min<std::uint64_t>({avail.size(), out.size() - n, left_});
            std::size_t i = 0;
            std::uint8_t prev = prev_;
            while (i < limit) {
                const std::uint8_t b = avail[i++];
                out[n++] = b;
                if (is_jump(prev, b)) {
                    need_bit_ = true;
                    opcode_ = b;
                    opcode_prev_ = prev;
                    prev = b;
                    break;
                }
                prev = b;
            }
            prev_ = prev;
            main_.consume(i);
            left_ -= i;
            pos_ += i;
        }
        return n;
    }

private:
    [[nodiscard]] static Result<std::uint8_t> byte(InputBuffer& in, const char* what) {
        const auto avail = KZ_TRY(in.available());
        if (avail.empty()) return fail_corrupt(std::string("7z: ") + what + " ends early");
        const std::uint8_t b = avail[0];
        in.consume(1);
        return b;
    }

    [[nodiscard]] Result<void> decode_jump() {
        need_bit_ = false;
        // E8 picks its model by the byte before it (0 to 255), E9 uses model 256 and the Jcc
        // opcodes share 257.
        std::uint16_t& p = probs_[opcode_ == 0xE8 ? opcode_prev_ : opcode_ == 0xE9 ? 256 : 257];
        if (range_ < kTop) {
            range_ <<= 8;
            code_ = code_ << 8 | KZ_TRY(byte(rc_, "BCJ2 range coder stream"));
        }
        const std::uint32_t bound = (range_ >> kModelBits) * p;
        if (code_ < bound) {
            range_ = bound;
            // Moves p by 1/32 of its distance to the limit: 1024 becomes 1056 here, or 992 on the
            // other branch. Rounding stops it at 2017 and 31, so bound never becomes 0.
            p += ((1u << kModelBits) - p) >> kMoveBits;
            return {};  // left as it was
        }
        range_ -= bound;
        code_ -= bound;
        p -= p >> kMoveBits;
        InputBuffer& side = opcode_ == 0xE8 ? call_ : jump_;
        std::uint32_t src = 0;
        for (int i = 0; i < 4; ++i)
            src = src << 8 | KZ_TRY(byte(side, opcode_ == 0xE8 ? "BCJ2 call stream" : "BCJ2 jump stream"));
        // pos_ already counts the opcode, so pos_ + 4 is where the next instruction starts. For an
        // E8 at offset 0x100 and src 0x1105, pos_ is 0x101 and dest is 0x1000. Backward targets
        // rely on unsigned wraparound.
        const std::uint32_t dest = src - static_cast<std::uint32_t>(pos_ + 4);
        for (int i = 0; i < 4; ++i) pending_[i] = static_cast<std::uint8_t>(dest >> (8 * i));
        pending_len_ = 4;
        // Pending bytes bypass the opcode scan, so the address's last output byte is recorded here
        // as the predecessor of the next plain byte.
        prev_ = static_cast<std::uint8_t>(dest >> 24);
        return {};
    }

    std::array<StreamPtr, 4> streams_;
    InputBuffer main_, call_, jump_, rc_;
    std::uint64_t left_;
    std::uint64_t pos_ = 0;  // bytes produced so far: addresses are relative to it
    std::uint32_t range_ = 0xFFFFFFFF, code_ = 0;
    std::uint16_t probs_[258];
    std::uint8_t prev_ = 0, opcode_ = 0, opcode_prev_ = 0;
    bool need_bit_ = false;
    std::uint8_t pending_[4] = {};
    int pending_len_ = 0;
};

}  // namespace

Result<StreamPtr> make_bcj2(std::array<StreamPtr, 4> inputs, std::uint64_t out_size) {
    auto s = std::make_unique<Bcj2Stream>(std::move(inputs), out_size);
    KZ_TRY_VOID(s->init());
    return StreamPtr(std::move(s));
}

}  // namespace kz::sevenz
