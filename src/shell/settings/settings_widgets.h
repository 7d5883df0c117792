#pragma once
// The small controls the settings panes are made of: a slider row with its value text, a segmented
// picker, and the grouped form section. A control shows a value without reporting it back; only
// the user's own moves call `changed`.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

class QButtonGroup;
class QFormLayout;
class QGroupBox;
class QLabel;
class QSlider;

namespace kz::shell {

class SliderRow final : public QWidget {
public:
    // `format`: a "%.Nf" value text, or a fixed text when it has no "%"; `text_of` replaces it.
    SliderRow(const QString& label, double low, double high, std::string format, QWidget* parent = nullptr);
    void set_range(double low, double high);
    // What an arrow key moves the value by (a page key ten times as much); a slider position otherwise.
    void set_step(double step);
    void set_value(double value);  // no `changed`
    void set_text_of(std::function<std::string(double)> text_of) { text_of_ = std::move(text_of); }
    double value() const;
    QSlider* slider() const { return slider_; }
    QLabel* value_label() const { return value_; }
    std::function<void(double)> changed;

private:
    void show_text(double value);

    static constexpr double kSteps = 100.0;  // slider positions per unit
    QSlider* slider_;
    QLabel* value_;
    std::string format_;
    std::function<std::string(double)> text_of_;
};

class Segmented final : public QWidget {
public:
    Segmented(const std::vector<QString>& items, QWidget* parent = nullptr);
    void set_index(int index);  // no `changed`; an index out of range selects nothing
    int index() const;
    // The button of an item, for tests.
    QWidget* button(int index) const;
    std::function<void(int)> changed;

private:
    QButtonGroup* group_;
};

// A titled section of a grouped form, with its form layout.
QGroupBox* form_section(const QString& title, QFormLayout** layout, QWidget* parent);

// The secondary text colour of a palette.
QColor secondary_colour(const QPalette& palette);

// Gives `w`'s text the secondary colour of its parent's palette (the primary one when `secondary`
// is false), now and again after every palette change, so a switch of theme reaches it. A second
// call changes the choice.
void follow_text_colour(QWidget* w, bool secondary = true);

}  // namespace kz::shell
