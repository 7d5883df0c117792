#pragma once
// Dialogs over the main window. The core decides when a dialog is needed and what it says; this
// file decides how it looks. Alerts (confirm, message) are window-modal QMessageBoxes opened without
// a nested event loop, answered through a completion; the four sheets (password, ask, loading,
// scanning) are one small window-modal QDialog each. Without a host window an alert runs
// application-modally and completes at once.
//
// GUI thread only. Completions run on the GUI thread from Qt's event loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include "shell/sheet_kind.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kz::shell {

// A confirm text split for an alert: the first non-empty line is the message; whatever follows the
// line feed that ends it is the informative text (further line feeds stay in it).
struct ConfirmText {
    std::string message;
    std::string informative;
    bool operator==(const ConfirmText&) const = default;
};
ConfirmText split_confirm_text(std::string_view text);

// A question with leading and trailing white space and line breaks removed.
std::string trimmed_question(std::string_view text);

// Moves a dialog so that it is centred on the window of `host` where that window is now, kept
// inside the free area of the window's screen. Nothing without a host.
void centre_on_window(QWidget* dialog, const QWidget* host);

class Alerts {
public:
    // "Delete" (destructive) and "Cancel" (the default, and Escape); `done(true)` only for Delete.
    void present_confirm(QWidget* host, std::string_view text, std::function<void(bool delete_it)> done);
    // The whole text and one "OK".
    void present_message(QWidget* host, std::string_view text, std::function<void()> done);
    // An information box (the about box) with rich text and one "OK".
    void present_info(QWidget* host, const QString& title, const QString& rich_text, std::function<void()> done);
    // Alerts of this object are on screen: the key filter leaves keys to them. Several can be up at
    // once (an error reported while a confirmation waits); each counts until its completion runs.
    int open_alerts() const { return open_alerts_; }
    bool alert_up() const { return open_alerts_ > 0; }
    // The alert shown last, for tests; null when it is gone.
    QMessageBox* current() const { return current_; }

private:
    void present(QWidget* host, QMessageBox* box, std::function<void(QMessageBox*)> done);

    int open_alerts_ = 0;
    QPointer<QMessageBox> current_;
};

// One of the four sheets. The caller keeps the texts up to date; the sheet calls back with what the
// user did. Escape and closing the window count as its Cancel.
class SheetDialog final : public QDialog {
public:
    struct Callbacks {
        std::function<void(const std::string&)> submit;  // password as typed, or the trimmed question
        std::function<void()> cancel;
    };
    SheetDialog(SheetKind kind, QWidget* host, Callbacks callbacks);

    SheetKind kind() const { return kind_; }
    void set_message(std::string_view text);
    void set_password_error(std::string_view text);
    // The password is being checked: the field and the submit button wait.
    void set_checking(bool checking);
    void set_progress(double fraction);
    void set_scan(std::int64_t found, std::string_view current_dir);
    // Submits the field: an empty password or question sends nothing; the field empties at once.
    void submit();

    QLineEdit* field() const { return field_; }
    QPushButton* submit_button() const { return submit_button_; }

    // Cancel, Escape and closing: the sheet stays until the core closes it.
    void reject() override;

    // Shows the sheet (or keeps it up) centred on its host window, the field taking the keys.
    void present();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void focus_field();

    SheetKind kind_;
    Callbacks callbacks_;
    QLabel* message_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* checking_ = nullptr;
    QLabel* detail_ = nullptr;
    QLineEdit* field_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* submit_button_ = nullptr;
};

}  // namespace kz::shell
