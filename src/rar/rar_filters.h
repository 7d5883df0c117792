#pragma once
// The DELTA and E8/E8E9 transforms shared by the RAR3 and RAR5 decoders.

#include <cstdint>
#include <span>

namespace kz::rar {

// Undoes DELTA over `data` in place: the input holds channel 0's bytes, then channel 1's, and so on,
// each as differences from the channel's previous byte; the output is the interleaved channels.
// `channels` must be 1 or more (callers check their own upper limit).
void delta_decode(unsigned channels, std::span<std::uint8_t> data);

// Undoes E8 (or E8E9 when `e9`) over `data`, which starts at `offset` in the member's output: the
// 32-bit operand after each 0xE8 (and 0xE9) byte holds an absolute address where the original is
// relative to the instruction. RAR5 takes each position modulo the 16 MiB address space
// (`wrap_at_file_size`); RAR3 uses it as it stands.
void e8_decode(std::span<std::uint8_t> data, std::uint64_t offset, bool e9, bool wrap_at_file_size = false);

}  // namespace kz::rar
