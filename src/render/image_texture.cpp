/*
 * Turns decoded RGBA8 or RGBA16F pixels into GL textures, each paired with a uniform buffer that
 * describes its colour. Creating and refilling follow one path: check the source, shrink it,
 * upload level 0, let the mip chain derive the smaller levels, then write the uniform. The
 * stepwise path instead allocates empty storage and receives its rows later. The image's size and
 * the storage's size are tracked apart, so a one-level texture can hold a smaller image in its
 * corner. The GL functions need a current context, and those that upload set the unpack state they
 * rely on first.
 */
#include "render/image_texture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "render/gl_mip_chain.h"

namespace kz::render {

float shader_mode_code(bool is_float, const decode::ColorTransform& colour) {
    // The float test comes first, so a half-float image is linear whatever its transform's mode
    // says. For 8-bit pixels, each mode other than SrgbLike gives the parametric code.
    if (is_float) return kModeLinear;
    return colour.mode == decode::TransferMode::SrgbLike ? kModeSrgb : kModeParametric;
}

ColorXf color_uniform(const decode::ColorTransform& colour, float mode_code, float output_scale) {
    const auto& m = colour.matrix;
    const auto& p = colour.params;  // g, a, b, c, d, e, f
    // The nine matrix values are padded to one vec4 per row, as std140 expects. The seventh curve
    // parameter, f, lands in p1[2], which leaves p1[3] free for the mode code.
    return ColorXf{
        {m[0], m[1], m[2], 0},         {m[3], m[4], m[5], 0},   {m[6], m[7], m[8], 0}, {p[0], p[1], p[2], p[3]},
        {p[4], p[5], p[6], mode_code}, {output_scale, 0, 0, 0}, {0, 1, 0.5f, 1},
    };
}

GlBuffer make_color_uniform(const ColorXf& uniform) {
    GlBuffer buffer = make_buffer();
    glBindBuffer(GL_UNIFORM_BUFFER, buffer.get());
    // GL copies the bytes during the call, so `uniform` need not outlive it. The buffer's size is
    // fixed here, and rewrite_color_uniform later overwrites exactly that many bytes.
    glBufferData(GL_UNIFORM_BUFFER, sizeof uniform, &uniform, GL_STATIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return buffer;
}

std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height, bool build_mips, float mode_code) {
    // Comparing floats for equality works because mode codes are copied from the constants and not
    // computed.
    if (!build_mips || mode_code == kModeParametric) return 1;
    // The 1u keeps a 0x0 size at one level, since bit_width(0) is 0.
    const std::uint32_t side = std::max({width, height, 1u});
    // For 1920x1080 the side is 1920 and its bit width 11: levels 0 to 10, the last being 1920 >>
    // 10 = 1 texel wide.
    return static_cast<std::uint32_t>(std::bit_width(side));  // floor(log2(side)) + 1
}

Extent clamped_extent(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    if (width <= max_side && height <= max_side) return {width, height};
    // One factor for both sides keeps the aspect ratio, apart from truncation.
    const double s = static_cast<double>(max_side) / static_cast<double>(std::max(width, height));
    const auto side = [&](std::uint32_t v) {
        const auto scaled = static_cast<std::uint64_t>(s * static_cast<double>(v));
        // The lower bound keeps a thin image from losing a side: 8192x1 with a maximum of 4096 has
        // the factor 0.5, so its height truncates to 0 and is raised to 1. The inner max keeps the
        // upper bound from falling below the lower one when max_side is 0, which std::clamp does
        // not allow.
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(scaled, 1, std::max(max_side, 1u)));
    };
    return {side(width), side(height)};
}

