/*
 * Builds the window's toolbar from a fixed table of items and keeps its arrangement and visibility
 * in toolbar.ini. The controller loads a list of item ids, and build() turns each into an action
 * or a small widget according to its kind. Presses leave through the callbacks as action ids;
 * state comes back through sync(), which copies the core's menu state onto the check marks,
 * enabled flags and the slideshow text. A changed arrangement goes through set_items(), which
 * rebuilds the whole bar, so sync() has to run afterwards to restore the marks. Saving merges with
 * the file on disk, so two windows can each change their own part.
 */
#include "shell/chrome/toolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIconEngine>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>

#include "bridge/config_files.h"
#include "shell/look/symbols.h"

namespace kz::shell {
namespace {

// The kind picks the branch of add_item() that builds the item. Toggle is a Plain action with a
// check mark, Scale is a Group of exclusive text buttons, and Hold reports press and release
// separately instead of one click.
enum class Kind { Plain, Toggle, Group, Scale, Hold, Slideshow };

// For Group and Hold the three vectors run in parallel: symbol, action and tip at the same index
// describe one button, so they need equal lengths. Scale has no symbols because it shows text.
// Plain and Toggle read just the first symbol and action and use the label as tip, which is why
// their tips stay empty.
struct ItemSpec {
    std::string_view id;
    Kind kind;
    const char* label;
    std::vector<std::string_view> symbols;  // the icon table's names; a mirrored "shuffle" is "shuffle.left"
    std::vector<std::string_view> actions;
    std::vector<const char*> tips;
};

// The table lives as long as the program, so string views and pointers into it may be kept. Its
// order is also the order of toolbar_item_ids() and of the left list in the customise dialog.
const std::vector<ItemSpec>& item_specs() {
    static const std::vector<ItemSpec> specs = {
        {"kz.navigation", Kind::Hold, "Navigate", {"chevron.left", "chevron.right"}, {"prev", "next"}, {"Previous", "Next"}},
        {"kz.random", Kind::Hold, "Random", {"shuffle.left", "shuffle"}, {"random_prev", "random"}, {"Previous random", "Random"}},
        {"kz.folderNav", Kind::Group, "Folder Navigation", {"chevron.left.2", "chevron.right.2"},
         {"prev_folder", "next_folder"}, {"Previous folder", "Next folder"}},
        {"kz.slideshow", Kind::Slideshow, "Slideshow", {"play.fill"}, {"slideshow"},
         {"Start / stop slideshow (adjust with [ and ])"}},
        {"kz.scale", Kind::Scale, "Scale", {}, {"scale_fit", "scale_fill", "scale_original"},
         {"Fit to window", "Crop to fill", "Actual size (1:1)"}},
        {"kz.rotate", Kind::Group, "Rotate", {"rotate.left", "rotate.right"}, {"rotate_ccw", "rotate_cw"}, {"Rotate left", "Rotate right"}},
        {"kz.saveRotation", Kind::Plain, "Save Rotation", {"photo.badge.checkmark"}, {"save_rotation"}, {}},
        {"kz.zoom", Kind::Group, "Zoom", {"minus", "plus"}, {"zoom_out", "zoom_in"}, {"Zoom out", "Zoom in"}},
        {"kz.folderTree", Kind::Toggle, "Folders", {"sidebar.left"}, {"folder_tree"}, {}},
        {"kz.infoLine", Kind::Toggle, "Image Info", {"info.circle"}, {"info"}, {}},
        {"kz.inspector", Kind::Toggle, "Details", {"sidebar.right"}, {"full_exif"}, {}},
        {"kz.fullscreen", Kind::Plain, "Quick Full Screen", {"arrow.up.left.and.arrow.down.right"}, {"fullscreen"}, {}},
        {"kz.playAnimation", Kind::Toggle, "Play Animation", {"livephoto"}, {"play_pause"}, {}},
        {"kz.compare", Kind::Plain, "Compare", {"square.grid.2x2"}, {"compare_toggle"}, {}},
        {"kz.pin", Kind::Plain, "Pin", {"pin.fill"}, {"compare_pin"}, {}},
        {"kz.copy", Kind::Plain, "Copy", {"doc.on.doc"}, {"copy"}, {}},
        {"kz.copyPath", Kind::Plain, "Copy Path", {"doc"}, {"copy_path"}, {}},
        {"kz.reveal", Kind::Plain, "Show in File Manager", {"folder"}, {"reveal"}, {}},
        {"kz.delete", Kind::Plain, "Delete", {"trash"}, {"delete"}, {}},
        {"kz.describe", Kind::Plain, "Describe", {"sparkles"}, {"describe"}, {}},
        {"kz.showText", Kind::Plain, "Text", {"text.viewfinder"}, {"show_text"}, {}},
        {"kz.openFile", Kind::Plain, "Open File", {"photo"}, {"open_file"}, {}},
        {"kz.openFolder", Kind::Plain, "Open Folder", {"folder.open"}, {"open_folder"}, {}},
        {"kz.settings", Kind::Plain, "Settings", {"gearshape"}, {"settings"}, {}},
        {"kz.openParent", Kind::Plain, "Enclosing Folder", {"folder.up"}, {"open_parent"}, {}},
    };
    return specs;
}

// Null for the two gaps as well as for unknown ids, so callers handle the gaps first.
const ItemSpec* spec_of(std::string_view id) {
    for (const ItemSpec& s : item_specs())
        if (s.id == id) return &s;
    return nullptr;
}

// The toolbar's symbols take the button text colour of the palette in force when they are painted,
// so a change of theme reaches every one of them, whenever the toolbar was built.
QColor icon_colour() { return QGuiApplication::palette().color(QPalette::Active, QPalette::ButtonText); }

// The base symbol at the toolbar's size, mirrored or doubled, on a square canvas.
QIcon draw_symbol(std::string_view base, bool mirror, bool doubled, QColor colour) {
    // Logical size; the canvas is made in device pixels so the symbol stays sharp. At a ratio of
    // 1.5 it is 27 pixels wide, at 1.25 the 22.5 rounds to 23.
    constexpr int kSize = 18;
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    const QPixmap symbol = symbol_pixmap(base, kSize, dpr, colour);
    if (symbol.isNull()) return QIcon();
    QPixmap canvas(static_cast<int>(std::lround(kSize * dpr)), static_cast<int>(std::lround(kSize * dpr)));
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    // Moving the origin to the right edge and then flipping x maps x to 18 - x, so the mirrored
    // picture lands inside the canvas. Without the move it would be painted left of it.
    if (mirror) {
        p.translate(kSize, 0);
        p.scale(-1, 1);
    }
    // Back to logical units, since the painter works in them. A symbol 12 wide starts at (18 - 12)
    // / 2 = 3, centred.
    const qreal w = symbol.width() / symbol.devicePixelRatio();
    const qreal x = (kSize - w) / 2;
    // The two copies sit 6 apart around the centre: a symbol 12 wide is drawn at 0 and at 6 and
    // together they fill the 18.
    if (doubled) {
        p.drawPixmap(QPointF(x - 3, 0), symbol);
        p.drawPixmap(QPointF(x + 3, 0), symbol);
    } else {
        p.drawPixmap(QPointF(x, 0), symbol);
    }
    return QIcon(canvas);
}

// A symbol drawn mirrored or doubled into the toolbar's square: the icon made from that picture,
// drawn when first asked for and again when the palette's colour has changed since. Drawing loads
// the SVG plugin, which a window whose toolbar is not shown must not pay for before its first
// picture; once drawn, the icon behaves as the picture's own.
class DrawnSymbolEngine final : public QIconEngine {
public:
    DrawnSymbolEngine(std::string_view base, bool mirror, bool doubled)
        : base_(base), mirror_(mirror), doubled_(doubled) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    // The size and dpr handling stay the drawn icon's: asked at a ratio of 1, it answers for exactly
    // the size it is given, as its own engine would.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // Known without drawing: only a name missing from the table gives no picture.
    bool isNull() override { return drawn_ ? drawn_->isNull() : symbol_size(base_, 18).isEmpty(); }
    // The copy takes the finished picture along with the colour it was drawn in, so a copied icon
    // does not draw again until the palette changes.
    QIconEngine* clone() const override {
        auto* copy = new DrawnSymbolEngine(base_, mirror_, doubled_);
        copy->drawn_ = drawn_;
        copy->drawn_in_ = drawn_in_;
        return copy;
    }
    QString key() const override { return QStringLiteral("kz-drawn-symbol"); }

private:
    // Every paint and size query comes through here, which is what makes the drawing lazy and lets
    // it follow the palette. The returned reference holds until a later call finds another colour
    // and replaces the picture.
    const QIcon& icon() {
        const QColor colour = icon_colour();
        if (!drawn_ || drawn_in_ != colour) {
            drawn_ = draw_symbol(base_, mirror_, doubled_, colour);
            drawn_in_ = colour;
        }
        return *drawn_;
    }

