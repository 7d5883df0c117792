#pragma once
// The main window's content: the canvas at the bottom and every overlay as a sibling widget above
// it, in a fixed order (subtitle, scrim, start screen, door card, error card, inspector, left pane,
// scan pill, info line, play hint, toast, full-screen hint, help). Each layer shows while the
// observed state says so, fading (the scan pill and the toast also slide from their edge), and is
// placed on every resize by the pure functions of root_geometry.h. The inspector and help layers
// hold their panels, sized within the room the layout grants them; the left-pane and subtitle layers
// are hosts that their panels fill. A layer that a picture alone never shows (the cards, the pills
// other than the info line, the toast, the hints, the video bar and the panels in their hosts) is
// built the first time it shows or is asked for, in its place in the order, from the state as it is
// then; the window's first picture waits for none of them. GUI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "shell/observed_state.h"
#include "shell/overlays/root_geometry.h"
#include "shell/players/video_bar.h"

namespace kz::shell {

class DecodeErrorView;
class DoorCardView;
class EmptyStateView;
class FullscreenHintView;
class GlassTopScrim;
class InfoLineView;
class LeftPaneActions;
class PlayHintView;
class ScanPillView;
class ToastView;

// What the overlays ask of the core model.
struct OverlayActions {
    std::function<void(std::string_view)> menu_action;
    std::function<void()> scan_pill_cancel;
    std::function<std::string(std::string_view)> action_shortcut;  // a binding's display text
    std::function<void()> hide_play_hint;
    std::function<void(bool)> play_hint_hovered;
    // The toast of a sequence number was drawn for the first time.
    std::function<void(std::uint64_t)> toast_drawn;
    std::function<QImage()> door_artwork;
    std::function<QImage()> fire_artwork;
    // The inspector's tab buttons and close button; each wakes the frame pump.
    std::function<void(std::uint8_t)> inspector_show_tab;
    std::function<void()> inspector_close;
    // A side panel's resize handle is hovered or left.
    std::function<void(bool)> panel_resize_cursor;
    // The left pane's commands and getters (owned by the core model); none: the pane stays empty.
    LeftPaneActions* left_pane = nullptr;
    // The video bar the info line holds while a video plays.
    VideoBarActions video_bar;
};

class RootView final : public QWidget {
public:
    // `canvas` (any widget; the real canvas in the window, a plain one in tests) becomes the bottom
    // layer. The state must outlive the view.
    RootView(ObservedState& state, OverlayActions actions, QWidget* canvas, QWidget* parent = nullptr);
    ~RootView() override;

    QWidget* canvas() const { return canvas_; }
    QWidget* subtitle_host() const { return subtitle_; }
    QWidget* inspector_host() const { return inspector_; }
    QWidget* left_pane_host() const { return left_; }
    QWidget* help_host() const { return help_; }
    GlassTopScrim& scrim() const { return *scrim_; }
    InfoLineView& info_line() const { return *info_; }
    // The layers built at first use: each is built here when it is not yet.
    EmptyStateView& empty_state();
    DoorCardView& door_card();
    DecodeErrorView& decode_error();
    ScanPillView& scan_pill();
    VideoPlaybackRow& video_bar();
    PlayHintView& play_hint();
    ToastView& toast();
    FullscreenHintView& fullscreen_hint();
    // The layers bottom to top, the canvas first; those not built yet are built (hidden).
    std::vector<QWidget*> layers();

    // The geometry the layout last used (the info line's frame as last measured).
    RootGeometry layout_geometry() const;
    QRectF info_line_frame() const { return info_frame_; }
    // Places every layer; runs on resize and whenever a layer's size or visibility changes.
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <class T>
    void watch(Observed<T>& property, std::function<void()> on_change);
    void refresh_all();
    void refresh_visibility();
    void refresh_toast();
    // The toast now shown was seen: the first time for its sequence number, the core hears of it.
    void toast_seen();
    void refresh_info_line();
    void refresh_play_hint();
    void refresh_scan_pill();
    void refresh_cards();
    void refresh_door();
    void refresh_opacity();
    void request_relayout();
    // A layer just built goes under the next built layer above it in the order.
    void stack_in_order(QWidget* layer);
    // Play, asked from the archive door or the play hint: the hint goes first.
    void play_from_overlay();
    // Hides a layer just built, stacks it, gives it the state's opacity and content, and places it.
    template <class Layer>
    Layer& adopt(Layer& layer, void (RootView::*refresh)() = nullptr);
    // The panels of the inspector, left-pane and help hosts, once each.
    void fill_inspector();
    void fill_left_pane();
    void fill_help();

    ObservedState& state_;
    OverlayActions actions_;
    QWidget* canvas_;
    QWidget* subtitle_;
    GlassTopScrim* scrim_;
    EmptyStateView* empty_ = nullptr;  // null until built, as each layer built at first use
    DoorCardView* door_ = nullptr;
    DecodeErrorView* error_ = nullptr;
    QWidget* inspector_;
    QWidget* left_;
    ScanPillView* scan_ = nullptr;
    InfoLineView* info_;
    VideoPlaybackRow* video_bar_ = nullptr;
    PlayHintView* play_ = nullptr;
    ToastView* toast_ = nullptr;
    std::uint64_t toast_seen_seq_ = 0;
    FullscreenHintView* fs_hint_ = nullptr;
    QWidget* help_;
    std::vector<std::function<void()>> unwatch_;
    QRectF info_frame_;  // kept while the info line hides
    bool relayout_posted_ = false;
    // The cards' artwork is decoded when its card first has something to show, not at start-up;
    // from then on it stays with the card.
    bool door_art_wanted_ = false;
    bool fire_art_wanted_ = false;
};

}  // namespace kz::shell
