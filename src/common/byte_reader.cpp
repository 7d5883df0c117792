/*
 * Reads integers and byte ranges from a buffer through a position that moves forward with each
 * successful read. Every read tests the remaining length first and returns an error text when it
 * falls short, leaving the position where it was, so a caller may try something else from the same
 * place.
 */
#include "common/byte_reader.h"

namespace kz {
namespace {

[[nodiscard]] std::unexpected<std::string> short_read(std::uint64_t wanted, std::size_t at, std::size_t left) {
    return std::unexpected("wanted " + std::to_string(wanted) + " bytes at offset " + std::to_string(at) + ", " +
                           std::to_string(left) + " left");
}

}  // namespace

// An offset equal to the size is allowed and leaves nothing to read. The test runs on the 64-bit
// value, before the cast could shorten it.
ByteReader::Result<void> ByteReader::seek(std::uint64_t offset) {
    if (offset > bytes_.size())
        return std::unexpected("offset " + std::to_string(offset) + " lies past the end (" +
                               std::to_string(bytes_.size()) + " bytes)");
    pos_ = static_cast<std::size_t>(offset);
    return {};
}

ByteReader::Result<void> ByteReader::skip(std::uint64_t n) {
    // Comparing with what is left, rather than adding n to the position, cannot overflow for a
    // huge n.
    if (n > remaining()) return short_read(n, pos_, remaining());
    pos_ += static_cast<std::size_t>(n);
    return {};
}

// Returns a view into the buffer, not a copy, so the buffer has to outlive it.
ByteReader::Result<ByteReader::Bytes> ByteReader::take(std::uint64_t n) {
    if (n > remaining()) return short_read(n, pos_, remaining());
    auto out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
}

ByteReader::Result<std::uint8_t> ByteReader::u8() {
    if (remaining() < 1) return short_read(1, pos_, remaining());
    return bytes_[pos_++];
}

ByteReader::Result<std::uint16_t> ByteReader::u16_le() {
    if (remaining() < 2) return short_read(2, pos_, remaining());
    std::uint16_t v = static_cast<std::uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}

ByteReader::Result<std::uint16_t> ByteReader::u16_be() {
    if (remaining() < 2) return short_read(2, pos_, remaining());
    std::uint16_t v = static_cast<std::uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
    pos_ += 2;
    return v;
}

ByteReader::Result<std::uint32_t> ByteReader::u32_le() {
    if (remaining() < 4) return short_read(4, pos_, remaining());
    const auto* p = bytes_.data() + pos_;
    std::uint32_t v =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    pos_ += 4;
    return v;
}

ByteReader::Result<std::uint64_t> ByteReader::u64_le() {
    if (remaining() < 8) return short_read(8, pos_, remaining());
    std::uint64_t v = 0;
    // Starts at the last byte, the most significant one, and shifts it up: bytes 01 02 followed by
    // six zeros give 0x0201.
    for (int k = 7; k >= 0; --k) v = v << 8 | bytes_[pos_ + static_cast<std::size_t>(k)];
    pos_ += 8;
    return v;
}

// Reads a big-endian field whose width is known only at run time: three bytes 01 02 03 give
// 0x010203. A width of 0 gives 0 and moves nothing.
ByteReader::Result<std::uint64_t> ByteReader::uint_be(std::uint64_t n) {
    // More than 8 bytes would push the leading ones out of the 64-bit result.
    if (n > 8) return std::unexpected("a field of " + std::to_string(n) + " bytes is wider than 8");
    if (n > remaining()) return short_read(n, pos_, remaining());
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v << 8 | bytes_[pos_ + k];
    pos_ += static_cast<std::size_t>(n);
    return v;
}

ByteReader::Result<std::uint32_t> ByteReader::u32_be() {
    if (remaining() < 4) return short_read(4, pos_, remaining());
    const auto* p = bytes_.data() + pos_;
    std::uint32_t v =
        std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
    pos_ += 4;
    return v;
}

}  // namespace kz
