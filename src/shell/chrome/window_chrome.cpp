#include "shell/chrome/window_chrome.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QToolBar>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <utility>

#include "bridge/app_core_handle.h"
#include "common/trace.h"
#include "hud/number_text.h"
#include "shell/canvas_widget.h"
#include "shell/chrome/on_screen.h"
#include "shell/chrome/window_manager.h"
#include "shell/launch_preflight.h"

namespace kz::shell {
namespace {

constexpr int kSettleMs = 300;        // no move for this long: the user let go of the window
constexpr int kLaunchGuardMs = 2000;  // how long the start-up frame is defended
constexpr int kMaxCorrections = 4;
constexpr int kHoldMs = 1000;  // the longest a window waits, unpainted, for the size it asked for

bool all_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Nearest integer, halves away from zero, clamped into [lo, hi]; NaN is 0.
template <class Int>
Int clamped_round(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (r <= lo) return std::numeric_limits<Int>::min();
    if (r >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(r);
}

QScreen* screen_of(const QWidget& w) {
    if (QScreen* s = w.screen()) return s;
    return QGuiApplication::primaryScreen();
}

}  // namespace

// --- pure parts ---

std::string TitleParts::joined() const { return subtitle.empty() ? title : title + " \u2014 " + subtitle; }

std::string grouped_number(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (!all_digits(digits)) return std::string(text);
    // The magnitude must fit: up to 2^63 - 1, or 2^63 with a minus sign.
    std::uint64_t value = 0;
    const std::uint64_t cap = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (const char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (cap - d) / 10) return std::string(text);
        value = value * 10 + d;
    }
    return (negative && value != 0 ? "-" : "") + hud::format_thousands(value);
}

std::string folder_label(std::string_view path) {
    if (path.empty()) return {};
    const std::filesystem::path p{std::string(path)};
    return p.parent_path().filename().string();
}

TitleParts split_window_title(std::string_view title, std::string_view photo_path) {
    TitleParts whole{std::string(title), {}};
    // " (N/M)" at the very end, read backwards; the part before it may hold any other brackets.
    if (title.size() < 6 || title.back() != ')') return whole;
    const std::size_t open = title.rfind(" (");
    if (open == std::string_view::npos) return whole;
    const std::string_view inside = title.substr(open + 2, title.size() - open - 3);
    const std::size_t slash = inside.find('/');
    if (slash == std::string_view::npos) return whole;
    const std::string_view n = inside.substr(0, slash);
    const std::string_view m = inside.substr(slash + 1);
    if (!all_digits(n) || !all_digits(m)) return whole;
    TitleParts parts;
    parts.title = std::string(title.substr(0, open));
    const std::string counter = grouped_number(n) + " of " + grouped_number(m);
    const std::string folder = folder_label(photo_path);
    parts.subtitle = folder.empty() ? counter : folder + "  \u00b7  " + counter;
    return parts;
}

QRectF shrunk_to_fit(const QRectF& f, const QRectF& v) {
    const double w = std::min(v.width(), f.width());
    const double h = std::min(v.height(), f.height());
    const double x = std::max(v.left(), std::min(v.left() + v.width() - w, f.left()));
    const double y = std::max(v.top(), std::min(v.top() + v.height() - h, f.top()));
    return {x, y, w, h};
}

bridge::WindowGeometryFfi geometry_report(const QRectF& f, QPointF origin, double scale, bool has_position) {
    bridge::WindowGeometryFfi g;
    g.present = true;
    g.x = has_position ? clamped_round<std::int32_t>(scale * (f.left() - origin.x())) : 0;
    g.y = has_position ? clamped_round<std::int32_t>(scale * (f.top() - origin.y())) : 0;
    g.w = clamped_round<std::uint32_t>(scale * f.width());
    g.h = clamped_round<std::uint32_t>(scale * f.height());
    return g;
}

std::optional<QRectF> saved_window_frame(const bridge::WindowGeometryFfi& g, std::span<const ScreenArea> screens) {
    if (!g.present || screens.empty()) return std::nullopt;
    const QPointF origin = screens.front().geometry.topLeft();
    QRectF desktop;
    for (const ScreenArea& s : screens) desktop = desktop.united(s.geometry);
    for (const ScreenArea& s : screens) {
        const double scale = s.scale > 0 ? s.scale : 1.0;
        const QRectF candidate(origin.x() + g.x / scale, origin.y() + g.y / scale, g.w / scale, g.h / scale);
        // A frame larger than every screen together is no window a user left behind.
        if (candidate.width() > desktop.width() || candidate.height() > desktop.height()) continue;
        const QRectF seen = candidate.intersected(s.available);
        if (seen.width() >= 100 && seen.height() >= 40) return candidate;
    }
    return std::nullopt;
}

RestoredFrame restored_frame(const QRectF& saved, std::span<const ScreenArea> screens) {
    if (screens.empty()) return {saved, saved, false};
    const ScreenArea* best = &screens.front();
    double most = -1;
    for (const ScreenArea& s : screens) {
        const QRectF seen = saved.intersected(s.available);
        const double area = seen.isEmpty() ? 0.0 : seen.width() * seen.height();
        if (area > most) {
            most = area;
            best = &s;
        }
    }
    const QRectF room = best->available;
    const bool fills = saved.width() >= room.width() && saved.height() >= room.height();
    return {shrunk_to_fit(saved, room), room, fills};
}

QRect cascaded_frame(QRect frame, std::span<const QRect> others, const QRect& area, int step) {
    constexpr int kNear = 4;  // a manager's placement may be a pixel or two off
    const auto covered = [&](const QRect& f) {
        return std::ranges::any_of(others, [&](const QRect& o) {
            return std::abs(o.left() - f.left()) <= kNear && std::abs(o.top() - f.top()) <= kNear;
        });
    };
    const QSize least(frame.width() * 2 / 3, frame.height() * 2 / 3);
    // Each step passes one window at most, so one more step than there are windows is enough.
    for (std::size_t tries = 0; tries <= others.size() && covered(frame); ++tries) {
        QRect next = frame.translated(step, step);
        if (!area.isEmpty()) {
            next.setRight(std::min(next.right(), area.right()));
            next.setBottom(std::min(next.bottom(), area.bottom()));
        }
        if (next.width() < least.width() || next.height() < least.height()) break;
        frame = next;
    }
    return frame;
}

std::vector<ScreenArea> current_screens() {
    std::vector<ScreenArea> out;
    QList<QScreen*> screens = QGuiApplication::screens();
    // The primary screen first: frames are measured from its corner.
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    for (QScreen* s : screens) out.push_back({s->geometry(), s->availableGeometry(), s->devicePixelRatio()});
    return out;
}

// --- the window ---

WindowChrome::WindowChrome(bridge::AppCoreHandle& core, ObservedState& state, Hooks hooks)
    : core_(core),
      state_(state),
      hooks_(std::move(hooks)),
      extents_watch_([this](unsigned long window) { frame_extents_changed(window); }) {
    if (!hooks_.after_launch_period) {
        hooks_.after_launch_period = [this](std::function<void()> then) {
            QTimer::singleShot(kLaunchGuardMs, this, std::move(then));
        };
    }
    settle_timer_.setSingleShot(true);
    settle_timer_.setInterval(kSettleMs);
    connect(&settle_timer_, &QTimer::timeout, this, [this] { clamp_to_screen_now(); });
    pending_timer_.setSingleShot(true);
    pending_timer_.setInterval(kLaunchGuardMs);
    connect(&pending_timer_, &QTimer::timeout, this, [this] { pending_frame_.reset(); });
    hold_timer_.setSingleShot(true);
    hold_timer_.setInterval(kHoldMs);
    connect(&hold_timer_, &QTimer::timeout, this, [this] { release_hold(); });
}

WindowChrome::~WindowChrome() {
    release_hold();
    if (window_) window_->removeEventFilter(this);
}

void WindowChrome::set_window(QWidget* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    disconnect(screen_connection_);
    window_ = window;
    if (!window) return;
    window->installEventFilter(this);
    if (QWindow* handle = window->windowHandle()) {
        screen_connection_ = connect(handle, &QWindow::screenChanged, this, [this] { screen_changed(); });
    }
}

bool WindowChrome::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                // The size asked for came (or another): the window paints at it now.
                if (event->type() == QEvent::Resize) release_hold();
                if (guard_target_) enforce_launch_frame();
                note_geometry();
                if (settle_timer_.isActive()) settle_timer_.start();  // still moving
                if (event->type() == QEvent::Resize && glass_placed_) place_glass_toolbar();
                break;
            case QEvent::WinIdChange:
            case QEvent::Show:
                // The native window exists now: follow its screen.
                if (QWindow* handle = window_->windowHandle(); handle && !screen_connection_) {
                    screen_connection_ = connect(handle, &QWindow::screenChanged, this, [this] { screen_changed(); });
                }
                break;
            default:
                break;
        }
    } else if (glass_placed_ && hooks_.toolbar && watched == hooks_.toolbar()) {
        // The glass bar shown or hidden (View > Toolbar): the canvas keeps its size, so the picture
        // moves under or out from under it only by the inset.
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) update_top_inset();
        if (event->type() == QEvent::Paint) {
            // Translucent over the canvas: the picture shows through; no frame, no gradient.
            auto* bar = static_cast<QWidget*>(watched);
            QPainter painter(bar);
            painter.fillRect(bar->rect(), QColor(127, 127, 127, 70));
            return true;
        }
    } else if (glass_placed_ && event->type() == QEvent::Resize) {
        place_glass_toolbar();  // the central widget under the glass toolbar
    }
    return QObject::eventFilter(watched, event);
}

