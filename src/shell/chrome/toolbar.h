#pragma once
// The main window's toolbar: an icon-only QToolBar of up to 25 item kinds, arranged by the user
// ("Customize Toolbar…") and kept in toolbar.ini in the configuration folder, written whole through
// a temporary file and a rename, over what another window saved to the part this one did not
// change. Clicks become the core's action ids; the two navigation items start hold-to-advance at the
// press and end it at the release, and the core's menu state is mirrored as check states, enabled
// flags, the chosen scale and the slideshow interval. GUI thread only.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAction>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QToolBar>
#include <QWidget>

#include "bridge/app_core_handle.h"
#include "shell/ports/chrome_ports.h"

namespace kz::shell {

// Two (or more) segments side by side that report the press and its end apart. The segment is chosen
// once, at the press, from where it lands; the press ends at the release, and also when the release
// can no longer come: the control hides, its window stops being active, or the pointer leaves it with
// no button down (a popup or an overlay took the release).
class HoldSegmentedControl final : public QWidget {
public:
    struct Segment {
        QIcon icon;
        QString tip;
    };
    explicit HoldSegmentedControl(std::vector<Segment> segments, QWidget* parent = nullptr);

    std::function<void(int)> on_press;
    std::function<void()> on_release;
    bool holding() const { return holding_; }
    int selected() const { return selected_; }
    int segment_at(double x) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void end_hold();

    std::vector<Segment> segments_;
    bool holding_ = false;
    int selected_ = -1;
};

// The item identifiers, in the order of the allowed list; "space" and "flexibleSpace" are the gaps.
const std::vector<std::string_view>& toolbar_item_ids();
inline constexpr std::string_view kToolbarSpace = "space";
inline constexpr std::string_view kToolbarFlexibleSpace = "flexibleSpace";
std::vector<std::string> default_toolbar_items();
std::vector<std::string> allowed_toolbar_items();
// Reads an arrangement as toolbar.ini holds it; unknown names are dropped, none when there is no
// usable `items` line. Whether the toolbar was shown (its `shown` line; shown without one). And the
// text written back.
std::optional<std::vector<std::string>> parse_toolbar_ini(std::string_view text);
bool parse_toolbar_shown(std::string_view text);
// Whether the toolbar starts shown, as toolbar.ini says (shown without a usable file).
bool toolbar_starts_shown();
std::string toolbar_ini(const std::vector<std::string>& items, bool shown = true);

// What the toolbar asks of the core model.
struct ToolbarCallbacks {
    std::function<void(std::string_view)> menu_action;
    std::function<void(std::string_view)> begin_pointer_nav;
    std::function<void()> end_pointer_nav;
    std::function<bool()> tree_visible;
};

class ToolbarController final : public ToolbarPort {
public:
    ToolbarController(bridge::AppCoreHandle& core, ToolbarCallbacks callbacks);
    ~ToolbarController() override;

    QToolBar* toolbar() const { return toolbar_; }
    // ToolbarPort: the core's menu state, the tree's visibility, the slideshow interval and the motion.
    void sync(bool has_motion, bool playing) override;

    const std::vector<std::string>& items() const { return items_; }
    // Whether the user left the toolbar shown (kept in toolbar.ini); the window shows it so at start.
    bool shown() const { return shown_; }
    // A new arrangement: built at once and saved (when `save`).
    void set_items(std::vector<std::string> items, bool save = true);
    // The customisation dialog, modal.
    void customize(QWidget* parent);
    // The widget or button of an item now in the toolbar; null when it is not there.
    QWidget* widget_of(std::string_view id) const;
    QAction* action_of(std::string_view id) const;

private:
    void build();
    void add_item(std::string_view id);
    // Writes the arrangement or the shown state, whichever changed since this window last read or
    // wrote toolbar.ini, over the file as it is now (bridge/config_files.h).
    void save();

    bridge::AppCoreHandle& core_;
    ToolbarCallbacks callbacks_;
    QPointer<QToolBar> toolbar_;
    std::vector<std::string> items_;
    bool shown_ = true;
    std::vector<std::string> saved_items_;  // as this window last read or wrote them
    bool saved_shown_ = true;
    std::map<std::string, QPointer<QAction>, std::less<>> actions_;  // the toolbar action of each item
    QObject context_;  // receiver of every connection
};

}  // namespace kz::shell
