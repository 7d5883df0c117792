/*
 * Checks the run that writes pictures of the door screen to a folder named on the command line.
 * door_shot_folder picks the folder out of the arguments, and run_door_shot makes it, draws into
 * it and returns 0, or 1 on failure. The tests cover the flag, a full run read back from disk, and
 * folders that cannot be made.
 */
#include "shell/overlays/door_shot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "shell/look/symbols.h"

namespace kz::shell {
namespace {

namespace fs = std::filesystem;

TEST(DoorShot, TheFlagNeedsAFolderAfterIt) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(door_shot_folder(Args{"vorla", "--kz-door-shot", "/tmp/shots"}), "/tmp/shots");
    // When the flag is repeated, the first folder wins.
    EXPECT_EQ(door_shot_folder(Args{"vorla", "a.jpg", "--kz-door-shot", "x", "--kz-door-shot", "y"}), "x");
    EXPECT_FALSE(door_shot_folder(Args{"vorla", "--kz-door-shot"})) << "last: the viewer starts as usual";
    EXPECT_FALSE(door_shot_folder(Args{"vorla", "a.jpg"}));
}

TEST(DoorShot, WritesTenPicturesAtTwoPixelsAPoint) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path out = fs::path(dir.path().toStdString()) / "new" / "shots";  // made with its parents
    // The artwork may be missing. The two art-only pictures are then not written, so the run gives
    // 8 files, not 10.
    const QImage art = load_door_artwork();
    ASSERT_EQ(run_door_shot(out.string(), art), 0);
    const struct {
        const char* name;
        QSize points;
    } files[] = {
        {"door-short-dark", {640, 520}},   {"door-short-light", {640, 520}},     {"door-long-dark", {640, 520}},
        {"door-no-art-dark", {640, 520}},  {"door-min-window-dark", {640, 520}}, {"door-tiny-dark", {640, 520}},
        {"art-only-white", {400, 400}},    {"art-only-gray", {400, 400}},        {"card-over-white-light", {640, 560}},
        {"pills-over-white-light", {420, 320}},
    };
    std::size_t written = 0;
    for (const auto& e : fs::directory_iterator(out)) written += e.path().extension() == ".png";
    // The total catches a picture too many, and the named list below catches one that is missing.
    EXPECT_EQ(written, art.isNull() ? 8u : 10u);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QImage image(QString::fromStdString((out / (std::string(f.name) + ".png")).string()));
        if (art.isNull() && std::string_view(f.name).starts_with("art-only")) continue;
        ASSERT_FALSE(image.isNull());
        // Sizes are listed in points, so 640 by 520 must come out as 1280 by 1040 pixels.
        EXPECT_EQ(image.size(), f.points * 2);
    }
    // The card over white is not all white: something was drawn.
    const QImage card(QString::fromStdString((out / "card-over-white-light.png").string()));
    EXPECT_NE(card.pixel(card.width() / 2, card.height() / 2), qRgb(255, 255, 255));
}

TEST(DoorShot, AFolderThatCannotBeMadeFailsWithAMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path file = fs::path(dir.path().toStdString()) / "a-file";
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // run tries to make a folder below it.
    std::ofstream(file) << "not a folder";
    EXPECT_EQ(run_door_shot((file / "shots").string(), QImage()), 1);
    EXPECT_EQ(run_door_shot(file.string(), QImage()), 1) << "a file where the folder should be";
}

}  // namespace
}  // namespace kz::shell
