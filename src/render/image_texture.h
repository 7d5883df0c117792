#pragma once
// Image textures: how decoded pixels become a GL texture with the colour uniform that tells the scene
// shader how to reach linear light, how images beyond the largest texture side are shrunk, and the
// test pattern shown when the first image cannot be decoded. Include after render/gl_api.h.

#include "render/gl_api.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "decode/color_transform.h"
#include "render/gl_objects.h"

namespace kz::render {

// The scene shader's colour uniform, a std140 block of seven vec4.
struct ColorXf {
    float r0[4];  // primaries matrix rows in xyz
    float r1[4];
    float r2[4];
    float p0[4];     // transfer g, a, b, c
    float p1[4];     // transfer d, e, f; w: shader mode code
    float scale[4];  // x: output scale
    float range[4];  // 0, 1, 0.5, 1 for RGBA images
};
static_assert(sizeof(ColorXf) == 112);

// How the scene shader reads a texture.
inline constexpr float kModeSrgb = 0.0f;        // 8-bit, sRGB curve, no matrix
inline constexpr float kModeParametric = 1.0f;  // 8-bit, parametric curve then matrix
inline constexpr float kModeLinear = 2.0f;      // half float, already scene-linear
inline constexpr float kModePq = 3.0f;          // a PQ signal, per channel, then matrix
inline constexpr float kModeHlg = 4.0f;         // an HLG signal, per channel, then matrix

float shader_mode_code(bool is_float, const decode::ColorTransform& colour);
ColorXf color_uniform(const decode::ColorTransform& colour, float mode_code, float output_scale);
// A uniform buffer holding one ColorXf (needs a current context).
GlBuffer make_color_uniform(const ColorXf& uniform);

// floor(log2(max side)) + 1 when mips are wanted and the mode allows them, else 1.
std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height, bool build_mips, float mode_code);

// The size an image takes when its larger side is brought down to `max_side`: scale max / larger side
// in double precision, truncated, each side kept in [1, max]. Unchanged when it already fits.
struct Extent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Extent&) const = default;
};
Extent clamped_extent(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Pixels of `bytes_per_pixel` (4 or 8) shrunk to clamped_extent by nearest neighbour: output (x, y)
// takes input (floor(x * w / w'), floor(y * h / h')). `pixels` must hold width * height pixels. The
// result borrows `pixels` when nothing changes.
struct ClampedPixels {
    std::span<const std::uint8_t> pixels;
    Extent extent;
    bool clamped = false;
    std::vector<std::uint8_t> owned;  // backs `pixels` when clamped
};
ClampedPixels clamp_to_max(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                           std::uint32_t max_side, std::size_t bytes_per_pixel);

// RGBA8 test pattern: dark grey, four coloured corner squares and a white centre block.
std::vector<std::uint8_t> test_pattern(std::uint32_t width, std::uint32_t height);

// A texture with its colour uniform. The uniform never changes after creation, except in the
// single-image texture that is reused across images of one size.
struct ImageTexture {
    GlTexture texture;
    GlBuffer color;               // uniform buffer holding one ColorXf
    std::uint32_t tex_width = 0;  // after shrinking
    std::uint32_t tex_height = 0;
    std::uint32_t levels = 1;
    bool is_float = false;  // GL_RGBA16F, else GL_RGBA8
    float mode_code = kModeSrgb;
    bool clamped = false;  // shrunk to the largest texture side
    // 8-bit and every texel's alpha is 255 (as far as filled): a one-pass frame may write its sRGB
    // texels as they are, without blending over the letterbox.
    bool opaque = false;
    // Storage larger than the image (0: the image's own size). Only a one-level texture has more: the
    // image fills its top-left corner, with its last column and row repeated once beside it, so that
    // sampling up to the image's edge reads what an edge-clamped texture of its own size would.
    std::uint32_t storage_width = 0;
    std::uint32_t storage_height = 0;
};

// The size of the texture's storage: at least the image's.
Extent storage_extent(const ImageTexture& image);

struct ImageSource {
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_float = false;
};

// Checks that the pixels fill width x height of their format; the reason why not otherwise.
[[nodiscard]] std::expected<void, std::string> check_image_source(const ImageSource& image);

class MipChain;

// Creates the texture (shrunk to `max_side` when needed), uploads level 0 and fills the colour
// uniform. With `build_mips` and a mip chain, the texture gets mip_level_count levels, filled by the
// chain; otherwise one. Fails with a reason on bad input or when the GL reports it is out of memory.
[[nodiscard]] std::expected<ImageTexture, std::string> create_image_texture(const ImageSource& image,
                                                                            const decode::ColorTransform& colour,
                                                                            bool build_mips, float output_scale,
                                                                            std::uint32_t max_side,
                                                                            const MipChain* mips = nullptr);

// Refills a texture with a new image when its (shrunk) size, format and level count match what
// create_image_texture would make of it with the same `build_mips` and `mips`, or when its storage is
// of one level, of that format and at least the image's size (the image then fills its corner),
// rewriting level 0, the mip levels and the colour uniform; false, touching nothing, when they do not
// (and false too when the GL reports an error while filling). Filling an existing texture costs a copy; a new one also
// costs fresh memory, which dominates for large images.
[[nodiscard]] bool refill_image_texture(ImageTexture& target, const ImageSource& image,
                                        const decode::ColorTransform& colour, float output_scale,
                                        std::uint32_t max_side, bool build_mips = false,
                                        const MipChain* mips = nullptr);

// Texture storage for an image of `extent` and `levels` with nothing uploaded, and its colour uniform:
// the start of a texture filled in steps by upload_image_rows and the mip chain's level steps. The
// sampler state is create_image_texture's. Fails with a reason when the GL reports an error.
[[nodiscard]] std::expected<ImageTexture, std::string> allocate_image_texture(Extent extent, bool is_float,
                                                                              std::uint32_t levels,
                                                                              const decode::ColorTransform& colour,
                                                                              float output_scale);
// Uploads rows [first, last) of level 0 from `image`, whose size must be the texture's own (rows
// count from the first row of the pixels, as create_image_texture lays them out). A texture made by
// allocate_image_texture counts as opaque until a row with a translucent texel comes.
void upload_image_rows(ImageTexture& target, const ImageSource& image, std::uint32_t first, std::uint32_t last);
// Makes a one-level texture's storage ready for an image of `width` x `height` in its corner: the
// image's size becomes the texture's (its storage stays as it is). False when the storage is too small
// or has mip levels.
[[nodiscard]] bool place_in_corner(ImageTexture& target, std::uint32_t width, std::uint32_t height);
// Once the image's rows are all in a texture whose storage is larger, repeats its last column and row
// beside it (the texels an edge-clamped texture of the image's size would sample there).
void seal_corner_edges(ImageTexture& target, const ImageSource& image);
// Points a texture's colour uniform at a new image's colour; its storage stays.
void rewrite_color_uniform(ImageTexture& target, const decode::ColorTransform& colour, float mode_code,
                           float output_scale);

}  // namespace kz::render
