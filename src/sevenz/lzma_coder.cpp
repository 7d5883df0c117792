// LZMA, LZMA2 and the branch and delta filters through liblzma's raw decoders. liblzma runs a filter only
// above LZMA or LZMA2 in one chain, so a filter whose input comes from another method gets that input as
// stored LZMA2 chunks: a copy through a small dictionary, and one code path for every filter.

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sevenz/coders.h"

namespace kz::sevenz {
namespace {

constexpr std::size_t kInputBuffer = 256 * 1024;
// Serves both as the floor when dictionaries are clamped and as the dictionary size for stored
// chunks.
constexpr std::uint32_t kMinDict = 4096;
constexpr std::size_t kStoredChunk = 64 * 1024;  // the most one stored LZMA2 chunk carries

// Wraps a plain byte stream into stored LZMA2 chunks followed by the end marker.
class StoredLzma2Stream final : public InStream {
public:
    explicit StoredLzma2Stream(StreamPtr in) : in_(std::move(in)), chunk_(3 + kStoredChunk) {}

    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // Header and data bytes leave through the same buffer, in pieces as small as the caller
        // likes. After the end marker next_chunk() leaves pos_ and len_ at 0, so n becomes 0 and
        // the stream reads as ended.
        if (pos_ == len_) KZ_TRY_VOID(next_chunk());
        const std::size_t n = std::min(out.size(), len_ - pos_);
        std::memcpy(out.data(), chunk_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    [[nodiscard]] Result<void> next_chunk() {
        pos_ = len_ = 0;
        if (ended_) return {};
        std::size_t got = 0;
        // The input may give short reads; collecting them up to a full chunk keeps the three
        // header bytes from being spent on every small piece.
        while (got < kStoredChunk) {
            const auto n = KZ_TRY(in_->read(std::span(chunk_).subspan(3 + got, kStoredChunk - got)));
            if (n == 0) break;
            got += n;
        }
        // Also reached at once for an empty input, which becomes a lone end marker and so still
        // valid LZMA2.
        if (got == 0) {
            chunk_[0] = 0x00;  // end of the LZMA2 data
            len_ = 1;
            ended_ = true;
            return {};
        }
        chunk_[0] = first_ ? 0x01 : 0x02;  // stored, the first one resetting the dictionary
        // The size is stored minus one, high byte first: 65536 bytes give FF FF and one byte gives
        // 00 00. That is why kStoredChunk cannot grow, and why got must not be 0 here.
        chunk_[1] = static_cast<std::uint8_t>((got - 1) >> 8);
        chunk_[2] = static_cast<std::uint8_t>(got - 1);
        first_ = false;
        len_ = 3 + got;
        return {};
    }

    StreamPtr in_;
    std::vector<std::uint8_t> chunk_;
    std::size_t pos_ = 0, len_ = 0;
    bool first_ = true, ended_ = false;
};

// Has to cover every method for which is_lzma_filter() is true. Anything else gets
// LZMA_VLI_UNKNOWN, the value that also terminates a filter array.
lzma_vli filter_id(Method m) {
    switch (m) {
        case Method::Delta:
            return LZMA_FILTER_DELTA;
        case Method::X86:
            return LZMA_FILTER_X86;
        case Method::Ppc:
            return LZMA_FILTER_POWERPC;
        case Method::Ia64:
            return LZMA_FILTER_IA64;
        case Method::Arm:
            return LZMA_FILTER_ARM;
        case Method::ArmThumb:
            return LZMA_FILTER_ARMTHUMB;
        case Method::Arm64:
            return LZMA_FILTER_ARM64;
        case Method::Sparc:
            return LZMA_FILTER_SPARC;
        default:
            return LZMA_VLI_UNKNOWN;
    }
}

// One liblzma decoder for a whole chain. filters_ points to options held in the object's own
// arrays, whose addresses stay put while entries are added. The arrays have room for
// LZMA_FILTERS_MAX links and init() does not check the count, so make_lzma_chain() has to do it
// first.
class LzmaChainStream final : public InStream {
public:
    explicit LzmaChainStream(StreamPtr input) : input_(std::move(input)), in_(*input_, kInputBuffer) {}
    ~LzmaChainStream() override {
        // LZMA_STREAM_INIT makes this harmless even when init() failed before a decoder was set
        // up.
        lzma_end(&strm_);
        for (auto* p : owned_lzma_) std::free(p);  // lzma_properties_decode allocates with malloc
    }

