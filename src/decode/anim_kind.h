#pragma once
// The kind of an animated source file. Stored in one byte; 255 means "none" where the kind is optional.

#include <cstdint>
#include <optional>

namespace kz::decode {

enum class AnimKind : std::uint8_t {
    Gif = 0,
    Apng = 1,
    WebP = 2,
    IsobmffSequence = 3,  // HEIF or AVIF image sequence
    LivePhoto = 4,        // motion of a Live Photo; never found by sniffing a still file
};

inline constexpr std::uint8_t kNoAnimKindCode = 255;

// The one-byte form of an optional kind (255 for none) and back; unknown codes read as none.
constexpr std::uint8_t anim_kind_code(std::optional<AnimKind> kind) {
    return kind ? static_cast<std::uint8_t>(*kind) : kNoAnimKindCode;
}
constexpr std::optional<AnimKind> anim_kind_from_code(std::uint8_t code) {
    if (code > static_cast<std::uint8_t>(AnimKind::LivePhoto)) return std::nullopt;
    return static_cast<AnimKind>(code);
}

}  // namespace kz::decode
