#pragma once
// The two pictures built into the program: the archive door shown on the door card, and the picture
// of the decode-error card. Each is decoded at most once per process, on first use (a caller arriving
// meanwhile waits), and then shared read-only. The bridge hands them to the shell as width, height and
// RGBA bytes.

#include <cstdint>
#include <memory>
#include <span>

#include "decode/decoded_image.h"

namespace kz::engine {

using SharedImage = std::shared_ptr<const decode::DecodedImage>;

// "door.webp", 1024 x 1024, cropped to a box centred on the door that keeps every visible pixel;
// null when the embedded file does not decode.
SharedImage door_artwork();
// "photo-on-fire.webp", 742 x 823, as it decodes; null when it does not decode.
SharedImage decode_error_artwork();

// The embedded files themselves.
std::span<const std::uint8_t> door_webp();
std::span<const std::uint8_t> photo_on_fire_webp();

// The door crop: the box centred on the solid pixels (alpha >= 200) that still holds every visible
// pixel (alpha >= 4), clamped to the image; the image unchanged when nothing is visible or the box
// covers it all. Expects 8-bit RGBA.
decode::DecodedImage crop_door(decode::DecodedImage image);

}  // namespace kz::engine
