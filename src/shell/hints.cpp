/*
 * Switches two hint flags in the shared ObservedState, each paired with its own one-shot timer. A
 * timer's callback clears its flag, and hiding a hint cancels the timer first so that an old
 * deadline cannot hide a later showing.
 */
#include "shell/hints.h"

#include <QTimer>

namespace kz::shell {
namespace {

class QtOneShot final : public OneShot {
public:
    QtOneShot() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            if (fire_) fire_();
        });
    }
    void start(int ms, std::function<void()> fire) override {
        fire_ = std::move(fire);
        timer_.start(ms);
    }
    void cancel() override { timer_.stop(); }
    bool running() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

}  // namespace

std::unique_ptr<OneShot> make_qt_one_shot() { return std::make_unique<QtOneShot>(); }

Hints::Hints(ObservedState& state, const OneShotFactory& factory)
    : state_(state), fade_(factory()), fullscreen_(factory()) {}

void Hints::schedule_play_hint_fade() {
    fade_->cancel();
    fade_->start(kPlayHintFadeMs, [this] {
        // Hover is read when the timer fires, so a fade scheduled while the pointer is already on
        // the hint leaves it visible until hover ends and a new fade runs.
        if (!hovered_) state_.play_hint_visible.set(false);
    });
}

void Hints::hide_play_hint() {
    fade_->cancel();
    state_.play_hint_visible.set(false);
}

void Hints::play_hint_hovered(bool hovered) {
    hovered_ = hovered;
    if (hovered) {
        fade_->cancel();
    } else if (state_.play_hint_visible.get()) {
        schedule_play_hint_fade();
    }
}

void Hints::window_mode_changed(bool fullscreen) {
    if (!fullscreen) {
        hide_fullscreen_hint();
    } else if (from_mouse_) {
        show_fullscreen_hint();
    }
    // Any mode change uses up the mark, so a later full screen entered by key does not show the
    // hint.
    from_mouse_ = false;
}

void Hints::show_fullscreen_hint() {
    state_.fullscreen_hint_visible.set(true);
    fullscreen_->cancel();
    fullscreen_->start(kFullscreenHintMs, [this] { state_.fullscreen_hint_visible.set(false); });
}

void Hints::hide_fullscreen_hint() {
    fullscreen_->cancel();
    state_.fullscreen_hint_visible.set(false);
}

}  // namespace kz::shell
