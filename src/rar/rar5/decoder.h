#pragma once
// rar5::Decoder unpacks data packed with the RAR5 method: Huffman-coded LZ77 over a power-of-two
// window, in blocks that each carry a small header, with filters declared inside the stream.
//
// It streams: compressed bytes are queued until a whole block has arrived, the block is decoded, and
// decoded bytes are handed out once no pending filter can still change them. One decoder serves one
// member or a whole solid group; for a group the caller gives the sum of the members' sizes and the
// output offset where each member starts (add_file_boundary), which the E8 filters count from.
//
// Memory is the window, the queued input and the bytes held for filters or not yet handed out: a
// block's symbols are decoded in bursts that stop once about 1 MiB waits for the caller, and bytes
// held back by filters never exceed the window plus 4 MiB (more means the stream is corrupt).
// RawDecoder's rules hold; any error leaves the decoder failed.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "rar/rar3/bits.h"
#include "rar/rar3/huffman.h"
#include "rar/rar5/filters.h"
#include "rar/raw_decoder.h"
#include "rar/zeroed_block.h"

namespace kz::rar::rar5 {

// The unpacked size of a stream that ends with the block marked last.
inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
inline constexpr std::uint64_t kMinWindow = 128u << 10;
inline constexpr std::uint64_t kMaxWindow = 1u << 30;
inline constexpr std::uint64_t kKeptWindow = 64u << 20;

// The smallest power of two at least max(dictionary, 128 KiB), at most 1 GiB.
std::uint64_t window_for_dictionary(std::uint64_t dictionary);

class Decoder final : public RawDecoder {
public:
    // The window is mapped here and reads as zeros; a refused mapping fails the first call.
    static std::unique_ptr<Decoder> with_unpack_size_and_window(std::uint64_t unpacked_size, std::uint64_t dictionary);
    // Windows up to kKeptWindow are kept by each thread after a decode and reused by its next one; their
    // old contents never show (a match that reaches before the stream's start reads zeros).
    ~Decoder() override;

    // Marks an output offset where a member of a solid group starts (0 needs no mark).
    void add_file_boundary(std::uint64_t offset);

    [[nodiscard]] Result<DecodeProgress> raw_decode(std::span<const std::uint8_t> input,
                                                    std::span<std::uint8_t> output) override;
    [[nodiscard]] Result<DecodeProgress> raw_finish(std::span<std::uint8_t> output) override;

    std::uint64_t window_size() const { return window_size_; }
    // Decoded bytes not yet handed out (held for filters or waiting in the output), for tests.
    std::size_t held_output() const { return out_.size() - out_head_ + pending_; }

private:
    Decoder(std::uint64_t unpacked_size, std::uint64_t window_size);

    enum class State : std::uint8_t { BetweenBlocks, InBlock, Finished };

    [[nodiscard]] Result<bool> read_block_header();
    [[nodiscard]] Result<std::uint32_t> take_bits(unsigned n);  // checked against the block end
    [[nodiscard]] Result<void> read_tables();
    [[nodiscard]] Result<bool> decode_block();
    [[nodiscard]] Result<void> decode_filter();
    [[nodiscard]] Result<void> emit_match(std::uint32_t length, std::uint64_t distance);
    [[nodiscard]] Result<void> flush();
    [[nodiscard]] Result<void> end_block();
    std::size_t hand_out(std::span<std::uint8_t> output);
    std::size_t staged() const { return out_.size() - released_end_ + pending_; }
    void point_reader();
    [[nodiscard]] Result<DecodeProgress> fail(Error e);

    // Input queue: bytes [in_head_, in_len_) of in_, which keeps kBitPadding zero bytes past in_len_.
    std::vector<std::uint8_t> in_;
    std::size_t in_head_ = 0;
    std::size_t in_len_ = 0;

    ZeroedBlock window_;
    std::uint64_t window_size_;
    std::size_t window_mask_;
    std::size_t window_pos_ = 0;
    std::size_t pending_ = 0;  // decoded bytes still only in the window (they belong to the staging area)

    // Output: [out_head_, released_end_) is released and waits for the caller; the rest is staged.
    std::vector<std::uint8_t> out_;
    std::size_t out_head_ = 0;
    std::size_t released_end_ = 0;

    std::deque<filters::Filter> filters_;  // sorted by start; equal starts keep declaration order
    std::vector<std::uint64_t> boundaries_;

    State state_ = State::BetweenBlocks;
    bool last_block_ = false;
    bool input_done_ = false;  // the unpacked size was reached: later input is ignored
    std::uint64_t unpacked_size_;
    std::uint64_t released_ = 0;  // bytes moved out of the staging area (its start offset)
    std::uint64_t decoded_ = 0;   // bytes written to the window

    // The current block: its offset in in_, its size and number of valid bits, the reader's position.
    std::size_t block_start_ = 0;
    std::size_t block_size_ = 0;
    std::uint64_t block_bits_ = 0;
    rar3::BitReader bits_;

    std::uint32_t old_dist_[4] = {};
    std::uint32_t last_length_ = 0;
    bool have_tables_ = false;
    rar3::Huffman main_, dist_, align_, len_;
    bool failed_ = false;
};

}  // namespace kz::rar::rar5