void WindowChrome::apply_title(const std::string& title) {
    const TitleParts parts = title.empty() ? TitleParts{std::string(launch::kAppName), {}}
                                           : split_window_title(title, core_.current_photo_path());
    state_.window_title_text.set(parts.title);
    state_.window_subtitle_text.set(parts.subtitle);
    if (window_) {
        const QString shown = QString::fromStdString(parts.joined());
        if (window_->windowTitle() != shown) window_->setWindowTitle(shown);
    }
}

void WindowChrome::assert_chrome() {
    if (hooks_.menu_open && hooks_.menu_open()) return;  // the end of menu tracking asks again
    if (!window_) return;
    place_glass_toolbar();
    update_top_inset();
}

void WindowChrome::toolbar_placed(QToolBar& bar, bool shown) {
    if (state_.speed_mode_fullscreen.get()) {
        toolbar_was_visible_ = shown;
        bar.hide();
        return;
    }
    bar.setVisible(shown);
}

void WindowChrome::place_glass_toolbar() {
    auto* main = qobject_cast<QMainWindow*>(window_.data());
    QToolBar* bar = hooks_.toolbar ? hooks_.toolbar() : nullptr;
    if (!main || !bar || !main->centralWidget()) return;
    QWidget* central = main->centralWidget();
    const bool glass = state_.glass_toolbar.get() && !state_.speed_mode_fullscreen.get();
    if (glass != glass_placed_) {
        const bool shown = !bar->isHidden();
        if (glass) {
            // Over the canvas, translucent: the picture shows through and starts under it.
            main->removeToolBar(bar);
            bar->setParent(central);
            // Its translucent band is painted here (eventFilter), not by a style sheet: a style sheet
            // fixes the palette of every button in the bar as it is at that moment, and a later switch
            // of theme would leave their texts in the old theme's colour.
            central->installEventFilter(this);
            bar->installEventFilter(this);
            // The canvas's frames need not leave their native surface for it: it is drawn there too.
            set_drawn_on_surface(*bar, true);
        } else {
            set_drawn_on_surface(*bar, false);
            central->removeEventFilter(this);
            bar->removeEventFilter(this);
            main->addToolBar(Qt::TopToolBarArea, bar);
        }
        bar->setVisible(shown);
        glass_placed_ = glass;
    }
    if (glass_placed_) {
        const QRect want(0, 0, central->width(), bar->sizeHint().height());
        if (bar->geometry() != want) bar->setGeometry(want);
        bar->raise();
    }
}

