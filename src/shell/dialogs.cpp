/*
 * Builds the alerts and the four sheets shown over a host window and reports what the user did
 * through completions. Each alert builder makes a message box, maps its buttons to an answer and
 * hands it to one shared routine, which counts it, shows it and runs the completion. A sheet
 * builds just the widgets its kind needs and leaves the other pointers null; its setters and its
 * submit and cancel paths test those pointers to see what applies. A change of content comes back
 * as a layout request, which refits the height at the fixed width.
 */
#include "shell/dialogs.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "shell/label_text.h"
#include "shell/launch_preflight.h"
#include "shell/look/symbols.h"
#include "shell/overlays/text_style.h"

namespace kz::shell {
namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A fixed ASCII set, whatever the locale. Bytes of multi-byte UTF-8 characters are all above 0x7F
// and never match, so trimming cannot cut a character in half.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Exact match on the names sheet_kind_name gives. CoreModel::show_dialog has its own mapping,
// where the question sheet is called "ask_image", so the two sets of names are not
// interchangeable.
std::optional<SheetKind> sheet_kind_from(std::string_view name) {
    if (name == "password") return SheetKind::Password;
    if (name == "ask") return SheetKind::Ask;
    if (name == "loading") return SheetKind::Loading;
    if (name == "scanning") return SheetKind::Scanning;
    return std::nullopt;
}

std::string_view sheet_kind_name(SheetKind kind) {
    switch (kind) {
        case SheetKind::Password: return "password";
        case SheetKind::Ask: return "ask";
        case SheetKind::Loading: return "loading";
        case SheetKind::Scanning: return "scanning";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind is left out above.
    return "";
}

// Skips empty lines until one has text. For "\nDelete a.jpg?\nNo undo." the first pass finds end 0
// and moves pos to 1; the second finds end 14, so the message is the 13 characters from 1 and the
// informative text starts at 15.
ConfirmText split_confirm_text(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The last line has no line feed: find gives npos, which min turns into the end of the
        // text.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        if (end > pos) {
            ConfirmText out{std::string(text.substr(pos, end - pos)), ""};
            // When the text ends right after the line feed, end + 1 equals the size, which substr
            // accepts and answers with an empty string.
            if (end < text.size()) out.informative = std::string(text.substr(end + 1));
            return out;
        }
        pos = end + 1;
    }
    // Only an empty text or one made of nothing but line feeds gets here; it is returned
    // unchanged.
    return {std::string(text), ""};
}

// Narrows the view from both ends and copies once at the end. A text of nothing but white space
// comes back empty, which refresh_submit and submit take as no question.
std::string trimmed_question(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

void centre_on_window(QWidget* dialog, const QWidget* host) {
    if (!dialog || !host) return;
    const QWidget* window = host->window();
    // A dialog not shown yet may not have its final size, and centring needs one. A visible dialog
    // keeps the size it has.
    if (!dialog->isVisible()) dialog->adjustSize();
    // Frame sizes are used throughout, because move() below also places the frame and not the
    // content.
    QRect rect(QPoint(0, 0), dialog->frameGeometry().size());
    rect.moveCenter(window->frameGeometry().center());
    if (const QScreen* screen = window->screen()) {
        const QRect free = screen->availableGeometry();
        // QRect::right() is the last column inside, hence the + 1. With a free area of 0 to 1919
        // and a width of 420, a left edge of 1700 becomes 1500. The outer max wins when the dialog
        // is wider than the area, so its left edge stays on screen and the right one runs over.
        rect.moveLeft(std::max(free.left(), std::min(rect.left(), free.right() + 1 - rect.width())));
        rect.moveTop(std::max(free.top(), std::min(rect.top(), free.bottom() + 1 - rect.height())));
    }
    dialog->move(rect.topLeft());
}

// Shared end of the present_ methods. It takes over `box`, which must come from new; `done` runs
// while the box still exists, so it can read the clicked button. A caller must not count on `done`
// running later: without a host it has already run when this returns.
void Alerts::present(QWidget* host, QMessageBox* box, std::function<void(QMessageBox*)> done) {
    // Counted before the box shows, so alert_up() is already true for keys that arrive while it
    // opens. Both paths lower the count before `done`, so a completion does not see its own alert
    // as open and may present another.
    ++open_alerts_;
    current_ = box;
    if (!host) {
        // Nothing to attach a window-modal alert to: run it application-modally.
        box->setWindowModality(Qt::ApplicationModal);
        // Blocks here in its own event loop until the box is answered.
        box->exec();
        --open_alerts_;
        done(box);
        // Deleted after `done`, which still reads the box; current_ then turns null by itself.
        delete box;
        return;
    }
    // With a host nobody holds the box after this call, so it frees itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, &context_, [this, box, done = std::move(done)](int) {
        --open_alerts_;
        done(box);
    });
    // A first placement, so that the box does not appear somewhere else and then jump.
    centre_on_window(box, host);
    box->open();
    centre_on_window(box, host);  // the box settles its size when shown
}

