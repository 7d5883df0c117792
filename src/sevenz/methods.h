#pragma once
// The 7z method ids this reader knows, and what kind of decoder each needs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kz::sevenz {

enum class Method : std::uint8_t {
    Copy,
    Lzma,
    Lzma2,
    Ppmd,
    Bcj2,
    Deflate,
    Deflate64,
    Bzip2,
    Aes,
    Delta,
    X86,
    Ppc,
    Ia64,
    Arm,
    ArmThumb,
    Arm64,
    Sparc,
};

// The method of a stored id; none for ids this reader does not know.
std::optional<Method> method_of(std::span<const std::uint8_t> id);

// Filters that liblzma runs on top of another decoder in one chain.
bool is_lzma_filter(Method m);

// "03030103" for people reading an "unsupported method" message.
std::string method_id_text(std::span<const std::uint8_t> id);

}  // namespace kz::sevenz
