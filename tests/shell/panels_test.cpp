// The help and inspector panels offscreen, drawn from an observed state as the core model fills it,
// driven by clicks; and the panels' refresh from a headless core.
#include <gtest/gtest.h>

#include <map>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QLayout>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "engine/app_core.h"
#include "shell/core_model.h"
#include "shell/overlays/text_style.h"
#include "shell/panels/help_panel.h"
#include "shell/panels/inspector_panel.h"
#include "shell/panels/markdown_view.h"

namespace kz::shell {
namespace {

// `state` is declared before `panel`, so the panel that observes it is destroyed first. The
// actions capture `this` and only record what was asked: a click on a tab adds to `tabs` but
// leaves `state.inspector_tab` alone, as no core is there to answer.
struct InspectorRig {
    ObservedState state;
    std::vector<std::string> menu;
    std::vector<int> tabs;
    int closes = 0;
    std::unique_ptr<InspectorPanelView> panel;

    InspectorRig() {
        panel = std::make_unique<InspectorPanelView>(
            state, InspectorPanelView::Actions{[this](std::string_view id) { menu.emplace_back(id); },
                                               [this](std::uint8_t t) { tabs.push_back(t); }, [this] { ++closes; },
                                               {}});
        panel->set_room(800, 600);
        panel->resize(panel->sizeHint());
        panel->show();
    }
    // Runs the pending events after the change, so a caller can read the rebuilt panel on the next
    // line.
    void rows(std::vector<InspectorRow> r) {
        state.inspector_rows.set_always(std::move(r));
        QApplication::processEvents();
    }
    // Searches the scrolled content only, at any depth, so buttons and labels of the header never
    // count.
    template <class T>
    std::vector<T*> find() const {
        const QList<T*> found = panel->content()->findChildren<T*>();
        return {found.begin(), found.end()};
    }
    // Finds the views by object name and casts without a check, so nothing but a
    // MarkdownBlocksView may carry the name "markdown" inside the content.
    std::vector<MarkdownBlocksView*> markdown() const {
        std::vector<MarkdownBlocksView*> out;
        for (QWidget* w : panel->content()->findChildren<QWidget*>("markdown"))
            out.push_back(static_cast<MarkdownBlocksView*>(w));
        return out;
    }
    // The texts painted off the Describe tab, row by row, `a` before `b`.
    std::vector<InspectorPanelView::ShownText> painted() const {
        std::vector<InspectorPanelView::ShownText> out;
        // Walks the rows of the state, not of the panel, so pending events must have run first. A
        // part that a row doesn't have, such as the second text of a heading, comes back with a
        // null rect and is skipped.
        for (std::size_t i = 0; i < state.inspector_rows.get().size(); ++i)
            for (int part = 0; part < 2; ++part)
                if (auto shown = panel->shown_text(i, part); !shown.rect.isNull()) out.push_back(std::move(shown));
        return out;
    }
    // Joins the texts held by label widgets with those painted directly, so a test can ask whether
    // a text is shown without knowing which way it is drawn.
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (QLabel* l : find<QLabel>()) out.push_back(l->text());
        for (const auto& shown : painted()) out.push_back(shown.text);
        return out;
    }
};

// The height a label of `shown`'s text and font asks for at its width.
int label_height(const InspectorPanelView::ShownText& shown) {
    // A real label serves as the yardstick: painted rows are measured by the panel's own code, and
    // comparing them with QLabel's wrapping shows when the two drift apart.
    std::unique_ptr<QLabel> label(make_text_label(shown.text, false, shown.font, nullptr));
    return label->heightForWidth(shown.rect.width());
}

// Kind 1 rows, a label with its value. The same `n` gives equal rows on every call, which the
// selection tests need to refresh with unchanged content.
std::vector<InspectorRow> tall_rows(int n) {
    std::vector<InspectorRow> rows;
    for (int i = 0; i < n; ++i) rows.push_back({i, 1, "Label " + std::to_string(i), "value"});
    return rows;
}

TEST(InspectorPanel, ScrollAreaHugsShortContentAndStopsAtTheRoom) {
    InspectorRig rig;
    ASSERT_EQ(rig.find<QLabel>().size(), 1u);
    EXPECT_EQ(rig.find<QLabel>()[0]->text(), "Nothing to show");
    const int nothing = rig.panel->scroll_height();
    EXPECT_GT(nothing, 28) << "the line plus its 14-point paddings";
    EXPECT_LT(nothing, 80);

    // The scroll area gets the room less 38, but at least 140: 600 gives 562, 178 gives exactly
    // 140, and 150 would give 112 and so stays at 140. Two hundred rows are far taller than any of
    // these, so the room decides and not the content.
    const struct {
        qreal max_height;
        int expect;
    } cases[] = {{600, 600 - 38}, {300, 300 - 38}, {178, 140}, {150, 140}, {20, 140}};
    rig.rows(tall_rows(200));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_height);
        rig.panel->set_room(800, c.max_height);
        EXPECT_EQ(rig.panel->scroll_height(), c.expect);
        EXPECT_EQ(rig.panel->scroll_area()->height(), c.expect);
        EXPECT_EQ(rig.panel->sizeHint().height(), 36 + 1 + c.expect + 2 * PanelFrame::kShadowMargin);
    }
    // Emptying the rows has to bring back the height of the first, empty state, so nothing of the
    // long list may linger in the measure.
    rig.rows({});
    EXPECT_EQ(rig.panel->scroll_height(), nothing);
}

