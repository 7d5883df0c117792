/*
 * Drives the viewer's alerts and sheets through their buttons, keys and setters and checks what
 * reaches the callbacks. An alert reports its answer through the callback given when it was
 * opened, and counts as open until then. A sheet hands its text to the submit callback; the owner
 * then steers it with set_checking, set_password_error and a new present(). The AlertTest cases
 * use a real shown window, because focus, modality and position depend on one. The Sheets cases
 * build sheets without a parent and never present them.
 */
#include "shell/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "patience.h"
#include "shell/overlays/text_style.h"

namespace kz::shell {
namespace {

TEST(ConfirmText, QuestionLineIsTheMessageAndTheRestExplains) {
    // The first non-empty line becomes the message and what follows it the explanation, so leading
    // line feeds vanish. Text made only of line feeds is kept whole as the message.
    const struct {
        const char* what;
        // The literals are split after \x9C because the a of a.jpg is a hex digit and would be
        // read as part of the escape.
        const char* text;
        ConfirmText expect;
    } cases[] = {
        {"delete confirmation",
         "Delete \xE2\x80\x9C" "a.jpg\xE2\x80\x9D permanently?\nThis item will be deleted immediately. You can\xE2\x80\x99t undo this action.",
         {"Delete \xE2\x80\x9C" "a.jpg\xE2\x80\x9D permanently?",
          "This item will be deleted immediately. You can\xE2\x80\x99t undo this action."}},
        {"no line feed", "Delete it?", {"Delete it?", ""}},
        {"leading empty lines", "\n\nDelete?\nWhy\nmore", {"Delete?", "Why\nmore"}},
        {"trailing line feed only", "Delete?\n", {"Delete?", ""}},
        {"no non-empty line", "\n\n", {"\n\n", ""}},
        {"empty", "", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(split_confirm_text(c.text), c.expect);
    }
}

TEST(SheetKinds, ReadTheirNamesAndNothingElse) {
    for (SheetKind k : {SheetKind::Password, SheetKind::Ask, SheetKind::Loading, SheetKind::Scanning})
        EXPECT_EQ(sheet_kind_from(sheet_kind_name(k)), k);
    // Matching is exact: a near miss or the enumerator's own spelling gives nullopt, not some
    // fallback kind.
    EXPECT_EQ(sheet_kind_from("ask_image"), std::nullopt);
    EXPECT_EQ(sheet_kind_from("Password"), std::nullopt);
    EXPECT_EQ(trimmed_question("  \n what is this?\r\n\t"), "what is this?");
    EXPECT_EQ(trimmed_question(" \n "), "");
}

// Shows a host window and waits until it is exposed; if that fails, the fatal assertion in SetUp
// keeps the test body from running. alerts is declared after host, so it is destroyed first, while
// the window still exists.
class AlertTest : public testing::Test {
protected:
    void SetUp() override {
        host.resize(300, 200);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, kPatienceMs));
    }
    // Searches only the alert that current() returns, so one must be open, and gives null when no
    // button has the text. The cast relies on QMessageBox making its buttons as push buttons.
    QPushButton* button(const char* text) {
        for (QAbstractButton* b : alerts.current()->buttons())
            if (b->text() == text) return static_cast<QPushButton*>(b);
        return nullptr;
    }
    QWidget host;
    Alerts alerts;
};

TEST_F(AlertTest, ConfirmIsWindowModalWithCancelAsDefault) {
    // Three states: empty until an answer comes, then false for Cancel or true for Delete.
    std::optional<bool> answer;
    alerts.present_confirm(&host, "Delete \xE2\x80\x9Cx\xE2\x80\x9D permanently?\nNo undo.", [&](bool yes) { answer = yes; });
    ASSERT_NE(alerts.current(), nullptr);
    EXPECT_TRUE(alerts.alert_up());
    EXPECT_EQ(answer, std::nullopt) << "open() returns at once; the answer comes later";
    EXPECT_EQ(alerts.current()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alerts.current()->informativeText(), "No undo.");
    // Cancel is both the default and the escape button, so neither a stray Return nor Escape can
    // delete.
    EXPECT_EQ(alerts.current()->defaultButton(), button("Cancel"));
    EXPECT_EQ(alerts.current()->escapeButton(), button("Cancel"));

    button("Cancel")->click();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(alerts.alert_up());

    // answer still holds false from the first round, so only a fresh callback can make it true.
    alerts.present_confirm(&host, "Delete?", [&](bool yes) { answer = yes; });
    EXPECT_TRUE(alerts.current()->informativeText().isEmpty());
    button("Delete")->click();
    EXPECT_EQ(answer, true);
}

TEST_F(AlertTest, MessageCompletesWhenDismissed) {
    int closed = 0;
    alerts.present_message(&host, "the archive is damaged", [&] { ++closed; });
    EXPECT_EQ(alerts.current()->text(), "the archive is damaged");
    alerts.current()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(alerts.alert_up());
}

TEST_F(AlertTest, EachOpenAlertCountsUntilItsOwnAnswer) {
    int answered = 0;
    alerts.present_confirm(&host, "Delete?", [&](bool) { ++answered; });
    // Kept because current() moves on to the message opened next, and button() could then no
    // longer find this alert's buttons.
    QMessageBox* confirm = alerts.current();
    alerts.present_message(&host, "the archive is damaged", [&] { ++answered; });
    EXPECT_EQ(alerts.open_alerts(), 2);
    alerts.current()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(alerts.alert_up()) << "the confirmation still waits";
    for (QAbstractButton* b : confirm->buttons())
        if (b->text() == "Cancel") b->click();
    EXPECT_EQ(answered, 2);
    EXPECT_FALSE(alerts.alert_up());
    EXPECT_EQ(alerts.open_alerts(), 0);
}

// Alerts and sheets open over the window where it is at that moment, not where it was.
TEST_F(AlertTest, AlertsAndSheetsCentreOnTheWindowWhereItIsNow) {
    // Allows a few pixels for rounding and window frames: an offset of (2, -2) sums to 4 and
    // passes, (3, 2) sums to 5 and fails.
    const auto centred = [&](QWidget* dialog) {
        const QPoint offset = dialog->frameGeometry().center() - host.frameGeometry().center();
        return offset.manhattanLength() <= 4;
    };
    host.resize(300, 200);
    // Two places are needed: a dialog that remembered where it first opened would pass at the
    // first and fail at the second.
    for (QPoint place : {QPoint(100, 80), QPoint(400, 300)}) {
        SCOPED_TRACE(place.x());
        host.move(place);
        // The window system may carry out a move later, so the position is awaited before anything
        // is opened over it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.pos() == place; }, kPatienceMs));
        alerts.present_message(&host, "the archive is damaged", [] {});
        EXPECT_TRUE(centred(alerts.current())) << "alert at " << alerts.current()->x() << "," << alerts.current()->y();
        alerts.current()->button(QMessageBox::Ok)->click();

        SheetDialog sheet(SheetKind::Password, &host, {});
        sheet.present();
        EXPECT_TRUE(centred(&sheet)) << "sheet at " << sheet.x() << "," << sheet.y();
    }
}

// What the user types lands in the field: on opening, and again after a wrong password (the core
// shows the sheet again once its check ends).
TEST_F(AlertTest, TypedTextReachesTheSheetsField) {
    for (SheetKind kind : {SheetKind::Password, SheetKind::Ask}) {
        SCOPED_TRACE(std::string(sheet_kind_name(kind)));
        std::vector<std::string> sent;
        SheetDialog sheet(kind, &host, {[&](const std::string& s) { sent.push_back(s); }, nullptr});
        sheet.present();
        // Focus arrives asynchronously, and keys sent before the sheet's window has it could miss
        // the field.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == sheet.windowHandle(); }, kPatienceMs));
        // Return unlocks; a question is asked with Ctrl+Enter (Return breaks its line).
        const Qt::KeyboardModifiers submit = kind == SheetKind::Ask ? Qt::ControlModifier : Qt::NoModifier;
        // Types into whatever widget has the focus, not into the sheet's field by name, so the
        // text arrives only if the sheet placed the focus itself. A failed ASSERT leaves just this
        // lambda; the check of sent after each call then reports the missing text.
        const auto type = [&](const char* text) {
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            QTest::keyClicks(QApplication::focusWidget(), text);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, submit);
        };
        type("first try");
        ASSERT_EQ(sent, std::vector<std::string>{"first try"});

        sheet.set_checking(true);  // the core checks the password
        sheet.set_checking(false);
        sheet.set_password_error("Wrong password. Try again.");
        // set_checking(true) disables the password field, and Qt takes the focus from a disabled
        // widget, so presenting a sheet that is already open has to give it back.
        sheet.present();
        type("second try");
        EXPECT_EQ(sent, (std::vector<std::string>{"first try", "second try"}));
    }
}