    std::string_view base_;  // a literal of toolbar_icon's
    bool mirror_;
    bool doubled_;
    std::optional<QIcon> drawn_;
    QColor drawn_in_;
};

// A symbol of the icon table; a mirrored one ("shuffle.left") or a doubled chevron drawn from it.
// Every one is drawn when first painted, in the palette's colour of that moment.
QIcon toolbar_icon(std::string_view name) {
    // The QIcon takes ownership of the engine, so nothing here deletes it.
    auto drawn = [&](std::string_view base, bool mirror, bool doubled) {
        return QIcon(new DrawnSymbolEngine(base, mirror, doubled));
    };
    if (name == "shuffle.left") return drawn("shuffle", true, false);
    if (name == "chevron.left.2") return drawn("chevron.left", false, true);
    if (name == "chevron.right.2") return drawn("chevron.right", false, true);
    return palette_symbol_icon(name, QPalette::ButtonText);
}

QString text_of(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// --- the hold control ---

HoldSegmentedControl::HoldSegmentedControl(std::vector<Segment> segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
    // A click leaves the keyboard focus where it was, so keys keep reaching the widget that had
    // them.
    setFocusPolicy(Qt::NoFocus);
    // paintEvent() works out the hovered segment from the cursor, so the widget must be repainted
    // when the mouse enters or leaves; this attribute asks Qt for that.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

// 30 by 26 for each segment: two segments ask for 60 by 26. An empty control counts as one
// segment, so the width is never zero.
QSize HoldSegmentedControl::sizeHint() const {
    const int n = std::max<int>(1, static_cast<int>(segments_.size()));
    return {n * 30, 26};
}

// Divides the width into equal shares and clamps to the first and last segment. With two segments
// in 60 pixels, x = 29 gives 0, x = 30 gives 1, and x = 75 would give 2 but is clamped to 1.
// Without a width or without segments the answer is 0, so a caller must still check that the
// segment exists.
int HoldSegmentedControl::segment_at(double x) const {
    const int count = static_cast<int>(segments_.size());
    const double each = width() / static_cast<double>(count < 2 ? 1 : count);
    if (!(each > 0)) return 0;
    const double at = std::floor(x / each);
    return static_cast<int>(std::clamp(at, 0.0, static_cast<double>(std::max(count - 1, 0))));
}

void HoldSegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || segments_.empty()) return;
    const int segment = segment_at(event->position().x());
    holding_ = true;
    selected_ = segment;
    update();
    // Called last, with the hold already recorded: if the handler hides the control, end_hold()
    // finds the hold and sends its release.
    if (on_press) on_press(segment);
}

void HoldSegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    end_hold();
}

// The one way out of a hold, reached from release, hide, leave and loss of activation. Several of
// these can follow one press; the flag lets on_release run once for it. The flag is cleared before
// the callback, so a handler that leads back here does nothing more.
void HoldSegmentedControl::end_hold() {
    if (!holding_) return;
    holding_ = false;
    selected_ = -1;
    update();
    if (on_release) on_release();
}

void HoldSegmentedControl::hideEvent(QHideEvent* event) {
    // A hidden widget cannot count on getting the mouse release, and without this the held
    // navigation would have no end.
    end_hold();
    QWidget::hideEvent(event);
}

void HoldSegmentedControl::leaveEvent(QEvent* event) {
    // Leaving while the button is down is part of the press; leaving without one means its release
    // went elsewhere.
    if (QGuiApplication::mouseButtons() == Qt::NoButton) end_hold();
    QWidget::leaveEvent(event);
}

void HoldSegmentedControl::changeEvent(QEvent* event) {
    // When another window takes over, the release may be delivered there, so the hold ends with
    // the activation.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) end_hold();
    QWidget::changeEvent(event);
}

// The segments are parts of a single widget, so the tip is chosen from the pointer's position
// rather than set once with setToolTip(). Returning true keeps QWidget from handling the tip event
// as well. In an empty control segment_at() gives 0, which the size check turns away.
bool HoldSegmentedControl::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int s = segment_at(help->pos().x());
        if (s >= 0 && s < static_cast<int>(segments_.size())) {
            QToolTip::showText(help->globalPos(), segments_[static_cast<std::size_t>(s)].tip, this);
        }
        return true;
    }
    // The same loss of activation as in changeEvent(); whichever event comes first ends the hold
    // and the other finds nothing to do.
    if (event->type() == QEvent::WindowDeactivate) end_hold();
    return QWidget::event(event);
}

void HoldSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int n = static_cast<int>(segments_.size());
    if (n == 0) return;
    const double each = width() / static_cast<double>(n);
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    for (int i = 0; i < n; ++i) {
        const QRect r(static_cast<int>(std::lround(i * each)), 0, static_cast<int>(std::lround(each)), height());
        // The rectangle test alone is not enough: the cursor can be within these coordinates while
        // another widget or window lies on top.
        const bool hovered = underMouse() && r.contains(cursor);
        if (i == selected_ || hovered) {
            // The style paints the panel of an auto-raised tool button, so the segments look like
            // the buttons beside them: flat when idle, raised under the mouse, sunken while held.
            QStyleOption option;
            option.initFrom(this);
            option.rect = r;
            option.state |= QStyle::State_Raised | QStyle::State_AutoRaise;
            if (i == selected_) option.state |= QStyle::State_Sunken | QStyle::State_On;
            if (hovered) option.state |= QStyle::State_MouseOver;
            style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &p, this);
        }
        // 8 rather than 9, because QRect::center() rounds down. A 30 by 26 segment at the origin
        // has its centre at (14, 12), so the icon starts at (6, 4) and leaves 6 pixels on either
        // side and 4 above and below.
        const QRect icon(r.center() - QPoint(8, 8), QSize(18, 18));
        segments_[static_cast<std::size_t>(i)].icon.paint(&p, icon, Qt::AlignCenter,
                                                          isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
}