TEST(InspectorPanel, RowsByKindAndMarkdownOnlyOnDescribe) {
    InspectorRig rig;
    const std::string reply =
        "## Scene\n- a **red** bike\n[pw](file:///etc/passwd) and [web](https://example.org)\n12. twelfth";
    // One row of each kind from 0 to 4, and a 7 to show what happens to a kind beyond them: it's
    // laid out across the full width and, on Describe, read as Markdown like kind 2.
    const std::vector<InspectorRow> rows = {{0, 0, "Camera", ""}, {1, 1, "Model", "X100"}, {2, 2, reply, ""},
                                            {3, 3, "a note", ""},  {4, 4, "close under", ""}, {5, 7, "*seven*", ""}};
    rig.state.inspector_tab.set(1);
    rig.rows(rows);
    EXPECT_TRUE(rig.markdown().empty());
    EXPECT_TRUE(rig.find<QToolButton>().empty()) << "no Ask button off the Describe tab";
    const std::vector<QString> text_tab = rig.texts();
    EXPECT_NE(std::find(text_tab.begin(), text_tab.end(), QString::fromStdString(reply)), text_tab.end())
        << "literal on the Text tab";
    EXPECT_NE(std::find(text_tab.begin(), text_tab.end(), "*seven*"), text_tab.end());
    // Each kind in its place, font and colour: a headline 4 down, the label in its 116-wide column in
    // the secondary colour with its value 10 after it, a note in the secondary colour, a kind-4 line
    // right under the row above, the rest across the width 8 below the row above.
    const QFont callout = text_font(rig.panel->font(), TextStyle::Callout);
    const QColor secondary = panel_secondary(palette_is_dark(rig.panel->palette()));
    // The content less a padding of 16 on both sides. With a content 360 wide, `inner` is 328, and
    // a value runs from x = 16 + 116 + 10 = 142 to 16 + 328 - 1 = 343.
    const int inner = rig.panel->content()->width() - 32;
    const auto at = [&](std::size_t row, int part) { return rig.panel->shown_text(row, part); };
    EXPECT_EQ(at(0, 0).rect.topLeft(), QPoint(16, 14 + 4));
    EXPECT_EQ(at(0, 0).rect.width(), inner);
    EXPECT_GT(at(0, 0).font.pointSizeF(), callout.pointSizeF());
    EXPECT_TRUE(at(0, 1).rect.isNull()) << "a heading has no second text";
    // QRect::bottom() is the last line inside the rect, so + 1 is the first free line and 8 is the
    // gap between rows. The same sum returns below, without the 8 for kind 4.
    EXPECT_EQ(at(1, 0).rect, QRect(16, at(0, 0).rect.bottom() + 1 + 8, 116, at(1, 0).rect.height()));
    EXPECT_EQ(at(1, 0).colour, secondary);
    EXPECT_EQ(at(1, 1).rect.left(), 16 + 116 + 10);
    EXPECT_EQ(at(1, 1).rect.top(), at(1, 0).rect.top());
    EXPECT_EQ(at(1, 1).rect.right(), 16 + inner - 1);
    EXPECT_NE(at(1, 1).colour, secondary);
    EXPECT_EQ(at(1, 1).font, callout);
    EXPECT_EQ(at(2, 0).text, QString::fromStdString(reply));
    EXPECT_EQ(at(3, 0).colour, secondary);
    EXPECT_EQ(at(4, 0).rect.top(), at(3, 0).rect.bottom() + 1) << "kind 4 sits right under the row above";
    EXPECT_EQ(at(5, 0).rect.top(), at(4, 0).rect.bottom() + 1 + 8);
    EXPECT_EQ(at(5, 0).font, callout);
    for (const auto& shown : rig.painted()) EXPECT_EQ(shown.rect.height(), label_height(shown)) << shown.text.toStdString();

    rig.state.inspector_tab.set(2);
    QApplication::processEvents();
    const auto views = rig.markdown();
    ASSERT_EQ(views.size(), 2u) << "kind 2 and kind 7 as Markdown";
    const auto& labels = views[0]->block_labels();
    // Four blocks come out of the reply: the heading, the bullet item, the line with the links and
    // the numbered item. Their labels hold the text without the list marker, which is why the
    // markers are looked up separately below.
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_TRUE(labels[0]->text().contains(">Scene<"));
    EXPECT_GT(labels[0]->font().pointSizeF(), text_font(rig.panel->font(), TextStyle::Callout).pointSizeF());
    EXPECT_TRUE(labels[1]->text().contains("<b>red</b>"));
    EXPECT_TRUE(labels[2]->text().contains("<a href=\"https://example.org\">web</a>"));
    EXPECT_FALSE(labels[2]->text().contains("file:")) << "the file link is plain text";
    EXPECT_TRUE(views[1]->block_labels()[0]->text().contains("<i>seven</i>"));
    // The list markers: a bullet in the text's font, a number with digits of one width.
    std::map<QString, QFont::StyleHint> markers;
    // Labels of the view that aren't block labels must be the markers. Keyed by text, the map also
    // fails the comparison when an unexpected label turns up.
    for (QLabel* l : views[0]->findChildren<QLabel*>())
        if (std::find(labels.begin(), labels.end(), l) == labels.end()) markers[l->text()] = l->font().styleHint();
    EXPECT_EQ(markers, (std::map<QString, QFont::StyleHint>{{"\u2022", labels[1]->font().styleHint()},
                                                            {"12.", QFont::Monospace}}));
    EXPECT_NE(labels[1]->font().styleHint(), QFont::Monospace);
    for (QLabel* l : rig.find<QLabel>()) EXPECT_TRUE(l->textInteractionFlags() & Qt::TextSelectableByMouse);

    // The heading's Ask button asks the core.
    const auto asks = rig.find<QToolButton>();
    // The button comes with the heading row on Describe; the same rows gave none on the Text tab
    // above.
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]->toolTip(), "Ask a question about this image");
    asks[0]->click();
    EXPECT_EQ(rig.menu, std::vector<std::string>{"ask_image"});
}

