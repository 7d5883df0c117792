#pragma once
// When the play hint and the full-screen hint turn on and off. The play hint fades 3 s after it is
// shown unless the pointer rests on it; leaving it gives a fresh 3 s; a click or the core's kind 0
// hides it at once. The full-screen hint shows for 6 s when quick full screen was entered from a
// menu, the toolbar or a button (not a key), and goes at once when full screen ends. The timers are
// one-shots from an injected factory, so tests fire them by hand. GUI thread only.

#include <functional>
#include <memory>

#include "shell/observed_state.h"

namespace kz::shell {

// A timer that fires once; starting it again restarts it.
class OneShot {
public:
    virtual ~OneShot() = default;
    virtual void start(int ms, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
    virtual bool running() const = 0;
};
using OneShotFactory = std::function<std::unique_ptr<OneShot>()>;

// A QTimer on the monotonic clock.
std::unique_ptr<OneShot> make_qt_one_shot();

class Hints {
public:
    static constexpr int kPlayHintFadeMs = 3000;
    static constexpr int kFullscreenHintMs = 6000;

    explicit Hints(ObservedState& state, const OneShotFactory& factory = make_qt_one_shot);

    // The play hint.
    void schedule_play_hint_fade();
    void hide_play_hint();
    void play_hint_hovered(bool hovered);
    bool play_hint_hover() const { return hovered_; }
    bool play_hint_fade_running() const { return fade_->running(); }

    // The full-screen hint. `mark_from_mouse` is called for the "fullscreen" action from a menu or
    // a button; `window_mode_changed` then shows or hides the hint and forgets the mark.
    void mark_from_mouse() { from_mouse_ = true; }
    bool from_mouse() const { return from_mouse_; }
    void window_mode_changed(bool fullscreen);
    void show_fullscreen_hint();
    void hide_fullscreen_hint();

private:
    ObservedState& state_;
    std::unique_ptr<OneShot> fade_;
    std::unique_ptr<OneShot> fullscreen_;
    bool hovered_ = false;
    bool from_mouse_ = false;
};

}  // namespace kz::shell
