#pragma once
// How the renderer turns an image's stored values into linear light with sRGB (BT.709) primaries.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kz::decode {

// The renderer's transfer modes. Decoders only produce SrgbLike and Parametric; the video path adds the
// other three.
enum class TransferMode : std::uint8_t {
    SrgbLike = 0,    // standard sRGB curve, sRGB primaries; matrix and params are not applied
    Parametric = 1,  // params per channel, then matrix
    Linear = 2,      // values already scene-linear; nothing applied
    Pq = 3,          // SMPTE ST 2084 curve, then matrix
    Hlg = 4,         // Hybrid Log-Gamma curve, then matrix
};

struct ColorTransform {
    // Row-major 3x3: linear source RGB to linear sRGB-primaries RGB.
    std::array<float, 9> matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The source transfer curve in the order g, a, b, c, d, e, f: for an encoded value x,
    // linear = c*x + f when x < d, else (a*x + b)^g + e.
    std::array<float, 7> params = {1, 1, 0, 0, 0, 0, 0};
    TransferMode mode = TransferMode::SrgbLike;

    // The default of every image without colour information (also what ColorTransform{} gives).
    static constexpr ColorTransform identity() { return {}; }

    // The three below work through kz_lcms.so, loaded at the first call; without it they give the identity
    // (colour_management_available() says why).

    // From an embedded ICC profile; unparsable, non-RGB or curve-less profiles give the identity.
    static ColorTransform from_icc(std::span<const std::uint8_t> icc);

    // From ITU-T H.273 code points as video streams carry them. Unspecified or reserved primaries or
    // transfer leave sRGB in place; primaries above 22 or a matrix above 14 give the identity.
    static ColorTransform from_cicp(std::uint8_t primaries, std::uint8_t transfer, std::uint8_t matrix,
                                    bool full_range);

    // The reduction both of the above end in, for a parsed colour-management (lcms2) profile handle
    // (cmsHPROFILE). Never fails: anything it cannot describe gives the identity.
    static ColorTransform from_profile(void* lcms_profile);

    bool operator==(const ColorTransform&) const = default;
};

// Whether the colour-management plugin can be loaded (it is, at the first call); error: "Colour management
// is not available: {the loader's words}".
[[nodiscard]] std::expected<void, std::string> colour_management_available();

}  // namespace kz::decode
