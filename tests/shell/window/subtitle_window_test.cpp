// Subtitles read back from the screen while a video plays, for every source (a sidecar SRT, VTT and ASS
// file, and text and ASS embedded in the container) on every path: the file player (libmpv; mpv draws no subtitles,
// the core does), the sample-buffer presenter and the core's own session. The clips are black; their cues
// alternate between a narrow and a wide line, so the width of the bright rows near the bottom of the canvas
// tells which cue is on screen. Nothing is touched once the video plays: each cue must replace the last by
// itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/audio_ports.h"
#include "shell/players/native_video_player.h"
#include "shell/players/sample_buffer_port.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "player_window.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

using Path = PlayerPath;

// Three cues of one second each after a short lead: narrow (two letters), wide (sixteen), narrow.
const char* const kSrt =
    "1\n00:00:00,300 --> 00:00:01,300\nMM\n\n"
    "2\n00:00:01,300 --> 00:00:02,300\nMMMMMMMMMMMMMMMM\n\n"
    "3\n00:00:02,300 --> 00:00:03,300\nMM\n";
const char* const kVtt =
    "WEBVTT\n\n00:00:00.300 --> 00:00:01.300\nMM\n\n"
    "00:00:01.300 --> 00:00:02.300\nMMMMMMMMMMMMMMMM\n\n"
    "00:00:02.300 --> 00:00:03.300\nMM\n";
const char* const kAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.30,0:00:01.30,Default,,0,0,0,,MM\n"
    "Dialogue: 0,0:00:01.30,0:00:02.30,Default,,0,0,0,,MMMMMMMMMMMMMMMM\n"
    "Dialogue: 0,0:00:02.30,0:00:03.30,Default,,0,0,0,,MM\n";

struct Source {
    const char* name;      // of the case, and the stem of its files
    const char* sidecar;   // extension of the sidecar file; null: the cues are in the container
    const char* contents;  // the sidecar's text, or the cue file muxed in
    const char* codec;     // of the muxed cues in Matroska (MP4 carries them as mov_text)
};

const Source kSources[] = {
    {"sidecar_srt", "srt", kSrt, nullptr},
    {"sidecar_vtt", "vtt", kVtt, nullptr},
    {"sidecar_ass", "ass", kAss, nullptr},
    {"embedded_text", nullptr, kSrt, "srt"},
    {"embedded_ass", nullptr, kAss, "ass"},
};

// Four seconds of black with a tone in the container `ext`; with a source that has no sidecar, its cues
// muxed in as the container's subtitles.
std::filesystem::path black_clip(const std::string& stem, const std::string& ext, const Source& source) {
    const std::string name = stem + "." + ext;
    const bool embedded = source.sidecar == nullptr;
    const std::filesystem::path cues =
        ClipFolder::get().root() / (stem + "_cues." + (std::string(source.codec ? source.codec : "srt")));
    if (embedded) std::ofstream(cues) << source.contents;
    std::string command = "-f lavfi -i color=black:s=320x180:r=25:d=4 -f lavfi -i sine=d=4 ";
    if (embedded) command += "-i " + cues.string() + " -map 0 -map 1 -map 2 ";
    command += "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac ";
    if (embedded)
        command += std::string("-c:s ") + (ext == "mp4" ? "mov_text" : source.codec) + " -metadata:s:s:0 language=eng ";
    command += "-shortest " + name;
    return ClipFolder::get().made(name, {command});
}

class SubtitleWindow : public PlayerWindow {
protected:
    void start(const std::string& path) { PlayerWindow::start({"vorla", path}, 480, 360); }

    // The width in pixels of the bright pixels in the lower half of the video's rectangle (the canvas
    // around it is a light grey in the light theme): 0 without a cue, -1 while the black clip is not
    // on screen yet (the poster, or the placeholder before it).
    int cue_width() {
        const QImage f = window_->canvas().grabFramebuffer();
        const auto place = model_->core().core().video_placement();
        if (!place.valid) return -1;
        const QRgb centre = f.pixel(int(place.x + place.width / 2), int(place.y + place.height / 4));
        if (qRed(centre) + qGreen(centre) + qBlue(centre) > 60) return -1;
        const int x0 = std::max(0, int(place.x)), x1 = std::min(f.width(), int(place.x + place.width));
        const int y0 = std::max(0, int(place.y + place.height / 2)), y1 = std::min(f.height(), int(place.y + place.height));
        int left = x1, right = -1;
        for (int y = y0; y < y1; y += 2)
            for (int x = x0; x < x1; ++x) {
                const QRgb c = f.pixel(x, y);
                if (qRed(c) > 160 && qGreen(c) > 160 && qBlue(c) > 160) left = std::min(left, x), right = std::max(right, x);
            }
        return right < left ? 0 : right - left + 1;
    }

};