// --- the lists and the file ---

const std::vector<std::string_view>& toolbar_item_ids() {
    static const std::vector<std::string_view> ids = [] {
        std::vector<std::string_view> out;
        for (const ItemSpec& s : item_specs()) out.push_back(s.id);
        return out;
    }();
    return ids;
}

// The flexible gaps take up the spare width, so the navigation group floats between them and the
// remaining items end up at the far end.
std::vector<std::string> default_toolbar_items() {
    return {std::string(kToolbarFlexibleSpace), "kz.navigation", "kz.random", "kz.folderNav", "kz.slideshow",
            "kz.playAnimation", std::string(kToolbarFlexibleSpace), "kz.rotate", "kz.folderTree", "kz.infoLine",
            "kz.inspector", std::string(kToolbarSpace), "kz.fullscreen"};
}

// Both the choice offered in the customise dialog and the filter for names read from the file.
std::vector<std::string> allowed_toolbar_items() {
    std::vector<std::string> out(toolbar_item_ids().begin(), toolbar_item_ids().end());
    out.emplace_back(kToolbarSpace);
    out.emplace_back(kToolbarFlexibleSpace);
    return out;
}

// Nothing when the text has no "items=" line, which callers answer with another arrangement; an
// empty list when the line is there but names nothing, which is a valid empty toolbar. The section
// header is not looked at, and of several "items=" lines the last one counts. "items=kz.copy,
// kz.zoom,kz.copy,abc" gives kz.copy and kz.zoom.
std::optional<std::vector<std::string>> parse_toolbar_ini(std::string_view text) {
    std::optional<std::vector<std::string>> found;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // A file with Windows line ends would otherwise carry the '\r' into its last name, which
        // would then match no item.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        constexpr std::string_view kKey = "items=";
        if (!line.starts_with(kKey)) continue;
        line.remove_prefix(kKey.size());
        std::vector<std::string> items;
        const auto allowed = allowed_toolbar_items();
        while (!line.empty()) {
            const std::size_t comma = line.find(',');
            std::string_view name = line.substr(0, comma);
            while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
            while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
            // An unknown name is dropped without failing the rest of the line. It is therefore
            // gone from the file after the next save.
            if (std::ranges::find(allowed, name) != allowed.end()) {
                // An item shows once; the gaps may repeat.
                const bool gap = name == kToolbarSpace || name == kToolbarFlexibleSpace;
                if (gap || std::ranges::find(items, name) == items.end()) items.emplace_back(name);
            }
            // The last name has no comma after it. A trailing comma instead leaves an empty rest,
            // and the loop ends by its own condition.
            if (comma == std::string_view::npos) break;
            line.remove_prefix(comma + 1);
        }
        found = std::move(items);
        if (end == text.size()) break;
    }
    return found;
}