ClampedPixels clamp_to_max(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                           std::uint32_t max_side, std::size_t bytes_per_pixel) {
    ClampedPixels out;
    out.extent = clamped_extent(width, height, max_side);
    if (out.extent == Extent{width, height}) {
        // Nothing is copied here, so the caller's pixels must outlive the result.
        out.pixels = pixels;
        return out;
    }
    const std::uint32_t w2 = out.extent.width;
    const std::uint32_t h2 = out.extent.height;
    out.owned.resize(std::size_t{w2} * h2 * bytes_per_pixel);
    // The column mapping is the same for each row, so it is worked out once. The product is taken
    // in 64 bits because x * width can pass 32. Shrinking 5 columns to 2 picks columns 0 and 1 * 5
    // / 2 = 2; as x stays below w2, the index stays below width.
    std::vector<std::uint32_t> source_x(w2);
    for (std::uint32_t x = 0; x < w2; ++x) source_x[x] = static_cast<std::uint32_t>(std::uint64_t{x} * width / w2);
    for (std::uint32_t y = 0; y < h2; ++y) {
        const auto sy = static_cast<std::uint32_t>(std::uint64_t{y} * height / h2);
        const std::uint8_t* row = pixels.data() + std::size_t{sy} * width * bytes_per_pixel;
        std::uint8_t* dst = out.owned.data() + std::size_t{y} * w2 * bytes_per_pixel;
        for (std::uint32_t x = 0; x < w2; ++x)
            std::memcpy(dst + std::size_t{x} * bytes_per_pixel, row + std::size_t{source_x[x]} * bytes_per_pixel,
                        bytes_per_pixel);
    }
    // The span views the vector's heap buffer. Moving the struct keeps that valid, but a copy's
    // span would still point into the buffer of the object it was copied from.
    out.pixels = out.owned;
    out.clamped = true;
    return out;
}

std::vector<std::uint8_t> test_pattern(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
    // Rectangles are cut at the right and bottom edges, and later fills paint over earlier ones,
    // so the background has to come first.
    const auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                          std::array<std::uint8_t, 4> c) {
        for (std::uint32_t y = y0; y < y0 + h && y < height; ++y)
            for (std::uint32_t x = x0; x < x0 + w && x < width; ++x)
                std::memcpy(px.data() + (std::size_t{y} * width + x) * 4, c.data(), 4);
    };
    fill(0, 0, width, height, {40, 40, 40, 255});
    // Half of each side at most, so the corner squares cannot overlap: 640x360 gives min(320, 180,
    // 120) = 120. With a side of 1, n is 0 and only the background remains.
    const std::uint32_t n = std::min({width / 2, height / 2, 120u});
    fill(0, 0, n, n, {220, 30, 30, 255});
    fill(width - n, 0, n, n, {30, 200, 30, 255});
    fill(0, height - n, n, n, {40, 80, 230, 255});
    fill(width - n, height - n, n, n, {230, 210, 30, 255});
    // An image one pixel wide or high has no room for the centre block.
    if (width >= 2 && height >= 2) {
        // With both sides at least 2, half the block never exceeds half the image, so the unsigned
        // start positions below cannot wrap. At width 1 the start would be 0 - 1. A 2x2 image gets
        // a 2x2 block that covers the corner squares.
        const std::uint32_t bw = std::max(width / 4, 2u);
        const std::uint32_t bh = std::max(height / 4, 2u);
        fill(width / 2 - bw / 2, height / 2 - bh / 2, bw, bh, {255, 255, 255, 255});
    }
    return px;
}

