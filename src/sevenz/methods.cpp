/*
 * Translates the method ids stored in an archive into Method values through one table, and sorts
 * out which of them liblzma can run as filters. Several ids may lead to the same Method, so later
 * code need not care which form was stored. An id without an entry gives no method, and its bytes
 * can be turned into hex text for a message.
 */
#include "sevenz/methods.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>

namespace kz::sevenz {
namespace {

struct Known {
    // An initializer_list does not own its bytes; they last as long as the table because its
    // entries are initialised in place.
    std::initializer_list<std::uint8_t> id;
    Method method;
};

// Filters have two ids: the long form older archives use and the one-byte form of newer writers.
const Known kKnown[] = {
    {{0x00}, Method::Copy},
    {{0x21}, Method::Lzma2},
    {{0x03, 0x01, 0x01}, Method::Lzma},
    {{0x03, 0x04, 0x01}, Method::Ppmd},
    {{0x03, 0x03, 0x01, 0x1B}, Method::Bcj2},
    {{0x04, 0x01, 0x08}, Method::Deflate},
    {{0x04, 0x01, 0x09}, Method::Deflate64},
    {{0x04, 0x02, 0x02}, Method::Bzip2},
    {{0x06, 0xF1, 0x07, 0x01}, Method::Aes},
    {{0x03}, Method::Delta},
    {{0x03, 0x03, 0x01, 0x03}, Method::X86},
    {{0x04}, Method::X86},
    {{0x03, 0x03, 0x02, 0x05}, Method::Ppc},
    {{0x05}, Method::Ppc},
    {{0x03, 0x03, 0x04, 0x01}, Method::Ia64},
    {{0x06}, Method::Ia64},
    {{0x03, 0x03, 0x05, 0x01}, Method::Arm},
    {{0x07}, Method::Arm},
    {{0x03, 0x03, 0x07, 0x01}, Method::ArmThumb},
    {{0x08}, Method::ArmThumb},
    {{0x03, 0x03, 0x08, 0x05}, Method::Sparc},
    {{0x09}, Method::Sparc},
    {{0x0A}, Method::Arm64},
};

}  // namespace

std::optional<Method> method_of(std::span<const std::uint8_t> id) {
    // The comparison includes the length, so the single byte 03 finds Delta and never a longer id
    // that begins with 03.
    for (const auto& k : kKnown)
        if (std::ranges::equal(id, k.id)) return k.method;
    return std::nullopt;
}

// make_lzma_chain() relies on this to see whether the bottom link needs its input wrapped. A
// method added here also needs an id in filter_id().
bool is_lzma_filter(Method m) {
    switch (m) {
        case Method::Delta:
        case Method::X86:
        case Method::Ppc:
        case Method::Ia64:
        case Method::Arm:
        case Method::ArmThumb:
        case Method::Arm64:
        case Method::Sparc:
            return true;
        default:
            return false;
    }
}

std::string method_id_text(std::span<const std::uint8_t> id) {
    std::string out;
    for (const auto b : id) {
        char hex[3];
        // Two digits and the terminating zero fill hex exactly.
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    return out.empty() ? "(empty)" : out;
}

}  // namespace kz::sevenz