void WindowChrome::update_top_inset() {
    QToolBar* bar = hooks_.toolbar ? hooks_.toolbar() : nullptr;
    double h = 0;
    if (glass_placed_ && bar && !bar->isHidden()) h = bar->height();
    if (std::abs(h - state_.glass_top_inset_points.get()) > 0.5) state_.glass_top_inset_points.set(h);
    const double scale = window_ ? window_->devicePixelRatioF() : 1.0;
    const std::uint32_t px = clamped_round<std::uint32_t>(h * scale);
    if (px == last_inset_px_) return;
    last_inset_px_ = px;
    core_.set_content_top_inset(px);
    if (hooks_.wake) hooks_.wake();
    if (hooks_.redraw) hooks_.redraw();
}

void WindowChrome::note_geometry() {
    if (!startup_settled_ || state_.speed_mode_fullscreen.get() || !window_ || !window_->isVisible()) return;
    if (window_->isMinimized()) return;
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QPointF origin = primary ? primary->geometry().topLeft() : QPointF();
    const bool positions = QGuiApplication::platformName() != "wayland";
    if (const std::optional<QMargins> m = margins_now(*window_); m && !m->isNull()) last_margins_ = *m;
    const bridge::WindowGeometryFfi g =
        geometry_report(outer_frame(*window_), origin, window_->devicePixelRatioF(), positions);
    core_.note_window_geometry(g.x, g.y, g.w, g.h);
    if (hooks_.wake) hooks_.wake();
}

