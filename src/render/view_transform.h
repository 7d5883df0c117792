#pragma once
// How the current image sits on the drawing surface: scale mode, zoom, pan and quarter-turn rotation,
// and the pure arithmetic that turns it into an on-surface rectangle, texture corners and pan limits.
// The engine owns the current view; the renderer, video and subtitles place things with it.

#include <array>
#include <cstdint>
#include <utility>

namespace kz::render {

// Quarter turns clockwise. Odd turns swap the image's width and height in every calculation.
enum class Rotation : std::uint8_t { R0 = 0, R90 = 1, R180 = 2, R270 = 3 };

enum class ScaleMode : std::uint8_t {
    Fit = 0,       // the rotated image lies inside the surface
    Fill = 1,      // the rotated image covers the surface
    Original = 2,  // one image pixel per surface pixel
};

inline constexpr float kMinZoom = 0.05f;
inline constexpr float kMaxZoom = 32.0f;

struct TexCoord {
    float u = 0;
    float v = 0;
    friend bool operator==(const TexCoord&, const TexCoord&) = default;
};

struct Placement {
    // Texture corners for the on-surface top-left, top-right, bottom-right and bottom-left corners.
    std::array<TexCoord, 4> uv{};
    // The image rectangle in surface pixels; origin top-left, y grows downwards.
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct ViewTransform {
    float pan_x = 0;   // surface pixels; positive moves the image right
    float pan_y = 0;   // surface pixels; positive moves the image down
    float zoom = 1.0;  // on top of the scale mode; every use clamps it to [kMinZoom, kMaxZoom]
    Rotation rotation = Rotation::R0;
    ScaleMode scale_mode = ScaleMode::Fit;

    // All sizes are in pixels; the image size is before rotation, the surface size is the area the
    // image is placed in.
    Placement placement(std::uint32_t image_w, std::uint32_t image_h, std::uint32_t surface_w,
                        std::uint32_t surface_h) const;
    // Largest pan magnitude per axis; the stored pan may exceed it and is drawn clamped.
    std::pair<float, float> max_pan(std::uint32_t image_w, std::uint32_t image_h, std::uint32_t surface_w,
                                    std::uint32_t surface_h) const;
    // An axis with at most one pixel of slack does not pan.
    std::pair<bool, bool> pannable_axes(std::uint32_t image_w, std::uint32_t image_h, std::uint32_t surface_w,
                                        std::uint32_t surface_h) const;
    // Multiplies the zoom by `factor`, keeping the image point under `anchor` (surface pixels) where it
    // is; changes only the zoom and the pan.
    void zoom_about(std::pair<float, float> anchor, std::uint32_t image_w, std::uint32_t image_h,
                    std::uint32_t surface_w, std::uint32_t surface_h, float factor);

    friend bool operator==(const ViewTransform&, const ViewTransform&) = default;
};

// Zoom limited to [kMinZoom, kMaxZoom]; a value that is not a number passes unchanged.
float clamp_zoom(float zoom);

// Texture corners (top-left, top-right, bottom-right, bottom-left) for a rotation.
const std::array<TexCoord, 4>& rotation_uv(Rotation rotation);

}  // namespace kz::render