TEST(InspectorPanel, OnlyWebLinksOpen) {
    std::vector<QUrl> opened;
    // Replaces the opening of web links with a recorder, so the test sees the address and no
    // browser starts.
    set_web_link_opener([&](const QUrl& url) { opened.push_back(url); });
    InspectorRig rig;
    rig.state.inspector_tab.set(2);
    // The three links share one paragraph and so one block label, which then stands for all of
    // them.
    rig.rows({{0, 2, "[pw](file:///etc/passwd) [js](javascript:alert(1)) [web](https://example.org/x)", ""}});
    const auto views = rig.markdown();
    ASSERT_EQ(views.size(), 1u);
    QLabel* label = views[0]->block_labels().at(0);
    // Whatever the label reports as clicked, only the web address opens.
    for (const char* href : {"file:///etc/passwd", "javascript:alert(1)", "kzarchive://entry/1", "/etc/passwd",
                             "https://example.org/x"})
        Q_EMIT label->linkActivated(QString::fromUtf8(href));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://example.org/x"));
    // The opener holds a reference to `opened`, which ends with this test, so it's taken out
    // before a later test can follow a link through it.
    set_web_link_opener({});
}

TEST(InspectorPanel, HostileRowsNeitherCrashNorExecute) {
    InspectorRig rig;
    rig.state.inspector_tab.set(2);
    std::string huge(1 << 20, 'x');
    // The opened bold and link never close. They are put at 1000, well inside the part that is
    // still shown after clipping, so the parser has to cope with them instead of having them cut
    // away.
    huge.insert(1000, "**[a](");
    constexpr char controls[] = "ctl\x01\x02\x1b[31m\x7f\0end";  // a NUL inside
    // The row with the controls is built with an explicit length: sizeof - 1 drops the final
    // terminator but keeps the NUL in the middle, where a plain const char* would end. The last
    // row has bytes that aren't valid UTF-8 and a kind far outside the known ones.
    rig.rows({{0, 2, "<img src=\"file:///etc/hosts\"><script>alert(1)</script><a href=\"file:///\">x</a>", ""},
              {1, 2, std::string(controls, sizeof controls - 1), ""},
              {2, 2, huge, ""},
              {3, 255, "\xff\xfe\xc3", "\xc3"}});
    for (QLabel* l : rig.find<QLabel>()) {
        EXPECT_LT(l->text().size(), 40 * 1024) << "a megabyte is shown clipped";
        EXPECT_FALSE(l->text().contains("<img")) << l->text().left(80).toStdString();
        EXPECT_FALSE(l->text().contains("<script"));
        EXPECT_FALSE(l->text().contains("href=\"file"));
    }
    // Switching the tab while rows refresh rebuilds from whatever is current.
    for (int i = 0; i < 5; ++i) {
        // No events run between the rounds, so changes pile up on a panel that hasn't caught up.
        // The last round, i = 4, leaves tab 4 % 3 = 1 and 40 rows, hence no Markdown and 40 * 2 =
        // 80 painted texts below.
        rig.state.inspector_tab.set(i % 3);
        rig.state.inspector_rows.set_always(tall_rows(i * 10));
    }
    QApplication::processEvents();
    EXPECT_EQ(rig.markdown().size(), 0u);
    EXPECT_EQ(rig.painted().size(), 80u) << "40 label-and-value rows";

    // Off Describe the hostile rows are painted, literally and clipped.
    rig.state.inspector_tab.set(1);
    rig.rows({{0, 2, "<b>x</b>", ""}, {1, 2, std::string(controls, sizeof controls - 1), ""}, {2, 2, huge, ""},
              {3, 255, "\xff\xfe\xc3", "\xc3"}});
    // Renders the panel into a pixmap, which sends these texts through the paint code and not only
    // through the layout.
    rig.panel->grab();
    // One text for each row: the kind 2 rows have no second one, and the `b` of kind 255 isn't
    // shown.
    ASSERT_EQ(rig.painted().size(), 4u);
    EXPECT_EQ(rig.painted()[0].text, "<b>x</b>");
    EXPECT_LT(rig.painted()[2].text.size(), 40 * 1024) << "a megabyte is shown clipped";
}