void WindowChrome::set_frame(QWidget& window, const QRect& frame, const QMargins& margins) {
    // The inside, placed where it is asked for: Qt's own frame placement uses margins it may not
    // know yet, or remembers from before full screen.
    window.setGeometry(frame.marginsRemoved(margins));
}

std::optional<QMargins> WindowChrome::margins_now(const QWidget& window) {
    if (std::optional<QMargins> x = frame_extents(window)) return x;
    const QRect f = window.frameGeometry();
    const QRect g = window.geometry();
    const QMargins qt(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    if (!qt.isNull() || !on_x11() || !window_manager_running()) return qt;
    return std::nullopt;  // a manager that has not framed the window yet
}

QRect WindowChrome::outer_frame(const QWidget& window) {
    return window.geometry().marginsAdded(margins_now(window).value_or(QMargins()));
}

void WindowChrome::place_frame(const QRect& frame, std::optional<QMargins> margins) {
    if (!window_) return;
    if (margins) {
        pending_frame_.reset();
        set_frame(*window_, frame, *margins);
        return;
    }
    pending_frame_ = frame;
    pending_timer_.start();
    set_frame(*window_, frame, last_margins_);
}

void WindowChrome::frame_extents_changed(unsigned long window) {
    if (!window_ || window_->internalWinId() != window) return;
    if (window_->isFullScreen() || state_.speed_mode_fullscreen.get()) return;
    const std::optional<QMargins> margins = margins_now(*window_);
    if (margins && !margins->isNull()) last_margins_ = *margins;
    if (pending_frame_ && margins && !margins->isNull()) {
        const QRect frame = *std::exchange(pending_frame_, std::nullopt);
        pending_timer_.stop();
        set_frame(*window_, frame, *margins);
    }
    // The frame moved around an inside that stayed: no move or resize tells the window.
    if (guard_target_) enforce_launch_frame();
    note_geometry();
}

void WindowChrome::screen_changed() {
    if (state_.speed_mode_fullscreen.get()) return;
    settle_timer_.start();  // restarted by every move until the window rests
}

void WindowChrome::clamp_to_screen_now() {
    if (state_.speed_mode_fullscreen.get() || !window_) return;
    const QScreen* screen = window_->screen();
    if (!screen) return;
    const QRectF room = screen->availableGeometry();
    const QRectF frame = outer_frame(*window_);
    if (room.width() >= frame.width() && room.height() >= frame.height()) return;  // fits; may hang off
    place_frame(shrunk_to_fit(frame, room).toRect(), margins_now(*window_));
}

void WindowChrome::set_window_mode(bool fullscreen) {
    if (!window_) return;
    if (fullscreen == state_.speed_mode_fullscreen.get()) return;  // a repeated enter or leave
    if (trace_enabled()) {
        const QRect f = outer_frame(*window_);
        trace(std::string("setWindowMode fullscreen=") + (fullscreen ? "true" : "false") + " frame=(" +
              std::to_string(f.x()) + ", " + std::to_string(f.y()) + ", " + std::to_string(f.width()) + ", " +
              std::to_string(f.height()) + ")");
    }
    state_.speed_mode_fullscreen.set(fullscreen);
    auto* main = qobject_cast<QMainWindow*>(window_.data());
    QToolBar* bar = hooks_.toolbar ? hooks_.toolbar() : nullptr;
    QWidget* menu = main ? main->menuWidget() : nullptr;
    if (fullscreen) {
        saved_frame_ = outer_frame(*window_);
        saved_margins_ = margins_now(*window_);
        menu_bar_was_visible_ = menu && !menu->isHidden();
        toolbar_was_visible_ = bar && !bar->isHidden();
        if (menu) menu->hide();
        if (bar) bar->hide();
        window_->showFullScreen();
        // Without a window manager the state flag is all that changes, and no one draws a frame: the
        // window covers the screen by its geometry, mapped all along (the state flag, which the move
        // drops, set again). Unmapping it to change its flags took the keyboard focus with it: now and
        // then the key's release was lost, the press repeated and left full screen at once.
        if (!window_manager_running()) {
            const QScreen* screen = screen_of(*window_);
            if (screen && window_->geometry() != screen->geometry()) {
                window_->setGeometry(screen->geometry());
                window_->setWindowState(window_->windowState() | Qt::WindowFullScreen);
            }
        }
        window_->raise();
        window_->activateWindow();
    } else {
        // Held only for a size that will come: no resize would end the hold of one that is there.
        if (saved_frame_ && saved_frame_->size() != outer_frame(*window_).size()) hold_until_resized();
        window_->showNormal();
        if (menu && menu_bar_was_visible_) menu->show();
        if (bar && toolbar_was_visible_) bar->show();
        if (saved_frame_) {
            const QScreen* screen = screen_of(*window_);
            const QRectF fitted = screen ? shrunk_to_fit(*saved_frame_, screen->availableGeometry()) : QRectF(*saved_frame_);
            // The manager frames the window again only after this: its margins from before.
            place_frame(fitted.toRect(), saved_margins_);
        }
    }
    if (hooks_.report_canvas) hooks_.report_canvas();
    // The layout may finish the new size only after this turn: measure once more then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (hooks_.report_canvas) hooks_.report_canvas();
        },
        Qt::QueuedConnection);
    assert_chrome();
}

