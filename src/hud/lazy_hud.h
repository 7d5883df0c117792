#pragma once
// The HUD made at its first use. Finding the system's fonts (fontconfig reads its configuration and
// the font caches, FreeType opens three faces) takes milliseconds that a launch's first picture does
// not need: a LazyHud makes its HUD the first time it is asked whether there is one, that is, when a
// panel is about to draw text. The answer is kept, a missing one too, so a system without a usable
// font asks fontconfig once. The theme lives here, so setting it makes no HUD. Main thread only.

#include <functional>
#include <optional>
#include <utility>

#include "hud/hud.h"
#include "hud/theme.h"

namespace kz::hud {

class LazyHud {
public:
    using Maker = std::function<std::optional<Hud>()>;

    // No HUD and nothing to make one with.
    LazyHud() = default;
    // A HUD `make` builds when first asked for (Hud::load for the system's fonts).
    explicit LazyHud(Maker make) : make_(std::move(make)) {}
    // A HUD made already, or none.
    LazyHud& operator=(std::optional<Hud> hud);
    void reset() { *this = std::nullopt; }

    // Whether there is a HUD; the first ask makes it.
    explicit operator bool() const { return get() != nullptr; }
    // Only where operator bool said yes.
    Hud* operator->() const { return get(); }
    Hud& operator*() const { return *get(); }
    // Whether a HUD waits to be made at the first ask.
    bool pending() const { return static_cast<bool>(make_); }

    const Theme& theme() const { return theme_; }
    void set_theme(const Theme& theme);

private:
    Hud* get() const;

    mutable Maker make_;  // empty once used
    mutable std::optional<Hud> hud_;
    Theme theme_ = Theme::DARK;
};

}  // namespace kz::hud
