/*
 * Draws the rows of commands and slots from the model's shortcut groups and lets the user rebind
 * them by pressing a key. Clicking a slot sets `armed_` and installs an application-wide event
 * filter, which passes each key press to `capture`; the core accepts or refuses the chord.
 * Accepted chords, clears and resets all end in `commit`, which saves, disarms, rereads the slot
 * texts and redraws. `show_state` paints everything from `armed_`, `displays_` and `note_`, so a
 * change to one of them needs a call to it before it shows. No rows exist until `appeared` has
 * run.
 */
#include "shell/settings/shortcuts_pane.h"

#include <algorithm>

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "shell/key_names.h"
#include "shell/settings/settings_widgets.h"
#include "shell/label_text.h"

namespace kz::shell {

namespace {

// Both the width a slot is created with and the floor under the measured width in `show_state`.
constexpr int kLeastSlotWidth = 72;
const char* const kArmedText = "Press a key…";
const char* const kBannerArmed = "Press a key to bind it. Esc cancels.";

// The width `button` needs to show `text` whole, as its style lays a push button out.
int slot_width_for(const QPushButton& button, const QString& text) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = text;
    const QFontMetrics fm = button.fontMetrics();
    const QSize contents(fm.size(Qt::TextShowMnemonic, text).width(), fm.height());
    return button.style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, &button).width();
}

// Looked up once, at the first call, and kept from then on; "Esc" stands in when the lookup gives
// no name.
std::string_view escape_name() {
    static const std::string_view name = core_key_name(Qt::Key_Escape, Qt::NoModifier).value_or("Esc");
    return name;
}

}  // namespace

// Installed on the application after the core model's input filter, so Qt asks it first: while a
// slot is armed every key press of the application comes here and goes no further.
class ShortcutsPane::KeyCapture final : public QObject {
public:
    explicit KeyCapture(ShortcutsPane& pane) : pane_(pane) {}
    // Does nothing when the filter is already out, which is the usual case, since disarming
    // removes it.
    ~KeyCapture() override { set_installed(false); }
    // Removing a filter while it runs is safe: Qt skips the emptied entry.
    void set_installed(bool on) {
        // Installing a filter a second time would move it to the front of Qt's list, so a repeated
        // request is dropped here.
        if (on == installed_) return;
        installed_ = on;
        if (on)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }
    bool installed() const { return installed_; }

protected:
    // Returning true ends the event's delivery. Key releases, mouse events and the rest pass
    // through, so the user can still click another slot, Clear or a tab while a slot is armed.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ShortcutOverride:
                // Claimed, so no menu item or window shortcut takes the key before its press arrives.
                event->accept();
                return true;
            case QEvent::KeyPress:
                return pane_.capture(static_cast<QKeyEvent*>(event));
            default:
                return false;
        }
    }

private:
    // The pane owns this filter through `filter_`, so the reference holds for as long as the
    // filter lives.
    ShortcutsPane& pane_;
    bool installed_ = false;
};

// Makes only the fixed parts: the banner, an empty container for the rows and the reset button.
// The rows wait for `appeared`.
ShortcutsPane::ShortcutsPane(CoreModel& model) : model_(model), filter_(std::make_unique<KeyCapture>(*this)) {
    setObjectName("shortcuts_pane");
    auto* column = new QVBoxLayout(this);
    banner_ = new QLabel(this);
    banner_->setObjectName("shortcuts_banner");
    banner_->setAlignment(Qt::AlignCenter);
    banner_->setContentsMargins(12, 5, 12, 5);
    banner_->hide();
    column->addWidget(banner_, 0, Qt::AlignHCenter);
    rows_ = new QWidget(this);
    // A layout constructed with a widget as its parent becomes that widget's layout, so it needs
    // no pointer of its own; `build_rows` finds it again through `rows_->layout()`.
    new QVBoxLayout(rows_);
    rows_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(rows_);
    reset_ = new QPushButton(QStringLiteral("Reset Shortcuts to Defaults"), this);
    reset_->setAutoDefault(false);
    QObject::connect(reset_, &QPushButton::clicked, this, [this] {
        // The core changes its keymap first and `commit` then saves it. The empty note removes
        // whatever the banner said about an earlier change.
        model_.core().keymap_reset_defaults();
        commit({});
    });
    column->addWidget(reset_);
    column->addStretch(1);
}

// Defined here because `KeyCapture` is complete only in this file, and the `unique_ptr` needs the
// whole type to delete it.
ShortcutsPane::~ShortcutsPane() = default;

bool ShortcutsPane::capturing() const { return filter_->installed(); }

// The order matters: `build_rows` and `reload` both walk `groups_`, and `show_state` needs the
// widgets from the one and the texts from the other.
void ShortcutsPane::appeared() {
    groups_ = model_.keymap_groups();
    build_rows();
    reload();
    show_state();
}

