/*
 * Turns the state of the text and description panels into the lines drawn under their titles. Both
 * read only their own fields, so the state and its matching text must be set together beforehand.
 */
#include "engine/panels/recognition_panels.h"

namespace kz::engine::panels {

std::vector<std::string> TextPanel::lines() const {
    std::vector<std::string> out;
    switch (state) {
        case State::NoItem:
            return out;
        case State::Reading:
            out.emplace_back("Reading text\u2026");
            return out;
        case State::Ready:
            break;
    }
    for (const auto& code : result.codes) out.push_back("QR code \u2192 " + code);
    for (const auto& line : result.lines) {
        // Separates this entry from the codes or the entry before it; the first line of the panel
        // gets no blank above.
        if (!out.empty()) out.emplace_back();
        out.push_back(line);
    }
    // A note appears even below codes, but "No text found" only when there are none.
    if (result.lines.empty()) {
        if (result.note)
            out.push_back(*result.note);
        else if (result.codes.empty())
            out.emplace_back("No text found");
    }
    return out;
}

std::string DescribePanel::hint() const {
    if (shortcut.empty()) return "Use Describe Image in the Edit menu.";
    return "Press " + shortcut + " to describe this image.";
}

std::vector<std::string> DescribePanel::lines() const {
    switch (state) {
        case State::NoItem:
            return {};
        case State::Idle:
            return {hint()};
        case State::Describing:
            return {"Describing\u2026"};
        case State::Ready:
        case State::Failed:
            return {text};
    }
    // Reached only by a value outside the enumerators.
    return {};
}

}  // namespace kz::engine::panels
