// PPMd as 7z stores it: the shared variant H model driven by 7z's range decoder, which differs from
// RAR's in its start byte, its normalisation and in how a binary decision splits the range.

#include "sevenz/ppmd_coder.h"

#include <algorithm>
#include <optional>
#include <string>

#include "rar/ppmd/ppmd7.h"
#include "rar/ppmd/ppmd7_decode.h"

namespace kz::sevenz {
namespace {

constexpr std::size_t kInputBuffer = 64 * 1024;
constexpr unsigned kMinOrder = 2;
constexpr unsigned kMaxOrder = 64;
constexpr std::uint32_t kMinMemory = 1u << 11;
constexpr std::uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;
constexpr std::uint32_t kPastEndAllowance = 8;  // zeros the coder may read beyond the data near its end

// The arithmetic decoder that the model drives. Its decoding calls have no way to return an error,
// so they note trouble in bad_, error_ and past_end_ and go on with harmless values; check() turns
// these into a Result afterwards.
class RangeDecoder {
public:
    explicit RangeDecoder(InStream& in) : in_(in, kInputBuffer) {}

    [[nodiscard]] Result<void> init() {
        // A failed read also yields 0, so it passes this test and is reported after the four code
        // bytes. An empty input passes init() too, with past_end_ at 5, still within the
        // allowance.
        if (next_byte() != 0) return fail_corrupt("7z: PPMd data does not start with a zero byte");
        for (int i = 0; i < 4; ++i) code_ = code_ << 8 | next_byte();
        if (error_) return fail(*error_);
        // The code must lie below the range, which starts at 0xFFFFFFFF.
        if (code_ == 0xFFFFFFFF) return fail_corrupt("7z: PPMd data is corrupt");
        return {};
    }

    std::uint32_t get_threshold(std::uint32_t total) {
        // range_ now holds the width of one unit, and decode() depends on that: it must follow
        // with the interval the model picked. total must not be 0. With range 1000, total 10 and
        // code 350, the unit is 100 and the result 3.
        range_ /= total;
        // A total larger than the range leaves no width at all. Setting 1 keeps later divisions
        // from dividing by zero until check() reports the fault.
        if (range_ == 0) [[unlikely]] {
            bad_ = true;
            range_ = 1;
            return 0;
        }
        return code_ / range_;
    }
    void decode(std::uint32_t start, std::uint32_t size) {
        // Continuing with unit 100 and code 350: an interval starting at 2 with size 3 leaves code
        // 150 and range 300, before normalising.
        code_ -= start * range_;
        range_ *= size;
        normalize();
    }
    // 7z splits the whole range here, unlike get_threshold followed by decode.
    std::uint32_t decode_bit(std::uint32_t size0, std::uint32_t total) {
        // With range 1000, total 10 and size0 7 the bound is 700. Code 650 gives bit 0 and range
        // 700; code 800 gives bit 1, code 100 and range 300. What the division drops goes to bit 1
        // and is not lost.
        const std::uint32_t bound = (range_ / total) * size0;
        std::uint32_t bit = 0;
        if (code_ < bound) {
            range_ = bound;
        } else {
            code_ -= bound;
            range_ -= bound;
            bit = 1;
        }
        normalize();
        return bit;
    }

    // A read error or a coder that left every interval, checked after each symbol.
    [[nodiscard]] Result<void> check() const {
        // The read error comes first, because the zeros supplied after it can cause the other two
        // conditions.
        if (error_) return fail(*error_);
        if (bad_) return fail_corrupt("7z: PPMd data is corrupt");
        if (past_end_ > kPastEndAllowance) return fail_corrupt("7z: PPMd data ends early");
        return {};
    }

private:
    // Brings the range back to at least 2^24, one input byte per step. Two steps are enough from
    // 2^8 upwards: 0x300 becomes 0x30000, then 0x3000000.
    void normalize() {
        constexpr std::uint32_t kTop = 1u << 24;
        if (range_ < kTop) {
            code_ = code_ << 8 | next_byte();
            range_ <<= 8;
            if (range_ < kTop) {
                code_ = code_ << 8 | next_byte();
                range_ <<= 8;
            }
        }
    }
    std::uint8_t next_byte() {
        // When nothing can be fetched, cur_ stays equal to end_, so each further byte tries again
        // and past_end_ counts every zero supplied beyond the data.
        if (cur_ == end_) [[unlikely]] {
            if (!refill()) return 0;
        }
        ++consumed_;
        return *cur_++;
    }
    bool refill() {
        // The used bytes are given back before new ones are requested. Resetting the count matters
        // at the end of the data, where refill() runs repeatedly and would otherwise consume them
        // twice.
        in_.consume(consumed_);
        consumed_ = 0;
        auto avail = in_.available();
        if (!avail) {
            if (!error_) error_ = avail.error();
            return false;
        }
        if (avail->empty()) {
            ++past_end_;
            return false;
        }
        cur_ = avail->data();
        end_ = cur_ + avail->size();
        return true;
    }

