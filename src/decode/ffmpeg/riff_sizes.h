#pragma once
// A check of the chunk sizes in a RIFF file (WAV, RF64, AVI) before FFmpeg reads it. FFmpeg's RIFF
// readers allocate several chunks at the size their header claims before reading a byte of them (text
// tags in a LIST/INFO list are even zeroed first), so a 56-byte file whose INFO tag claims 1.8 GB costs
// 1.8 GB and seconds of CPU at every open. No chunk of a real file claims more bytes than the whole file
// holds, except the stream payload of a recording that was cut short (a WAV's "data", an AVI's "movi"
// list, a further RIFF segment), so such a chunk marks the file as damaged and the open is refused
// before FFmpeg sees it. A file that is not RIFF passes unchecked.
//
// The walk reads only chunk headers (8 bytes each, 4 more for a list), at most kMaxChunks of them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace kz::decode::ffmpeg::riff {

inline constexpr int kMaxChunks = 4096;

// Fills `out` from `offset` in the file; answers how many bytes it could read (fewer at the end).
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Error: "chunk 'LIST/INFO/INAM' claims 1800000000 bytes, the file has 56".
[[nodiscard]] std::expected<void, std::string> check_chunk_sizes(std::uint64_t file_size, const ReadAt& read_at);

// The same over bytes in memory.
[[nodiscard]] std::expected<void, std::string> check_chunk_sizes(std::span<const std::uint8_t> bytes);

}  // namespace kz::decode::ffmpeg::riff