TEST(InspectorPanel, TabsAlwaysAskTheCoreAndShowSymbolsFrom300) {
    InspectorRig rig;
    rig.state.inspector_tab.set(1);
    // The rig never moves the state to another tab, so tab 1 is the open one throughout and its
    // click must still be reported.
    rig.panel->tabs()[1]->click();
    rig.panel->tabs()[2]->click();
    rig.panel->tabs()[0]->click();
    EXPECT_EQ(rig.tabs, (std::vector<int>{1, 2, 0})) << "the open tab too";

    const struct {
        double width;
        qreal max_width;
        bool symbols;
        int body;
    } cases[] = {{360, 800, true, 360}, {300, 800, true, 300}, {299, 800, false, 299}, {360, 280, false, 280}};
    // Symbols depend on the width the panel really gets, not on the stored one: a stored 360 in a
    // room of 280 gives a body of 280, which is below 300, so the symbols go.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        rig.state.inspector_width.set(c.width);
        rig.panel->set_room(c.max_width, 600);
        for (InspectorTabButton* tab : rig.panel->tabs()) EXPECT_EQ(tab->symbol_shown(), c.symbols);
        EXPECT_EQ(rig.panel->panel_width(), c.body);
    }
    rig.panel->close_button()->click();
    EXPECT_EQ(rig.closes, 1);
}

TEST(InspectorPanel, CopyConfirmsForAWhileAndIgnoresClicksMeanwhile) {
    InspectorRig rig;
    // Tab 9 doesn't exist; the button then acts as on the details tab, so an unexpected value from
    // the state still copies something.
    const struct {
        std::int64_t tab;
        const char* action;
        const char* help;
    } cases[] = {{0, "copy_image_details", "Copy details"},
                 {1, "copy_text", "Copy all text"},
                 {2, "copy_description", "Copy description"},
                 {9, "copy_image_details", "Copy details"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        rig.menu.clear();
        rig.state.inspector_tab.set(c.tab);
        QToolButton* copy = rig.panel->copy_button();
        EXPECT_EQ(copy->toolTip(), c.help);
        // Real mouse clicks, as the second must land on a button that the first has disabled.
        QTest::mouseClick(copy, Qt::LeftButton);
        QTest::mouseClick(copy, Qt::LeftButton);
        EXPECT_EQ(rig.menu, std::vector<std::string>{c.action}) << "one copy for two clicks";
        EXPECT_TRUE(rig.panel->copied());
        EXPECT_FALSE(copy->isEnabled());
        EXPECT_TRUE(rig.panel->copy_timer().isActive());
        EXPECT_EQ(rig.panel->copy_timer().interval(), 550);
        // Called directly so the test needn't wait 550 ms, and needed before the next case: its
        // first click would otherwise hit the disabled button.
        rig.panel->end_copy_confirmation();  // what the timer does
        EXPECT_TRUE(copy->isEnabled());
    }
}

TEST(InspectorPanel, DraggingTheLeadingEdgeWidensWithinItsLimits) {
    InspectorRig rig;
    rig.panel->set_room(500, 600);
    QWidget* handle = rig.panel->resize_handle();
    EXPECT_LT(handle->geometry().left(), PanelFrame::kShadowMargin) << "reaches beyond the leading edge";
    // The moves below are all offsets from this press point, and the panel starts 360 wide: 360 +
    // 60 = 420, 360 + 400 = 760 is held at 500, and 360 - 400 is held at 260. The limits follow
    // from set_room(500, ...) and the fixed minimum.
    const QPoint at = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, at);
    QTest::mouseMove(handle, at + QPoint(-60, 0));
    EXPECT_EQ(rig.state.inspector_width.get(), 420) << "left widens";
    QTest::mouseMove(handle, at + QPoint(-400, 0));
    EXPECT_EQ(rig.state.inspector_width.get(), 500) << "no wider than the room";
    QTest::mouseMove(handle, at + QPoint(400, 0));
    EXPECT_EQ(rig.state.inspector_width.get(), 260) << "no narrower than 260";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at + QPoint(400, 0));
    EXPECT_EQ(rig.panel->panel_width(), 260);
}

