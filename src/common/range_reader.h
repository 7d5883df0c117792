#pragma once
// The bytes of one item read at any offset, from any number of threads at once: how a demuxer or the
// file player reads a video held inside an archive without the whole entry in memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kz {

class RangeReader {
public:
    virtual ~RangeReader() = default;
    // Fills buf from `offset` on; fewer bytes only at the end of the item (none at or past it). An error
    // text when the bytes cannot be had: damaged data, a failed read, or reads stopped by a cancel.
    [[nodiscard]] virtual std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                                          std::span<std::uint8_t> buf) = 0;
    // The item's length in bytes; 0 when it cannot be had (the reads then say why).
    virtual std::uint64_t size() = 0;
};

}  // namespace kz