std::expected<void, std::string> check_image_source(const ImageSource& image) {
    if (image.width == 0 || image.height == 0)
        return std::unexpected("image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                               " has no pixels");
    // Compare in pixels: width * height * 8 can pass 64 bits, width * height cannot.
    const std::size_t bpp = image.is_float ? 8 : 4;
    // The division below rounds down, so a partial pixel at the end does not count: 15 bytes hold
    // 3 RGBA8 pixels, too few for 2x2. A buffer longer than needed passes.
    const std::uint64_t needed = std::uint64_t{image.width} * image.height;
    if (image.pixels.size() / bpp < needed)
        return std::unexpected(std::to_string(image.pixels.size()) + " bytes for a " + std::to_string(image.width) +
                               "x" + std::to_string(image.height) + (image.is_float ? " RGBA16F" : " RGBA8") +
                               " image of " + std::to_string(needed) + " pixels at " + std::to_string(bpp) +
                               " bytes each");
    return {};
}

namespace {

GLenum pixel_type(bool is_float) { return is_float ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE; }

// Whether every alpha byte of RGBA8 pixels is 255: the AND of all texels keeps alpha 255 only then.
bool rgba8_opaque(std::span<const std::uint8_t> pixels) {
    // All ones is the neutral start for AND, so an empty span counts as opaque.
    std::uint32_t all = 0xffffffffu;
    const std::size_t texels = pixels.size() / 4;
    for (std::size_t i = 0; i < texels; ++i) {
        std::uint32_t texel;
        std::memcpy(&texel, pixels.data() + i * 4, 4);
        all &= texel;
    }
    std::uint8_t alpha;
    // Alpha is taken by its place in memory, byte 3, and not by a shift. Texels were loaded with
    // the same byte layout, so this holds on either endianness.
    std::memcpy(&alpha, reinterpret_cast<const std::uint8_t*>(&all) + 3, 1);
    return alpha == 255;
}

// Sampling of an image texture bound to GL_TEXTURE_2D: linear, clamped at the edges, `levels` levels.
void set_image_sampling(std::uint32_t levels) {
    // A minifying filter without mipmaps samples the base level alone, so the texture is complete
    // even while its smaller levels are unfilled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // `levels` must be at least 1, or the unsigned subtraction wraps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
}

}  // namespace

std::expected<ImageTexture, std::string> create_image_texture(const ImageSource& image,
                                                              const decode::ColorTransform& colour, bool build_mips,
                                                              float output_scale, std::uint32_t max_side,
                                                              const MipChain* mips) {
    // This has to come first: the shrinking, the alpha scan and the upload read width * height
    // pixels without checking bounds.
    if (auto ok = check_image_source(image); !ok) return std::unexpected(ok.error());
    ImageTexture out;
    out.is_float = image.is_float;
    out.mode_code = shader_mode_code(image.is_float, colour);
    // Half-float images are shrunk the same way as 8-bit ones: a texture the GL cannot hold would
    // draw nothing at all.
    ClampedPixels fitted = clamp_to_max(image.pixels, image.width, image.height, max_side, image.is_float ? 8 : 4);
    out.tex_width = fitted.extent.width;
    out.tex_height = fitted.extent.height;
    out.clamped = fitted.clamped;
    // Judged on the pixels that are uploaded, so a translucent texel dropped by the shrinking does
    // not count.
    out.opaque = !image.is_float && rgba8_opaque(fitted.pixels);
    // Levels follow the shrunk size. Without a mip chain there is one level, which also keeps the
    // generate call below from using a null pointer.
    out.levels = mips ? mip_level_count(out.tex_width, out.tex_height, build_mips, out.mode_code) : 1;

    // GL errors stay recorded until read, so one left by earlier calls would otherwise be taken
    // for a failure of this texture.
    drain_gl_errors();
    out.texture = make_texture();
    glBindTexture(GL_TEXTURE_2D, out.texture.get());
    set_image_sampling(out.levels);
    // Unpack state belongs to the context and may be left over from another upload. Rows are
    // tightly packed, and at 4 or 8 bytes a pixel an alignment of 4 adds no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const GLint format = image.is_float ? GL_RGBA16F : GL_RGBA8;
    glTexImage2D(GL_TEXTURE_2D, 0, format, static_cast<GLsizei>(out.tex_width), static_cast<GLsizei>(out.tex_height), 0,
                 GL_RGBA, pixel_type(image.is_float), fitted.pixels.data());
    // Defines the smaller levels without data, each side halved, rounded down and kept at 1 or
    // more: 5x3 is followed by 2x1 and 1x1.
    for (std::uint32_t level = 1; level < out.levels; ++level)
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), format,
                     static_cast<GLsizei>(std::max(out.tex_width >> level, 1u)),
                     static_cast<GLsizei>(std::max(out.tex_height >> level, 1u)), 0, GL_RGBA,
                     pixel_type(image.is_float), nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (out.levels > 1) mips->generate(out.texture.get(), out.is_float, out.tex_width, out.tex_height, out.levels);

    out.color = make_color_uniform(color_uniform(colour, out.mode_code, output_scale));

    // One check covers the storage, the upload, the mip levels and the uniform buffer.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        char what[32];
        if (error == GL_OUT_OF_MEMORY)
            std::snprintf(what, sizeof what, "out of GPU memory");
        else
            std::snprintf(what, sizeof what, "GL error 0x%04x", error);
        return std::unexpected(std::string(what) + " creating a " + std::to_string(out.tex_width) + "x" +
                               std::to_string(out.tex_height) + " texture");
    }
    return out;
}