// After each wrong password the field has the keys again, and the sheet keeps its height.
TEST_F(AlertTest, AWrongPasswordThreeTimesGivesTheFieldTheKeysEachTime) {
    std::vector<std::string> sent;
    SheetDialog sheet(SheetKind::Password, &host, {[&](const std::string& s) { sent.push_back(s); }, nullptr});
    sheet.set_message("Enter the password.");
    sheet.present();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == sheet.windowHandle(); }, kPatienceMs));
    // Measured once the message is set and the sheet is shown, so a later difference can come only
    // from the checking row or the error line.
    const int height = sheet.height();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(QApplication::focusWidget(), sheet.field());
        QTest::keyClicks(sheet.field(), "nope");
        QTest::keyClick(sheet.field(), Qt::Key_Return);
        sheet.set_checking(true);
        sheet.cancel_button()->setFocus();  // where a click on the window may leave it
        sheet.set_checking(false);
        sheet.set_password_error("Wrong password. Try again.");
        sheet.present();
        // Lets queued focus and layout events run first, so a late change is caught too.
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), sheet.field());
        EXPECT_EQ(sheet.height(), height);
    }
    // Three separate entries also show that the field was emptied after each try; otherwise the
    // second would read "nopenope".
    EXPECT_EQ(sent, (std::vector<std::string>{"nope", "nope", "nope"}));
}