void ShortcutsPane::build_rows() {
    // Emptied first, since its pointers lead to the widgets that are about to be deleted.
    row_widgets_.clear();
    // The container's layout is also among its children and must survive, hence the test for
    // widgets. `deleteLater` leaves the old boxes in place until control returns to the event
    // loop, so the list does not change during this loop.
    for (QObject* child : rows_->children())
        if (child->isWidgetType()) child->deleteLater();
    auto* column = static_cast<QVBoxLayout*>(rows_->layout());
    for (const CoreModel::ShortcutGroup& group : groups_) {
        QFormLayout* form = nullptr;
        QGroupBox* box = form_section(QString::fromStdString(group.title), &form, rows_);
        column->addWidget(box);
        for (const CoreModel::ShortcutCommand& command : group.commands) {
            // A `std::map` keeps its elements in place, so this reference stays good while the row
            // is filled.
            Row& row = row_widgets_[command.id];
            auto* line = new QWidget(box);
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(0, 0, 0, 0);
            auto* label = new QLabel(QString::fromStdString(command.label), line);
            // Without a menu chord the row has a single line and `row.menu_line` stays null, which
            // `menu_line` passes on to its caller.
            if (command.menu_chord.empty()) {
                h->addWidget(label);
            } else {
                auto* stack = new QVBoxLayout;
                stack->setSpacing(1);
                stack->addWidget(label);
                row.menu_line = new QLabel(QString::fromStdString(command.menu_chord + " in the menu"), line);
                QFont small = row.menu_line->font();
                // The second line is set at 85 % of the label's size: 10 pt becomes 8.5 pt.
                small.setPointSizeF(small.pointSizeF() * 0.85);
                row.menu_line->setFont(small);
                follow_text_colour(row.menu_line);
                stack->addWidget(row.menu_line);
                h->addLayout(stack);
            }
            h->addStretch(1);
            row.clear = new QPushButton(QStringLiteral("Clear"), line);
            row.clear->setAutoDefault(false);
            row.clear->hide();
            // A copy for the click handlers: `command` refers into `groups_`, which the next
            // `appeared` replaces.
            const std::string id = command.id;
            QObject::connect(row.clear, &QPushButton::clicked, this, [this, id] {
                // Clear empties only the armed slot, not both slots of the command, so it acts
                // only while its own row is armed.
                if (!armed_ || armed_->id != id) return;
                model_.core().keymap_clear_slot(id, static_cast<std::size_t>(armed_->slot));
                commit({});
            });
            h->addWidget(row.clear);
            for (int slot = 0; slot < 2; ++slot) {
                auto* b = new QPushButton(line);
                b->setAutoDefault(false);
                b->setFixedWidth(kLeastSlotWidth);
                // The name joins command and slot, so the second slot of a command `x` is found as
                // `x/1`.
                b->setObjectName(QString::fromStdString(id + "/" + std::to_string(slot)));
                // A second click on the armed slot cancels. A click on another slot moves the
                // arming there directly, with the filter left installed.
                QObject::connect(b, &QPushButton::clicked, this, [this, id, slot] {
                    if (armed_ && *armed_ == Armed{id, slot})
                        disarm();
                    else
                        arm(id, slot);
                });
                row.slots[slot] = b;
                h->addWidget(b);
            }
            form->addRow(line);
        }
        // Shown now rather than on the layout's next turn, so a click can follow at once.
        box->show();
    }
}

// Reads both slots of every command again, not just the one that was edited. The new map replaces
// the old one whole, so a command that has left `groups_` leaves no text behind.
void ShortcutsPane::reload() {
    std::map<std::string, std::array<std::string, 2>> displays;
    for (const auto& group : groups_)
        for (const auto& command : group.commands)
            displays[command.id] = {model_.core().keymap_slot_display(command.id, 0),
                                    model_.core().keymap_slot_display(command.id, 1)};
    displays_ = std::move(displays);
}

void ShortcutsPane::arm(const std::string& id, int slot) {
    armed_ = Armed{id, slot};
    // Installed at the first arming, after the core model's filter, so Qt asks it first.
    if (!filter_->installed()) filter_->set_installed(true);
    show_state();
}

// Harmless when nothing is armed, so `left` and `commit` call it without asking. `note_` is kept,
// and a note hidden by the arming banner comes back after a cancel.
void ShortcutsPane::disarm() {
    armed_.reset();
    filter_->set_installed(false);
    show_state();
}

