#pragma once
// The General and Appearance tabs of the settings window. Each control edits one field of the
// window's draft through SettingsWindow::edit; `show_draft` puts the draft into the controls
// without counting as an edit.

#include <array>
#include <cstddef>
#include <string>

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kz::shell {

class ElidedText;
class Segmented;
class SettingsWindow;
class SliderRow;
struct SettingsDraft;

// "display refresh" at or above the refresh rate, else the speed in images per second.
std::string max_speed_text(double max_fps, double refresh_hz);
// The slideshow interval as the field shows it: at most one fraction digit, in the user's locale.
QString interval_text(double seconds);
// What the interval field stores for a typed number: 0.1 up to 60, one fraction digit.
double clamped_interval(double typed);
// The folder line under "Open files in" (path bytes or a placeholder, as display text).
QString picker_folder_display(const SettingsDraft& draft, const std::string& current_image_folder);
// The line under "Default image viewer".
QString default_viewer_subline(bool entry_installed, std::size_t ours, std::size_t types);

class GeneralPane final : public QWidget {
public:
    explicit GeneralPane(SettingsWindow& window);
    void show_draft();
    // Recounts the types that open here and whether our desktop entry exists.
    void refresh_default_viewer();
    void set_as_default_viewer();
    // A number typed but not yet entered becomes an edit (before a close or quit).
    void commit_typed_text();

    SliderRow* start_speed() const { return start_speed_; }
    SliderRow* ramp() const { return ramp_; }
    SliderRow* max_speed() const { return max_speed_; }
    SliderRow* hold_delay() const { return hold_delay_; }
    Segmented* scroll_wheel() const { return scroll_wheel_; }
    QLineEdit* interval() const { return interval_; }
    Segmented* window_mode() const { return window_mode_; }
    QCheckBox* recursive() const { return recursive_; }
    QRadioButton* open_in_current() const { return open_in_current_; }
    QRadioButton* open_in_pinned() const { return open_in_pinned_; }
    ElidedText* pinned_folder() const { return pinned_folder_; }
    QPushButton* choose_folder() const { return choose_folder_; }
    QLabel* viewer_subline() const { return viewer_subline_; }
    QPushButton* set_default() const { return set_default_; }

private:
    void commit_interval();
    void choose_pinned_folder();

    SettingsWindow& window_;
    SliderRow* start_speed_;
    SliderRow* ramp_;
    SliderRow* max_speed_;
    SliderRow* hold_delay_;
    Segmented* scroll_wheel_;
    QLineEdit* interval_;
    Segmented* window_mode_;
    QCheckBox* recursive_;
    QRadioButton* open_in_current_;
    QRadioButton* open_in_pinned_;
    ElidedText* pinned_folder_;
    QPushButton* choose_folder_;
    QLabel* viewer_subline_;
    QPushButton* set_default_;
    std::size_t default_type_count_ = 0;
    bool entry_installed_ = false;
    bool setting_default_ = false;
    std::string default_failure_;  // why the last Set as Default changed nothing; shown until the next try
};

class AppearancePane final : public QWidget {
public:
    explicit AppearancePane(SettingsWindow& window);
    void show_draft();

    Segmented* theme() const { return theme_; }
    Segmented* default_scale() const { return default_scale_; }
    QPushButton* background_dark() const { return background_dark_; }
    QPushButton* background_light() const { return background_light_; }
    SliderRow* panel_opacity() const { return panel_opacity_; }
    QCheckBox* glass_toolbar() const { return glass_toolbar_; }
    QCheckBox* show_image_info() const { return show_image_info_; }
    Segmented* position() const { return position_; }
    // Folder, Filename, Resolution, Codec.
    QCheckBox* info_field(std::size_t i) const { return info_fields_.at(i); }

private:
    void choose_background(bool dark);

    SettingsWindow& window_;
    Segmented* theme_;
    Segmented* default_scale_;
    QPushButton* background_dark_;
    QPushButton* background_light_;
    SliderRow* panel_opacity_;
    QCheckBox* glass_toolbar_;
    QCheckBox* show_image_info_;
    Segmented* position_;
    std::array<QCheckBox*, 4> info_fields_{};
};

// The number of the four info-line fields that are on, and whether a toggle may set one to `on`
// (the last field on cannot be turned off).
int info_fields_enabled(const SettingsDraft& draft);
bool info_field_write_allowed(const SettingsDraft& draft, bool current, bool on);

}  // namespace kz::shell