    [[nodiscard]] Result<void> init(const std::vector<LzmaLink>& chain, bool stored_bottom) {
        for (const auto& link : chain) {
            lzma_filter f{LZMA_VLI_UNKNOWN, nullptr};
            if (link.method == Method::Lzma || link.method == Method::Lzma2) {
                f.id = link.method == Method::Lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2;
                // The properties are decoded under the plain LZMA1 or LZMA2 id; LZMA1 is switched
                // to its extended id only afterwards. The options are recorded for freeing right
                // away, so a failure in a later link does not leak them.
                if (lzma_properties_decode(&f, nullptr, link.props.data(), link.props.size()) != LZMA_OK)
                    return fail_corrupt("7z: bad LZMA properties");
                auto* opt = static_cast<lzma_options_lzma*>(f.options);
                owned_lzma_.push_back(opt);
                // A dictionary never needs to be larger than what it decodes to.
                const std::uint64_t cap = std::max<std::uint64_t>(link.out_size, kMinDict);
                // A 64 MiB dictionary for 1 MiB of output shrinks to 1 MiB. The cast cannot
                // truncate, since cap is below a 32-bit value here.
                if (opt->dict_size > cap) opt->dict_size = static_cast<std::uint32_t>(cap);
                if (link.method == Method::Lzma) {
                    // With the size known, LZMA ends exactly there, so filters above see the true end.
                    f.id = LZMA_FILTER_LZMA1EXT;
                    // Some LZMA data carries an end marker although its size is known; this flag
                    // lets liblzma accept it.
                    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
                    opt->ext_size_low = static_cast<std::uint32_t>(link.out_size);
                    opt->ext_size_high = static_cast<std::uint32_t>(link.out_size >> 32);
                }
            } else if (link.method == Method::Delta) {
                if (link.props.size() != 1) return fail_corrupt("7z: bad delta properties");
                auto& d = delta_[ndelta_++];
                d = {};
                d.type = LZMA_DELTA_TYPE_BYTE;
                // The property byte holds the distance minus one: 0 means 1 and 255 means 256.
                d.dist = link.props[0] + 1u;
                f = {LZMA_FILTER_DELTA, &d};
            } else {
                auto& b = bcj_[nbcj_++];
                b = {};
                // Four bytes are a little-endian start offset, and no properties mean offset 0.
                // The top byte is widened to unsigned before the shift, so that a value of 0x80 or
                // more does not reach the sign bit of an int.
                if (link.props.size() == 4)
                    b.start_offset = link.props[0] | link.props[1] << 8 | link.props[2] << 16 |
                                     static_cast<std::uint32_t>(link.props[3]) << 24;
                else if (!link.props.empty())
                    return fail_corrupt("7z: bad branch filter properties");
                f = {filter_id(link.method), &b};
            }
            filters_[nfilters_++] = f;
        }
        // The chain has to end in LZMA2, which unpacks what StoredLzma2Stream wrapped. The preset
        // only fills the options with valid values; stored chunks hold no matches, so the smallest
        // dictionary is enough.
        if (stored_bottom) {
            stored_opt_ = {};
            lzma_lzma_preset(&stored_opt_, 0);
            stored_opt_.dict_size = kMinDict;
            filters_[nfilters_++] = {LZMA_FILTER_LZMA2, &stored_opt_};
        }
        // liblzma finds the end of the chain by this entry, for which filters_ has one extra slot.
        filters_[nfilters_] = {LZMA_VLI_UNKNOWN, nullptr};
        const lzma_ret r = lzma_raw_decoder(&strm_, filters_);
        if (r == LZMA_MEM_ERROR) return fail_corrupt("7z: out of memory for the LZMA decoder");
        if (r != LZMA_OK) return fail(Error::unsupported("7z: liblzma refuses this filter chain"));
        return {};
    }

    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (done_ || out.empty()) return std::size_t{0};
        strm_.next_out = out.data();
        strm_.avail_out = out.size();
        while (strm_.avail_out == out.size()) {
            // At the end of the input the piece is empty and avail_in stays 0, which the next step
            // turns into LZMA_FINISH. It is not yet an error: the decoder may still hold output.
            if (strm_.avail_in == 0) {
                const auto avail = KZ_TRY(in_.next_piece());
                strm_.next_in = avail.data();
                strm_.avail_in = avail.size();
            }
            // LZMA_FINISH promises that no more input follows, so it must wait until the last
            // piece is used up and the buffer is at its end.
            const bool last = strm_.avail_in == 0 && in_.at_end();
            const lzma_ret r = lzma_code(&strm_, last ? LZMA_FINISH : LZMA_RUN);
            if (r == LZMA_STREAM_END) {
                done_ = true;
                break;
            }
            if (r == LZMA_OK) continue;
            // liblzma reports this when repeated calls get nowhere. There is always room for
            // output here, so what is missing is input.
            if (r == LZMA_BUF_ERROR) return fail_corrupt("7z: LZMA data ends early");
            if (r == LZMA_MEM_ERROR) return fail_corrupt("7z: out of memory in the LZMA decoder");
            return fail_corrupt("7z: LZMA data is corrupt");
        }
        return out.size() - strm_.avail_out;
    }

private:
    StreamPtr input_;
    InputBuffer in_;
    lzma_stream strm_ = LZMA_STREAM_INIT;
    lzma_filter filters_[LZMA_FILTERS_MAX + 1]{};
    std::size_t nfilters_ = 0;
    std::vector<void*> owned_lzma_;
    lzma_options_bcj bcj_[LZMA_FILTERS_MAX]{};
    std::size_t nbcj_ = 0;
    lzma_options_delta delta_[LZMA_FILTERS_MAX]{};
    std::size_t ndelta_ = 0;
    lzma_options_lzma stored_opt_{};
    bool done_ = false;
};

}  // namespace

// The chain must not be empty, as its last link decides how the input is fed. The wrapping link
// counts towards liblzma's limit of four: three filters over LZMA2 fit, while four filters over
// Deflate output would make five and are refused.
Result<StreamPtr> make_lzma_chain(std::vector<LzmaLink> chain, StreamPtr input) {
    const bool stored_bottom = is_lzma_filter(chain.back().method);
    if (chain.size() + (stored_bottom ? 1 : 0) > LZMA_FILTERS_MAX)
        return fail(Error::unsupported("7z: too many filters in one chain"));
    if (stored_bottom) input = std::make_unique<StoredLzma2Stream>(std::move(input));
    auto s = std::make_unique<LzmaChainStream>(std::move(input));
    KZ_TRY_VOID(s->init(chain, stored_bottom));
    return StreamPtr(std::move(s));
}

}  // namespace kz::sevenz
