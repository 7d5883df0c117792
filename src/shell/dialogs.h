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
#include <vector>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include "shell/sheet_kind.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kz::shell {

class ElidedText;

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
    // A message, an informative text and buttons in their order, the one at `default_button` the
    // default (Enter presses it); `done` gets the index of the button pressed (the last one when the
    // alert is closed another way).
    void present_choice(QWidget* host, std::string_view message, std::string_view informative,
                        const std::vector<std::string>& buttons, bool warning, std::function<void(int)> done,
                        std::size_t default_button = 0);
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
    // Receiver of the boxes' answers: a box that outlives this object (its window lives on) answers
    // no one.
    QObject context_;
};

// One of the four sheets, a fixed-width column 12 apart inside 20 of margin: password (380), ask
// (420), loading (380) and scanning (420). The caller keeps the texts up to date; the sheet calls back
// with what the user did. Escape, Cancel and closing the window count as its Cancel, which empties
// the typed text first. The password field keeps no undo history; the question is several lines
// (Return breaks the line, Ctrl+Enter asks).
class SheetDialog final : public QDialog {
public:
    struct Callbacks {
        std::function<void(const std::string&)> submit;  // password as typed, or the trimmed question
        std::function<void()> cancel;
    };
    SheetDialog(SheetKind kind, QWidget* host, Callbacks callbacks);

    // The sheet's width by kind.
    static int width_of(SheetKind kind);

    SheetKind kind() const { return kind_; }
    void set_message(std::string_view text);
    // The error line keeps its height when empty; a new error gives the field the keys again.
    void set_password_error(std::string_view text);
    // The password is being checked: the field and Unlock wait, "Checking…" shows; Cancel stays.
    void set_checking(bool checking);
    // Above 0 a bar showing the fraction; 0 (or less) an indeterminate indicator.
    void set_progress(double fraction);
    void set_scan(std::int64_t found, std::string_view current_dir);
    // Submits the field: an empty password or question sends nothing; the field empties at once.
    void submit();

    QLineEdit* field() const { return field_; }
    QPlainTextEdit* question() const { return question_; }
    QPushButton* submit_button() const { return submit_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QLabel* message_label() const { return message_; }
    QLabel* error_label() const { return error_; }
    QWidget* checking_row() const { return checking_; }
    QProgressBar* progress_bar() const { return progress_; }
    QLabel* count_label() const { return count_; }
    ElidedText* folder_label() const { return folder_; }

    // Cancel, Escape and closing: the sheet stays until the core closes it.
    void reject() override;

    // Shows the sheet (or keeps it up) centred on its host window, the field taking the keys.
    void present();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The fixed width stays; the height is what the content needs at it.
    void fit_height();
    void focus_field();
    void refresh_submit();
    QWidget* header_row(std::string_view symbol, const QString& text);

    SheetKind kind_;
    Callbacks callbacks_;
    bool checking_on_ = false;
    QLabel* message_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* checking_ = nullptr;
    QLabel* count_ = nullptr;
    ElidedText* folder_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPlainTextEdit* question_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* submit_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace kz::shell
