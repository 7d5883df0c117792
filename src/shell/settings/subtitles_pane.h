#pragma once
// The Subtitles tab: the subtitle style edited on a draft, a preview the core draws from the draft
// after every change, and the forced-subtitles switch (sent at once). Style edits reach the core
// 0.25 s after the last change and at once when the pane leaves the view, and only when the draft
// differs from what the core last heard: opening and closing the pane writes nothing. GUI thread.

#include <array>
#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "bridge/records.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace kz::shell {

class SettingsWindow;
class SliderRow;

// The style as the pane edits it: percent opacities, colours, lengths in the bridge's pixels.
struct SubtitleStyleDraft {
    std::string font_family;
    double size_pct = 0;
    QColor color;
    double opacity = 0;
    double outline_px = 0;
    QColor outline_color;
    double outline_opacity = 0;
    bool shadow_on = false;
    double shadow_dx_px = 0;
    double shadow_dy_px = 0;
    double shadow_blur_px = 0;
    QColor shadow_color;
    double shadow_opacity = 0;
    QColor background;
    double background_opacity = 0;
    double vertical_offset_pct = 0;
    double max_line_pct = 0;
    double line_spacing = 0;

    static SubtitleStyleDraft from_form(const bridge::SubtitleStyleFfi& form);
    bridge::SubtitleStyleFfi to_form() const;
    bool operator==(const SubtitleStyleDraft&) const = default;
};

// A percent as an alpha byte: rounded half away from zero, clamped to 0..255 (NaN is 0).
std::uint8_t alpha_byte(double percent);
// The text under the vertical-position slider.
QString vertical_hint(double vertical_offset_pct);

class SubtitlesPane final : public QWidget {
public:
    explicit SubtitlesPane(SettingsWindow& window);

    // The pane came into view: the first time, the draft and the switch are read from the core.
    void appeared();
    // The pane left the view: a pending edit goes to the core now.
    void left();

    const SubtitleStyleDraft& draft() const { return draft_; }
    void edit(const std::function<void(SubtitleStyleDraft&)>& change);
    void restore_defaults();

    QCheckBox* forced() const { return forced_; }
    QComboBox* font() const { return font_; }
    SliderRow* row(const char* name) const;
    QLabel* hint() const { return hint_; }
    QLabel* preview() const { return preview_; }
    QPushButton* colour_button(int i) const { return colours_.at(static_cast<std::size_t>(i)); }
    QPushButton* restore_button() const { return restore_; }
    bool preview_ready() const { return ready_; }
    // Polls the core once for its renderer, as the 0.05 s timer does.
    void poll_ready();

private:
    void show_draft();
    void render_preview();
    void apply_now();

    SettingsWindow& window_;
    SubtitleStyleDraft draft_;
    SubtitleStyleDraft sent_;  // what the core last heard (or held when loaded)
    bool loaded_ = false;
    bool ready_ = false;
    QLabel* preview_;
    QTimer* ready_poll_;
    QCheckBox* forced_;
    QComboBox* font_;
    std::vector<std::pair<std::string, SliderRow*>> rows_;
    QCheckBox* shadow_;
    QLabel* hint_;
    std::array<QPushButton*, 4> colours_{};
    QPushButton* restore_;
};

}  // namespace kz::shell