void WindowChrome::hold_until_resized() {
    if (!window_ || held_ || !on_x11()) return;
    held_ = true;
    held_since_ = system_uptime();
    hold_timer_.start();
    // Black first, so that the surface going out of sight leaves black too; then nothing is painted at the
    // old size.
    forget_contents_on_resize(*window_, true);
    window_->setUpdatesEnabled(false);
    if (hooks_.size_asked) hooks_.size_asked();
}

void WindowChrome::release_hold() {
    if (!held_) return;
    held_ = false;
    hold_timer_.stop();
    if (!window_) return;
    if (trace_enabled())
        trace("window: " + std::to_string(window_->width()) + "x" + std::to_string(window_->height()) + " after " +
              std::to_string(std::lround((system_uptime() - held_since_) * 1000)) + " ms held");
    forget_contents_on_resize(*window_, false);
    window_->setUpdatesEnabled(true);
}

void WindowChrome::apply_startup_state() {
    if (startup_applied_) return;
    startup_applied_ = true;
    if (!window_) {
        startup_settled_ = true;
        return;
    }
    const std::vector<ScreenArea> screens = current_screens();
    const std::optional<QRectF> saved = saved_window_frame(core_.saved_geometry(), screens);
    const std::optional<RestoredFrame> restored =
        saved ? std::optional<RestoredFrame>(restored_frame(*saved, screens)) : std::nullopt;
    if (core_.startup_fullscreen()) {
        // Where leaving full screen returns.
        if (restored) place_frame(restored->frame.toRect(), margins_now(*window_));
        set_window_mode(true);
        // The full-screen frame is the screen's, whenever the window system gets there.
        const QScreen* screen = screen_of(*window_);
        begin_launch_guard(screen ? screen->geometry() : window_->frameGeometry(), true);
        return;
    }
    if (!restored) {
        // The window manager places it: whole on the screen, frame and all.
        new OnScreenKeeper(*window_);  // the window's child
        startup_settled_ = true;
        return;
    }
    if (restored->maximized) {
        // Back maximized; restoring it gives the first window's size in the middle of the area,
        // never the whole area again.
        QRect normal(QPoint(), window_->size().boundedTo(restored->area.size().toSize()));
        normal.moveCenter(restored->area.center().toPoint());
        window_->setGeometry(normal);
        window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
        startup_settled_ = true;
        return;
    }
    // A second viewer comes back to the frame the first one has taken: it opens a step down and right.
    constexpr int kCascadeStep = 32;
    const std::vector<QRect> others = other_program_frames(*window_);
    const QRect frame = cascaded_frame(restored->frame.toRect(), others, restored->area.toRect(), kCascadeStep);
    if (frame != restored->frame.toRect()) trace("opens beside another window of the viewer");
    place_frame(frame, margins_now(*window_));
    begin_launch_guard(frame, false);
}