TEST_P(SubtitleWindow, EachSourcesCuesFollowOneAnotherWhilePlaying) {
    // The file player takes MP4; Matroska goes to the presenter with the switch on, else to the core.
    const std::string ext = GetParam() == Path::FilePlayer ? "mp4" : "mkv";
    for (const Source& s : kSources) {
        SCOPED_TRACE(s.name);
        if (ext == "mp4" && s.codec && std::string_view(s.codec) == "ass") continue;  // MP4 has no ASS
        const std::string stem = std::string(s.name) + "_" + ext;
        const auto clip = black_clip(stem, ext, s);
        ASSERT_FALSE(clip.empty());
        if (s.sidecar) std::ofstream(clip.parent_path() / (stem + "." + s.sidecar)) << s.contents;
        // Settings of their own: the subtitles key is saved, and each case turns it on once.
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config-" + s.name).toUtf8());
        start(clip.string());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
        press("C");  // subtitles are off until asked for
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return plays_on_its_path(); }, kPatienceMs)) << "it plays on its path";
        // Classify the screen until the clip ends: no cue, the narrow one or the wide one (more than three
        // times as wide as the first cue seen, which is the narrow one), and note the order they came in.
        std::string seen;
        int narrow = 0, wide = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < until && seen != "nwn") {
            QTest::qWait(30);  // between two looks
            const int w = cue_width();
            if (w <= 0) continue;
            if (!narrow) narrow = w;
            const char kind = w > 3 * narrow ? 'w' : 'n';
            if (kind == 'w') wide = std::max(wide, w);
            if (seen.empty() || seen.back() != kind) seen += kind;
        }
        EXPECT_EQ(seen, "nwn") << "narrow " << narrow << " px, wide " << wide << " px";
        EXPECT_GT(wide, narrow * 4) << "two different cues were drawn";
        close();
    }
}

// A subtitle file typed in Windows-1252 (no byte-order mark, not UTF-8) shows its accents, beside the
// video and muxed into it as they are: the cue on screen is the one the rasterizer draws for the text
// "Café déjà vu", and no replacement character reaches the screen.
TEST_P(SubtitleWindow, AWindows1252CueShowsItsAccents) {
    const char* const kCp1252 = "1\n00:00:00,300 --> 00:00:03,500\nCaf\xe9 d\xe9j\xe0 vu\n";
    const std::string ext = GetParam() == Path::FilePlayer ? "mp4" : "mkv";
    for (const bool embedded : {false, true}) {
        if (embedded && ext == "mp4") continue;  // the bytes go into Matroska as they are; MP4 takes UTF-8 only
        SCOPED_TRACE(embedded ? "embedded" : "sidecar");
        const std::string stem = std::string(embedded ? "cp1252_in_" : "cp1252_by_") + ext;
        const auto cues = ClipFolder::get().write(stem + "_cues.srt", kCp1252);
        std::string command = "-f lavfi -i color=black:s=320x180:r=25:d=4 -f lavfi -i sine=d=4 ";
        if (embedded) command += "-i " + cues.string() + " -map 0 -map 1 -map 2 -c:s copy ";
        command += "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " + stem + "." + ext;
        const auto clip = ClipFolder::get().made(stem + "." + ext, {command});
        ASSERT_FALSE(clip.empty());
        if (!embedded) std::filesystem::copy_file(cues, clip.parent_path() / (stem + ".srt"),
                                                  std::filesystem::copy_options::overwrite_existing);
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config-" + QString::fromStdString(stem)).toUtf8());
        start(clip.string());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
        press("C");
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return plays_on_its_path(); }, kPatienceMs)) << "it plays on its path";
        ASSERT_TRUE(QTest::qWaitFor([&] { return cue_width() > 0; }, 6000)) << "a cue on screen";

        engine::AppCore& core = model_->core().core();
        const engine::SubtitleEngine& subs = core.media.subtitles;
        ASSERT_TRUE(subs.cues());
        // The cue's text at a time inside it: the live playhead of a busy machine may already stand
        // past the cue's end while its bitmap is still the one on screen.
        const std::vector<std::string> expect = {"Caf\u00e9 d\u00e9j\u00e0 vu"};
        EXPECT_EQ(engine::subtitle::display_lines(*subs.cues(), std::chrono::milliseconds(1500)), expect);
        // The bitmap on screen is the accented line drawn, not another text's.
        ASSERT_TRUE(subs.bitmap());
        const hud::SubtitleBitmap shown = *subs.bitmap();
        const auto [vw, vh] = *core.surface.known;
        hud::SubtitleRasterizer* rasterizer = core.media.subtitles.rasterizer_mut();
        ASSERT_TRUE(rasterizer);
        const auto params = subs.style().to_params(static_cast<float>(vw), static_cast<float>(vh));
        const std::vector<std::string> replacement = {"Caf\uFFFD d\uFFFDj\uFFFD vu"};
        const hud::SubtitleBitmap* replaced = rasterizer->render(replacement, params);
        ASSERT_TRUE(replaced);
        EXPECT_NE(replaced->rgba, shown.rgba);
        const hud::SubtitleBitmap* accented = rasterizer->render(expect, params);
        ASSERT_TRUE(accented);
        EXPECT_EQ(accented->width, shown.width);
        EXPECT_EQ(accented->height, shown.height);
        EXPECT_TRUE(accented->rgba == shown.rgba);
        close();
    }
}

INSTANTIATE_TEST_SUITE_P(EachPath, SubtitleWindow, kEachPlayerPath, player_path_name);

}  // namespace
}  // namespace kz::shell
