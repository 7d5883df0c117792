/*
 * Checks the size a main window opens at, first through first_window_size on made-up free areas,
 * then on a real MainWindow against the primary screen.
 */
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace kz::shell {
namespace {

TEST(MainWindowSize, TheFirstSizeFitsTheScreensFreeArea) {
    const struct {
        const char* what;
        QSize available;
        // Nine tenths of the free area, capped at 1280x800 and no less than 520x360: 1366x738
        // gives 1229.4 by 664.2, so 1229x664.
        QSize size;
    } cases[] = {
        {"a large screen keeps the preferred size", {1920, 1050}, {1280, 800}},
        {"a small laptop screen", {1366, 738}, {1229, 664}},
        {"a screen as small as the offscreen one", {800, 600}, {720, 540}},
        {"never below the minimum", {200, 100}, {520, 360}},
        {"no screen", {}, {1280, 800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(first_window_size(c.available), c.size);
    }

    struct NoRenderer final : CanvasClient {
        void attach(render::GlHost&, std::uint32_t, std::uint32_t, float) override {}
        void resized(std::uint32_t, std::uint32_t, float) override {}
        void render() override {}
        void detach() override {}
    } client;
    // Declared after client, so it is destroyed first and the client outlives it.
    MainWindow window(client);
    const QSize free = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(window.width(), free.width());
    EXPECT_LE(window.height(), free.height());
}

}  // namespace
}  // namespace kz::shell
