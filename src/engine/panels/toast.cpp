// Toasts and the progress pie. A toast is either kept as data for the shell, which draws and fades it
// itself, or rendered once by the HUD and faded here by rescaling a copy's alpha; either way it is
// gone 1.33 s after it was shown, or after the shell first drew it when that came later. The pie shows while the engine has been preparing the picture the
// user asked for for more than 0.12 s, fills along the expected wait and fades out when it ends.
//
// Writes: the toast and pie fields of the panel group, and the renderer's toast and pie layers.

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/app_core.h"
#include "hud/icon.h"

namespace kz::engine {
namespace {

using Secs = std::chrono::duration<float>;

constexpr Duration kToastLife = std::chrono::nanoseconds(1'330'000'000);
constexpr float kToastOpaque = 0.95f;
constexpr float kToastFade = 0.38f;
constexpr float kToastStep = 0.02f;
constexpr float kPieDelay = 0.12f;
constexpr float kPieCap = 0.93f;
constexpr float kPulse = 0.3f;
constexpr float kPieClose = 0.18f;
constexpr float kWaitMin = 0.06f;
constexpr float kWaitMax = 2.0f;

float secs(Duration d) { return std::chrono::duration_cast<Secs>(d).count(); }

std::uint32_t px(float v, float scale, std::uint32_t floor) {
    return std::max(static_cast<std::uint32_t>(std::max(std::lround(v * scale), 0L)), floor);
}

// A copy of the straight-alpha pixels with every alpha byte multiplied by the opacity.
std::vector<std::uint8_t> faded(const std::vector<std::uint8_t>& rgba, float alpha) {
    std::vector<std::uint8_t> out(rgba);
    const float a = std::clamp(alpha, 0.0f, 1.0f);
    if (a >= 1.0f) return out;
    for (std::size_t i = 3; i < out.size(); i += 4)
        out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(out[i] * a), 0L, 255L));
    return out;
}

// An instant in the future means the clock went back: take it as now, so nothing lives on for the
// length of the jump.
void clamp_to(std::optional<Instant>& at, Instant now) {
    if (at && now < *at) at = now;
}

}  // namespace

void AppCore::show_toast_icon(std::string_view text, ToastIcon icon) {
    const Instant t = now();
    if (panels.shell_toasts) {
        panels.toast = Toast{std::string(text), icon};
        panels.toast_at = t;
        ++panels.toast_seq;
        draw();
        return;
    }
    // Drawn by the engine: an empty text without an icon shows nothing and leaves the last toast up.
    if (text.empty() && icon == ToastIcon::None) {
        draw();
        return;
    }
    panels.toast = Toast{std::string(text), icon};
    panels.toast_at = t;
    ++panels.toast_seq;
    if (panels.hud) {
        const float scale = surface.scale;
        const std::uint32_t pad = px(12.0f, scale, 4);
        const float size = std::max(26.0f * scale, 16.0f);
        auto bitmap = panels.hud->render_panel_icon(text, pad, hud::icon::toast_svg(std::to_underlying(icon)),
                                                    panels.hud->theme().bg, size);
        if (bitmap) {
            panels.toast_bitmap = std::move(*bitmap);
            panels.toast_alpha = -1.0f;
            push_toast(1.0f);
        }
    }
    draw();
}

void AppCore::push_toast(float alpha) {
    if (!panels.toast_bitmap) return;
    panels.toast_alpha = alpha;
    if (!surface.renderer) return;
    const auto& b = *panels.toast_bitmap;
    const auto pixels = faded(b.rgba, alpha);
    surface.renderer->set_toast(render::OverlayBitmap{pixels, b.width, b.height}, px(64.0f, surface.scale, 8));
}

void AppCore::toast_drawn(std::uint64_t seq) {
    if (!panels.shell_toasts || !panels.toast || seq != panels.toast_seq || panels.toast_seen_seq == seq) return;
    panels.toast_seen_seq = seq;
    panels.toast_at = now();
}

bool AppCore::tick_toast(Instant now_) {
    if (!panels.toast) return false;
    clamp_to(panels.toast_at, now_);
    const Duration age = panels.toast_at ? now_ - *panels.toast_at : kToastLife + Duration(1);
    if (panels.shell_toasts || !panels.toast_bitmap) {
        // The shell fades its own toast; without a HUD bitmap there is nothing on screen to fade.
        if (age > kToastLife) {
            panels.toast.reset();
            panels.toast_at.reset();
            panels.toast_bitmap.reset();
            return false;
        }
        return panels.shell_toasts;
    }
    float alpha = 1.0f;
    const float t = secs(age);
    if (t > kToastOpaque) {
        const float f = (t - kToastOpaque) / kToastFade;
        if (f >= 1.0f) {
            panels.toast.reset();
            panels.toast_at.reset();
            panels.toast_bitmap.reset();
            panels.toast_alpha = -1.0f;
            if (surface.renderer) surface.renderer->set_toast(std::nullopt, 0);
            draw();
            return false;
        }
        alpha = 1.0f - f;
    }
    if (std::abs(alpha - panels.toast_alpha) > kToastStep) {
        push_toast(alpha);
        draw();
    }
    return true;
}

