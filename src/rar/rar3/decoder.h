#pragma once
// rar3::Decoder unpacks RAR 1.5-4.x members: the RAR 2.9/3.x method (Huffman-coded LZ77 over a 4 MiB
// window, PPMd blocks, standard filters) and, chosen by the member's unpack version, the older RAR 1.5
// and RAR 2.0 methods.
//
// It streams: compressed bytes are decoded as they arrive, once enough of them are buffered to finish
// the next step, and decoded bytes are handed out as soon as no pending filter can still change them.
// Memory is the window, the buffered input and the output held back for filters, never the member.
//
// One decoder decodes one member, or, created with `solid`, every member of a solid group in order:
// the window, tables, PPMd model and filter programs carry over, and begin_solid_member starts the next
// member once the previous one has been handed out. RawDecoder's rules hold (raw_decode takes all of
// the input it is offered; raw_finish reports the end), and any error leaves the decoder failed.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rar/rar3/bits.h"
#include "rar/rar3/filters.h"
#include "rar/rar3/huffman.h"
#include "rar/raw_decoder.h"

namespace kz::rar::ppmd {
class Ppmd7;
class RangeDec;
}  // namespace kz::rar::ppmd

namespace kz::rar::rar3 {

// The unpacked size of a member whose size is not known: it ends by its end marker or its input.
inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
inline constexpr std::uint32_t kWindowSize = 4u << 20;

// Unpack versions of the RAR 1.5-4.x file header this decoder takes.
bool is_supported_version(unsigned version);

class Decoder final : public RawDecoder {
public:
    // `version` is the file header's unpack version: 15 (RAR 1.5), 20 or 26 (RAR 2.x), 29 or 36
    // (RAR 2.9/3.x). Others are refused at the first call with Unsupported.
    Decoder(std::uint64_t unpacked_size, bool solid, unsigned version = 29);
    ~Decoder() override;

    [[nodiscard]] Result<DecodeProgress> raw_decode(std::span<const std::uint8_t> input,
                                                    std::span<std::uint8_t> output) override;
    [[nodiscard]] Result<DecodeProgress> raw_finish(std::span<std::uint8_t> output) override;

    // Starts the next member of a solid group. The previous member must have been handed out.
    [[nodiscard]] Result<void> begin_solid_member(std::uint64_t unpacked_size);

    // Output held back (decoded, not yet handed out) and buffered input, for tests of the bounds.
    std::size_t held_output() const;
    std::size_t buffered_input() const { return in_len_; }

    struct RunCtx;

private:
    enum class Step : std::uint8_t { Limit, NeedInput, End };

    [[nodiscard]] Result<std::size_t> pump(std::span<std::uint8_t> out);
    std::size_t emit(std::span<std::uint8_t> out);
    [[nodiscard]] Result<Step> decode_burst(std::uint64_t limit);
    [[nodiscard]] Result<void> finish_member();
    void take_input(std::span<const std::uint8_t> input);
    [[nodiscard]] Result<void> fail(Error e);

    std::uint64_t unpacked_size_;
    bool solid_;
    unsigned version_;
    bool failed_ = false;
    bool ended_ = false;            // the current member's input has ended (raw_finish was called)
    bool member_done_ = false;      // every byte of the member is decoded and its end is read
    bool drained_ = false;          // ... and handed out
    bool started_ = false;          // the member's first block header has been read
    std::vector<std::uint8_t> in_;  // buffered input plus kBitPadding zero bytes
    std::size_t in_len_ = 0;
    std::unique_ptr<RunCtx> ctx_;
};

}  // namespace kz::rar::rar3
