#pragma once
// Deflate64 ("enhanced deflate", ZIP method 9): Deflate with a 64 KiB window, length code 285 carrying 16
// extra bits and two more distance codes. zlib does not read it, so this small decoder does, over the
// whole compressed data in memory. Output stops at a limit; a damaged stream is an error, never a read
// outside the data.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kz::source::zip {

// Appends at most `limit` decompressed bytes to `out`.
std::expected<void, std::string> inflate64(std::span<const std::uint8_t> in, std::size_t limit,
                                           std::vector<std::uint8_t>& out);

}  // namespace kz::source::zip
