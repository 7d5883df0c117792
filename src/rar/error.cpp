/*
 * Turns an Error code into its fixed message or case name by one table lookup that both public
 * functions share; the returned views point at string literals and stay valid.
 */
#include "rar/error.h"

namespace kz::rar {

namespace {
struct Text {
    std::string_view name;
    std::string_view message;
};
// Rows stand in the order of the enum's values, since the code itself is the index.
constexpr Text kTexts[] = {
    {"Corrupt", "encoded stream is corrupt"},
    {"UnexpectedEnd", "unexpected end of input"},
    {"OutputTooSmall", "output buffer too small to make progress"},
    {"BadHeader", "container header is malformed"},
    {"InvalidBlockType", "invalid deflate block type"},
    {"InvalidHuffmanTree", "invalid Huffman code lengths"},
    {"InvalidDistance", "invalid LZ77 back-reference distance"},
    {"ChecksumMismatch", "checksum mismatch"},
    {"TrailerMismatch", "decoded length doesn't match trailer"},
    {"Unsupported", "unsupported compression option"},
    {"OutputLimitExceeded", "decompressed output would exceed the configured limit"},
};

// A value past the last row, 11 or more, reads as Corrupt.
const Text& text(Error error) {
    const auto index = static_cast<std::size_t>(error);
    return index < std::size(kTexts) ? kTexts[index] : kTexts[0];
}
}  // namespace

std::string_view message(Error error) { return text(error).message; }
std::string_view name(Error error) { return text(error).name; }

}  // namespace kz::rar
