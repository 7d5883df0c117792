// The inspector's rows as the screen shows them and as the mouse and keys select them: rows are
// painted, and a press on a text puts a selectable label over just that text, which must show the
// same pixels, take the drag at once, and copy exactly the selected text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <set>

#include "shell/look/panel_chrome.h"
#include "shell/panels/inspector_panel.h"

#include "../patience.h"

namespace kz::shell {
namespace {

class InspectorWindow : public testing::Test {
protected:
    void show(std::vector<InspectorRow> rows) {
        set_instant_fades(true);
        state_.inspector_rows.set(std::move(rows));
        top_ = std::make_unique<QWidget>();
        top_->resize(900, 700);
        panel_ = new InspectorPanelView(state_, {}, top_.get());
        panel_->set_room(800, 600);
        panel_->resize(panel_->sizeHint());
        panel_->move(900 - panel_->width() - 10, 10);
        top_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(top_.get(), kPatienceMs));
        top_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top_.get(), kPatienceMs));
        settle();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    QWidget* content() const { return panel_->content(); }
    QWindow* window() const { return top_->windowHandle(); }
    // A point of the content in the window.
    QPoint at(QPoint in_content) const { return content()->mapTo(top_.get(), in_content); }
    QRect on_window(const QRect& in_content) const { return {at(in_content.topLeft()), in_content.size()}; }
    // What the X server shows of the panel's scroll area.
    QImage screen() {
        settle();
        QWidget* viewport = panel_->scroll_area()->viewport();
        const QPoint origin = viewport->mapTo(top_.get(), QPoint(0, 0));
        return top_->screen()
            ->grabWindow(top_->winId(), origin.x(), origin.y(), viewport->width(), viewport->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Where a point of the content is on the screen image above.
    QPoint in_screen(QPoint in_content) const {
        return content()->mapTo(panel_->scroll_area()->viewport(), in_content);
    }
    // Pixels of two images that differ, inside and outside `rect` (in the images' coordinates).
    static std::pair<int, int> differing(const QImage& a, const QImage& b, const QRect& rect) {
        int inside = 0, outside = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) ++(rect.contains(x, y) ? inside : outside);
        return {inside, outside};
    }
    // The columns in which two images differ.
    static std::set<int> columns_differing(const QImage& a, const QImage& b) {
        std::set<int> columns;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) columns.insert(x);
        return columns;
    }
    // Drags over the first `chars` characters of a painted text, from its start.
    void drag_over(const InspectorPanelView::ShownText& shown, int chars) {
        const int mid = shown.rect.top() + QFontMetrics(shown.font).height() / 2;
        const int end = shown.rect.left() + QFontMetrics(shown.font).horizontalAdvance(shown.text.left(chars)) + 1;
        QTest::mousePress(window(), Qt::LeftButton, {}, at({shown.rect.left() + 1, mid}));
        for (int x = shown.rect.left() + 6; x < end; x += 6) QTest::mouseMove(window(), at({x, mid}));
        QTest::mouseMove(window(), at({end, mid}));
        QTest::mouseRelease(window(), Qt::LeftButton, {}, at({end, mid}));
        settle();
    }
    void copy() {
        QApplication::clipboard()->clear();
        QTest::keyClick(window(), Qt::Key_C, Qt::ControlModifier);
        settle();
    }

    ObservedState state_;
    std::unique_ptr<QWidget> top_;
    InspectorPanelView* panel_ = nullptr;
};

std::vector<InspectorRow> details_rows(int n) {
    std::vector<InspectorRow> rows;
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        if (i % 25 == 0) rows.push_back({i, 0, "Section " + k, ""});
        else rows.push_back({i, 1, "Field " + k, "value of field " + k + " in pixels"});
    }
    return rows;
}

// A click on a value shows the same pixels (the label put over it draws the text where the row
// painted it); a drag from its start selects at once, Ctrl+C copies exactly what is selected and the
// highlight stays inside the value; a click elsewhere clears it and the rows look as before.
TEST_F(InspectorWindow, ADragOverAValueSelectsItAndCtrlCCopiesExactlyThat) {
    show(details_rows(40));
    const QImage before = screen();
    const auto value = panel_->shown_text(1, 1);
    ASSERT_EQ(value.text, "value of field 1 in pixels");
    const QPoint inside = at(value.rect.center());

    QTest::mouseClick(window(), Qt::LeftButton, {}, inside);
    settle();
    QLabel* label = panel_->selection_label();
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());
    EXPECT_EQ(label->geometry(), value.rect);
    // The same pixels but for the text cursor, a line where the click put it.
    const QImage clicked = screen();
    const QRect place(in_screen(value.rect.topLeft()), value.rect.size());
    EXPECT_EQ(differing(before, clicked, place).second, 0) << "nothing moved around the value";
    const std::set<int> cursor = columns_differing(before, clicked);
    EXPECT_LE(cursor.size(), 1u) << "the label over the text shows the row as painted";

    drag_over(value, 8);
    EXPECT_EQ(label->selectedText(), "value of");
    copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "value of");
    const auto [lit, elsewhere] = differing(before, screen(), place);
    EXPECT_GT(lit, 50) << "the selection is shown";
    EXPECT_EQ(elsewhere, 0) << "only inside the value";

    // A label's text is selected the same way, and the value's selection goes.
    const auto field = panel_->shown_text(2, 0);
    drag_over(field, 5);
    EXPECT_EQ(label->selectedText(), "Field");
    EXPECT_EQ(label->geometry(), field.rect);
    copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "Field");

    // A click between the label column and the values clears it.
    QTest::mouseClick(window(), Qt::LeftButton, {}, at({16 + 116 + 4, field.rect.center().y()}));
    settle();
    EXPECT_FALSE(label->isVisible());
    const auto [left_in, left_out] = differing(before, screen(), QRect());
    EXPECT_EQ(left_in + left_out, 0) << "the rows look as before";
}

