/*
 * Maps a file extension to a video container, and a container to a short text, by plain comparison
 * with fixed names and no shared state.
 */
#include "source/video_container.h"

#include <string>

namespace kz::source {

std::optional<VideoContainer> video_container_from_extension(std::string_view extension) {
    // The longest names below have four letters, such as mpeg, so longer text is refused before it
    // is copied.
    if (extension.empty() || extension.size() > 4) return std::nullopt;
    std::string e(extension);
    // Folds A to Z by hand, so the result does not depend on the locale: MP4 becomes mp4.
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (e == "mp4" || e == "m4v") return VideoContainer::Mp4;
    if (e == "mov" || e == "qt") return VideoContainer::Mov;
    if (e == "mkv") return VideoContainer::Mkv;
    if (e == "webm") return VideoContainer::WebM;
    if (e == "avi") return VideoContainer::Avi;
    if (e == "wmv" || e == "asf") return VideoContainer::Wmv;
    if (e == "mpg" || e == "mpeg") return VideoContainer::Mpeg;
    // A bare ".ts" is how recorders and broadcast captures name a transport stream.
    if (e == "ts" || e == "mts" || e == "m2ts") return VideoContainer::Mts;
    if (e == "3gp" || e == "3g2") return VideoContainer::ThreeGp;
    return std::nullopt;
}

std::string_view to_string(VideoContainer container) {
    switch (container) {
        case VideoContainer::Mp4: return "Mp4";
        case VideoContainer::Mov: return "Mov";
        case VideoContainer::Mkv: return "Mkv";
        case VideoContainer::WebM: return "WebM";
        case VideoContainer::Avi: return "Avi";
        case VideoContainer::Wmv: return "Wmv";
        case VideoContainer::Mpeg: return "Mpeg";
        case VideoContainer::Mts: return "Mts";
        case VideoContainer::ThreeGp: return "ThreeGp";
    }
    // Reached by a value outside the enumerators, such as 255 cast to the type.
    return "?";
}

}  // namespace kz::source