// A password is sent untrimmed, since spaces may belong to it, whereas a question loses the blanks
// at its ends. Cancelling still works while a check runs.
TEST(Sheets, PasswordGoesAsTypedAndAnEmptyOneGoesNowhere) {
    std::vector<std::string> sent;
    int cancelled = 0;
    SheetDialog sheet(SheetKind::Password, nullptr, {[&](const std::string& s) { sent.push_back(s); }, [&] { ++cancelled; }});
    EXPECT_EQ(sheet.field()->echoMode(), QLineEdit::Password);
    sheet.submit();
    EXPECT_TRUE(sent.empty());
    sheet.field()->setText("  secret ");
    sheet.submit();
    EXPECT_EQ(sent, std::vector<std::string>{"  secret "});
    EXPECT_TRUE(sheet.field()->text().isEmpty()) << "the field empties at once";
    sheet.set_checking(true);
    EXPECT_FALSE(sheet.submit_button()->isEnabled());
    sheet.reject();
    EXPECT_EQ(cancelled, 1);
}

TEST(Sheets, AQuestionOfOnlySpacesSendsNothingAndClears) {
    std::vector<std::string> sent;
    SheetDialog sheet(SheetKind::Ask, nullptr, {[&](const std::string& s) { sent.push_back(s); }, nullptr});
    // Only one of field() and question() exists on a text sheet: the password sheet has the line
    // edit, the ask sheet the multi-line editor.
    EXPECT_EQ(sheet.field(), nullptr);
    sheet.question()->setPlainText(" \n\t\n ");
    EXPECT_FALSE(sheet.submit_button()->isEnabled()) << "blanks and line breaks only";
    QTest::keyClick(sheet.question(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(sent.empty()) << "its shortcut waits too";
    // A direct call goes past the disabled button, so submit() itself has to drop the blank text,
    // and it clears the editor as well.
    sheet.submit();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(sheet.question()->toPlainText().isEmpty());
    sheet.question()->setPlainText("  what is it?\nand why? ");
    EXPECT_TRUE(sheet.submit_button()->isEnabled());
    sheet.submit();
    // Only the ends are trimmed; the line feed inside the question stays.
    EXPECT_EQ(sent, std::vector<std::string>{"what is it?\nand why?"});
}

// Minimum and maximum are both the kind's width, so a long message has to wrap and make the sheet
// taller, not wider.
TEST(Sheets, FixedWidthsByKind) {
    const std::pair<SheetKind, int> cases[] = {
        {SheetKind::Password, 380}, {SheetKind::Ask, 420}, {SheetKind::Loading, 380}, {SheetKind::Scanning, 420}};
    for (const auto& [kind, width] : cases) {
        SheetDialog sheet(kind, nullptr, {});
        sheet.set_message("A message long enough to wrap onto a second line of the sheet, and then a third one too.");
        EXPECT_EQ(sheet.width(), width) << sheet_kind_name(kind);
        EXPECT_EQ(sheet.minimumWidth(), width);
        EXPECT_EQ(sheet.maximumWidth(), width);
    }
}

TEST(Sheets, EscapeIsCancelAndClearsTheTextFirst) {
    for (SheetKind kind : {SheetKind::Password, SheetKind::Ask, SheetKind::Loading, SheetKind::Scanning}) {
        SCOPED_TRACE(std::string(sheet_kind_name(kind)));
        int cancelled = 0;
        // The callback needs the sheet but is written before the sheet exists. It captures this
        // pointer by reference, and the pointer is set before the first key is sent.
        SheetDialog* sheet_ptr = nullptr;
        SheetDialog sheet(kind, nullptr, {nullptr, [&] {
                              ++cancelled;
                              if (sheet_ptr->field()) EXPECT_TRUE(sheet_ptr->field()->text().isEmpty());
                              if (sheet_ptr->question()) EXPECT_TRUE(sheet_ptr->question()->toPlainText().isEmpty());
                          }});
        sheet_ptr = &sheet;
        // Loading and scanning sheets have no input, so they get the key themselves. On the others
        // it goes to the input, which must let Escape through to the sheet.
        QWidget* target = &sheet;
        if (sheet.field()) {
            sheet.field()->setText("secret");
            target = sheet.field();
        }
        if (sheet.question()) {
            sheet.question()->setPlainText("why?");
            target = sheet.question();
        }
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_EQ(cancelled, 1);
        // A second cancel calls back again: the sheet does not limit itself to one report.
        sheet.cancel_button()->click();
        EXPECT_EQ(cancelled, 2);
    }
}

TEST(Sheets, PasswordKeepsItsHeightAndWaitsWhileChecking) {
    std::vector<std::string> sent;
    int cancelled = 0;
    SheetDialog sheet(SheetKind::Password, nullptr, {[&](const std::string& s) { sent.push_back(s); }, [&] { ++cancelled; }});
    sheet.set_message("\xE2\x80\x9C" "a.zip\xE2\x80\x9D is protected. Enter its password.");
    sheet.adjustSize();
    // The height without an error is the baseline that each later state has to match, with the
    // error shown and with it cleared.
    const int without = sheet.sizeHint().height();
    EXPECT_FALSE(sheet.submit_button()->isEnabled()) << "empty";
    EXPECT_EQ(sheet.submit_button()->text(), "Unlock");
    EXPECT_EQ(sheet.field()->placeholderText(), "Password");
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        sheet.field()->setText("wrong");
        EXPECT_TRUE(sheet.submit_button()->isEnabled());
        sheet.set_checking(true);
        EXPECT_FALSE(sheet.field()->isEnabled());
        EXPECT_FALSE(sheet.submit_button()->isEnabled());
        EXPECT_TRUE(sheet.cancel_button()->isEnabled());
        // isHidden() is used because the sheet is never shown, and isVisible() would be false for
        // every child.
        EXPECT_FALSE(sheet.checking_row()->isHidden());
        sheet.set_checking(false);
        sheet.set_password_error("Wrong password. Try again.");
        EXPECT_TRUE(sheet.checking_row()->isHidden());
        EXPECT_EQ(sheet.error_label()->text(), "Wrong password. Try again.");
        EXPECT_EQ(sheet.sizeHint().height(), without) << "the error line's height is kept";
    }
    sheet.set_password_error("");
    // Clearing the error leaves one space, which keeps the label a line high so the sheet does not
    // jump.
    EXPECT_EQ(sheet.error_label()->text(), " ");
    EXPECT_EQ(sheet.sizeHint().height(), without);
    // Escape while checking still cancels.
    sheet.set_checking(true);
    // Sent to the sheet, as the field is disabled during a check and would not take the key.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(sent.empty());
}

// Progress is a fraction mapped onto 1000 steps: 0.01 gives 10, and 7.5 is capped at 1000. Zero
// sets the maximum to 0, which QProgressBar shows as a busy bar.
TEST(Sheets, LoadingBarAndScanningCount) {
    SheetDialog loading(SheetKind::Loading, nullptr, {});
    EXPECT_EQ(loading.progress_bar()->maximum(), 0) << "indeterminate before any progress";
    loading.set_progress(0.01);
    EXPECT_EQ(loading.progress_bar()->maximum(), 1000);
    EXPECT_EQ(loading.progress_bar()->value(), 10);
    loading.set_progress(0);
    EXPECT_EQ(loading.progress_bar()->maximum(), 0);
    loading.set_progress(7.5);
    EXPECT_EQ(loading.progress_bar()->value(), 1000);

    SheetDialog scanning(SheetKind::Scanning, nullptr, {});
    // The folder text is shortened to the label's width, so the sheet needs a real size first.
    scanning.resize(scanning.sizeHint());
    EXPECT_EQ(scanning.count_label()->text(), "0 images found");
    EXPECT_EQ(scanning.count_label()->font().styleHint(), QFont::Monospace) << "digits of one width";
    EXPECT_EQ(scanning.folder_label()->text(), " ") << "a blank line is kept";
    const std::string dir = "/home/user/Pictures/" + std::string(300, 'n') + "/Holiday 2024";
    scanning.set_scan(1, dir);
    EXPECT_EQ(scanning.count_label()->text(), "1 images found");
    // Too large for 32 bits, so the count has to stay 64-bit all the way to the label, and it is
    // shown without digit grouping.
    scanning.set_scan(1234567890123, dir);
    EXPECT_EQ(scanning.count_label()->text(), "1234567890123 images found");
    // The text as shortened: the 300-letter folder in the middle gives way to an ellipsis, while
    // both ends of the path stay readable.
    const QString shown = scanning.folder_label()->shown_text();
    EXPECT_TRUE(shown.startsWith("/home/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("2024"));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

}  // namespace
}  // namespace kz::shell