// Shown unless a line says otherwise, and the last such line wins. The whole line has to match:
// "shown = false" with spaces is ignored.
bool parse_toolbar_shown(std::string_view text) {
    bool shown = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "shown=false") shown = false;
        if (line == "shown=true") shown = true;
    }
    return shown;
}

// The inverse of the two parsers. Two items on a hidden bar give the lines "[toolbar]",
// "items=kz.copy,kz.zoom" and "shown=false". An empty list still writes "items=", so it reads back
// as an empty toolbar and not as the defaults.
std::string toolbar_ini(const std::vector<std::string>& items, bool shown) {
    std::string out = "[toolbar]\nitems=";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    out += "\n";
    if (!shown) out += "shown=false\n";  // a shown bar writes the file as it always was
    return out;
}

namespace {

// The check accepts bytes that hold an "items=" line, even one naming nothing; a file with just a
// "shown=" line does not pass.
constexpr bridge::config::ConfigFile kToolbarFile{"toolbar.ini", "toolbar", [](std::string_view bytes) {
                                                      return parse_toolbar_ini(bytes).has_value();
                                                  }};

// The arrangement and whether the toolbar was shown; the defaults without a usable file.
std::pair<std::vector<std::string>, bool> load_toolbar() {
    const auto dir = bridge::config::config_dir();
    if (!dir) return {default_toolbar_items(), true};
    const auto text = bridge::config::read_utf8_file(*dir / "toolbar.ini");
    if (!text) return {default_toolbar_items(), true};
    auto items = parse_toolbar_ini(*text);
    // The two parts are judged separately: a file without an "items=" line gets the default items
    // but keeps its own shown state.
    return {items ? std::move(*items) : default_toolbar_items(), parse_toolbar_shown(*text)};
}

}  // namespace

// Reads the file afresh, so it can be asked before there is a controller.
bool toolbar_starts_shown() { return load_toolbar().second; }

// --- the controller ---

ToolbarController::ToolbarController(bridge::AppCoreHandle& core, ToolbarCallbacks callbacks)
    : core_(core), callbacks_(std::move(callbacks)), toolbar_(new QToolBar("Toolbar")) {
    toolbar_->setObjectName("VorlaViewerToolbar");
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(18, 18));
    // A held shortcut would otherwise flip the bar on and off.
    toolbar_->toggleViewAction()->setAutoRepeat(false);
    std::tie(items_, shown_) = load_toolbar();
    // What was last read or written. save() compares against these copies to tell which part this
    // window has changed.
    saved_items_ = items_;
    saved_shown_ = shown_;
    // Only the user's toggle is remembered: full screen hides the bar without triggering it.
    QObject::connect(toolbar_->toggleViewAction(), &QAction::triggered, &context_, [this](bool checked) {
        if (checked == shown_) return;
        shown_ = checked;
        save();
    });
    // Comes after the loading, since it builds from items_.
    build();
}

ToolbarController::~ToolbarController() {
    // A toolbar that has a parent is deleted by that parent, so deleting it here too would destroy
    // it twice.
    if (toolbar_ && !toolbar_->parent()) delete toolbar_.data();  // never put into a window
}

// The ids are taken as given: one that add_item() does not know shows nothing but stays in the
// list. The rebuilt items start unchecked and enabled until the next sync().
void ToolbarController::set_items(std::vector<std::string> items, bool save) {
    items_ = std::move(items);
    build();
    if (save) this->save();
}

void ToolbarController::save() {
    const auto dir = bridge::config::config_dir();
    if (!dir) return;
    // Over the file as it is now: what another window saved to the part this one did not change stays.
    std::vector<std::string> items;
    bool shown = true;
    // Each part is decided on its own: this window's value if it changed since the last load or
    // save, else the one on disk. If this window hid the bar while another added kz.copy, the file
    // ends up with the other's items and "shown=false".
    const auto merged = bridge::config::update_config_file(*dir, kToolbarFile, [&](const std::optional<std::string>& now) {
        std::optional<std::vector<std::string>> on_disk = now ? parse_toolbar_ini(*now) : std::nullopt;
        items = items_ != saved_items_ || !on_disk ? items_ : std::move(*on_disk);
        shown = shown_ != saved_shown_ || !now ? shown_ : parse_toolbar_shown(*now);
        return toolbar_ini(items, shown);
    });
    // The saved copies stay as they were after a failure, so the next save still treats these
    // parts as changed and tries again.
    if (!merged) {
        std::fprintf(stderr, "Vorla Viewer toolbar: toolbar.ini could not be saved: %s\n", merged.error().reason.c_str());
        return;
    }
    // This window's own values, not the merged ones: a part that was left to the disk then still
    // equals its copy, and the next save leaves it to the disk again.
    saved_items_ = items_;
    saved_shown_ = shown_;
}

