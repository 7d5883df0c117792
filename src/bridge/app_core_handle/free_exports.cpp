// What the shell may ask of the core without a handle: the settings window's connection test for the
// description server, the subtitle style editor's limits, defaults and fonts, and the two pictures
// built into the program. None of these touches an engine; the pictures are decoded once per process
// under the artwork's own guard, and the probe blocks for its network exchange.

#include <algorithm>

#include "bridge/app_core_handle.h"
#include "engine/artwork.h"
#include "engine/describe/probe.h"
#include "hud/font_family.h"

namespace kz::bridge {
namespace {

// The position in this list is the index that the name, resolved and label calls share, so
// reordering it changes which font an index means.
constexpr std::string_view kSubtitleFonts[] = {"Helvetica",    "Arial",   "Verdana",         "Tahoma",
                                               "Trebuchet MS", "Georgia", "Times New Roman", "Courier New"};

// Folds only the letters A to Z; other bytes must match exactly. Lengths must agree as well, so
// "ARIAL" matches "Arial" but "Arial Black" does not.
bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// An RGBA8 picture's pixels, or nothing when it is missing or not the size it says.
const decode::DecodedImage* usable(const engine::SharedImage& image) {
    // Widening the width first keeps the size product out of 32-bit arithmetic, where a large
    // picture could wrap round to a matching size. A 2 x 3 picture must hold exactly 24 bytes. The
    // returned pointer is borrowed from the shared image.
    if (!image || image->width == 0 || image->height == 0 || image->pixel_format != decode::PixelFormat::Rgba8 ||
        image->pixels.size() != std::uint64_t{image->width} * image->height * 4)
        return nullptr;
    return image.get();
}

// Width, height and pixels all pass the same check, so a picture that fails it reads as 0 by 0
// with no bytes.
std::uint32_t width_of(const engine::SharedImage& image) { return usable(image) ? image->width : 0; }
std::uint32_t height_of(const engine::SharedImage& image) { return usable(image) ? image->height : 0; }
std::vector<std::uint8_t> pixels_of(const engine::SharedImage& image) {
    if (!usable(image)) return {};
    return std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.end());
}

}  // namespace

// The leading flag means a model that looks vision-capable was found, not merely that the server
// answered. A server without one gives false, yet its model names are still returned for display.
ProbeResultFfi AppCoreHandle::probe_result_of(const std::vector<std::string>& models) {
    if (models.empty()) return {false, "Reachable, but no models are loaded.", {}};
    const bool vision = std::ranges::any_of(models, engine::describe::looks_like_vision_model);
    std::string joined;
    for (const auto& name : engine::describe::sort_models_vision_first(models)) {
        // The newline goes between names only: two models "a" and "b" give "a", a newline and "b",
        // with none at the end.
        if (!joined.empty()) joined += '\n';
        joined += name;
    }
    const std::string count = std::to_string(models.size()) + " model" + (models.size() == 1 ? "" : "s");
    if (vision) return {true, "Reachable \u00B7 " + count + " \u00B7 vision model present", std::move(joined)};
    return {
        false,
        "Reachable \u00B7 " + count + ", but none look vision-capable \u2014 describe needs a VLM (e.g. qwen2.5-vl).",
        std::move(joined)};
}

// A failed exchange returns the error's own message and no models; any list that arrives, even an
// empty one, is judged by probe_result_of.
ProbeResultFfi AppCoreHandle::probe_describe_endpoint(std::string endpoint, std::stop_token stop) {
    auto models = engine::describe::probe_endpoint(endpoint, engine::describe::kProbeLimits, std::move(stop));
    if (!models) return {false, models.error().user_message(), {}};
    return probe_result_of(*models);
}

std::size_t AppCoreHandle::subtitle_font_count() { return std::size(kSubtitleFonts); }

// An index past the list gives an empty string, as in the two calls that follow.
std::string AppCoreHandle::subtitle_font_name(std::size_t index) {
    return index < std::size(kSubtitleFonts) ? std::string(kSubtitleFonts[index]) : std::string();
}

std::string AppCoreHandle::subtitle_font_resolved(std::size_t index) {
    return index < std::size(kSubtitleFonts) ? hud::resolve_font_family(kSubtitleFonts[index]) : std::string();
}

// Adds a note only when another family will be drawn. If Tahoma resolved to Arial, the label would
// be "Tahoma (shown as Arial)", with "the default font" added when Arial is also the fallback
// family.
std::string AppCoreHandle::subtitle_font_label(std::size_t index) {
    if (index >= std::size(kSubtitleFonts)) return {};
    const std::string name(kSubtitleFonts[index]);
    const std::string shown = hud::resolve_font_family(name);
    // Ignoring case avoids a pointless note when the resolver returns the same family in other
    // capitals.
    if (shown.empty() || same_ascii_ignoring_case(shown, name)) return name;
    const bool fallback = same_ascii_ignoring_case(shown, hud::resolve_font_family(""));
    return name + " (shown as " + shown + (fallback ? ", the default font)" : ")");
}

float AppCoreHandle::subtitle_max_size_pct() { return 0.17f; }
float AppCoreHandle::subtitle_max_shadow_blur_px() { return 10.0f; }
float AppCoreHandle::subtitle_max_shadow_offset_px() { return 5.0f; }
float AppCoreHandle::subtitle_max_line_spacing() { return 2.0f; }

// Converts a freshly constructed engine style, so the editor's defaults follow the engine's and
// are not repeated here.
SubtitleStyleFfi AppCoreHandle::subtitle_style_defaults() { return subtitle_form_of(engine::SubtitleStyle{}); }

std::uint32_t AppCoreHandle::door_art_width() { return width_of(engine::door_artwork()); }
std::uint32_t AppCoreHandle::door_art_height() { return height_of(engine::door_artwork()); }
std::vector<std::uint8_t> AppCoreHandle::door_art_rgba() { return pixels_of(engine::door_artwork()); }
std::uint32_t AppCoreHandle::fire_art_width() { return width_of(engine::decode_error_artwork()); }
std::uint32_t AppCoreHandle::fire_art_height() { return height_of(engine::decode_error_artwork()); }
std::vector<std::uint8_t> AppCoreHandle::fire_art_rgba() { return pixels_of(engine::decode_error_artwork()); }

}  // namespace kz::bridge
