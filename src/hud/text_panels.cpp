// The paragraph panel and the keyboard shortcut sheet.
#include "hud/hud.h"

namespace kz::hud {

std::optional<Canvas> Hud::render_paragraph(std::span<const ParagraphLine>, std::uint32_t, Rgba, std::uint32_t,
                                            std::int32_t, float) const {
    return std::nullopt;
}

std::optional<Canvas> Hud::render_shortcuts(std::span<const ShortcutSection>, Rgba, std::int32_t, float) const {
    return std::nullopt;
}

}  // namespace kz::hud
