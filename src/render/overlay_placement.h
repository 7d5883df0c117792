#pragma once
// Where the HUD's layers sit on the surface: each bitmap layer has an anchor (a corner or edge with
// offsets, or a pixel position for the subtitle) from which its rectangle follows for any surface size.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kz::render {

// The bitmap layers in drawing order (the UI layer comes after all of them).
enum class OverlayLayer : std::uint8_t { Subtitle, Overlay, InfoLine, Tree, Toast, Pie };
inline constexpr std::size_t kOverlayLayerCount = 6;
// "subtitle", "overlay", "info-line", "tree", "toast", "pie".
const char* to_string(OverlayLayer layer);

// Where a layer's bitmap goes, as its setter was told.
struct OverlayAnchor {
    OverlayLayer layer = OverlayLayer::Overlay;
    std::uint32_t right = 0;  // overlay: offsets from the right and bottom edges
    std::uint32_t bottom = 0;
    std::uint32_t margin = 0;    // info line, toast (from the bottom), pie, tree
    std::uint8_t alignment = 0;  // info line: 0 left, 1 centre, anything else right
    float x = 0;                 // subtitle: top-left corner in surface pixels
    float y = 0;
};

// A rectangle in surface pixels, y growing downwards. It may reach outside the surface.
struct OverlayRect {
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;
    bool operator==(const OverlayRect&) const = default;
};

// Where a w x h bitmap lands on a W x H surface. All in 32-bit float; centred layers never start
// left of column 0, the others may start outside the surface and are clipped.
OverlayRect place_overlay(const OverlayAnchor& anchor, std::uint32_t bitmap_width, std::uint32_t bitmap_height,
                          std::uint32_t surface_width, std::uint32_t surface_height);

// The four vertices (x, y, u, v) of a rectangle in clip space, top-left first and clockwise.
std::array<float, 16> overlay_quad(const OverlayRect& rect, std::uint32_t surface_width, std::uint32_t surface_height);

}  // namespace kz::render
