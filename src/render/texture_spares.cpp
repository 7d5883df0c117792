/*
 * Keeps textures for reuse in a list ordered from oldest to newest, and hands them out by exact
 * storage or by the smallest storage that fits. New ones join at the back, while trim drops from
 * the front until both the count and the byte cap hold. The running byte total must equal the sum
 * of texture_bytes over the list, so a change to the list has to adjust it by the same amount.
 */
#include "render/texture_spares.h"

#include <algorithm>

namespace kz::render {

TextureKey key_of(const ImageTexture& image) {
    const Extent storage = storage_extent(image);
    return {storage.width, storage.height, image.is_float, image.levels};
}

std::uint64_t texture_bytes(const TextureKey& key) {
    const std::uint64_t bpp = key.is_float ? 8 : 4;
    std::uint64_t sum = 0;
    // Zero levels count as one, and a side never shrinks below one pixel. A 4 x 2 RGBA8 texture
    // with three levels takes 32 + 8 + 4 = 44 bytes.
    for (std::uint32_t level = 0; level < std::max(key.levels, 1u); ++level)
        sum += std::uint64_t{std::max(key.width >> level, 1u)} * std::max(key.height >> level, 1u) * bpp;
    return sum;
}

TextureSpares::TextureSpares(SpareLimits limits) : limits_(limits) {
    limits_.count = std::min<std::size_t>(limits_.count, 64);
    // The extra place is needed because offer appends before it trims, so the list briefly holds
    // count + 1.
    spares_.reserve(limits_.count + 1);
}

void TextureSpares::offer(ImageTexture image) {
    if (!image.texture) return;
    const std::uint64_t size = texture_bytes(key_of(image));
    // Tested before appending: an oversized texture at the back would make trim drop every older
    // spare before reaching it.
    if (limits_.count == 0 || size > std::min(limits_.bytes, room_)) return;  // deleted here
    spares_.push_back(std::move(image));
    bytes_ += size;
    trim();
}

std::optional<ImageTexture> TextureSpares::take(const TextureKey& key) {
    for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
        if (!(key_of(*it) == key)) continue;
        ImageTexture out = std::move(*it);
        // A reverse iterator's base points one element further on, so it is advanced first to
        // erase the element just moved from.
        spares_.erase(std::next(it).base());
        bytes_ -= texture_bytes(key);
        return out;
    }
    return std::nullopt;
}

bool TextureSpares::has(const TextureKey& key) const {
    return std::any_of(spares_.begin(), spares_.end(), [&](const ImageTexture& s) { return key_of(s) == key; });
}

std::optional<std::size_t> TextureSpares::smallest_holding(std::uint32_t width, std::uint32_t height,
                                                           bool is_float) const {
    std::optional<std::size_t> best;
    for (std::size_t i = spares_.size(); i-- > 0;) {
        const TextureKey key = key_of(spares_[i]);
        if (key.levels != 1 || key.is_float != is_float || key.width < width || key.height < height) continue;
        // Scanning from the back with a strict comparison lets the newest win among equal sizes.
        if (!best || texture_bytes(key) < texture_bytes(key_of(spares_[*best]))) best = i;
    }
    return best;
}

std::optional<ImageTexture> TextureSpares::take_holding(std::uint32_t width, std::uint32_t height, bool is_float) {
    const auto at = smallest_holding(width, height, is_float);
    if (!at) return std::nullopt;
    ImageTexture out = std::move(spares_[*at]);
    spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(*at));
    bytes_ -= texture_bytes(key_of(out));
    return out;
}

bool TextureSpares::has_holding(std::uint32_t width, std::uint32_t height, bool is_float) const {
    return smallest_holding(width, height, is_float).has_value();
}

void TextureSpares::set_room(std::uint64_t bytes) {
    room_ = bytes;
    trim();
}

void TextureSpares::clear() {
    spares_.clear();
    bytes_ = 0;
}

void TextureSpares::trim() {
    const std::uint64_t cap = std::min(limits_.bytes, room_);
    // With a cap of 256 MiB, a third 96 MiB texture makes 288, so the oldest goes and 192 remain.
    while (!spares_.empty() && (spares_.size() > limits_.count || bytes_ > cap)) {
        bytes_ -= texture_bytes(key_of(spares_.front()));
        spares_.erase(spares_.begin());
    }
}

}  // namespace kz::render