// A long list is laid out from measures of its own; every row in view must get the height a label of
// its text asks for, in order, whatever its text (wrapping, non-ASCII, several lines), and a
// selection stays where it was while the list scrolls away and back.
TEST(InspectorPanel, LongListsScrollToTheLastRowWithTextsSizedAsLabels) {
    InspectorRig rig;
    // One unbroken run of letters, so the label can't wrap it at a space. Cut to i % 300 it gives
    // values from 2 letters (i = 2) to 299 (i = 299), that is, from one short line to text far
    // wider than the column.
    const std::string long_value(300, 'w');
    std::vector<InspectorRow> rows;
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        // Nine shapes of row take turns, so any stretch of the list mixes headings, wrapped
        // labels, wide characters, empty values and explicit line breaks. A wrong height in one of
        // them would shift all rows below it.
        switch (i % 9) {
            case 0: rows.push_back({i, 0, "Section " + n, ""}); break;
            case 1: rows.push_back({i, 1, "A rather long field label " + n, "short"}); break;
            case 2: rows.push_back({i, 1, "Lens", long_value.substr(0, static_cast<std::size_t>(i % 300))}); break;
            case 3: rows.push_back({i, 1, "Caf\xC3\xA9 " + n, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E " + n}); break;
            case 4: rows.push_back({i, 4, "under " + n, ""}); break;
            case 5: rows.push_back({i, 1, "Empty", ""}); break;
            case 6: rows.push_back({i, 3, "first line\nsecond line " + n, ""}); break;
            case 7: rows.push_back({i, 1, "Words", "a few words that wrap at some widths but not all " + n}); break;
            default: rows.push_back({i, 2, "*literal* " + n, ""}); break;
        }
    }
    rig.rows(rows);
    QScrollArea* area = rig.panel->scroll_area();
    QScrollBar* bar = area->verticalScrollBar();

    // "Section" selected in the first row by a drag over it.
    const QRect first = rig.panel->shown_text(0, 0).rect;
    // The press on painted text is what brings up the selection label, a real QLabel laid over the
    // place of the text.
    QTest::mousePress(rig.panel->content(), Qt::LeftButton, {}, first.topLeft() + QPoint(1, first.height() / 2));
    QTest::mouseMove(rig.panel->content(), first.topLeft() + QPoint(200, first.height() / 2));
    QLabel* selection = rig.panel->selection_label();
    ASSERT_NE(selection, nullptr);
    // Sets the selection by characters, as the span a drag covers depends on the font's widths.
    // Seven characters are "Section" without the number after it.
    selection->setSelection(0, 7);
    QTest::mouseRelease(rig.panel->content(), Qt::LeftButton, {}, first.topLeft() + QPoint(200, first.height() / 2));

    // The narrower second round makes the texts wrap anew at 260, so heights kept from 360 would
    // fail the comparison with the labels.
    for (const double width : {360.0, 260.0}) {
        SCOPED_TRACE(width);
        rig.state.inspector_width.set(width);
        QApplication::processEvents();
        const int inner = rig.panel->content()->width() - 32;
        // Steps of three quarters of a view let neighbouring views overlap, so no row is jumped
        // over. The maximum is read again in every step, because it can change while rows are laid
        // out; the loop ends once `v` has reached it.
        for (int v = 0;; v = std::min(v + area->viewport()->height() * 3 / 4, bar->maximum())) {
            bar->setValue(v);
            QApplication::processEvents();
            int bottom = -1;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto a = rig.panel->shown_text(i, 0);
                if (a.rect.bottom() < v || a.rect.top() > v + area->viewport()->height()) continue;
                ASSERT_EQ(a.rect.left(), 16);
                ASSERT_EQ(a.rect.width(), rows[i].kind == 1 ? 116 : inner);
                ASSERT_EQ(a.rect.height(), label_height(a)) << "at " << v << ": " << rows[i].a;
                // `bottom` is the lowest line taken by the rows above in this view, starting at -1
                // so that a row at 0 passes. For a label with a value it becomes the lower of the
                // two ends, since either may wrap to more lines.
                ASSERT_GE(a.rect.top(), bottom + 1) << "rows overlap at " << v;
                bottom = a.rect.bottom();
                if (rows[i].kind != 1 || rows[i].b.empty()) continue;
                const auto b = rig.panel->shown_text(i, 1);
                ASSERT_EQ(b.rect.left(), 16 + 126);
                ASSERT_EQ(b.rect.top(), a.rect.top());
                ASSERT_EQ(b.rect.height(), label_height(b)) << "at " << v << ": " << rows[i].b;
                bottom = std::max(bottom, b.rect.bottom());
            }
            if (v == bar->maximum()) break;
        }
        // The last row is inside the view.
        const QRect end = rig.panel->shown_text(rows.size() - 1, 0).rect;
        // Row places are in content coordinates; moving them up by the scroll position turns them
        // into viewport coordinates.
        EXPECT_TRUE(area->viewport()->rect().contains(end.translated(0, -bar->value())));
        EXPECT_LT(rig.panel->laid_out_rows(), 400u) << "the layouts of rows far from the view are let go";
        // Back to the top before the width changes, so that the first row with its selection is in
        // view for the next round and for the checks after the loop.
        bar->setValue(0);
        QApplication::processEvents();
    }
    ASSERT_EQ(rig.panel->selection_label(), selection);
    EXPECT_EQ(selection->selectedText(), "Section") << "a selection stays as it was";
    EXPECT_EQ(selection->geometry(), rig.panel->shown_text(0, 0).rect) << "over its text at the new width";
}