bool refill_image_texture(ImageTexture& target, const ImageSource& image, const decode::ColorTransform& colour,
                          float output_scale, std::uint32_t max_side, bool build_mips, const MipChain* mips) {
    if (!target.texture || !check_image_source(image)) return false;
    const Extent extent = clamped_extent(image.width, image.height, max_side);
    const float mode_code = shader_mode_code(image.is_float, colour);
    const std::uint32_t levels = mips ? mip_level_count(extent.width, extent.height, build_mips, mode_code) : 1;
    if (target.levels != levels || target.is_float != image.is_float) return false;
    const Extent storage = storage_extent(target);
    // One-level storage of 1000x800 takes a 600x800 image but refuses 1200x100, although that has
    // fewer texels. With mip levels the size must match exactly, because the smaller levels are
    // sized from the whole storage.
    if (storage != extent && !(levels == 1 && storage.width >= extent.width && storage.height >= extent.height))
        return false;
    // Done after the cheap tests, so a refused image costs no copy.
    const ClampedPixels fitted =
        clamp_to_max(image.pixels, image.width, image.height, max_side, image.is_float ? 8 : 4);
    // Must precede the upload and the sealing, which both read the image size this sets in the
    // target.
    if (!place_in_corner(target, extent.width, extent.height)) return false;
    drain_gl_errors();
    glBindTexture(GL_TEXTURE_2D, target.texture.get());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(target.tex_width),
                    static_cast<GLsizei>(target.tex_height), GL_RGBA, pixel_type(image.is_float), fitted.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Given the shrunk pixels with their own size, since the edges are read at that stride. It
    // does nothing when the image fills the storage.
    seal_corner_edges(target, ImageSource{fitted.pixels, extent.width, extent.height, image.is_float});
    if (levels > 1) mips->generate(target.texture.get(), target.is_float, target.tex_width, target.tex_height, levels);
    target.clamped = fitted.clamped;
    target.opaque = !image.is_float && rgba8_opaque(fitted.pixels);
    rewrite_color_uniform(target, colour, mode_code, output_scale);
    // Unlike the earlier returns, a false here comes after the target's fields and texels may have
    // changed.
    return glGetError() == GL_NO_ERROR;
}

std::expected<ImageTexture, std::string> allocate_image_texture(Extent extent, bool is_float, std::uint32_t levels,
                                                                const decode::ColorTransform& colour,
                                                                float output_scale) {
    if (extent.width == 0 || extent.height == 0 || levels == 0) return std::unexpected("an empty texture");
    ImageTexture out;
    out.is_float = is_float;
    out.mode_code = shader_mode_code(is_float, colour);
    out.tex_width = extent.width;
    out.tex_height = extent.height;
    out.levels = levels;
    out.opaque = !is_float;  // until a translucent row is uploaded
    drain_gl_errors();
    out.texture = make_texture();
    glBindTexture(GL_TEXTURE_2D, out.texture.get());
    set_image_sampling(levels);
    const GLint format = is_float ? GL_RGBA16F : GL_RGBA8;
    // Passing nullptr leaves the texels undefined until something is written to them.
    for (std::uint32_t level = 0; level < levels; ++level)
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), format,
                     static_cast<GLsizei>(std::max(extent.width >> level, 1u)),
                     static_cast<GLsizei>(std::max(extent.height >> level, 1u)), 0, GL_RGBA, pixel_type(is_float),
                     nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    out.color = make_color_uniform(color_uniform(colour, out.mode_code, output_scale));
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        return std::unexpected(std::string(error == GL_OUT_OF_MEMORY ? "out of GPU memory" : "a GL error") +
                               " making a " + std::to_string(extent.width) + "x" + std::to_string(extent.height) +
                               " texture");
    return out;
}