// Runs inside the application's event filter; the result decides whether the key press goes on to
// its normal receiver.
bool ShortcutsPane::capture(QKeyEvent* event) {
    if (!armed_) return false;
    // The key as the keyboard types it: the binding is the chord the key's character names.
    const auto reading = read_key(event->key(), event->modifiers(), event->nativeScanCode(), event->nativeVirtualKey());
    if (!reading) return true;  // a key without a name: swallowed, still armed
    const std::string_view name = reading->first.name;
    // Only the name is compared, not the modifiers. The test comes before the core is asked, so a
    // key read as Escape cancels and is never offered as a binding.
    if (name == escape_name()) {
        disarm();
        return true;
    }
    const CoreModifiers m = reading->first.modifiers;
    // After a refusal the slot stays armed and the banner stays up, so the user can simply try
    // another key.
    if (!model_.core().keymap_capture(armed_->id, static_cast<std::size_t>(armed_->slot), name, m.ctrl, m.shift,
                                      m.alt, m.cmd))
        return true;  // refused: nothing changes
    // The note is read as the argument, before `commit` saves the keymap.
    commit(model_.core().keymap_last_note());
    return true;
}

// Every change of the keymap ends here. A save failure takes the place of the caller's note, and
// with neither the banner goes away.
void ShortcutsPane::commit(std::string note) {
    model_.commit_keymap();
    // A keymap that could not be saved is not taken: the banner says why.
    const std::string failure = model_.core().keymap_save_failure();
    note_ = failure.empty() ? std::move(note) : "Shortcuts not saved: " + failure;
    disarm();
    reload();
    // `disarm` has already painted once, but with the texts from before `reload`; this second pass
    // shows the new ones.
    show_state();
}

// Works in two passes, because the common width is known only after every row has been measured.
void ShortcutsPane::show_state() {
    const QColor tertiary = secondary_colour(palette());
    // Every slot as wide as the widest text a slot can show, so no chord is cut and the columns
    // stay aligned; the armed text counts too, so arming moves nothing.
    int slot_width = kLeastSlotWidth;
    // If the widest text needs 95 pixels, every slot in every group becomes 95 wide; if all fit in
    // less than 72, they stay at 72. Empty chords are not measured, as "Set" or "Add" is shown for
    // them.
    for (auto& [id, row] : row_widgets_) {
        const auto shown = displays_.find(id);
        const QPushButton& probe = *row.slots[0];
        for (const QString& text : {QString::fromUtf8(kArmedText), QStringLiteral("Set"), QStringLiteral("Add")})
            slot_width = std::max(slot_width, slot_width_for(probe, text));
        if (shown == displays_.end()) continue;
        for (const std::string& text : shown->second)
            if (!text.empty()) slot_width = std::max(slot_width, slot_width_for(probe, label_text(text)));
    }
    for (auto& [id, row] : row_widgets_) {
        const auto shown = displays_.find(id);
        row.clear->setVisible(armed_ && armed_->id == id);
        for (int slot = 0; slot < 2; ++slot) {
            QPushButton* b = row.slots[slot];
            b->setFixedWidth(slot_width);
            // The armed slot shows the prompt instead of its chord, and the rest of the loop body
            // is skipped so that neither text nor style is overwritten.
            if (armed_ && *armed_ == Armed{id, slot}) {
                b->setText(QString::fromUtf8(kArmedText));
                b->setStyleSheet("QPushButton { background-color: palette(highlight); color: palette(highlighted-text); }");
                continue;
            }
            // A command without an entry in `displays_` is drawn as two empty slots, "Set" and
            // "Add".
            const std::string text = shown == displays_.end() ? std::string() : shown->second[slot];
            if (text.empty()) {
                b->setText(slot == 0 ? QStringLiteral("Set") : QStringLiteral("Add"));
                b->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(tertiary.name(QColor::HexArgb)));
            } else {
                b->setText(label_text(text));
                b->setStyleSheet({});
            }
        }
    }
    // While a slot is armed the prompt takes precedence over a note.
    const bool show = armed_ || !note_.empty();
    banner_->setVisible(show);
    if (!show) return;
    banner_->setText(armed_ ? QString::fromUtf8(kBannerArmed) : QString::fromStdString(note_));
    const QColor colour = armed_ ? palette().color(QPalette::Highlight) : secondary_colour(palette());
    banner_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: palette(window); border-radius: 10px; }")
                               .arg(colour.name(QColor::HexArgb)));
}

void ShortcutsPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The slots' and the banner's colours are written into their style sheets: written again.
    if (event->type() == QEvent::PaletteChange) show_state();
}

// Null for an unknown command or a slot other than 0 and 1. The button is good only until the next
// `build_rows`.
QPushButton* ShortcutsPane::slot_button(const std::string& id, int slot) const {
    const auto it = row_widgets_.find(id);
    return it == row_widgets_.end() || slot < 0 || slot > 1 ? nullptr : it->second.slots[slot];
}

QPushButton* ShortcutsPane::clear_button(const std::string& id) const {
    const auto it = row_widgets_.find(id);
    return it == row_widgets_.end() ? nullptr : it->second.clear;
}

QLabel* ShortcutsPane::menu_line(const std::string& id) const {
    const auto it = row_widgets_.find(id);
    return it == row_widgets_.end() ? nullptr : it->second.menu_line;
}

}  // namespace kz::shell