// The answer compares the clicked button with Delete, so Escape, closing the box or no button at
// all gives false. `done` is called without a test and must not be empty.
void Alerts::present_confirm(QWidget* host, std::string_view text, std::function<void(bool)> done) {
    const ConfirmText parts = split_confirm_text(text);
    auto* box = new QMessageBox(QMessageBox::Critical, qs(launch::kAppName), qs(parts.message), QMessageBox::NoButton,
                                host);
    if (!parts.informative.empty()) box->setInformativeText(qs(parts.informative));
    QPushButton* del = box->addButton(QObject::tr("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);  // a permanent delete is never one Return away
    // Set explicitly, so that Escape and the window's close button lead to Cancel whatever the
    // button roles suggest.
    box->setEscapeButton(cancel);
    present(host, box, [del, done = std::move(done)](QMessageBox* b) { done(b->clickedButton() == del); });
}

// The text is not split as in present_confirm: line feeds stay in the one message. `done` must not
// be empty here, while present_info and present_choice accept an empty one.
void Alerts::present_message(QWidget* host, std::string_view text, std::function<void()> done) {
    auto* box = new QMessageBox(QMessageBox::Warning, qs(launch::kAppName), qs(text), QMessageBox::Ok, host);
    present(host, box, [done = std::move(done)](QMessageBox*) { done(); });
}

void Alerts::present_info(QWidget* host, const QString& title, const QString& rich_text, std::function<void()> done) {
    auto* box = new QMessageBox(QMessageBox::Information, title, rich_text, QMessageBox::Ok, host);
    // The text is read as markup, so a caller must escape plain strings it puts in, as
    // CoreModel::show_dialog does for the name and version.
    box->setTextFormat(Qt::RichText);
    present(host, box, [done = std::move(done)](QMessageBox*) {
        if (done) done();
    });
}

void Alerts::present_choice(QWidget* host, std::string_view message, std::string_view informative,
                            const std::vector<std::string>& buttons, bool warning, std::function<void(int)> done,
                            std::size_t default_button) {
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, qs(launch::kAppName),
                                qs(message), QMessageBox::NoButton, host);
    if (!informative.empty()) box->setInformativeText(qs(informative));
    std::vector<QPushButton*> made;
    // The platform may arrange the buttons by role, so the order on screen can differ from
    // `buttons`. The index reported comes from `made`, which keeps the caller's order.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        made.push_back(box->addButton(label_text(buttons[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    // Keeps `made` from being empty: size() - 1 would wrap around and back() would have no
    // element.
    if (made.empty()) made.push_back(box->addButton(QMessageBox::Ok));
    // An index past the end falls on the last button: 7 with three buttons becomes 2.
    box->setDefaultButton(made[std::min(default_button, made.size() - 1)]);
    box->setEscapeButton(made.back());
    present(host, box, [made, done = std::move(done)](QMessageBox* b) {
        const auto hit = std::ranges::find(made, b->clickedButton());
        // A box closed without a known button counts as its last one, the same button Escape
        // presses.
        const int index = hit == made.end() ? static_cast<int>(made.size()) - 1 : static_cast<int>(hit - made.begin());
        if (done) done(index);
    });
}

int SheetDialog::width_of(SheetKind kind) {
    switch (kind) {
        case SheetKind::Password:
        case SheetKind::Loading: return 380;
        case SheetKind::Ask:
        case SheetKind::Scanning: return 420;
    }
    // Needed for a value outside the enumerators; the narrower width is used.
    return 380;
}

// The symbol in the title size and the accent colour, then the text, wrapping, never cut.
QWidget* SheetDialog::header_row(std::string_view symbol, const QString& text) {
    auto* row_widget = new QWidget(this);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* icon = new QLabel(row_widget);
    // The icon is a square as high as a line of the title font, so it follows the user's font
    // size.
    const int size = QFontMetrics(text_font(font(), TextStyle::Title3)).height();
    icon->setPixmap(symbol_pixmap(symbol, size, devicePixelRatioF(), palette().color(QPalette::Highlight)));
    icon->setFixedSize(size, size);
    row->addWidget(icon, 0, Qt::AlignTop);
    // Kept in message_ so that set_message can fill it later; the password sheet starts with an
    // empty one.
    message_ = new QLabel(text, row_widget);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    row->addWidget(message_, 1, Qt::AlignTop);
    return row_widget;
}

// Builds the whole sheet once for its kind, which never changes afterwards; another kind needs a
// new SheetDialog. The sheet does not show itself: present() does, after the caller has set the
// texts.
SheetDialog::SheetDialog(SheetKind kind, QWidget* host, Callbacks callbacks)
    : QDialog(host), kind_(kind), callbacks_(std::move(callbacks)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qs(launch::kAppName));
    setFixedWidth(width_of(kind));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    // The layout leaves the window's size alone (a minimum-size constraint undid the fixed width);
    // fit_height gives it the height its content needs at that width.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    // Filled by the cases below but added to the column after the switch, so the buttons end up
    // under the content of the kind.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    cancel_button_ = new QPushButton(tr("Cancel"), this);
    // Otherwise QDialog could make Cancel the button that Return presses, above all on the sheets
    // that have no other button.
    cancel_button_->setAutoDefault(false);
    // A sheet with nothing to type in would give its Cancel the focus, and Space would press it: a
    // user pressing Next to hurry an opening archive would lose it. There Escape and a click cancel.
    if (kind == SheetKind::Loading || kind == SheetKind::Scanning) cancel_button_->setFocusPolicy(Qt::NoFocus);
    // The click takes the same path as Escape, through the overridden reject().
    connect(cancel_button_, &QPushButton::clicked, this, &SheetDialog::reject);
    const auto small_spinner = [this] {
        auto* spinner = new QProgressBar(this);
        // Equal bounds of 0 make Qt draw a busy indicator instead of a share done.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(32, 10);
        return spinner;
    };

    switch (kind) {
        case SheetKind::Password: {
            layout->addWidget(header_row("lock.fill", QString()));
            field_ = new QLineEdit(this);
            field_->setEchoMode(QLineEdit::Password);  // keeps no undo history
            field_->setPlaceholderText(tr("Password"));
            layout->addWidget(field_);
            // Focus given to the sheet itself lands in the field.
            setFocusProxy(field_);
            error_ = new QLabel(QStringLiteral(" "), this);
            error_->setTextFormat(Qt::PlainText);
            error_->setWordWrap(false);
            error_->setFont(text_font(font(), TextStyle::Callout));
            error_->setStyleSheet("color: #ff3b30;");
            // One line, always: an empty error keeps its height.
            error_->setFixedHeight(QFontMetrics(error_->font()).height());
            // A long error must not ask for more width than the column has; the label takes what
            // it is given.
            error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            layout->addWidget(error_);
            checking_ = new QWidget(this);
            auto* checking_row = new QHBoxLayout(checking_);
            checking_row->setContentsMargins(0, 0, 0, 0);
            checking_row->setSpacing(8);
            checking_row->addWidget(small_spinner());
            auto* checking_text = new QLabel(tr("Checking\u2026"), checking_);
            QPalette pal = checking_text->palette();
            pal.setColor(QPalette::WindowText, secondary_text(pal));
            checking_text->setPalette(pal);
            checking_row->addWidget(checking_text);
            // A hidden row takes no room in the layout, so the buttons lie as if it were not there
            // until a check starts.
            checking_->hide();
            buttons->addWidget(checking_);
            buttons->addStretch(1);
            buttons->addWidget(cancel_button_);
            submit_button_ = new QPushButton(tr("Unlock"), this);
            submit_button_->setDefault(true);
            buttons->addWidget(submit_button_);
            connect(submit_button_, &QPushButton::clicked, this, &SheetDialog::submit);
            // Return in the field may also press the default button. submit() empties the field
            // before it sends, so a second pass finds nothing and the password goes out once.
            connect(field_, &QLineEdit::returnPressed, this, &SheetDialog::submit);
            // Also fires when submit() or reject() clears the field, which disables Unlock again.
            connect(field_, &QLineEdit::textChanged, this, [this] { refresh_submit(); });
            break;
        }
        case SheetKind::Ask: {
            layout->addWidget(header_row("sparkles", tr("Ask a question about this image:")));
            question_ = new QPlainTextEdit(this);
            // Tab moves on to the buttons instead of typing a tab into the question.
            question_->setTabChangesFocus(true);
            question_->setMinimumHeight(90);
            question_->setStyleSheet(
                "QPlainTextEdit { border: 1px solid rgba(128, 128, 128, 77); border-radius: 6px; }");
            // The editor would take Return for itself, so the sheet has to see the key first.
            question_->installEventFilter(this);
            layout->addWidget(question_);
            setFocusProxy(question_);
            auto* hint = new QLabel(tr("Ctrl+Enter to ask"), this);
            hint->setFont(text_font(font(), TextStyle::Caption));
            QPalette pal = hint->palette();
            pal.setColor(QPalette::WindowText, secondary_text(pal));
            hint->setPalette(pal);
            layout->addWidget(hint);
            buttons->addStretch(1);
            buttons->addWidget(cancel_button_);
            submit_button_ = new QPushButton(tr("Ask"), this);
            submit_button_->setDefault(true);
            buttons->addWidget(submit_button_);
            connect(submit_button_, &QPushButton::clicked, this, &SheetDialog::submit);
            connect(question_, &QPlainTextEdit::textChanged, this, [this] { refresh_submit(); });
            break;
        }
        case SheetKind::Loading:
            message_ = new QLabel(this);
            message_->setTextFormat(Qt::PlainText);
            message_->setWordWrap(true);
            layout->addWidget(message_);
            progress_ = new QProgressBar(this);
            progress_->setTextVisible(false);
            layout->addWidget(progress_);
            // The bar starts indeterminate until a fraction above 0 is known.
            set_progress(0);
            buttons->addStretch(1);
            buttons->addWidget(cancel_button_);
            break;
        case SheetKind::Scanning: {
            message_ = new QLabel(this);
            message_->setTextFormat(Qt::PlainText);
            message_->setWordWrap(true);
            layout->addWidget(message_);
            auto* count_row = new QHBoxLayout;
            count_row->setSpacing(8);
            count_row->addWidget(small_spinner());
            count_ = new QLabel(this);
            count_->setFont(digits_font(count_->font()));
            count_row->addWidget(count_);
            count_row->addStretch(1);
            layout->addLayout(count_row);
            folder_ = new ElidedText(Qt::ElideMiddle, this);
            folder_->setFont(text_font(font(), TextStyle::Caption));
            folder_->set_colour(secondary_text(palette()));
            folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            layout->addWidget(folder_);
            // Must follow the creation of folder_: set_scan tests count_ alone and then uses both.
            // It also gives both lines their text before the height is first fitted.
            set_scan(0, "");
            buttons->addStretch(1);
            buttons->addWidget(cancel_button_);
            break;
        }
    }
    layout->addLayout(buttons);
    // Submit starts disabled, since the input is still empty.
    refresh_submit();
    fit_height();
    // The field comes first, before the buttons built ahead of it.
    QWidget* input = field_ ? static_cast<QWidget*>(field_) : question_;
    // Only the password and question sheets have an input, and both have a submit button, so
    // submit_button_ is set here.
    if (input) {
        setTabOrder(input, cancel_button_);
        setTabOrder(cancel_button_, submit_button_);
    }
}

