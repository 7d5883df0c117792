#pragma once
// The DELTA transform shared by the RAR3 and RAR5 decoders.

#include <cstdint>
#include <span>

namespace kz::rar {

// Undoes DELTA over `data` in place: the input holds channel 0's bytes, then channel 1's, and so on,
// each as differences from the channel's previous byte; the output is the interleaved channels.
// `channels` must be 1 or more (callers check their own upper limit).
void delta_decode(unsigned channels, std::span<std::uint8_t> data);

}  // namespace kz::rar
