#pragma once
// Golden pictures of HUD bitmaps in tests/data/hud/. A bitmap is flattened over a grey checkerboard
// (so that its alpha shows when one looks at the file) and compared with the stored PNG, allowing a
// few channel steps on a few pixels: FreeType or librsvg updates may move anti-aliasing slightly.
// KZ_UPDATE_GOLDEN=1 in the environment rewrites the files instead.

#include <cstdint>
#include <string>
#include <vector>

namespace kz::hud::testing {

enum class Alpha { Straight, Premultiplied };

// Opaque RGBA: the bitmap over the checkerboard.
std::vector<std::uint8_t> flatten(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                  Alpha alpha);

// Empty when the flattened bitmap matches tests/data/hud/<name>.png (or was rewritten), else why not.
std::string compare_golden(const std::string& name, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                           std::uint32_t height, Alpha alpha);

}  // namespace kz::hud::testing
