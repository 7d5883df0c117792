/*
 * Builds the HUD on first request and applies the remembered theme to it.
 */
#include "hud/lazy_hud.h"

namespace kz::hud {

LazyHud& LazyHud::operator=(std::optional<Hud> hud) {
    make_ = nullptr;
    hud_ = std::move(hud);
    if (hud_) theme_ = hud_->theme();
    return *this;
}

void LazyHud::set_theme(const Theme& theme) {
    theme_ = theme;
    if (hud_) hud_->set_theme(theme);
}

Hud* LazyHud::get() const {
    if (make_) {
        // make_ is emptied before the maker runs, so a nested request cannot start it again.
        hud_ = std::exchange(make_, nullptr)();
        if (hud_) hud_->set_theme(theme_);
    }
    return hud_ ? &*hud_ : nullptr;
}

}  // namespace kz::hud
