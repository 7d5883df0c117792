#pragma once
// Textures kept for reuse. Fresh texture memory is slow to get: the driver zero-fills it page by
// page, which for a 24 MP image costs far more than copying the pixels in. Images of one folder tend
// to share a size, so a texture that nothing draws any more waits here for the next image of its
// size and format, which is copied into it instead of into new memory.
//
// The list is small and bounded in count and bytes; the oldest spare goes first when a new one needs
// room, and the bytes it may hold can be lowered at any time (the engine's image budget, memory
// pressure). Include after render/gl_api.h; spares are deleted with the context that made them current.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "render/image_texture.h"

namespace kz::render {

// What makes two textures interchangeable: their storage, not their contents or colour.
struct TextureKey {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_float = false;  // GL_RGBA16F, else GL_RGBA8
    std::uint32_t levels = 1;
    bool operator==(const TextureKey&) const = default;
};

TextureKey key_of(const ImageTexture& image);
// The bytes of every level of a texture of that storage.
std::uint64_t texture_bytes(const TextureKey& key);

struct SpareLimits {
    std::size_t count = 3;
    std::uint64_t bytes = 256ull << 20;
};

class TextureSpares {
public:
    // Room for one more than the count (at most 64) is reserved here, so that keeping a texture never
    // allocates: it happens while a slot object is deleted.
    explicit TextureSpares(SpareLimits limits = {});

    // Keeps a texture nothing refers to any more, dropping older spares as the limits need; a texture
    // larger than the room it may have is deleted at once.
    void offer(ImageTexture image);
    // The newest spare of that storage, taken out of the list; none when there is no such spare.
    std::optional<ImageTexture> take(const TextureKey& key);
    // Whether a spare of that storage is kept.
    bool has(const TextureKey& key) const;
    // The smallest one-level spare of that format whose storage holds an image of width x height, taken
    // out of the list (the newest among equals); none when no spare is large enough.
    std::optional<ImageTexture> take_holding(std::uint32_t width, std::uint32_t height, bool is_float);
    bool has_holding(std::uint32_t width, std::uint32_t height, bool is_float) const;
    // At most `bytes` held from now on (the byte limit still applies); older spares go first.
    void set_room(std::uint64_t bytes);
    void clear();

    std::size_t count() const { return spares_.size(); }
    std::uint64_t bytes() const { return bytes_; }
    const SpareLimits& limits() const { return limits_; }

private:
    void trim();
    std::optional<std::size_t> smallest_holding(std::uint32_t width, std::uint32_t height, bool is_float) const;

    SpareLimits limits_;
    std::uint64_t room_ = UINT64_MAX;
    std::vector<ImageTexture> spares_;  // oldest first
    std::uint64_t bytes_ = 0;
};

}  // namespace kz::render
