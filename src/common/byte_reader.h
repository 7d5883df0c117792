#pragma once
// A cursor over untrusted bytes that says no instead of reading past the end. Every read checks the
// remaining length first (never `pos + n > size`, which a hostile n can wrap), so parsers only have to
// pass errors up with KZ_TRY.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kz {

class ByteReader {
public:
    using Bytes = std::span<const std::uint8_t>;
    template <class T>
    using Result = std::expected<T, std::string>;

    explicit ByteReader(Bytes bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    Bytes rest() const { return bytes_.subspan(pos_); }

    // Moves to an absolute offset; the end of the data is a valid position.
    [[nodiscard]] Result<void> seek(std::uint64_t offset);
    [[nodiscard]] Result<void> skip(std::uint64_t n);
    [[nodiscard]] Result<Bytes> take(std::uint64_t n);

    [[nodiscard]] Result<std::uint8_t> u8();
    [[nodiscard]] Result<std::uint16_t> u16_le();
    [[nodiscard]] Result<std::uint16_t> u16_be();
    [[nodiscard]] Result<std::uint32_t> u32_le();
    [[nodiscard]] Result<std::uint32_t> u32_be();
    [[nodiscard]] Result<std::uint64_t> u64_le();
    // A big-endian unsigned field of n bytes, 0 to 8, for formats whose headers give a field's width
    // (n = 0 reads nothing and gives 0).
    [[nodiscard]] Result<std::uint64_t> uint_be(std::uint64_t n);
    [[nodiscard]] Result<std::int32_t> i32_le() {
        auto v = u32_le();
        if (!v) return std::unexpected(std::move(v).error());
        return static_cast<std::int32_t>(*v);
    }

private:
    Bytes bytes_;
    std::size_t pos_ = 0;
};

}  // namespace kz