void ToolbarController::build() {
    // The toolbar's own actions go with their widgets (clear() only takes them out).
    const QList<QAction*> old = toolbar_->actions();
    toolbar_->clear();
    for (QAction* a : old) {
        // An action whose parent is something else belongs to that owner and is just taken out.
        // deleteLater() lets an action that is still delivering its signal finish first.
        if (a->parent() == toolbar_.data()) a->deleteLater();
    }
    // Emptied before the items are added, so action_of() cannot return an action that is on its
    // way out.
    actions_.clear();
    for (const std::string& id : items_) add_item(id);
    for (QAction* a : toolbar_->actions()) a->setAutoRepeat(false);
}

// Adds one item at the end of the bar and records it by id for action_of(). The gaps return early
// and are not recorded: they may repeat, and sync() has nothing to set on them.
void ToolbarController::add_item(std::string_view id) {
    if (id == kToolbarSpace || id == kToolbarFlexibleSpace) {
        auto* gap = new QWidget;
        if (id == kToolbarSpace) {
            gap->setFixedWidth(16);
        } else {
            gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        }
        toolbar_->addWidget(gap);
        return;
    }
    const ItemSpec* spec = spec_of(id);
    if (!spec) return;  // not one of the 25
    const QString label = text_of(spec->label);
    QAction* placed = nullptr;
    auto fire = [this](std::string_view action) {
        if (callbacks_.menu_action) callbacks_.menu_action(action);
    };
    switch (spec->kind) {
        case Kind::Plain:
        case Kind::Toggle: {
            // The toolbar as parent is the mark by which build() knows the action as its own to
            // delete.
            auto* action = new QAction(toolbar_icon(spec->symbols[0]), label, toolbar_);
            action->setToolTip(label);
            action->setAutoRepeat(false);
            // Qt flips the mark of a checkable action on the click itself; the next sync() then
            // sets it to the real state.
            action->setCheckable(spec->kind == Kind::Toggle);
            const std::string action_id(spec->actions[0]);
            // triggered and not toggled: setChecked() in sync() emits toggled, which would send
            // the action back to the core. The slot holds copies of fire and the id, because both
            // are locals of this call.
            QObject::connect(action, &QAction::triggered, &context_, [fire, action_id] { fire(action_id); });
            toolbar_->addAction(action);
            placed = action;
            break;
        }
        case Kind::Slideshow: {
            auto* button = new QToolButton;
            button->setIcon(toolbar_icon(spec->symbols[0]));
            // Stands in until sync() puts the core's interval there with the same two leading
            // spaces, which keep the text off the icon.
            button->setText("  4s");
            button->setToolTip(text_of(spec->tips[0]));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setCheckable(true);
            button->setAutoRaise(true);
            button->setAutoRepeat(false);
            // A fixed width keeps the neighbours in place when the interval's text grows or
            // shrinks.
            button->setFixedWidth(80);
            button->setObjectName("slideshow");
            QObject::connect(button, &QToolButton::clicked, &context_, [fire] { fire("slideshow"); });
            placed = toolbar_->addWidget(button);
            break;
        }
        case Kind::Group:
        case Kind::Scale: {
            // One widget holds the whole row, so the toolbar places the buttons as a single item.
            auto* box = new QWidget;
            auto* row = new QHBoxLayout(box);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            for (std::size_t i = 0; i < spec->actions.size(); ++i) {
                auto* button = new QToolButton(box);
                if (spec->kind == Kind::Scale) {
                    // Indexed by the spec's actions, so there must be a title for each of them, in
                    // the same order: fit, fill, original.
                    static const char* const kTitles[] = {"Fit", "Fill", "1:1"};
                    button->setText(kTitles[i]);
                    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
                    button->setCheckable(true);
                    // Exclusive among buttons with the same parent, which is another reason for
                    // the enclosing box.
                    button->setAutoExclusive(true);
                } else {
                    button->setIcon(toolbar_icon(spec->symbols[i]));
                }
                button->setToolTip(text_of(spec->tips[i]));
                button->setAutoRaise(true);
                button->setAutoRepeat(false);
                // sync() finds the scale buttons by this name, so it has to stay the action id.
                button->setObjectName(QString::fromUtf8(spec->actions[i].data(), static_cast<qsizetype>(spec->actions[i].size())));
                const std::string action_id(spec->actions[i]);
                QObject::connect(button, &QToolButton::clicked, &context_, [fire, action_id] { fire(action_id); });
                row->addWidget(button);
            }
            placed = toolbar_->addWidget(box);
            break;
        }
        case Kind::Hold: {
            std::vector<HoldSegmentedControl::Segment> segments;
            for (std::size_t i = 0; i < spec->actions.size(); ++i)
                segments.push_back({toolbar_icon(spec->symbols[i]), text_of(spec->tips[i])});
            auto* control = new HoldSegmentedControl(std::move(segments));
            std::vector<std::string> ids(spec->actions.begin(), spec->actions.end());
            control->on_press = [this, ids](int i) {
                if (i < 0 || static_cast<std::size_t>(i) >= ids.size()) return;
                if (callbacks_.begin_pointer_nav) callbacks_.begin_pointer_nav(ids[static_cast<std::size_t>(i)]);
            };
            control->on_release = [this] {
                if (callbacks_.end_pointer_nav) callbacks_.end_pointer_nav();
            };
            // The callbacks reach into this controller: they go when it does.
            QObject::connect(&context_, &QObject::destroyed, control, [control] {
                control->on_press = nullptr;
                control->on_release = nullptr;
            });
            placed = toolbar_->addWidget(control);
            break;
        }
    }
    if (placed) {
        placed->setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
        placed->setText(label);
        // If an id were listed twice, the later item would be the one found; parse_toolbar_ini()
        // and the dialog let only gaps repeat.
        actions_[std::string(id)] = placed;
    }
}

