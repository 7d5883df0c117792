#include "shell/dialogs.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "shell/launch_preflight.h"

namespace kz::shell {
namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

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
    return "";
}

ConfirmText split_confirm_text(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        if (end > pos) {
            ConfirmText out{std::string(text.substr(pos, end - pos)), ""};
            if (end < text.size()) out.informative = std::string(text.substr(end + 1));
            return out;
        }
        pos = end + 1;
    }
    return {std::string(text), ""};
}

std::string trimmed_question(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

void centre_on_window(QWidget* dialog, const QWidget* host) {
    if (!dialog || !host) return;
    const QWidget* window = host->window();
    if (!dialog->isVisible()) dialog->adjustSize();
    QRect rect(QPoint(0, 0), dialog->frameGeometry().size());
    rect.moveCenter(window->frameGeometry().center());
    if (const QScreen* screen = window->screen()) {
        const QRect free = screen->availableGeometry();
        rect.moveLeft(std::max(free.left(), std::min(rect.left(), free.right() + 1 - rect.width())));
        rect.moveTop(std::max(free.top(), std::min(rect.top(), free.bottom() + 1 - rect.height())));
    }
    dialog->move(rect.topLeft());
}

void Alerts::present(QWidget* host, QMessageBox* box, std::function<void(QMessageBox*)> done) {
    ++open_alerts_;
    current_ = box;
    if (!host) {
        // Nothing to attach a window-modal alert to: run it application-modally.
        box->setWindowModality(Qt::ApplicationModal);
        box->exec();
        --open_alerts_;
        done(box);
        delete box;
        return;
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [this, box, done = std::move(done)](int) {
        --open_alerts_;
        done(box);
    });
    centre_on_window(box, host);
    box->open();
    centre_on_window(box, host);  // the box settles its size when shown
}

void Alerts::present_confirm(QWidget* host, std::string_view text, std::function<void(bool)> done) {
    const ConfirmText parts = split_confirm_text(text);
    auto* box = new QMessageBox(QMessageBox::Critical, qs(launch::kAppName), qs(parts.message), QMessageBox::NoButton,
                                host);
    if (!parts.informative.empty()) box->setInformativeText(qs(parts.informative));
    QPushButton* del = box->addButton(QObject::tr("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);  // a permanent delete is never one Return away
    box->setEscapeButton(cancel);
    present(host, box, [del, done = std::move(done)](QMessageBox* b) { done(b->clickedButton() == del); });
}

void Alerts::present_message(QWidget* host, std::string_view text, std::function<void()> done) {
    auto* box = new QMessageBox(QMessageBox::Warning, qs(launch::kAppName), qs(text), QMessageBox::Ok, host);
    present(host, box, [done = std::move(done)](QMessageBox*) { done(); });
}

void Alerts::present_info(QWidget* host, const QString& title, const QString& rich_text, std::function<void()> done) {
    auto* box = new QMessageBox(QMessageBox::Information, title, rich_text, QMessageBox::Ok, host);
    box->setTextFormat(Qt::RichText);
    present(host, box, [done = std::move(done)](QMessageBox*) {
        if (done) done();
    });
}

SheetDialog::SheetDialog(SheetKind kind, QWidget* host, Callbacks callbacks)
    : QDialog(host), kind_(kind), callbacks_(std::move(callbacks)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qs(launch::kAppName));
    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    layout->addWidget(message_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    connect(cancel, &QPushButton::clicked, this, &SheetDialog::reject);

    switch (kind) {
        case SheetKind::Password:
        case SheetKind::Ask: {
            error_ = new QLabel(this);
            error_->setStyleSheet("color: #d03030;");
            error_->hide();
            field_ = new QLineEdit(this);
            if (kind == SheetKind::Password) {
                field_->setEchoMode(QLineEdit::Password);
                message_->setText(tr("Enter the archive's password."));
            } else {
                message_->setText(tr("Ask about this image:"));
            }
            checking_ = new QLabel(tr("Checking\u2026"), this);
            checking_->hide();
            layout->addWidget(field_);
            setFocusProxy(field_);
            layout->addWidget(error_);
            layout->addWidget(checking_);
            submit_button_ = buttons->addButton(kind == SheetKind::Password ? tr("Open") : tr("Ask"),
                                                QDialogButtonBox::AcceptRole);
            submit_button_->setDefault(true);
            connect(submit_button_, &QPushButton::clicked, this, &SheetDialog::submit);
            connect(field_, &QLineEdit::returnPressed, this, &SheetDialog::submit);
            break;
        }
        case SheetKind::Loading:
            progress_ = new QProgressBar(this);
            progress_->setRange(0, 1000);
            layout->addWidget(progress_);
            break;
        case SheetKind::Scanning:
            detail_ = new QLabel(this);
            detail_->setTextFormat(Qt::PlainText);
            layout->addWidget(detail_);
            set_scan(0, "");
            break;
    }
    layout->addWidget(buttons);
    setMinimumWidth(360);
    // The field comes first, before the buttons built ahead of it.
    if (field_) {
        setTabOrder(field_, submit_button_);
        setTabOrder(submit_button_, cancel);
    }
}

void SheetDialog::present() {
    const bool was_visible = isVisible();
    if (!was_visible) centre_on_window(this, parentWidget());
    open();
    if (!was_visible) centre_on_window(this, parentWidget());
    activateWindow();
    focus_field();
}

void SheetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    focus_field();
}

// Typing goes to the field whenever it can take it: on opening, and again when a check ends.
void SheetDialog::focus_field() {
    if (field_ && field_->isEnabled()) field_->setFocus(Qt::OtherFocusReason);
}

void SheetDialog::set_message(std::string_view text) { message_->setText(qs(text)); }

void SheetDialog::set_password_error(std::string_view text) {
    if (!error_) return;
    error_->setText(qs(text));
    error_->setVisible(!text.empty());
}

void SheetDialog::set_checking(bool checking) {
    if (!field_) return;
    checking_->setVisible(checking);
    field_->setEnabled(!checking);
    submit_button_->setEnabled(!checking);
    if (!checking) focus_field();
}

void SheetDialog::set_progress(double fraction) {
    if (progress_) progress_->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0));
}

void SheetDialog::set_scan(std::int64_t found, std::string_view current_dir) {
    if (!detail_) return;
    QString text = tr("%n item(s) found", nullptr, static_cast<int>(std::min<std::int64_t>(found, 2147483647)));
    if (!current_dir.empty()) text += "\n" + qs(current_dir);
    detail_->setText(text);
}

void SheetDialog::submit() {
    if (!field_) return;
    const std::string typed = field_->text().toStdString();
    field_->clear();
    // A password goes as typed, spaces and all; a question is trimmed.
    const std::string text = kind_ == SheetKind::Ask ? trimmed_question(typed) : typed;
    if (text.empty()) return;
    if (callbacks_.submit) callbacks_.submit(text);
}

void SheetDialog::reject() {
    if (callbacks_.cancel) callbacks_.cancel();
}

}  // namespace kz::shell
