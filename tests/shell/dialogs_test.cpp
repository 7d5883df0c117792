#include "shell/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "patience.h"

namespace kz::shell {
namespace {

TEST(ConfirmText, QuestionLineIsTheMessageAndTheRestExplains) {
    const struct {
        const char* what;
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
    EXPECT_EQ(sheet_kind_from("ask_image"), std::nullopt);
    EXPECT_EQ(sheet_kind_from("Password"), std::nullopt);
    EXPECT_EQ(trimmed_question("  \n what is this?\r\n\t"), "what is this?");
    EXPECT_EQ(trimmed_question(" \n "), "");
}

class AlertTest : public testing::Test {
protected:
    void SetUp() override {
        host.resize(300, 200);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, kPatienceMs));
    }
    QPushButton* button(const char* text) {
        for (QAbstractButton* b : alerts.current()->buttons())
            if (b->text() == text) return static_cast<QPushButton*>(b);
        return nullptr;
    }
    QWidget host;
    Alerts alerts;
};

TEST_F(AlertTest, ConfirmIsWindowModalWithCancelAsDefault) {
    std::optional<bool> answer;
    alerts.present_confirm(&host, "Delete \xE2\x80\x9Cx\xE2\x80\x9D permanently?\nNo undo.", [&](bool yes) { answer = yes; });
    ASSERT_NE(alerts.current(), nullptr);
    EXPECT_TRUE(alerts.alert_up());
    EXPECT_EQ(answer, std::nullopt) << "open() returns at once; the answer comes later";
    EXPECT_EQ(alerts.current()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alerts.current()->informativeText(), "No undo.");
    EXPECT_EQ(alerts.current()->defaultButton(), button("Cancel"));
    EXPECT_EQ(alerts.current()->escapeButton(), button("Cancel"));

    button("Cancel")->click();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(alerts.alert_up());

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
    const auto centred = [&](QWidget* dialog) {
        const QPoint offset = dialog->frameGeometry().center() - host.frameGeometry().center();
        return offset.manhattanLength() <= 4;
    };
    host.resize(300, 200);
    for (QPoint place : {QPoint(100, 80), QPoint(400, 300)}) {
        SCOPED_TRACE(place.x());
        host.move(place);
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == sheet.windowHandle(); }, kPatienceMs));
        const auto type = [&](const char* text) {
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            QTest::keyClicks(QApplication::focusWidget(), text);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        };
        type("first try");
        ASSERT_EQ(sent, std::vector<std::string>{"first try"});

        sheet.set_checking(true);  // the core checks the password
        sheet.set_checking(false);
        sheet.set_password_error("Wrong password. Try again.");
        sheet.present();
        type("second try");
        EXPECT_EQ(sent, (std::vector<std::string>{"first try", "second try"}));
    }
}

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
    sheet.field()->setText(" \n ");
    sheet.submit();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(sheet.field()->text().isEmpty());
    sheet.field()->setText("  what is it? ");
    sheet.submit();
    EXPECT_EQ(sent, std::vector<std::string>{"what is it?"});
}

}  // namespace
}  // namespace kz::shell
