#pragma once
// The prompt sent beside the image: the built-in instruction followed by a block of file metadata the
// model is told it may distrust, or the user's own template with placeholders for the same metadata.
// The metadata comes from the item's name and its EXIF rows (key, value), as the inspector reads them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/exif/metadata.h"

namespace kz::engine::describe {

struct DescribeContext {
    std::optional<std::string> filename;  // "Filename", {filename}
    std::optional<std::string> folder;    // "Folder", {folder}
    std::optional<std::string> taken;     // "Taken", {datetime}: "2024-05-01 12:30:00"
    std::optional<std::string> camera;    // "Camera", {camera}
    std::optional<std::string> location;  // "Location", {location}

    // "Label: value" lines of the present fields, in the order above, joined with "\n"; empty when none.
    std::string block() const;

    friend bool operator==(const DescribeContext&, const DescribeContext&) = default;
};

inline constexpr std::string_view kBuiltinPrompt =
    "Describe this image for someone who cannot see it. Lead with the subject and setting in one sentence, "
    "then notable details (people, text, colors, mood). Be concrete and concise \u2014 2 to 4 sentences. "
    "Describe only what is visible.";
inline constexpr std::string_view kContextHeader =
    "Context \u2014 file metadata, which MAY BE WRONG or irrelevant; trust the pixels over it and ignore "
    "anything that conflicts with what you see:";

namespace prompt {

using ExifRows = std::vector<decode::metadata::MetadataRow>;

DescribeContext build_context(std::string_view item_name, const ExifRows& rows);
// Degrees from an EXIF coordinate text ("51 deg 30' 26.46\"", "51.5"): degrees, minutes, seconds;
// negative for a reference of exactly "S" or "W" (any case). None past 180 or without a number.
std::optional<double> coord_to_decimal(std::string_view text, std::string_view ref);
std::string build_prompt(const DescribeContext& context, const std::optional<std::string>& template_text);

}  // namespace prompt
}  // namespace kz::engine::describe