// A tag name wider than the label column ("ComponentsConfiguration") wraps inside the column: no ink
// runs into the gap before its value, the row is two lines high, the label over it shows the same
// pixels, and copying it gives the name as written.
TEST_F(InspectorWindow, ALongTagNameWrapsInsideItsColumn) {
    show({{0, 1, "ComponentsConfiguration", "YCbCr_"}, {1, 1, "Make", "Vorla"}});
    const auto label = panel_->shown_text(0, 0);
    const auto value = panel_->shown_text(0, 1);
    ASSERT_EQ(label.text, "ComponentsConfiguration");
    const int line = QFontMetrics(label.font).height();
    EXPECT_GE(label.rect.height(), 2 * line) << "the name takes two lines";
    const QImage before = screen();
    // The band between the column and the value, down the label's height, is the panel's background.
    const QRect gap(in_screen({label.rect.right() + 1, label.rect.top()}),
                    in_screen({value.rect.left() - 1, label.rect.bottom()}));
    ASSERT_GT(gap.width(), 0);
    const QRgb back = before.pixel(gap.left(), gap.bottom());
    int ink = 0;
    for (int y = gap.top(); y <= gap.bottom(); ++y)
        for (int x = gap.left(); x <= gap.right(); ++x) ink += before.pixel(x, y) != back;
    EXPECT_EQ(ink, 0) << "nothing of the name runs into its value";

    QTest::mouseClick(window(), Qt::LeftButton, {}, at({label.rect.left() + 4, label.rect.top() + line / 2}));
    settle();
    QLabel* selection = panel_->selection_label();
    ASSERT_NE(selection, nullptr);
    ASSERT_TRUE(selection->isVisible());
    EXPECT_LE(columns_differing(before, screen()).size(), 1u) << "the label over it wraps it the same way";
    QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
    settle();
    copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "ComponentsConfiguration");
}

// A right click on a selection keeps it, and the widget under the pointer is the selectable label
// holding it (whose standard menu offers Copy); Ctrl+C still copies it afterwards.
TEST_F(InspectorWindow, ARightClickOnASelectionKeepsItForTheLabelsMenu) {
    show(details_rows(40));
    const auto value = panel_->shown_text(3, 1);
    drag_over(value, 5);
    QLabel* label = panel_->selection_label();
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(label->selectedText(), "value");
    const QPoint where = at({value.rect.left() + 4, value.rect.center().y()});
    QTest::mouseClick(window(), Qt::RightButton, {}, where);
    settle();
    EXPECT_EQ(label->selectedText(), "value");
    EXPECT_EQ(top_->childAt(where), label);
    EXPECT_EQ(label->contextMenuPolicy(), Qt::DefaultContextMenu);
    copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "value");
}

// In a long list scrolled far down, a row's text is selected and copied the same way, and its
// selection stays while the list scrolls away and back.
TEST_F(InspectorWindow, SelectionInARowFarDownAfterScrolling) {
    show(details_rows(2000));
    QScrollBar* bar = panel_->scroll_area()->verticalScrollBar();
    const auto row = panel_->shown_text(1501, 1);
    ASSERT_EQ(row.text, "value of field 1501 in pixels");
    // Wheel steps down to the row, as the user scrolls.
    for (int guard = 0; guard < 2000 && bar->value() < row.rect.top() - 200; ++guard) {
        QWidget* viewport = panel_->scroll_area()->viewport();
        const QPointF middle = viewport->rect().center();
        QWheelEvent wheel(middle, viewport->mapToGlobal(middle), {}, {0, -120}, Qt::NoButton, {}, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(panel_->scroll_area()->viewport(), &wheel);
    }
    settle();
    const QRect shown = on_window(row.rect);
    ASSERT_TRUE(on_window(QRect(QPoint(0, bar->value()), panel_->scroll_area()->viewport()->size())).contains(shown))
        << "the row is in view at " << bar->value();
    const QImage before = screen();

    drag_over(row, 14);
    QLabel* label = panel_->selection_label();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->selectedText(), "value of field");
    copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "value of field");

    const int kept = bar->value();
    bar->setValue(bar->maximum());
    settle();
    bar->setValue(0);
    settle();
    bar->setValue(kept);
    EXPECT_EQ(label->selectedText(), "value of field") << "kept while scrolled away";
    const auto [lit, elsewhere] = differing(before, screen(), QRect(in_screen(row.rect.topLeft()), row.rect.size()));
    EXPECT_GT(lit, 50);
    EXPECT_EQ(elsewhere, 0);
}

}  // namespace
}  // namespace kz::shell
