#pragma once
// What the recognised-text and description panels show for the displayed item: a state, and the lines
// the panel draws under its title. The bridge turns the same states into inspector rows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/describe/jobs.h"

namespace kz::engine::panels {

struct TextPanel {
    enum class State : std::uint8_t { NoItem, Reading, Ready };
    static constexpr std::string_view kTitle = "Text in image";

    State state = State::NoItem;
    image_text::ImageText result;  // Ready: a copy of the cached result

    // "Reading text…"; or a "QR code → …" line per code, then the text entries (an empty line before the
    // first when there were codes, and between entries), else the note, else "No text found".
    std::vector<std::string> lines() const;

    friend bool operator==(const TextPanel&, const TextPanel&) = default;
};

struct DescribePanel {
    enum class State : std::uint8_t { NoItem, Idle, Describing, Ready, Failed };
    static constexpr std::string_view kTitle = "Description";

    State state = State::NoItem;
    std::string text;      // Ready: the description; Failed: why
    std::string shortcut;  // Idle: the chord bound to describing, empty when none is

    // "Press {shortcut} to describe this image.", or "Use Describe Image in the Edit menu." when no
    // chord is bound.
    std::string hint() const;
    // Idle: the hint; Describing: "Describing…"; Ready, Failed: the text.
    std::vector<std::string> lines() const;

    friend bool operator==(const DescribePanel&, const DescribePanel&) = default;
};

}  // namespace kz::engine::panels