// Null for gaps and for items that are not in the present arrangement.
QAction* ToolbarController::action_of(std::string_view id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second.data();
}

// For a plain action this is the button the toolbar made for it, for the others the widget passed
// to addWidget().
QWidget* ToolbarController::widget_of(std::string_view id) const {
    QAction* action = action_of(id);
    return action && toolbar_ ? toolbar_->widgetForAction(action) : nullptr;
}

// Brings the items up to date without firing an action, since setChecked() emits neither triggered
// nor clicked. Items not on the bar are skipped, and a value is set only where it differs, which
// avoids needless repaints.
void ToolbarController::sync(bool has_motion, bool playing) {
    const bridge::MenuStateFfi s = core_.menu_state();
    auto check = [this](std::string_view id, bool on) {
        if (QAction* a = action_of(id); a && a->isCheckable() && a->isChecked() != on) a->setChecked(on);
    };
    auto enable = [this](std::string_view id, bool on) {
        if (QAction* a = action_of(id); a && a->isEnabled() != on) a->setEnabled(on);
    };
    if (QWidget* scale = widget_of("kz.scale")) {
        static const char* const kIds[] = {"scale_fit", "scale_fill", "scale_original"};
        for (int i = 0; i < 3; ++i) {
            auto* button = scale->findChild<QToolButton*>(kIds[i]);
            if (!button) continue;
            // Each button is compared with the mode by its place: mode 1 checks "scale_fill" and
            // unchecks the other two.
            const bool on = std::to_underlying(s.scale) == i;
            if (button->isChecked() != on) {
                // Auto-exclusive buttons refuse to all go off; a mode outside 0..2 clears all three.
                button->setAutoExclusive(false);
                button->setChecked(on);
                button->setAutoExclusive(true);
            }
        }
    }
    // The window's own answer, when it gives one, goes before the core's.
    check("kz.folderTree", callbacks_.tree_visible ? callbacks_.tree_visible() : core_.tree_visible());
    check("kz.infoLine", s.info_basic);
    check("kz.inspector", s.info_full);
    enable("kz.playAnimation", has_motion);
    check("kz.playAnimation", playing);
    if (auto* button = qobject_cast<QToolButton*>(widget_of("kz.slideshow"))) {
        if (button->isChecked() != s.slideshow) button->setChecked(s.slideshow);
        const QString title = "  " + QString::fromStdString(core_.slideshow_interval_display());
        if (button->text() != title) button->setText(title);
    }
    enable("kz.saveRotation", s.save_rotation_enabled);
    enable("kz.compare", s.compare_toggle_enabled);
    enable("kz.pin", s.compare_pin_enabled);
    enable("kz.reveal", s.reveal_enabled);
    enable("kz.delete", s.reveal_enabled);
}