bool WindowChrome::startup_moves_window() const {
    if (startup_applied_ || !window_) return false;
    return core_.startup_fullscreen() || saved_window_frame(core_.saved_geometry(), current_screens()).has_value();
}

void WindowChrome::begin_launch_guard(QRect target, bool expect_fullscreen) {
    guard_target_ = target;
    guard_expects_fullscreen_ = expect_fullscreen;
    corrections_ = 0;
    hooks_.after_launch_period([guard = QPointer<WindowChrome>(this)] {
        if (guard) guard->end_launch_guard();
    });
}

void WindowChrome::enforce_launch_frame() {
    if (!guard_target_) return;
    if (!window_ || state_.speed_mode_fullscreen.get() != guard_expects_fullscreen_ ||
        QGuiApplication::mouseButtons() != Qt::NoButton) {
        end_launch_guard();  // the mode changed, or the user is moving the window
        return;
    }
    const QRect now = guard_expects_fullscreen_ ? window_->geometry() : outer_frame(*window_);
    if (now == *guard_target_) return;
    if (++corrections_ > kMaxCorrections) {
        end_launch_guard();  // something insists: leave the window where it is
        return;
    }
    const QRect target = *guard_target_;
    // Not from inside the move that is being reported.
    QMetaObject::invokeMethod(
        this,
        [this, target] {
            if (!guard_target_ || !window_) return;
            if (guard_expects_fullscreen_) {
                if (window_->geometry() != target) window_->setGeometry(target);
            } else if (outer_frame(*window_) != target) {
                place_frame(target, margins_now(*window_));
            }
        },
        Qt::QueuedConnection);
}

void WindowChrome::end_launch_guard() {
    guard_target_.reset();
    startup_settled_ = true;
}

}  // namespace kz::shell
