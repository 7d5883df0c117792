#pragma once
// The video control bar the info line holds while a video plays: play/pause, the elapsed time, a
// scrubber, the total time and the subtitle picker. It only reads the observed video properties and
// calls its actions (the core model's video glue); whichever path plays the video gets the seeks
// from there.
//
// The scrubber's maths are pure functions and a small drag machine with an injected clock: the knob
// follows the pointer on every move, seeks go out at most once per 0.06 s, and the end of a drag
// sends one more when it lands somewhere the last seek did not. A drag's first seek is exact; its
// later ones ask for the key frame before their place, which shows at once, so the picture follows
// the knob; after those the end always seeks again, exactly. A click counts as a drag.
// GUI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include "shell/observed_state.h"

class QScrollArea;
class QVBoxLayout;

namespace kz::shell {

// A row of the core's subtitle picker list (`id` is its index there).
struct SubtitleTrackRow {
    std::int64_t id = 0;
    std::string label;
    bool active = false;
    bool operator==(const SubtitleTrackRow&) const = default;
};

// A row of the core's audio-track list, the same shape.
struct AudioTrackRow {
    std::int64_t id = 0;
    std::string label;
    bool active = false;
    bool operator==(const AudioTrackRow&) const = default;
};

// The scrubber's measures, in logical pixels and seconds.
inline constexpr double kScrubKnobRadius = 7;
inline constexpr double kScrubTrackHeight = 4;
inline constexpr double kScrubMinWidth = 120;
inline constexpr double kScrubSeekInterval = 0.06;
// An end of drag closer than this to the last exact seek sends none.
inline constexpr double kScrubEndSlack = 0.0001;

// The track's usable length: the width less a knob radius at each end, at least 1.
double scrub_usable(double width);
// The share of the track under the pointer at `x`, clamped to 0..1 (0 for a position that is not a
// number).
double scrub_fraction_at(double x, double width);
// The played capsule's width: usable x fraction, never thinner than the track is high.
double scrub_played_width(double width, double fraction);
// The knob centre's x.
double scrub_knob_centre(double width, double fraction);

// One drag at a time: what to call on each change and at the end.
class ScrubDrag {
public:
    struct Calls {
        bool scrubbing_on = false;   // scrubbingChanged(true), before the seek
        bool scrubbing_off = false;  // scrubbingChanged(false), before the seek
        std::optional<double> seek;
        bool key_frame = false;  // the seek may land on the key frame before its place
        bool operator==(const Calls&) const = default;
    };
    // A pointer change at `now_secs` (any monotonic clock): the first of a drag starts it and seeks.
    Calls change(double fraction, double now_secs);
    // The pointer let go at `fraction`; nothing when no drag runs.
    Calls end(double fraction);
    bool dragging() const { return dragging_; }
    double fraction() const { return fraction_; }

private:
    bool dragging_ = false;
    double fraction_ = 0;
    std::optional<double> last_seek_at_;
    std::optional<double> last_seeked_;
    bool last_key_frame_ = false;
};

// What the bar asks of the model.
struct VideoBarActions {
    std::function<void()> play_pause;
    std::function<void(bool)> scrubbing_changed;
    std::function<void(double)> seek_fraction;
    // A seek in the middle of a drag, which may land on the key frame before; empty: seek_fraction.
    std::function<void(double)> scrub_fraction;
    std::function<void(bool)> picker_open_changed;
    std::function<std::vector<SubtitleTrackRow>()> subtitle_rows;
    std::function<bool()> subtitle_tracks_known;
    // Selects the row in the core and wakes the frame pump.
    std::function<void(std::int64_t)> select_subtitle_track;
    // Seconds on a monotonic clock; empty: the steady clock.
    std::function<double()> clock;
};

class VideoScrubber final : public QWidget {
public:
    VideoScrubber(ObservedState& state, VideoBarActions& actions, QWidget* parent = nullptr);
    ~VideoScrubber() override;
    bool dragging() const { return drag_.dragging(); }
    // The fraction drawn: the drag's while dragging, else the model's.
    double shown_fraction() const;
    // What assistive tools read: "{elapsed} of {total}".
    QString accessible_value() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void apply(const ScrubDrag::Calls& calls);
    double now() const;
    void refresh_accessible();

    ObservedState& state_;
    VideoBarActions& actions_;
    ScrubDrag drag_;
    std::vector<std::function<void()>> unwatch_;
};

// One selectable line of the picker: a checkmark while active, the label cut in the middle. Assistive
// tools read it as a button named by its label, selected while active.
class TrackPickerRow final : public QWidget {
public:
    TrackPickerRow(SubtitleTrackRow row, std::function<void()> action, QWidget* parent = nullptr);
    const SubtitleTrackRow& row() const { return row_; }
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SubtitleTrackRow row_;
    std::function<void()> action_;
    bool hovering_ = false;
};

// The picker's popup list: a "Subtitles" header over the rows, or a line saying why there are none.
class TrackPickerPopover final : public QFrame {
public:
    static constexpr int kMaxListHeight = 320;
    TrackPickerPopover(std::function<void(std::int64_t)> select, std::function<void()> closed, QWidget* parent);
    void set_content(const std::vector<SubtitleTrackRow>& rows, bool known);
    // The empty line's text ("" while rows show).
    QString empty_text() const;
    std::vector<TrackPickerRow*> row_views() const;
    QScrollArea* list() const { return list_; }

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void(std::int64_t)> select_;
    std::function<void()> closed_;
    QLabel* header_;
    QScrollArea* list_;
    QWidget* list_body_;
    QVBoxLayout* list_column_;
    QLabel* empty_;
};

// The subtitle button and its popup.
class TrackPickerButton final : public QToolButton {
public:
    TrackPickerButton(ObservedState& state, VideoBarActions& actions, QWidget* parent = nullptr);
    ~TrackPickerButton() override;
    bool is_open() const { return open_; }
    TrackPickerPopover* popover() const { return popover_; }
    const std::vector<SubtitleTrackRow>& rows() const { return rows_; }
    bool known() const { return known_; }
    // Opens the popup when closed, closes it when open (a click).
    void toggle();
    void close_popover();
    // Where a popup of size `s` goes, in screen coordinates.
    QRect popover_place(QSize s) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void reload();
    void set_open(bool open);
    void place_popover();
    void refresh_symbol();

    ObservedState& state_;
    VideoBarActions& actions_;
    QPointer<TrackPickerPopover> popover_;
    std::vector<SubtitleTrackRow> rows_;
    bool known_ = false;
    bool open_ = false;
    std::vector<std::function<void()>> unwatch_;
};

// The whole row.
class VideoPlaybackRow final : public QWidget {
public:
    VideoPlaybackRow(ObservedState& state, VideoBarActions actions, QWidget* parent = nullptr);
    ~VideoPlaybackRow() override;
    QToolButton& play_button() const { return *play_; }
    QLabel& elapsed() const { return *elapsed_; }
    QLabel& total() const { return *total_; }
    VideoScrubber& scrubber() const { return *scrubber_; }
    TrackPickerButton& picker() const { return *picker_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh_play();
    void refresh_times();

    ObservedState& state_;
    VideoBarActions actions_;
    QToolButton* play_;
    QLabel* elapsed_;
    VideoScrubber* scrubber_;
    QLabel* total_;
    TrackPickerButton* picker_;
    std::vector<std::function<void()>> unwatch_;
};

}  // namespace kz::shell