// A selection outlives a refresh of the rows that leaves its text in its place (the details refresh
// when a probe ends), and goes when its text changes or the rows become Markdown.
TEST(InspectorPanel, ASelectionOutlivesARefreshThatKeepsItsText) {
    // Ten equal rows with the value of one replaced; `row` is used as an index without a check and
    // must be below 10.
    const auto changed = [](int row, std::string b) {
        auto rows = tall_rows(10);
        rows[static_cast<std::size_t>(row)].b = std::move(b);
        return rows;
    };
    const struct {
        const char* what;
        std::vector<InspectorRow> rows;
        std::int64_t tab;
        bool kept;
    } cases[] = {{"the same rows", tall_rows(10), 0, true},
                 {"another row changed", changed(7, "new"), 0, true},
                 {"more rows", tall_rows(20), 1, true},
                 {"its text changed", changed(2, "other"), 0, false},
                 {"its row gone", tall_rows(2), 0, false},
                 {"Describe", tall_rows(10), 2, false}};
    // A new rig for each case, so a selection kept in one can't pass for the next. The selection
    // is always in the value of row 2, so tall_rows(2), with rows 0 and 1 only, removes its place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InspectorRig rig;
        rig.rows(tall_rows(10));
        const QRect value = rig.panel->shown_text(2, 1).rect;
        QTest::mouseClick(rig.panel->content(), Qt::LeftButton, {}, value.center());
        QLabel* label = rig.panel->selection_label();
        ASSERT_NE(label, nullptr);
        label->setSelection(0, 3);
        // The tab changes before the rows do, so "more rows" also shows that a selection survives
        // the move to the Text tab, while "Describe" ends it although its rows are equal.
        rig.state.inspector_tab.set(c.tab);
        rig.rows(c.rows);
        // The label is read through the old pointer even when the selection is gone, so the panel
        // may hide and clear it but must not delete it here.
        EXPECT_EQ(label->isVisible(), c.kept);
        EXPECT_EQ(label->selectedText(), c.kept ? "val" : "");
    }
}

// Rows scrolled into view are painted with their own texts: every text in view leaves ink inside its
// place and none in the gap between the label column and the values, and the list keeps the
// layouts of a few views, not one per row passed.
TEST(InspectorPanel, RowsScrolledIntoViewArePaintedWithTheirOwnTexts) {
    InspectorRig rig;
    std::vector<InspectorRow> rows;
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        const int kinds[] = {0, 1, 1, 3, 4, 2, 1};
        const int kind = kinds[i % 7];
        // The number is part of both texts, so a row painted with the text of another one can't go
        // unnoticed.
        rows.push_back({i, static_cast<std::uint8_t>(kind), (kind == 0 ? "Section " : "Label ") + n,
                        kind == 1 ? "value " + n : ""});
    }
    rig.rows(rows);
    QScrollArea* area = rig.panel->scroll_area();
    QScrollBar* bar = area->verticalScrollBar();
    // Pixels unlike the left padding's on their line.
    const auto ink = [](const QImage& image, const QRect& rect) {
        int n = 0;
        for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), image.height() - 1); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) n += image.pixel(x, y) != image.pixel(2, y) ? 1 : 0;
        return n;
    };
    std::size_t checked = 0;
    std::size_t most_laid = 0;
    // Half a view at a time: a row cut by the edge of one view is whole in the next, as long as it
    // is shorter than half a view.
    for (int v = 0;; v = std::min(v + area->viewport()->height() / 2, bar->maximum())) {
        bar->setValue(v);
        QApplication::processEvents();
        const QImage shot = rig.panel->content()->grab(QRect(0, v, rig.panel->content()->width(),
                                                             area->viewport()->height())).toImage();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto a = rig.panel->shown_text(i, 0);
            if (a.rect.top() < v || a.rect.bottom() >= v + shot.height()) continue;
            ASSERT_EQ(a.text, QString::fromStdString(rows[i].a));
            ASSERT_GT(ink(shot, a.rect.translated(0, -v)), 10) << rows[i].a << " at " << v;
            if (rows[i].kind == 1) {
                const auto b = rig.panel->shown_text(i, 1);
                ASSERT_EQ(b.text, QString::fromStdString(rows[i].b));
                ASSERT_GT(ink(shot, b.rect.translated(0, -v)), 10) << rows[i].b << " at " << v;
                // The gap between the columns covers x = 132 to 141. This strip covers 133 to 140
                // and leaves a pixel free at both ends, so the soft edge of a glyph touching the
                // column doesn't count as overflow.
                ASSERT_EQ(ink(shot, QRect(16 + 116 + 1, a.rect.top() - v, 8, a.rect.height())), 0) << rows[i].a;
            }
            ++checked;
        }
        most_laid = std::max(most_laid, rig.panel->laid_out_rows());
        if (v == bar->maximum()) break;
    }
    EXPECT_GT(checked, 2000u) << "every row came into view";
    EXPECT_LT(most_laid, 600u) << "layouts of a few views, not one per row passed";
}