    InputBuffer in_;
    const std::uint8_t* cur_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::size_t consumed_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF, code_ = 0, past_end_ = 0;
    bool bad_ = false;
    std::optional<Error> error_;
};

class PpmdStream final : public InStream {
public:
    PpmdStream(StreamPtr input, std::unique_ptr<rar::ppmd::Ppmd7> model, std::uint64_t out_size)
        : input_(std::move(input)), rc_(*input_), model_(std::move(model)), left_(out_size) {}

    [[nodiscard]] Result<void> init() { return rc_.init(); }

    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // A model that has seen a bad symbol is left as it was: it is never driven again.
        if (failed_) return fail(*failed_);
        auto r = decode(out);
        if (!r) failed_ = r.error();
        return r;
    }

private:
    [[nodiscard]] Result<std::size_t> decode(std::span<std::uint8_t> out) {
        const std::size_t n = std::min<std::uint64_t>(out.size(), left_);
        // The decoder's flags are looked at once after the whole batch, not per symbol. Bytes made
        // from padding zeros may thus already be in out, but the call then fails and does not
        // count them.
        for (std::size_t i = 0; i < n; ++i) {
            const int sym = model_->decode_symbol(rc_);
            if (sym < 0) {
                // A fault in the range decoder is the more exact cause, so it is reported ahead of
                // the model's own verdict.
                KZ_TRY_VOID(rc_.check());
                return fail_corrupt(sym == rar::ppmd::kEndMark ? "7z: PPMd data ends before its size"
                                                               : "7z: PPMd data is corrupt");
            }
            out[i] = static_cast<std::uint8_t>(sym);
        }
        KZ_TRY_VOID(rc_.check());
        // The size alone ends the stream: at 0 no further symbol is decoded, and no end mark is
        // asked for.
        left_ -= n;
        return n;
    }

    // rc_ is built from *input_, so this member must stay ahead of it.
    StreamPtr input_;
    RangeDecoder rc_;
    std::unique_ptr<rar::ppmd::Ppmd7> model_;
    std::uint64_t left_;
    std::optional<Error> failed_;
};

}  // namespace

Result<StreamPtr> make_ppmd(std::span<const std::uint8_t> props, StreamPtr input, std::uint64_t out_size) {
    if (props.size() != 5) return fail_corrupt("7z: PPMd properties have the wrong size");
    const unsigned order = props[0];
    // One byte of order, then the memory size in little-endian form: 06 00 00 00 01 means order 6
    // with 16 MiB.
    const std::uint32_t memory = props[1] | props[2] << 8 | props[3] << 16 | static_cast<std::uint32_t>(props[4]) << 24;
    if (order < kMinOrder || order > kMaxOrder || memory < kMinMemory || memory > kMaxMemory)
        return fail(Error::unsupported("7z: PPMd order " + std::to_string(order) + " with " + std::to_string(memory) +
                                       " bytes is not supported"));
    auto model = rar::ppmd::Ppmd7::create(memory, order);
    if (!model) return fail_corrupt("7z: no memory for the PPMd model");
    auto s = std::make_unique<PpmdStream>(std::move(input), std::move(*model), out_size);
    // Reads the first five bytes of the input, so a bad start already fails here rather than in
    // the first read().
    KZ_TRY_VOID(s->init());
    return StreamPtr(std::move(s));
}

}  // namespace kz::sevenz
