/*
 * Turns two pictures built into the program into decoded images that callers share. Each accessor
 * decodes its embedded bytes on the first call and keeps the result in a function-local static, so
 * later calls hand out the same pointer. A failed decode is kept too, as null, and is not tried
 * again. The door also passes through a crop that centres it on its nearly opaque part while
 * keeping its fainter pixels.
 */
#include "engine/artwork.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "common/trace.h"
#include "decode/decode_entry.h"

namespace kz::embedded {
extern const unsigned char door_webp[];
extern const std::size_t door_webp_size;
extern const unsigned char photo_on_fire_webp[];
extern const std::size_t photo_on_fire_webp_size;
}  // namespace kz::embedded

namespace kz::engine {
namespace {

// Signed, so that a crop edge worked out left of or above the image goes negative and can be
// clamped to 0 instead of wrapping.
struct Box {
    std::int64_t left, top, right, bottom;  // inclusive
};

// The bounding box of the pixels whose alpha is at least `min_alpha`.
std::optional<Box> alpha_box(const decode::DecodedImage& img, std::uint8_t min_alpha) {
    std::optional<Box> box;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        const std::uint8_t* row = img.pixels.data() + std::size_t{y} * img.width * 4;
        for (std::uint32_t x = 0; x < img.width; ++x) {
            if (row[std::size_t{x} * 4 + 3] < min_alpha) continue;
            if (!box) {
                box = Box{x, y, x, y};
                continue;
            }
            box->left = std::min<std::int64_t>(box->left, x);
            box->right = std::max<std::int64_t>(box->right, x);
            box->top = std::min<std::int64_t>(box->top, y);
            box->bottom = std::max<std::int64_t>(box->bottom, y);
        }
    }
    return box;
}

// Gives null unless the result is Rgba8, because the crop reads four bytes per pixel with alpha
// last.
SharedImage decode_embedded(std::span<const std::uint8_t> bytes, const char* name) {
    auto image = decode::decode_named_bytes(name, bytes, std::nullopt, false);
    if (!image || image->pixel_format != decode::PixelFormat::Rgba8) {
        tracef("built-in artwork %s did not decode\n", name);
        return nullptr;
    }
    return std::make_shared<const decode::DecodedImage>(std::move(*image));
}

}  // namespace

std::span<const std::uint8_t> door_webp() { return {embedded::door_webp, embedded::door_webp_size}; }

std::span<const std::uint8_t> photo_on_fire_webp() {
    return {embedded::photo_on_fire_webp, embedded::photo_on_fire_webp_size};
}

decode::DecodedImage crop_door(decode::DecodedImage image) {
    // A buffer shorter than its stated size comes back unchanged, since the scan and the copy
    // below index by width and height.
    if (image.pixels.size() < std::size_t{image.width} * image.height * 4) return image;
    const auto visible = alpha_box(image, 4);
    if (!visible) return image;
    // With no pixel at alpha 200 or more, the visible box serves as its own centre.
    const Box solid = alpha_box(image, 200).value_or(*visible);
    // An even span has two middle pixels, and keeping both avoids a half-pixel shift. Solid 10..19
    // gives cx 14 and cx2 15; with visible 8..25, hw is max(10, 6) = 10, so the crop is 4..25,
    // centred on 14.5 like the solid part.
    const std::int64_t cx = (solid.left + solid.right) / 2, cx2 = solid.left + solid.right - cx;
    const std::int64_t cy = (solid.top + solid.bottom) / 2, cy2 = solid.top + solid.bottom - cy;
    const std::int64_t hw = std::max(visible->right - cx2, cx - visible->left);
    const std::int64_t hh = std::max(visible->bottom - cy2, cy - visible->top);
    const std::int64_t w = image.width, h = image.height;
    // Clamping to the image can leave the crop off centre when the wider side does not fit on the
    // other.
    const Box crop{std::max<std::int64_t>(cx - hw, 0), std::max<std::int64_t>(cy - hh, 0), std::min(w - 1, cx2 + hw),
                   std::min(h - 1, cy2 + hh)};
    if (crop.right < crop.left || crop.bottom < crop.top) return image;
    if (crop.left == 0 && crop.top == 0 && crop.right == w - 1 && crop.bottom == h - 1) return image;

    const auto cw = static_cast<std::uint32_t>(crop.right - crop.left + 1);
    const auto ch = static_cast<std::uint32_t>(crop.bottom - crop.top + 1);
    decode::PixelBuffer pixels(std::size_t{cw} * ch * 4);  // every row is copied below
    for (std::uint32_t y = 0; y < ch; ++y) {
        const auto* src = image.pixels.data() + (static_cast<std::size_t>(crop.top) + y) * image.width * 4 +
                          static_cast<std::size_t>(crop.left) * 4;
        std::copy(src, src + std::size_t{cw} * 4, pixels.begin() + std::size_t{y} * cw * 4);
    }
    // Replaced only after the copy, which reads from the old buffer.
    image.pixels = std::move(pixels);
    image.width = image.source_width = cw;
    image.height = image.source_height = ch;
    return image;
}

SharedImage door_artwork() {
    static const SharedImage door = [] {
        SharedImage img = decode_embedded(door_webp(), "door.webp");
        if (!img) return img;
        // The crop takes its image by value, so it works on a copy of the shared const one.
        return SharedImage(std::make_shared<const decode::DecodedImage>(crop_door(*img)));
    }();
    return door;
}

SharedImage decode_error_artwork() {
    static const SharedImage picture = decode_embedded(photo_on_fire_webp(), "photo-on-fire.webp");
    return picture;
}

}  // namespace kz::engine
