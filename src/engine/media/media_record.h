#pragma once
// What the engine knows of the displayed video: its size, codec and container. Set when a video item is
// presented from its poster, completed by the details probe when the poster did not name the codec, and
// dropped when another item is presented or the playlist is rebuilt or emptied.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "source/video_container.h"

namespace kz::engine {

struct MediaRecord {
    std::size_t item = 0;          // the displayed item it describes
    std::uint32_t width = 0;       // the video's displayed size (rotation applied)
    std::uint32_t height = 0;
    std::string codec;             // "H.264", ...; empty until known
    std::optional<source::VideoContainer> container;  // none for a non-video

    friend bool operator==(const MediaRecord&, const MediaRecord&) = default;
};

}  // namespace kz::engine
