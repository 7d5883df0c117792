#pragma once
// MultiFrameZstd: the bytes of a .tar.zst as one continuous stream. It decodes every zstd frame in turn,
// steps over skippable frames, has libzstd verify each frame's checksum, and refuses a frame whose window
// (or single-segment content size) exceeds 100 MiB by reading its header before the decoder allocates
// anything. Anything after the last frame that is neither kind of frame fails the stream.

#include <cstdint>
#include <memory>
#include <vector>

#include "source/read_stream.h"

struct ZSTD_DCtx_s;

namespace kz::source {

class MultiFrameZstd final : public ReadStream {
public:
    static constexpr std::uint64_t kWindowLimit = 104'857'600;

    explicit MultiFrameZstd(ReadStream& input);
    ~MultiFrameZstd() override;
    MultiFrameZstd(const MultiFrameZstd&) = delete;
    MultiFrameZstd& operator=(const MultiFrameZstd&) = delete;

    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

    // Reads from the input until at least `want` bytes are pending; false when the input ends first.
    [[nodiscard]] IoResult<bool> fill_pending(std::size_t want);

private:
    std::span<const std::uint8_t> pending() const { return std::span(buf_).subspan(pos_, end_ - pos_); }
    // Between frames: checks and enters the next one, or skips a skippable frame; false at a clean end.
    [[nodiscard]] IoResult<bool> start_frame();

    ReadStream& input_;
    std::vector<std::uint8_t> buf_;  // input read but not yet consumed: buf_[pos_, end_)
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    ZSTD_DCtx_s* dctx_ = nullptr;  // made for the first frame, reset for later ones
    bool in_frame_ = false;
    bool finished_ = false;
};

// The window a zstd frame header needs, from its first bytes (magic, descriptor, window byte or content
// size); 0 when not enough bytes are given to tell.
std::uint64_t zstd_frame_window(std::span<const std::uint8_t> header);

}  // namespace kz::source
