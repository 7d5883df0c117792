// Copy and reveal through the action dispatcher on real files: the payloads the bridge hands the
// shell, the path kept as bytes, the picture turned as shown, and the size cap checked before any
// pixel is decoded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../../decode/jpeg_fixture.h"
#include "../pipeline_fixture.h"
#include "hud/number_text.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;
using decode::testing::Bytes;

// The stream is a temporary, so it is flushed and closed when the statement ends and the file can
// be read straight after the call.
void spit(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class CopyTest : public testing::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // mkdtemp replaces the six X characters in place, so it needs a writable string; root_
        // takes the finished name only after it succeeded.
        std::string pattern = (fs::temp_directory_path() / "kz-copy-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed clean-up from throwing out of the test.
        fs::remove_all(root_, ec);
    }
    // Opens the files with the first one current and drops the effects this caused, so that a test
    // sees only what its own action adds.
    void open_paths(std::vector<fs::path> paths) {
        core->rebuild_playlist(std::make_shared<const source::FsSource>(std::move(paths)), root_, root_, false, 0);
        core->effects.clear();
    }
    void action(Action a) { core->handle(CoreEvent{CoreEvent::MenuAction{a}}); }
    std::string toast() const { return core->panels.toast ? core->panels.toast->text : ""; }
    // Returns the first clipboard write among the effects, or null if there is none. A write left
    // from an earlier action would hide a later one, so tests clear the effects before they copy
    // again.
    const ClipboardPayload* payload() const {
        for (const auto& e : core->effects.items())
            if (auto w = e.get_if<CoreEffect::WriteClipboard>()) return &w->payload;
        return nullptr;
    }
    fs::path root_;
};

TEST_F(CopyTest, PathAndRevealKeepTheFileBytes) {
    const fs::path file = root_ / "caf\xe9.jpg";  // not UTF-8
    spit(file, decode::testing::make_jpeg({}));
    open_paths({file});
    action(Action::CopyPath);
    ASSERT_TRUE(payload());
    const auto& text = std::get<ClipboardPayload::Text>(payload()->what);
    // The clipboard text must be valid UTF-8, so the stray byte becomes U+FFFD. The file member
    // keeps the original bytes, since the replaced name would not lead back to the file.
    EXPECT_EQ(text.text, (root_ / "caf\uFFFD.jpg").string());
    EXPECT_EQ(text.toast, "Copied file path");
    EXPECT_EQ(text.file, file);

    action(Action::Reveal);
    bool revealed = false;
    for (const auto& e : core->effects.items())
        if (auto r = e.get_if<CoreEffect::RevealPath>()) revealed = r->path == file;
    EXPECT_TRUE(revealed);

    open(2, 0);  // archive entries: the name, and nothing to reveal
    core->content.displayed = 0;
    core->effects.clear();
    action(Action::CopyPath);
    ASSERT_TRUE(payload());
    EXPECT_EQ(std::get<ClipboardPayload::Text>(payload()->what).text, "img0.jpg");
    // An archive entry has no path of its own on disk, so no file goes with the name.
    EXPECT_FALSE(std::get<ClipboardPayload::Text>(payload()->what).file);
    action(Action::Reveal);
    EXPECT_EQ(toast(), "Nothing to reveal");
}

TEST_F(CopyTest, TheImageIsCopiedAsShownAndAHugeOneIsRefusedUnread) {
    decode::testing::JpegSpec spec;
    // Two pixels side by side are enough to tell a turn from its opposite: clockwise puts the left
    // one on top, anticlockwise the right one.
    spec.width = 2;
    spec.height = 1;
    spec.quality = 100;
    spec.sample = [](std::uint32_t x, std::uint32_t, int c) -> std::uint8_t {
        return x == 0 ? (c == 0 ? 250 : 0) : (c == 2 ? 250 : 0);  // red, then blue
    };
    const fs::path file = root_ / "two.jpg";
    spit(file, decode::testing::make_jpeg(spec));
    open_paths({file});
    action(Action::RotateCw);
    core->effects.clear();
    action(Action::Copy);
    ASSERT_TRUE(payload());
    const auto& image = std::get<ClipboardPayload::Image>(payload()->what);
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.file, file);
    // One by two pixels at 4 bytes each; this has to hold before the indexing below.
    ASSERT_EQ(image.rgba.size(), 8u);
    EXPECT_GT(image.rgba[0], 200);  // the red pixel, once top-left, is on top after a clockwise turn
    // Index 6 is the blue channel of the second pixel (4 + 2). The limit of 200 rather than 250
    // leaves room for JPEG losses.
    EXPECT_GT(image.rgba[6], 200);

    // A frame header claiming 20000 x 12500 (250 MP) and no data behind it: refused before decoding.
    const Bytes huge = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x30, 0xD4, 0x4E, 0x20, 0x03,
                        0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    spit(root_ / "huge.jpg", huge);
    open_paths({root_ / "huge.jpg"});
    action(Action::Copy);
    // open_paths emptied the effects, so a null here means that this copy wrote nothing.
    EXPECT_FALSE(payload());
    EXPECT_EQ(toast(), "Copy failed");
}

TEST_F(CopyTest, DetailsNeedMoreThanTheName) {
    const fs::path bare = root_ / "bare.jpg";
    spit(bare, decode::testing::make_jpeg({}));
    decode::testing::JpegSpec spec;
    // The orientation tag is there to give this file EXIF data, which the bare one lacks.
    spec.exif_tiff = decode::testing::exif_with_orientation(6);
    const fs::path tagged = root_ / "tagged.jpg";
    spit(tagged, decode::testing::make_jpeg(spec));
    open_paths({bare, tagged});
    action(Action::CopyImageDetails);
    EXPECT_FALSE(payload());
    EXPECT_EQ(toast(), "No EXIF data");

    // Moves to the tagged file in the same playlist. The refused copy before it left no clipboard
    // write, so payload finds the new one.
    core->content.displayed = 1;
    action(Action::CopyImageDetails);
    ASSERT_TRUE(payload());
    const auto& text = std::get<ClipboardPayload::Text>(payload()->what);
    // rfind with position 0 can match only at the start, so this checks the opening lines and
    // leaves the EXIF rows after them open.
    EXPECT_EQ(text.text.rfind("tagged.jpg\nFile Size: " + hud::format_thousands(fs::file_size(tagged)) + " bytes\n", 0),
              0u)
        << text.text;
    EXPECT_EQ(text.toast, "Copied details");
}

}  // namespace
}  // namespace kz::engine