void upload_image_rows(ImageTexture& target, const ImageSource& image, std::uint32_t first, std::uint32_t last) {
    // A range running past the end is cut: rows [90, 200) of a 100-row image become [90, 100).
    last = std::min({last, image.height, target.tex_height});
    if (first >= last || image.width != target.tex_width) return;
    const std::size_t bpp = image.is_float ? 8 : 4;
    // The flag only goes from true to false, so scanning stops after the first translucent batch.
    // Just the new rows are read: for rows [2, 5) of a 10-pixel-wide RGBA8 image that is 120 bytes
    // from offset 80.
    if (target.opaque)
        target.opaque = !image.is_float && rgba8_opaque(image.pixels.subspan(std::size_t{first} * image.width * bpp,
                                                                             std::size_t{last - first} * image.width * bpp));
    glBindTexture(GL_TEXTURE_2D, target.texture.get());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(first), static_cast<GLsizei>(image.width),
                    static_cast<GLsizei>(last - first), GL_RGBA, pixel_type(image.is_float),
                    image.pixels.data() + std::size_t{first} * image.width * bpp);
    glBindTexture(GL_TEXTURE_2D, 0);
}

Extent storage_extent(const ImageTexture& image) {
    // A stored size of 0 stands for the image's own, which max resolves without a special case.
    return {std::max(image.storage_width, image.tex_width), std::max(image.storage_height, image.tex_height)};
}

bool place_in_corner(ImageTexture& target, std::uint32_t width, std::uint32_t height) {
    const Extent storage = storage_extent(target);
    if (width == 0 || height == 0 || width > storage.width || height > storage.height) return false;
    if (Extent{width, height} != storage && target.levels != 1) return false;
    // The old storage size was read before the image size changes, as it may exist only there.
    // Placing 600x800 in a plain 1000x800 texture stores 1000 and 0, so storage_extent still gives
    // 1000x800; placing 1000x800 again returns both to 0.
    target.storage_width = storage.width == width ? 0 : storage.width;
    target.storage_height = storage.height == height ? 0 : storage.height;
    target.tex_width = width;
    target.tex_height = height;
    return true;
}

void seal_corner_edges(ImageTexture& target, const ImageSource& image) {
    const Extent storage = storage_extent(target);
    const std::uint32_t w = target.tex_width, h = target.tex_height;
    // One extra texel on each side is enough, because linear filtering inside the image reaches no
    // further past its edge. A side where the storage ends with the image is left to the edge
    // clamp.
    const bool right = storage.width > w, below = storage.height > h;
    if ((!right && !below) || image.width != w || image.height != h || w == 0 || h == 0) return;
    const std::size_t bpp = image.is_float ? 8 : 4;
    const GLenum type = pixel_type(image.is_float);
    const std::uint8_t* last_row = image.pixels.data() + std::size_t{h - 1} * w * bpp;
    glBindTexture(GL_TEXTURE_2D, target.texture.get());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (right) {
        // The last column, read with the image's stride.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(w));
        // Column w gets a copy of column w - 1. The row length makes GL step a whole image row
        // between these single texels; it is reset afterwards because other uploads expect packed
        // rows.
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(w), 0, 1, static_cast<GLsizei>(h), GL_RGBA, type,
                        image.pixels.data() + std::size_t{w - 1} * bpp);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    if (below) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(h), static_cast<GLsizei>(w), 1, GL_RGBA, type,
                        last_row);
        // Near the bottom right corner the filter also reads the diagonal neighbour. A 600x800
        // image in 1000x900 storage therefore needs texel (600, 800) as well.
        if (right)
            glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(w), static_cast<GLint>(h), 1, 1, GL_RGBA, type,
                            last_row + std::size_t{w - 1} * bpp);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void rewrite_color_uniform(ImageTexture& target, const decode::ColorTransform& colour, float mode_code,
                           float output_scale) {
    // Kept equal to the code written into the uniform, so the field and the shader agree.
    target.mode_code = mode_code;
    const ColorXf uniform = color_uniform(colour, mode_code, output_scale);
    glBindBuffer(GL_UNIFORM_BUFFER, target.color.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uniform, &uniform);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

}  // namespace kz::render
