#pragma once
// What the user is told of files they named that are nothing this viewer shows (a song, a document, an
// archive kind it cannot read): the toast names the first of them and counts the rest.

#include <filesystem>
#include <span>
#include <string>

#include "common/utf8.h"

namespace kz::engine {

// "“a.cb7” isn't a picture or a video", or "“a.cb7” and 2 others aren't pictures or videos"; empty
// for no files.
inline std::string not_shown_text(std::span<const std::filesystem::path> files) {
    if (files.empty()) return {};
    const std::string first = "\u201c" + utf8_lossy(files.front().filename().native()) + "\u201d";
    if (files.size() == 1) return first + " isn't a picture or a video";
    const std::size_t others = files.size() - 1;
    return first + " and " + std::to_string(others) + (others == 1 ? " other" : " others") +
           " aren't pictures or videos";
}

}  // namespace kz::engine
