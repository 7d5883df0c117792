/*
 * Checks the shell's small adapters to the desktop (cursor, clipboard, file manager, open panel,
 * appearance) and the queue that holds open requests until a handler exists. Most tests drive an
 * adapter through its public calls and then read what Qt holds: a widget's cursor shape, the
 * clipboard's MIME data, a dialog's mode. The D-Bus call and the folder opener are passed in as
 * functions, so the reveal test runs with neither a bus nor a file manager. Widgets, the clipboard
 * and palettes need a QApplication alive before the tests start. The clipboard is shared by the
 * whole process, so its checks depend on the order of writes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDBusError>
#include <QFileDialog>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

#include "shell/appearance.h"
#include "shell/open_requests.h"
#include "shell/ports/clipboard_port.h"
#include "shell/ports/cursor_port.h"
#include "shell/ports/file_manager_port.h"
#include "shell/ports/open_panel_port.h"

namespace kz::shell {
namespace {

TEST(Cursor, NamesMapToQtShapesAndUnknownIsTheArrow) {
    const struct {
        const char* name;
        // A shape and a hidden flag: "hidden" still carries the arrow, the shape the canvas shows
        // again once the mouse moves. "crosshair" stands for a name outside the mapping.
        CursorChoice expect;
    } cases[] = {
        {"default", {Qt::ArrowCursor, false}},    {"hidden", {Qt::ArrowCursor, true}},
        {"grab", {Qt::OpenHandCursor, false}},    {"grabbing", {Qt::ClosedHandCursor, false}},
        {"pointer", {Qt::PointingHandCursor, false}}, {"crosshair", {Qt::ArrowCursor, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cursor_for_name(c.name), c.expect);
    }
}

TEST(Cursor, HiddenUntilTheMouseMovesAndIgnoredWhileResizing) {
    QWidget canvas;
    canvas.setMouseTracking(true);  // as the canvas has
    CursorPort cursor(&canvas);
    cursor.apply("hidden");
    EXPECT_EQ(canvas.cursor().shape(), Qt::BlankCursor);
    // No button is held, so this is a plain hover; sendEvent delivers it before returning, and the
    // next check needs no event loop.
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &move);
    EXPECT_EQ(canvas.cursor().shape(), Qt::ArrowCursor);

    cursor.set_panel_resize_cursor(true);
    cursor.apply("grab");
    EXPECT_EQ(canvas.cursor().shape(), Qt::SizeHorCursor) << "the resize handle holds the cursor";
    cursor.set_panel_resize_cursor(false);
    // The "grab" applied during the resize was dropped, not saved for later: the arrow from before
    // comes back, and "grab" has to be applied again to take effect.
    EXPECT_EQ(canvas.cursor().shape(), Qt::ArrowCursor);
    cursor.apply("grab");
    EXPECT_EQ(canvas.cursor().shape(), Qt::OpenHandCursor);
}

TEST(Clipboard, TextAndImagesWithTheirToasts) {
    EXPECT_EQ(write_clipboard_text("", "x"), std::nullopt);
    // An empty toast argument picks the default message, while a given one is returned as it is.
    // Empty text, above, writes nothing and returns no toast at all.
    EXPECT_EQ(write_clipboard_text("/p/a.jpg", ""), "Copied to clipboard");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/p/a.jpg");
    EXPECT_EQ(write_clipboard_text("hello", "Copied text"), "Copied text");

    // Two RGBA pixels of four bytes each, opaque red and half-transparent green. They fit 2 x 1;
    // the 3 x 1 claimed below would need 12 bytes and there are 8.
    const std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 128};
    EXPECT_EQ(write_clipboard_image(0, 0, {}, ""), std::nullopt) << "an empty image changes nothing";
    EXPECT_EQ(write_clipboard_image(3, 1, px, ""), "Copy failed") << "size and bytes disagree";
    // Neither the empty image nor the failed one may clear the clipboard, so the last text written
    // is still there.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
    EXPECT_EQ(write_clipboard_image(2, 1, px, "/p/a.png"), "Copied image");
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime->hasImage());
    const QImage image = qvariant_cast<QImage>(mime->imageData()).convertToFormat(QImage::Format_RGBA8888);
    EXPECT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(0, 255, 0, 128)) << "straight alpha kept";
    ASSERT_EQ(mime->urls().size(), 1);
    EXPECT_EQ(mime->urls()[0].toLocalFile(), "/p/a.png");
}

TEST(Clipboard, AFilePathTravelsAsItsExactBytes) {
    // Not UTF-8, with a space and a percent sign: the URI must name this file and no other.
    const std::string path = "/p/caf\xe9 100%.jpg";
    // The byte E9 alone is not valid UTF-8, so the URI has to be built from the raw bytes: E9
    // becomes %E9, the space %20 and the percent sign %25.
    EXPECT_EQ(file_uri(path), QByteArray("file:///p/caf%E9%20100%25.jpg"));
    // The text to paste is the readable form, with U+FFFD (EF BF BD) where the bad byte was; the
    // third argument carries the raw path, from which the URI is made. A URI made from the text
    // would name another file.
    EXPECT_EQ(write_clipboard_text("/p/caf\xef\xbf\xbd 100%.jpg", "Copied file path", path), "Copied file path");
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(mime->text(), QString::fromUtf8("/p/caf\xef\xbf\xbd 100%.jpg"));
    EXPECT_EQ(mime->data("text/uri-list"), QByteArray("file:///p/caf%E9%20100%25.jpg\r\n"));

    const std::vector<std::uint8_t> px = {1, 2, 3, 255};
    // This write replaces the clipboard's MIME object, so the pointer read above must not be used
    // after it; the check fetches a new one.
    EXPECT_EQ(write_clipboard_image(1, 1, px, path), "Copied image");
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("text/uri-list"),
              QByteArray("file:///p/caf%E9%20100%25.jpg\r\n"));
}

TEST(Reveal, AsksTheFileManagerWithoutWaitingAndOpensTheFolderWhenItSaysNo) {
    QObject context;
    std::vector<QUrl> opened;
    QDBusMessage sent;
    // Builds the two routes for one scenario: no bus, a bus that answers with an error, or a bus
    // that answers with success. The inner function copies error and bus because it is called
    // after routes has returned, when those parameters are gone.
    const auto routes = [&](std::optional<QDBusError> error, bool bus) {
        return RevealRoutes{
            [&sent, error, bus](const QDBusMessage& call) -> std::optional<QDBusPendingCall> {
                if (!bus) return std::nullopt;
                sent = call;
                // Both pending calls are already finished when handed over, yet their result is
                // only acted on once events are processed.
                if (error) return QDBusPendingCall::fromError(*error);
                return QDBusPendingCall::fromCompletedCall(call.createReply());
            },
            [&opened](const QUrl& folder) { opened.push_back(folder); },
        };
    };
    // Runs fifty rounds of pending events without sleeping, enough for the prepared answer to
    // arrive and for its handler to run.
    const auto settle = [] {
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    };

    EXPECT_TRUE(reveal_path("/p/caf\xe9 1.jpg", routes(std::nullopt, true), &context));
    settle();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(sent.member(), "ShowItems");
    ASSERT_EQ(sent.arguments().size(), 2);
    EXPECT_EQ(sent.arguments()[0].toStringList(), QStringList{"file:///p/caf%E9%201.jpg"});

    EXPECT_TRUE(reveal_path("/p/caf\xe9 1.jpg", routes(QDBusError(QDBusError::ServiceUnknown, "none"), true), &context));
    EXPECT_TRUE(opened.empty()) << "the answer is awaited in the event loop, not here";
    settle();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toEncoded(), QByteArray("file:///p"));

    // With no bus there is no answer to wait for: the folder opens within the call, which returns
    // false, and no settle is needed.
    EXPECT_FALSE(reveal_path("a.jpg", routes(std::nullopt, false), &context));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QDir::currentPath())) << "a relative path from the current folder";
}

TEST(OpenPanel, OffersTheListedTypesAndOnePanelAtATime) {
    EXPECT_EQ(open_panel_extensions().size(), 62u);
    EXPECT_NE(std::ranges::find(open_panel_extensions(), "ts"), open_panel_extensions().end()) << "recordings";
    EXPECT_EQ(open_panel_extensions().front(), "jpg");
    EXPECT_EQ(open_panel_extensions().back(), "cbz");
    EXPECT_TRUE(open_panel_name_filter().starts_with("Images, videos and archives (*.jpg *.jpeg *.jpe "));

    QWidget host;
    OpenPanelPort panel;
    std::vector<std::string> chosen;
    panel.present(&host, "/tmp", true, [&](std::vector<std::string> p) { chosen = std::move(p); });
    ASSERT_TRUE(panel.panel_open());
    // Kept to compare identity: the refused second request asks for files, so a replaced dialog
    // would also have a different mode.
    QFileDialog* first = panel.dialog();
    EXPECT_EQ(first->fileMode(), QFileDialog::Directory);
    panel.present(&host, "/tmp", false, [](std::vector<std::string>) {});
    EXPECT_EQ(panel.dialog(), first) << "a second request while one is up does nothing";
    first->reject();
    QApplication::processEvents();
    EXPECT_TRUE(chosen.empty()) << "cancel sends nothing";

    panel.present(&host, "/tmp", false, [&](std::vector<std::string> p) { chosen = std::move(p); });
    ASSERT_TRUE(panel.panel_open());
    EXPECT_EQ(panel.dialog()->fileMode(), QFileDialog::ExistingFiles);
    // Stands in for the user's choice. The signal alone does not close the dialog, so it is closed
    // by hand below, while the vector its callback writes to still exists. The paths must arrive
    // in the order given, not sorted.
    Q_EMIT panel.dialog()->filesSelected({"/tmp/b.jpg", "/tmp/a.jpg"});
    EXPECT_EQ(chosen, (std::vector<std::string>{"/tmp/b.jpg", "/tmp/a.jpg"}));
    panel.dialog()->close();
}

// The portal's numbers run opposite to the appearance codes of the next test: here 1 is dark and 2
// light, there 2 is dark and 1 light. An unknown number counts as no preference.
TEST(Appearance, PortalSchemesMapToDarkLightOrNoPreference) {
    EXPECT_EQ(dark_from_portal_scheme(0), std::nullopt);
    EXPECT_EQ(dark_from_portal_scheme(1), true);
    EXPECT_EQ(dark_from_portal_scheme(2), false);
    EXPECT_EQ(dark_from_portal_scheme(7), std::nullopt);
}

// The appearance setting forces a dark or light palette; any other code gives the desktop's back.
TEST(Appearance, CodesPickDarkLightOrTheDesktopsPalette) {
    // A nearly black window colour, unlikely in a stock palette: the light code has to override
    // it, and the other codes have to hand it back unchanged.
    QPalette desktop;
    desktop.setColor(QPalette::Window, QColor(1, 2, 3));
    const auto lightness = [](const QPalette& p) { return p.color(QPalette::Window).lightness(); };
    EXPECT_LT(lightness(palette_for_appearance(2, desktop)), 80);
    EXPECT_GT(palette_for_appearance(2, desktop).color(QPalette::WindowText).lightness(), 180);
    EXPECT_GT(lightness(palette_for_appearance(1, desktop)), 150);
    // Printed as an int, since a uint8_t would be streamed as a character.
    for (std::uint8_t code : {0, 3, 255}) EXPECT_EQ(palette_for_appearance(code, desktop), desktop) << int(code);
}

TEST(OpenRequestQueue, WaitsForTheHandlerThenGoesStraightThrough) {
    OpenRequests requests;
    requests.request({"/a"});
    requests.request({"/b", "/c"});
    std::vector<std::vector<std::string>> calls;
    // Installing delivers the backlog at once, inside this call, with both requests joined into
    // one list; from then on each request is its own call.
    requests.install([&](std::vector<std::string> p) { calls.push_back(std::move(p)); });
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"/a", "/b", "/c"}})) << "one call, in arrival order";
    EXPECT_TRUE(requests.pending().empty());
    requests.request({"/d"});
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.back(), std::vector<std::string>{"/d"});
}

}  // namespace
}  // namespace kz::shell