// Wrapped text makes the height depend on the width, so the layout is asked for its height at the
// sheet's own width and not at its preferred one.
void SheetDialog::fit_height() {
    QLayout* column = layout();
    if (!column) return;
    const int width = width_of(kind_);
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
    const int fitted = std::max(height, column->totalMinimumSize().height());
    // Setting the height can bring on another layout request; doing nothing when it already fits
    // ends that round.
    if (fitted != this->height() || minimumHeight() != fitted) setFixedHeight(fitted);
}

bool SheetDialog::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // The layout has taken in a change of its content (a message, an error, the checking row).
    if (event->type() == QEvent::LayoutRequest) fit_height();
    return handled;
}

// Serves a new sheet and one already up. A visible sheet is not centred again, so it stays where
// the user moved it.
void SheetDialog::present() {
    const bool was_visible = isVisible();
    if (!was_visible) centre_on_window(this, parentWidget());
    open();
    if (!was_visible) centre_on_window(this, parentWidget());
    activateWindow();
    // showEvent covers a sheet that has just opened; a sheet already visible gets no such event
    // and needs this call.
    focus_field();
}

void SheetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focus_field();
}

// Ctrl+Enter in the question asks (when Ask can); Return alone breaks the line.
bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == question_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Other modifiers may be held too, so Ctrl+Shift+Enter asks as well; the keypad's Enter
        // counts like Return.
        if (enter && (key->modifiers() & Qt::ControlModifier)) {
            if (submit_button_->isEnabled()) submit();
            // Swallowed even when Ask is disabled, so Ctrl+Enter never reaches the editor.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Typing goes to the field whenever it can take it: on opening, when a check ends, after an error.
void SheetDialog::focus_field() {
    // A disabled widget cannot take the focus, so during a check this does nothing and
    // set_checking(false) calls again.
    if (field_ && field_->isEnabled()) field_->setFocus(Qt::OtherFocusReason);
    if (question_) question_->setFocus(Qt::OtherFocusReason);
}

void SheetDialog::refresh_submit() {
    if (!submit_button_) return;
    bool ready = false;
    // Spaces alone make a valid password, so it is tested untrimmed, unlike the question below.
    if (field_) ready = !checking_on_ && !field_->text().isEmpty();
    if (question_) ready = !trimmed_question(question_->toPlainText().toStdString()).empty();
    submit_button_->setEnabled(ready);
}

void SheetDialog::set_message(std::string_view text) {
    if (kind_ == SheetKind::Ask) return;  // the question's header is fixed
    // The constructor sets message_ for each of the remaining kinds, so it needs no null test.
    message_->setText(qs(text));
}

void SheetDialog::set_password_error(std::string_view text) {
    // show_dialog calls this for every kind; the sheets without an error line ignore it.
    if (!error_) return;
    error_->setText(text.empty() ? QStringLiteral(" ") : qs(text));
    // Assistive tools get the real error as the name, never the single space that stands in for
    // none.
    error_->setAccessibleName(text.empty() ? QString() : error_->text());
    if (!text.empty()) focus_field();
}

void SheetDialog::set_checking(bool checking) {
    if (!field_) return;
    // Set before refresh_submit(), which reads it to keep Unlock disabled.
    checking_on_ = checking;
    checking_->setVisible(checking);
    // Must come before focus_field() below, which passes over a disabled field.
    field_->setEnabled(!checking);
    refresh_submit();
    if (!checking) focus_field();
}

void SheetDialog::set_progress(double fraction) {
    if (!progress_) return;
    if (fraction > 0) {
        progress_->setRange(0, 1000);
        // A fraction of 0.25 gives 250 of 1000; 1.7 is cut to 1.0 and gives 1000, since a value
        // outside the range would not be shown.
        progress_->setValue(static_cast<int>(std::min(fraction, 1.0) * 1000.0));
    } else {
        progress_->setRange(0, 0);  // indeterminate
    }
}

void SheetDialog::set_scan(std::int64_t found, std::string_view current_dir) {
    if (!count_) return;
    // Digits are the plain ASCII ones, whatever the locale.
    count_->setText(QString::fromStdString(std::to_string(found)) + tr(" images found"));
    // The single space keeps the line's height while no folder is known.
    folder_->set_text(current_dir.empty() ? QStringLiteral(" ") : qs(current_dir));
}

void SheetDialog::submit() {
    if (field_) {
        const std::string typed = field_->text().toStdString();
        // Copied first, cleared next, sent last: the callback may lead to the sheet being closed,
        // and nothing of the sheet is used after it.
        field_->clear();
        // A password goes as typed, spaces and all.
        if (!typed.empty() && callbacks_.submit) callbacks_.submit(typed);
        return;
    }
    if (!question_) return;
    // Trimmed as in refresh_submit, so what enables Ask is exactly what can be sent.
    const std::string text = trimmed_question(question_->toPlainText().toStdString());
    question_->clear();
    if (!text.empty() && callbacks_.submit) callbacks_.submit(text);
}

// Does not call QDialog::reject, which would hide the sheet. CoreModel::close_sheet takes it down
// when the core sends CloseDialog.
void SheetDialog::reject() {
    // The typed text goes first, then the core hears the Cancel.
    if (field_) field_->clear();
    if (question_) question_->clear();
    if (callbacks_.cancel) callbacks_.cancel();
}

}  // namespace kz::shell
