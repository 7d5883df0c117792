#pragma once
// The cards in the middle of the canvas: the start screen (Open File, Open Folder), the archive
// door (an archive among a folder's pictures, opened with its key or the Open button) and the
// decode error. Also the scrim under a translucent toolbar. Each shows the values it is given; the
// root view decides when they show.

#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "shell/look/panel_chrome.h"
#include "shell/look/symbols.h"
#include "shell/overlays/text_style.h"

namespace kz::shell {

// A card that is one big button: a click anywhere on it presses it; it glows under the pointer
// while enabled.
class CardButton final : public PanelFrame {
public:
    CardButton(const char* symbol, const QString& title, std::function<void()> pressed, QWidget* parent = nullptr);
    void set_shortcut(std::string_view shortcut);
    // The width of its content at its natural size, margins included.
    int natural_width() const;
    const ShortcutView& keys() const { return *keys_; }
    bool glowing() const { return glow_->active(); }
    bool symbol_drawn() const { return icon_->symbol_drawn(); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> pressed_;
    SymbolLabel* icon_;
    ShortcutView* keys_;
    HoverGlow* glow_;
};

class EmptyStateView final : public QWidget {
public:
    EmptyStateView(std::function<void(std::string_view)> menu_action, QWidget* parent = nullptr);
    // Re-measures both buttons when either shortcut changed: they keep one width, the wider's.
    void set_shortcuts(std::string_view open_file, std::string_view open_folder);
    // Both buttons are off while the open panel shows.
    void set_panel_open(bool open);
    void set_opacity(qreal opacity);
    CardButton& open_file() { return *file_; }
    CardButton& open_folder() { return *folder_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void equalise();

    CardButton* file_;
    CardButton* folder_;
};

// The door card's sizes for its texts, the room it has and the artwork's size at a display scale.
struct DoorCardMetrics {
    int card_width = 216;
    std::optional<QSizeF> art;  // none without artwork or when it would be narrower than 32
};
DoorCardMetrics door_card_metrics(const QString& name, const QString& format, QSizeF available, QSize artwork,
                                  qreal display_scale, const QFont& body, const QFont& headline);

class DoorCardView final : public PanelFrame {
public:
    struct Content {
        QString name;
        QString format;
        std::string shortcut;
        QImage artwork;     // null: none
        qreal opacity = 0.92;
        QSizeF available{1200, 800};
    };
    DoorCardView(std::function<void()> on_open, QWidget* parent = nullptr);
    void set_content(Content content);
    const Content& content() const { return content_; }
    const DoorCardMetrics& metrics() const { return metrics_; }
    ElidedText& name() { return *name_; }
    QPushButton& open_button() { return *open_; }
    const ShortcutView& keys() const { return *keys_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    Content content_;
    DoorCardMetrics metrics_;
    QLabel* format_;
    QLabel* art_;
    ElidedText* name_;
    QPushButton* open_;
    SymbolLabel* open_icon_;
    ShortcutView* keys_;
};

// Text wrapped to at most `max_lines` lines, the last cut with an ellipsis.
class WrappedText final : public QWidget {
public:
    WrappedText(int width, int max_lines, QWidget* parent = nullptr);
    void set_text(const QString& text);
    void set_colour(QColor colour);
    // The lines as painted.
    QStringList lines() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    QColor colour_;
    int width_;
    int max_lines_;
};

class DecodeErrorView final : public PanelFrame {
public:
    static constexpr int kWidth = 264;
    // Lines of the reason before it is cut: more than any reason the viewer gives takes.
    static constexpr int kMaxReasonLines = 12;
    explicit DecodeErrorView(QWidget* parent = nullptr);
    void set_content(const QString& name, const QString& reason, const QImage& artwork);
    bool shows_artwork() const { return shows_artwork_; }
    ElidedText& name() { return *name_; }
    WrappedText& reason() { return *reason_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh_picture();

    SymbolLabel* picture_;
    ElidedText* name_;
    WrappedText* reason_;
    QImage artwork_;
    bool shows_artwork_ = false;
};

// A soft fade over the top of the window under a translucent toolbar: black on dark, white on
// light, from 54 % at the top to nothing at 1.08 x the band's height. Takes no clicks.
class GlassTopScrim final : public QWidget {
public:
    explicit GlassTopScrim(QWidget* parent = nullptr);
    void set_band(qreal height);
    // The height the gradient covers: 1.08 x the band, a negative band counting as 0.
    int covered_height() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal band_ = 0;
};

}  // namespace kz::shell