// A row before the first header belongs to no section and is dropped, while a header without rows
// stays as an empty section. Section ids count from 0; item ids run on across sections, so Zoom is
// 3 and doesn't start over within "View".
TEST(HelpRows, SectionsFromTheCoresFlatRows) {
    const std::vector<HelpRowText> rows = {{false, "orphan", "X"}, {true, "Navigate", ""}, {false, "Next", "Space"},
                                           {false, "Back", "Backspace"}, {true, "Empty", ""}, {true, "View", ""},
                                           {false, "Zoom", "+ / ="}};
    const std::vector<HelpSection> expect = {{0, "Navigate", {{1, "Next", "Space"}, {2, "Back", "Backspace"}}},
                                             {1, "Empty", {}},
                                             {2, "View", {{3, "Zoom", "+ / ="}}}};
    EXPECT_EQ(help_sections_from(rows), expect);
    EXPECT_TRUE(help_sections_from({}).empty());
    EXPECT_TRUE(help_sections_from({{false, "no header", ""}}).empty());
}

// Item ids start at 0 in every section here, unlike those from help_sections_from, so ids repeat
// between two sections made this way.
HelpSection section_of(int id, int items) {
    HelpSection s{id, "Section " + std::to_string(id), {}};
    for (int i = 0; i < items; ++i) s.items.push_back({i, "Command " + std::to_string(i), "Ctrl+" + std::to_string(i)});
    return s;
}

TEST(HelpPanel, TwoColumnsLeftTakingTheOddItem) {
    ObservedState state;
    int closes = 0;
    HelpPanelView panel(state, [&] { ++closes; });
    panel.set_room(1000, 700);
    state.help_sections.set({section_of(0, 5), section_of(1, 1), section_of(2, 0)});
    panel.resize(panel.sizeHint());
    panel.show();
    const auto sections = panel.sections();
    ASSERT_EQ(sections.size(), 3u);
    // The left column gets the half rounded up: 5 items split into 3 and 2, and a single item
    // leaves the right column empty.
    const struct {
        std::size_t left, right;
    } expect[] = {{3, 2}, {1, 0}, {0, 0}};
    for (std::size_t i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [left, right] = HelpPanelView::columns_of(sections[i]);
        EXPECT_EQ(left.size(), expect[i].left);
        EXPECT_EQ(right.size(), expect[i].right);
    }
    EXPECT_EQ(sections[2]->findChild<QWidget*>("help_columns"), nullptr) << "only the title";
    EXPECT_EQ(panel.width(), 520 + 2 * PanelFrame::kShadowMargin);
    auto* header_close = panel.findChild<QAbstractButton*>();
    ASSERT_NE(header_close, nullptr);
    EXPECT_EQ(header_close->toolTip(), "Close (?)");
    header_close->click();
    EXPECT_EQ(closes, 1);
}

// The help's and the inspector's contents sit inside the frame's shadow margin once: not inset a
// second time, and not hanging over the body's bottom edge.
TEST(HelpPanel, ContentsFillTheBodyInsideTheShadowOnce) {
    ObservedState state;
    state.help_sections.set({section_of(0, 4)});
    // Both states are filled before the panels exist, so this also covers a panel that has to draw
    // what is there already instead of waiting for a change.
    state.inspector_rows.set({InspectorRow{0, 0, "a.png", ""}, InspectorRow{1, 1, "Codec", "PNG"}});
    HelpPanelView help(state, {});
    help.set_room(1000, 700);
    InspectorPanelView inspector(state, {});
    inspector.set_room(600, 700);
    for (QWidget* panel : std::initializer_list<QWidget*>{&help, &inspector}) {
        SCOPED_TRACE(panel->objectName().toStdString());
        panel->resize(panel->sizeHint());
        panel->show();
        // Applies the pending layout now; without it the geometry read below could still be that
        // from before the resize.
        panel->layout()->activate();
        const int m = PanelFrame::kShadowMargin;
        // The body is the panel less the shadow margin on all sides. The top isn't compared,
        // because the header lies between it and the scroll area.
        const QRect body = panel->rect().adjusted(m, m, -m, -m);
        auto* scroll = panel->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->geometry().left(), body.left());
        EXPECT_EQ(scroll->geometry().right(), body.right());
        EXPECT_EQ(scroll->geometry().bottom(), body.bottom());
    }
}