// Two lists side by side: what the toolbar may hold and what it holds, in order.
void ToolbarController::customize(QWidget* parent) {
    // The dialog owns its widgets through the layouts and lives until this function returns.
    // exec() blocks until then, so the slots may capture the locals by reference.
    QDialog dialog(parent);
    dialog.setWindowTitle("Customize Toolbar");
    auto* layout = new QVBoxLayout(&dialog);
    auto* lists = new QHBoxLayout;
    auto* allowed = new QListWidget;
    auto* current = new QListWidget;
    auto label_of = [](const std::string& id) {
        if (id == kToolbarSpace) return QString("Space");
        if (id == kToolbarFlexibleSpace) return QString("Flexible Space");
        const ItemSpec* s = spec_of(id);
        return s ? text_of(s->label) : QString::fromStdString(id);
    };
    auto add_row = [&](QListWidget* list, const std::string& id) {
        auto* row = new QListWidgetItem(label_of(id), list);
        // The id travels with the row; the label is just what the user reads, and the slots work
        // with the id.
        row->setData(Qt::UserRole, QString::fromStdString(id));
    };
    for (const std::string& id : allowed_toolbar_items()) add_row(allowed, id);
    // The dialog edits a copy of the arrangement, so Cancel leaves the toolbar untouched.
    for (const std::string& id : items_) add_row(current, id);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton("Add \u2192");
    auto* remove = new QPushButton("\u2190 Remove");
    auto* up = new QPushButton("Move Up");
    auto* down = new QPushButton("Move Down");
    auto* reset = new QPushButton("Restore Defaults");
    for (QPushButton* b : {add, remove, up, down, reset}) buttons->addWidget(b);
    buttons->addStretch();
    lists->addWidget(allowed);
    lists->addLayout(buttons);
    lists->addWidget(current);
    layout->addWidget(new QLabel("Choose the items of the toolbar and their order."));
    layout->addLayout(lists);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(box);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(add, &QPushButton::clicked, &dialog, [&] {
        QListWidgetItem* chosen = allowed->currentItem();
        if (!chosen) return;
        const std::string id = chosen->data(Qt::UserRole).toString().toStdString();
        const bool gap = id == kToolbarSpace || id == kToolbarFlexibleSpace;
        // A gap skips the search and may be added again; any other item already in the list is not
        // added twice.
        for (int i = 0; !gap && i < current->count(); ++i)
            if (current->item(i)->data(Qt::UserRole).toString().toStdString() == id) return;
        add_row(current, id);
    });
    // takeItem() hands the row over to the caller, so it must be deleted here. Without a current
    // row it returns null, which delete accepts.
    QObject::connect(remove, &QPushButton::clicked, &dialog, [&] { delete current->takeItem(current->currentRow()); });
    auto move = [&](int by) {
        const int row = current->currentRow();
        const int to = row + by;
        if (row < 0 || to < 0 || to >= current->count()) return;
        // The row is taken out before the insertion, so the target counts in the shortened list.
        // Moving A down in A, B, C takes it out, leaving B, C, and inserts it at 1: B, A, C.
        current->insertItem(to, current->takeItem(row));
        // The selection follows the row, so repeated clicks keep moving the same item.
        current->setCurrentRow(to);
    };
    QObject::connect(up, &QPushButton::clicked, &dialog, [&] { move(-1); });
    QObject::connect(down, &QPushButton::clicked, &dialog, [&] { move(+1); });
    // Refills the list in the dialog; the toolbar itself changes on OK.
    QObject::connect(reset, &QPushButton::clicked, &dialog, [&] {
        current->clear();
        for (const std::string& id : default_toolbar_items()) add_row(current, id);
    });
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<std::string> chosen;
    // Read back in the order of the rows. An emptied list is accepted and gives an empty toolbar.
    for (int i = 0; i < current->count(); ++i) chosen.push_back(current->item(i)->data(Qt::UserRole).toString().toStdString());
    set_items(std::move(chosen));
}

}  // namespace kz::shell
