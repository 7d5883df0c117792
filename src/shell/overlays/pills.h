#pragma once
// The small floating pills over the canvas: the info line (the core's summary of the current item,
// one badge, a codec chip), the play hint (click to play), the scan pill (a folder scan under way,
// with Cancel) and the full-screen hint (how to leave quick full screen). Each shows the values it
// is given; the root view decides when they show and where.

#include <cstdint>
#include <functional>
#include <string>

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include "shell/look/panel_chrome.h"
#include "shell/look/symbols.h"
#include "shell/overlays/text_style.h"

namespace kz::shell {

inline constexpr qreal kPillRadius = 18;
inline constexpr int kPillInset = 6;

// The badge of the info line: live over video over animated; none without a flag.
const char* info_line_badge(bool live, bool video, bool animated);

class InfoLineView final : public PanelFrame {
public:
    explicit InfoLineView(QWidget* parent = nullptr);
    void set_content(const QString& text, const QString& codec, bool live, bool video, bool animated);
    // Takes clicks only while the video controls show in it. The controls (the video bar, given
    // once) show as a second row; the pill is then 200 to 560 wide.
    void set_control_row(QWidget* row);
    void set_controls_visible(bool visible);
    bool controls_visible() const { return controls_visible_; }
    QWidget* control_row() const { return control_row_; }
    static constexpr int kControlsMinWidth = 200;
    static constexpr int kControlsMaxWidth = 560;
    ElidedText& text() { return *text_; }
    const QString& badge() const { return badge_; }
    bool shows_codec() const { return !codec_->isHidden(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh_badge();
    void refresh_margins();

    QWidget* control_row_ = nullptr;
    bool controls_visible_ = false;
    bool has_codec_ = false;
    ElidedText* text_;
    QLabel* badge_label_;
    QLabel* codec_;
    QString badge_;
};

class PlayHintView final : public PanelFrame {
public:
    struct Actions {
        std::function<void(bool)> hovered;  // the pointer entered (true) or left (false)
        std::function<void()> clicked;      // hide the hint, then play
    };
    PlayHintView(Actions actions, QWidget* parent = nullptr);
    // Kind 1 shows the motion-photo symbol, every other kind the play symbol.
    void set_content(std::int64_t kind, std::string_view shortcut);
    // Shown again: the glow of the last click goes.
    void reset_dismissing();
    const char* symbol() const { return symbol_; }
    const ShortcutView& keys() const { return *keys_; }
    bool dismissing() const { return dismissing_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh_symbol();

    Actions actions_;
    SymbolLabel* icon_;
    ShortcutView* keys_;
    HoverGlow* glow_;
    const char* symbol_ = "play.fill";
    bool dismissing_ = false;
};

// Twelve spokes around `centre`, 16 across at scale 1, the brightest at `step` (0..11); a list
// that shows spinning rows paints them with this and steps it twelve times a second.
void paint_spinner(QPainter& p, QPointF centre, qreal scale, int step, bool dark);

// A spinner of twelve spokes turning while shown.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr);
    void set_dark(bool dark);
    bool dark() const { return dark_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
    bool dark_ = false;
};

class ScanPillView final : public PanelFrame {
public:
    static constexpr int kTextWidth = 300;
    ScanPillView(std::function<void()> cancel, QWidget* parent = nullptr);
    void set_content(const QString& name, std::int64_t found, const QString& current);
    ElidedText& name() { return *name_; }
    ElidedText& current() { return *current_; }
    const QLabel& found() const { return *found_; }
    QToolButton& cancel_button() { return *cancel_; }
    const Spinner& spinner() const { return *spinner_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh_colours();

    Spinner* spinner_;
    ElidedText* name_;
    QLabel* found_;
    ElidedText* current_;
    QToolButton* cancel_;
};

// "Press" key caps "to exit Quick Full Screen"; with no key bound, where to find the command.
class FullscreenHintView final : public PanelFrame {
public:
    explicit FullscreenHintView(QWidget* parent = nullptr);
    void set_shortcut(std::string_view shortcut);
    QString text() const;

private:
    QLabel* press_;
    ShortcutView* keys_;
    QLabel* rest_;
};

}  // namespace kz::shell
