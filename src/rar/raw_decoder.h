#pragma once
// The push interface every RAR decoder answers. A caller offers compressed bytes and an area for decoded
// bytes; the decoder takes a prefix of the input and writes to the front of the area. When the input has
// ended the caller calls raw_finish until it reports finished. Rules callers rely on:
// - a call that produces nothing and is not finished has taken all of its input (it wants more);
// - raw_finish never consumes input and may be called again to hand out more output;
// - after any error the decoder is failed: every later call answers Error::Corrupt and changes nothing.

#include <cstdint>
#include <span>

#include "rar/error.h"

namespace kz::rar {

struct DecodeProgress {
    std::uint64_t consumed = 0;  // input bytes taken from the slice offered to this call
    std::uint64_t produced = 0;  // output bytes written at the start of this call's output area
    bool finished = false;       // the stream is complete: no call will ever produce more
};

class RawDecoder {
public:
    virtual ~RawDecoder() = default;

    [[nodiscard]] virtual Result<DecodeProgress> raw_decode(std::span<const std::uint8_t> input,
                                                            std::span<std::uint8_t> output) = 0;
    [[nodiscard]] virtual Result<DecodeProgress> raw_finish(std::span<std::uint8_t> output) = 0;
};

}  // namespace kz::rar
