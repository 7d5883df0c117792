#pragma once
// The look of subtitles, stored as the `subtitle_style` table of settings.toml. Every length is
// relative so that subtitles keep their proportions at any window size: font size and lift are
// fractions of the surface height, the line width a fraction of its width, and outline, shadow and
// box fractions of the font size in pixels. `to_params` resolves them for one surface.

#include <optional>
#include <string>

#include "hud/subtitle_params.h"

namespace kz::engine {

using hud::Rgba;

// The 32-bit floats nearest 2/47.5, 5/47.5 and 10/47.5: at the settings window's reference font size
// of 47.5 px the default outline and shadow offset are 2 px, the offset bound 5 px, the blur bound 10 px.
inline constexpr float kTwoPxRatio = 0.042105265f;
inline constexpr float kFivePxRatio = 0.10526316f;
inline constexpr float kTenPxRatio = 0.21052632f;

struct Shadow {
    float dx_ratio = 0.0f;
    float dy_ratio = kTwoPxRatio;
    float blur_ratio = kTwoPxRatio;
    Rgba color{0, 0, 0, 204};

    // Non-finite numbers take their defaults, then every number is brought into its range.
    Shadow clamped() const;
    // Numbers compare as numbers: 0.0 equals -0.0, a NaN equals nothing.
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

struct SubtitleStyle {
    std::optional<std::string> font_family;  // absent or blank: the rasterizer's default face
    float size_pct = 0.04f;
    Rgba color{255, 255, 255, 255};
    float outline_ratio = kTwoPxRatio;
    Rgba outline_color{0, 0, 0, 255};
    std::optional<Shadow> shadow;  // absent: no shadow
    Rgba background{0, 0, 0, 0};   // alpha 0: no visible box
    float background_radius_ratio = 0.22f;
    float background_pad_ratio = 0.28f;
    float vertical_offset_pct = 0.07f;  // lift of the block; placement only, not a rasterizer parameter
    float max_line_pct = 0.9f;
    float line_spacing = 1.2f;
    float opacity = 1.0f;

    // Every style entering the core passes through here: non-finite numbers take their defaults, then
    // every number is brought into its range. Colours, font family and shadow presence are kept.
    SubtitleStyle clamped() const;

    // The rasterizer's parameters for a surface of `width` by `height` pixels, in 32-bit arithmetic.
    // Expects a clamped style.
    hud::SubtitleParams to_params(float width, float height) const;

    friend bool operator==(const SubtitleStyle&, const SubtitleStyle&) = default;
};

}  // namespace kz::engine
