#pragma once
// Large pixel buffers handed back for the next decode. On this desktop the first touch of fresh memory
// costs about 5 ms per MiB, so a 24 MP decode into a new 96 MB buffer pays about half a second that a
// reused one does not. Whoever is done with a decoded image (the engine after its upload, a decoder
// after resampling into a smaller copy) gives its buffer back; the next decode of a similar size takes
// it. The recycler keeps at most kKeptBuffers buffers and kKeptBytes bytes, only buffers of at least
// kMinBytes, and hands out one only when the request uses most of it. Thread-safe.

#include <cstddef>
#include <cstdint>

#include "decode/pixel_buffer.h"

namespace kz::decode {

inline constexpr std::size_t kRecycleMinBytes = std::size_t{8} << 20;  // smaller ones are cheap anew
inline constexpr std::size_t kRecycleKeptBuffers = 2;
inline constexpr std::size_t kRecycleKeptBytes = std::size_t{256} << 20;

// A buffer of exactly `bytes` bytes. Its contents are unspecified (a reused buffer keeps what it held)
// unless `zeroed`, for decoders that do not write every byte.
PixelBuffer take_pixel_buffer(std::size_t bytes, bool zeroed);

// Keeps `buffer` for a later take when it is large enough and there is room; frees it otherwise.
void give_back_pixel_buffer(PixelBuffer&& buffer);

// At most `bytes` kept from now on (and never more than kRecycleKeptBytes): whoever budgets the process's
// pixel memory gives the recycler its share. Buffers beyond it go at once, the oldest first.
void set_recycle_room(std::size_t bytes);
// What the recycler may keep: min(kRecycleKeptBytes, the room last set), kRecycleKeptBytes by default.
std::size_t recycle_room();

// Lets the kept buffers beyond the `count` newest go, the oldest first. Two are kept for decodes that
// run side by side; one picture taken in at a time (a user's pace) needs one, and each buffer kept is a
// full-resolution picture's worth of resident memory (96 MB for 24 MP).
void keep_recycled_buffers(std::size_t count);

// The buffers and bytes kept now (tests and benchmarks), and dropping them all.
std::size_t recycled_buffers();
std::size_t recycled_bytes();
void drop_recycled_buffers();

}  // namespace kz::decode
