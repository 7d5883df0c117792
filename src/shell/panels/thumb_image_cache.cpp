#include "shell/panels/thumb_image_cache.h"

#include <algorithm>

#include "shell/look/symbols.h"

namespace kz::shell {

QImage ThumbImageCache::image(std::size_t item, ThumbPixelSource& source) {
    const std::uint64_t gen = source.thumb_gen(item);
    if (gen == 0) return {};  // an image cached under an older generation is not shown
    if (auto it = images_.find(item); it != images_.end() && it->second.gen == gen) return it->second.image;
    QImage made = image_from_rgba(source.thumb_width(item), source.thumb_height(item), source.thumb_rgba(item));
    if (made.isNull()) return {};
    images_.insert_or_assign(item, Entry{gen, made});
    if (images_.size() > kMaxImages) trim_around(item);
    return made;
}

void ThumbImageCache::trim_around(std::size_t item) {
    std::vector<std::size_t> keys = items();
    const auto distance = [item](std::size_t k) { return k > item ? k - item : item - k; };
    // Nearest first; at equal distance the lower index, so the kept set depends on the requests only.
    std::sort(keys.begin(), keys.end(), [&](std::size_t a, std::size_t b) {
        const std::size_t da = distance(a);
        const std::size_t db = distance(b);
        return da != db ? da < db : a < b;
    });
    for (std::size_t i = kKeptAfterTrim; i < keys.size(); ++i) images_.erase(keys[i]);
}

std::vector<std::size_t> ThumbImageCache::items() const {
    std::vector<std::size_t> out;
    out.reserve(images_.size());
    for (const auto& [k, entry] : images_) out.push_back(k);
    return out;
}

}  // namespace kz::shell
