#pragma once
// Text recognition and image description of the displayed item: the per-item results the engine
// caches and the jobs that produce them on worker threads. The recognition and description work fills
// in the workers; the engine keeps one job of each kind, each with the item it works on.

#include <cstddef>
#include <string>

namespace kz::engine::image_text {

// What recognition found in one image: its text and QR-code contents.
struct ImageText {
    std::string text;
    friend bool operator==(const ImageText&, const ImageText&) = default;
};

struct TextScanJob {
    std::size_t item = 0;
};

}  // namespace kz::engine::image_text

namespace kz::engine::describe {

// A description, or the text of why it failed.
struct Description {
    std::string text;
    bool is_error = false;
    friend bool operator==(const Description&, const Description&) = default;
};

struct DescribeJob {
    std::size_t item = 0;
};

}  // namespace kz::engine::describe

namespace kz::engine {

// The media-details probe of one video.
struct DetailsProbeJob {
    std::size_t item = 0;
};

}  // namespace kz::engine