TEST(HelpPanel, ScrollHeightHugsThenStopsAt160OrTheRoom) {
    ObservedState state;
    HelpPanelView panel(state, {});
    panel.set_room(1000, 700);
    state.help_sections.set({section_of(0, 2)});
    const int short_list = panel.scroll_height();
    EXPECT_LT(short_list, 700 - 38);
    EXPECT_GT(short_list, 28);
    state.help_sections.set({section_of(0, 80), section_of(1, 80)});
    EXPECT_EQ(panel.scroll_height(), 700 - 38);
    // The room would leave 150 - 38 = 112, so the lower bound of 160 decides. The panel is never
    // shown in this test: the height follows from the state and the room alone.
    panel.set_room(1000, 150);
    EXPECT_EQ(panel.scroll_height(), 160);
}

TEST(HelpPanel, LongLabelsShrinkThenElideKeepingTheKeys) {
    // A single word of 80 letters can't be broken at a space, which leaves shrinking and then
    // cutting as the only ways to fit.
    ShrinkingLabel label(QString(80, QChar('W')));
    const int full = label.sizeHint().width();
    label.resize(full, 20);
    EXPECT_EQ(label.shown_scale(), 1.0);
    EXPECT_EQ(label.shown_text(), label.text());
    // 95 % of the full width is too little for the text at full size but enough for it at 90 %, so
    // only the scale changes. At half the width even the smaller text is too long.
    label.resize(full * 95 / 100, 20);
    EXPECT_EQ(label.shown_scale(), 0.9);
    EXPECT_EQ(label.shown_text(), label.text()) << "90 % fits";
    label.resize(full / 2, 20);
    EXPECT_TRUE(label.shown_text().endsWith(QChar(0x2026)));
}

// Still too long at 90 %, a label of several words goes on over lines broken between words, its height
// following its width; every word is shown.
TEST(HelpPanel, LongLabelsOfWordsWrapWhole) {
    const QString text = QStringLiteral("Mute sound (videos, motion photos)");
    ShrinkingLabel label(text);
    const int full = label.sizeHint().width();
    const int line = label.heightForWidth(full);
    EXPECT_EQ(label.heightForWidth(full * 95 / 100), line) << "90 % fits on one line";
    // All three widths are below 90 % of the full one, so shrinking alone isn't enough. The scale
    // still stops at 0.9; what doesn't fit goes onto further lines instead of into smaller
    // letters.
    for (const int width : {full * 7 / 10, full / 2, full / 3}) {
        SCOPED_TRACE(width);
        label.resize(width, label.heightForWidth(width));
        const QString shown = label.shown_text();
        EXPECT_EQ(label.shown_scale(), 0.9);
        EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
        const auto lines = shown.split(QChar('\n'));
        EXPECT_GE(lines.size(), 2);
        // Breaks stand in for the single spaces of the text, so joining the lines with spaces must
        // give it back exactly; a lost or split word would show here.
        EXPECT_EQ(lines.join(QChar(' ')), text);
        EXPECT_GT(label.heightForWidth(width), line) << "taller for its second line";
    }
}

TEST(PanelRefresh, HelpAndInspectorFollowTheCore) {
    // A real core without a window, so this test covers the way from an action through the core to
    // the observed state, where the tests above fill the state by hand.
    auto handle = std::make_unique<bridge::AppCoreHandle>(engine::AppCore::headless(640, 480, 1.0f));
    const std::vector<std::string> args = {"vorla"};
    CoreModel model(std::move(handle), args, "test");
    model.menu_action("help");
    EXPECT_TRUE(model.state().help_visible.get());
    ASSERT_FALSE(model.state().help_sections.get().empty());
    const auto& first = model.state().help_sections.get().front();
    EXPECT_EQ(first.id, 0);
    EXPECT_FALSE(first.title.empty());
    EXPECT_FALSE(first.items.empty());

    model.menu_action("full_exif");
    EXPECT_FALSE(model.state().help_visible.get()) << "the inspector closes the help";
    EXPECT_TRUE(model.state().inspector_visible.get());
    EXPECT_EQ(model.state().inspector_tab.get(), 0);
    EXPECT_FALSE(model.state().help_sections.get().empty()) << "hidden panels keep their rows";

    // Panel actions go through the model here, and drain() comes before the state is read, so that
    // what the action set off has arrived by then.
    model.overlay_actions().inspector_show_tab(2);
    model.drain();
    EXPECT_EQ(model.state().inspector_tab.get(), 2);
    model.overlay_actions().inspector_close();
    model.drain();
    EXPECT_FALSE(model.state().inspector_visible.get());
}

}  // namespace
}  // namespace kz::shell