bool AppCore::pie_busy() const {
    const auto item = content.nav_target;
    if (!item || *item >= content.source->len()) return false;
    // A video playing on screen after a resize: its poster at the new size is asked for only once it
    // stops, and meanwhile its frames are the picture. Nothing is on its way.
    if (surface.geometry_refresh_deferred && media.video && content.displayed == item &&
        media.video->item() == *item && !is_terminal(media.video->state()))
        return false;
    if (!settled()) return true;  // asked for, not yet presented
    // Its decode still in flight, or a preview on screen with the full image on its way. A fit image
    // kept from before a resize that covers the item at this size is on screen and stands for the
    // ring's slot: prefetch asks for nothing more (fit_stash_covers), so nothing is on its way.
    if (!pipeline.ring.slot_for_rep(*item, primary_rep()) && !pipeline.decode_failed.contains(*item) &&
        !fit_stash_covers(*item))
        return true;
    return sharpen_candidate() == item && pipeline.pool && pipeline.pool->has_work();
}

bool AppCore::tick_pie(Instant now_) {
    // Key and pointer navigation stamp the hold start; each new stamp is a press that brightens the pie.
    if (time.hold_pressed_at && time.hold_pressed_at != panels.nav_press_seen) {
        panels.nav_press_seen = time.hold_pressed_at;
        panels.last_nav_press = time.hold_pressed_at;
    }
    float pulse = 0.0f;
    if (panels.last_nav_press)
        pulse = std::clamp(1.0f - secs(now_ - *panels.last_nav_press) / kPulse, 0.0f, 1.0f);

    auto remove_pie = [&] {
        if (surface.renderer) surface.renderer->set_pie(std::nullopt, 0);
        panels.pie_shown = false;
        panels.pie_last.reset();
        draw();
    };

    if (pie_busy()) {
        panels.pie_done_at.reset();
        if (!panels.busy_since) panels.busy_since = now_;
        clamp_to(panels.busy_since, now_);
        const float e = secs(now_ - *panels.busy_since);
        if (e < kPieDelay) {
            if (panels.pie_shown) remove_pie();
            return true;
        }
        const float fraction = std::min(1.0f - std::exp2(-e / std::max(panels.expected_wait, kWaitMin)), kPieCap);
        push_pie(fraction, pulse, 1.0f);
        return true;
    }

    if (panels.busy_since) {
        const float w = std::max(secs(now_ - *panels.busy_since), 0.0f);
        panels.busy_since.reset();
        panels.expected_wait = std::clamp(w * 0.3f + panels.expected_wait * 0.7f, kWaitMin, kWaitMax);
        if (panels.pie_shown) panels.pie_done_at = now_;
    }
    if (panels.pie_done_at) {
        clamp_to(panels.pie_done_at, now_);
        const float c = secs(now_ - *panels.pie_done_at);
        if (c < kPieClose) {
            push_pie(1.0f, pulse, 1.0f - c / kPieClose);
            return true;
        }
        panels.pie_done_at.reset();
    }
    if (panels.pie_shown) remove_pie();
    return false;
}

void AppCore::push_pie(float fraction, float pulse, float alpha) {
    if (const auto& last = panels.pie_last; last && panels.pie_shown && std::abs(fraction - (*last)[0]) < 0.01f &&
                                            std::abs(pulse - (*last)[1]) < 0.04f && std::abs(alpha - (*last)[2]) < 0.02f)
        return;
    const float scale = surface.scale;
    auto pie = hud::render_pie(px(46.0f, scale, 12), input.dark, fraction, pulse);
    if (alpha < 1.0f) pie.rgba = faded(pie.rgba, std::max(alpha, 0.0f));
    if (surface.renderer)
        surface.renderer->set_pie(render::OverlayBitmap{pie.rgba, pie.width, pie.height}, px(24.0f, scale, 4));
    panels.pie_shown = true;
    panels.pie_last = std::array<float, 3>{fraction, pulse, alpha};
    draw();
}

}  // namespace kz::engine
