#pragma once
// The one test of whether an item is a video: its extension names a video container.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::source {

// One byte wherever it travels; 255 stands for "not a video".
enum class VideoContainer : std::uint8_t {
    Mp4 = 0,      // mp4, m4v
    Mov = 1,      // mov, qt
    Mkv = 2,      // mkv
    WebM = 3,     // webm
    Avi = 4,      // avi
    Wmv = 5,      // wmv, asf
    Mpeg = 6,     // mpg, mpeg
    Mts = 7,      // ts, mts, m2ts
    ThreeGp = 8,  // 3gp, 3g2
};

inline constexpr std::uint8_t kNoVideoContainer = 255;

// The container an extension (without the dot, any ASCII case) names; none for the empty text.
std::optional<VideoContainer> video_container_from_extension(std::string_view extension);

std::string_view to_string(VideoContainer container);

}  // namespace kz::source
