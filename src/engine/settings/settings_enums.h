#pragma once
// The closed enumerations of the settings record. In settings.toml each is one key holding the case's
// lower-case text; where a case crosses to the shell as a number it travels as its code, its position
// in the lists below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::engine {

// Window mode at launch.
enum class StartupMode : std::uint8_t { Fullscreen, Windowed, Remember };
// What the scroll wheel does to the image.
enum class ScrollAction : std::uint8_t { Pan, Zoom };
// The scale images are shown in.
enum class ScaleModePref : std::uint8_t { Fit, Fill, Original };
// Light or dark look.
enum class AppearanceMode : std::uint8_t { System, Light, Dark };
// Where the accent colour comes from; kept and written back only.
enum class AccentSource : std::uint8_t { System, Custom, Brand };
// Horizontal position of the info line.
enum class InfoLineAlign : std::uint8_t { Left, Center, Right };
// Where image descriptions come from. `AppleOnDevice` keeps its file spelling so that files stay
// readable everywhere; on Linux it has no provider.
enum class DescribeBackend : std::uint8_t { Auto, AppleOnDevice, LocalEndpoint };

// The file key and the case texts of each enumeration, indexed by code.
template <typename E>
struct SettingsEnum;

template <>
struct SettingsEnum<StartupMode> {
    static constexpr std::string_view key = "startup_mode";
    static constexpr std::array<std::string_view, 3> texts = {"fullscreen", "windowed", "remember"};
};
template <>
struct SettingsEnum<ScrollAction> {
    static constexpr std::string_view key = "scroll_action";
    static constexpr std::array<std::string_view, 2> texts = {"pan", "zoom"};
};
template <>
struct SettingsEnum<ScaleModePref> {
    static constexpr std::string_view key = "scale_mode";
    static constexpr std::array<std::string_view, 3> texts = {"fit", "fill", "original"};
};
template <>
struct SettingsEnum<AppearanceMode> {
    static constexpr std::string_view key = "appearance_mode";
    static constexpr std::array<std::string_view, 3> texts = {"system", "light", "dark"};
};
template <>
struct SettingsEnum<AccentSource> {
    static constexpr std::string_view key = "accent_source";
    static constexpr std::array<std::string_view, 3> texts = {"system", "custom", "brand"};
};
template <>
struct SettingsEnum<InfoLineAlign> {
    static constexpr std::string_view key = "info_line_align";
    static constexpr std::array<std::string_view, 3> texts = {"left", "center", "right"};
};
template <>
struct SettingsEnum<DescribeBackend> {
    static constexpr std::string_view key = "describe_backend";
    static constexpr std::array<std::string_view, 3> texts = {"auto", "apple_on_device", "local_endpoint"};
};

// The case's text as the file holds it.
template <typename E>
constexpr std::string_view enum_text(E value) {
    return SettingsEnum<E>::texts[static_cast<std::size_t>(value)];
}

// The case whose text is exactly `text`: no case folding, no trimming.
template <typename E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
    const auto& texts = SettingsEnum<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

template <typename E>
constexpr std::uint8_t enum_code(E value) {
    return static_cast<std::uint8_t>(value);
}

// The case of a code; none when the code is out of range (what that means is the caller's rule).
template <typename E>
constexpr std::optional<E> enum_from_code(std::uint8_t code) {
    if (code >= SettingsEnum<E>::texts.size()) return std::nullopt;
    return static_cast<E>(code);
}

}  // namespace kz::engine
