#pragma once
// The one error type of the RAR decompressors: a one-byte code whose text is a fixed message for people
// and whose name is the case's own. It carries no cause; a decoder that has returned one stays failed and
// answers Corrupt from then on.

#include <cstdint>
#include <expected>
#include <string_view>

namespace kz::rar {

enum class [[nodiscard]] Error : std::uint8_t{
    Corrupt = 0,          UnexpectedEnd = 1,      OutputTooSmall = 2,       BadHeader = 3,
    InvalidBlockType = 4, InvalidHuffmanTree = 5, InvalidDistance = 6,      ChecksumMismatch = 7,
    TrailerMismatch = 8,  Unsupported = 9,        OutputLimitExceeded = 10,
};

// "encoded stream is corrupt", "unexpected end of input", ...
std::string_view message(Error error);
// The case name: "Corrupt", "UnexpectedEnd", ...
std::string_view name(Error error);

template <class T>
using Result = std::expected<T, Error>;

}  // namespace kz::rar
