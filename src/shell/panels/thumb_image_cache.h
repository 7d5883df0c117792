#pragma once
// The images of the thumbnail strip's cells, cached by item with the core's thumbnail generation: a
// cell asks on every paint, and the core's RGBA is copied and converted only when the generation
// changed (asking the pixels copies them every time). Past 96 images the cache keeps the 64 nearest
// the item just asked for, the lower index first at equal distance, so the same requests always keep
// the same images. The strip's hiding releases them all. GUI thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include <QImage>

namespace kz::shell {

// Where the pixels come from: the core's thumbnail getters (the bridge in the shell, a fake in tests).
class ThumbPixelSource {
public:
    virtual ~ThumbPixelSource() = default;
    virtual std::uint64_t thumb_gen(std::size_t item) = 0;  // 0: no thumbnail yet
    virtual std::uint32_t thumb_width(std::size_t item) = 0;
    virtual std::uint32_t thumb_height(std::size_t item) = 0;
    virtual std::vector<std::uint8_t> thumb_rgba(std::size_t item) = 0;
};

class ThumbImageCache {
public:
    static constexpr std::size_t kMaxImages = 96;
    static constexpr std::size_t kKeptAfterTrim = 64;

    // The item's current thumbnail as an RGBA8888 image of its own, null while the core has none or
    // its buffer does not match its size (not cached: asked again next time).
    QImage image(std::size_t item, ThumbPixelSource& source);
    void clear() { images_.clear(); }
    std::size_t size() const { return images_.size(); }
    // The cached items, ascending.
    std::vector<std::size_t> items() const;

private:
    void trim_around(std::size_t item);

    struct Entry {
        std::uint64_t gen = 0;
        QImage image;
    };
    std::map<std::size_t, Entry> images_;
};

}  // namespace kz::shell
