// The file video player end to end under X with software GL: the real model, engine and renderer, and
// libmpv with its sound on the null output. Clips are made by ffmpeg; frames are read back from the
// canvas.
#include <gtest/gtest.h>

#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "bridge/app_core_handle.h"
#include "common/plugin_loader.h"
#include "decode/ffmpeg/video_decoder.h"
#include "engine/app_core.h"
#include "shell/overlays/cards.h"
#include "shell/overlays/root_view.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/mpv_table.h"
#include "shell/players/native_video_player.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

// Four seconds of moving test pictures with a tone, 320 x 180.
std::filesystem::path moving_mp4() {
    return ClipFolder::get().made("moving.mp4", {"-f lavfi -i testsrc2=s=320x180:r=25:d=4 -f lavfi -i sine=d=4 "
                                                 "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest moving.mp4"});
}

// The real player library with its reports reordered, as mpv's threads order them now and then: its
// video output runs apart from its core and gives up on a frame not drawn within 200 ms. Everything:
// once mpv has its decoder's plan, no event until the first frame is offered (its size is not known
// yet); Restart: the playback restart held until the first frame is drawn; Late: the paint comes 400 ms
// after the first frame was offered (the restart too), when mpv has given up on it.
struct Reordered {
    enum class Hold { Everything, Restart, Late };
    using Clock = std::chrono::steady_clock;
    static constexpr auto kLate = std::chrono::milliseconds(400);
    static inline Hold hold = Hold::Everything;
    static inline const MpvTable* real = nullptr;
    static inline MpvTable table{};
    static inline bool offered = false;
    static inline Clock::time_point offered_at{};
    static inline bool drawn = false;
    static inline bool restart_held = false;
    static inline bool planned = false;  // mpv went on to open its decoder
    static inline void (*wake)(void*) = nullptr;
    static inline void* wake_ctx = nullptr;

    static void wake_player() {
        if (wake) wake(wake_ctx);
    }
    static bool late() { return hold == Hold::Late && (!offered || Clock::now() - offered_at < kLate); }
    static bool restart_released() { return hold == Hold::Late ? !late() : drawn; }
    static NativeVideoPlayer::Loader loader() {
        return []() -> std::expected<const MpvTable*, std::string> {
            auto loaded = plugin::load<MpvTable>("mpv");
            if (!loaded) return loaded;
            real = *loaded;
            table = *real;
            table.create = []() -> mpv_handle* {  // each video starts afresh
                offered = drawn = restart_held = planned = false;
                return real->create();
            };
            table.hook_continue = [](mpv_handle* h, std::uint64_t id) {
                planned = true;
                return real->hook_continue(h, id);
            };
            table.set_wakeup_callback = [](mpv_handle* h, void (*cb)(void*), void* ctx) {
                wake = cb;
                wake_ctx = ctx;
                real->set_wakeup_callback(h, cb, ctx);
            };
            table.wait_event = [](mpv_handle* h, double timeout) -> mpv_event* {
                static mpv_event none{};
                static mpv_event restart{};
                none.event_id = MPV_EVENT_NONE;
                restart.event_id = MPV_EVENT_PLAYBACK_RESTART;
                if (hold == Hold::Everything && planned && !offered) return &none;
                if (restart_held && restart_released()) {
                    restart_held = false;
                    return &restart;
                }
                mpv_event* ev = real->wait_event(h, timeout);
                if (hold != Hold::Everything && ev->event_id == MPV_EVENT_PLAYBACK_RESTART && !restart_released()) {
                    restart_held = true;
                    ev = real->wait_event(h, timeout);
                }
                return ev;
            };
            table.render_context_update = [](mpv_render_context* ctx) -> std::uint64_t {
                std::uint64_t flags = real->render_context_update(ctx);
                if ((flags & MPV_RENDER_UPDATE_FRAME) && !offered) {
                    offered = true;
                    offered_at = Clock::now();
                    if (hold == Hold::Everything) wake_player();
                    if (hold == Hold::Late) QTimer::singleShot(kLate + std::chrono::milliseconds(50), [] { wake_player(); });
                }
                if (late()) flags &= ~std::uint64_t{MPV_RENDER_UPDATE_FRAME};
                return flags;
            };
            table.render_context_render = [](mpv_render_context* ctx, mpv_render_param* params) -> int {
                const int r = real->render_context_render(ctx, params);
                drawn = true;
                if (restart_held && restart_released()) wake_player();
                return r;
            };
            return &table;
        };
    }
};

// The real player library with a clip's end and the pause mpv makes there by itself given in one drain, as
// a busy GUI thread takes them: from the end on, the events are taken from mpv up to that pause (copies,
// in order) and then given back to back.
struct HeldEvent {
    mpv_event event{};
    mpv_event_property property{};
    std::string name;
    bool has_data = false;
    int flag = 0;
    std::int64_t integer = 0;
    double number = 0;
};
struct EndInOneDrain {
    using Held = HeldEvent;
    static inline const MpvTable* real = nullptr;
    static inline MpvTable table{};
    static inline std::deque<Held> held;
    static inline Held given;  // valid until the next call, as mpv's own
    static inline bool joined = false;  // the end and the pause came in one drain
    static inline bool lost = false;    // an event between them could not be copied

    static bool is_flag(const mpv_event& ev, std::string_view name, bool value) {
        if (ev.event_id != MPV_EVENT_PROPERTY_CHANGE) return false;
        const auto* p = static_cast<const mpv_event_property*>(ev.data);
        return p->name == name && p->format == MPV_FORMAT_FLAG && p->data && (*static_cast<int*>(p->data) != 0) == value;
    }
    static bool copy(const mpv_event& ev, Held& out) {
        out.event = ev;
        out.event.data = nullptr;
        if (ev.event_id != MPV_EVENT_PROPERTY_CHANGE) return ev.data == nullptr;
        const auto* p = static_cast<const mpv_event_property*>(ev.data);
        out.name = p->name;
        out.property.format = p->format;
        out.has_data = p->data != nullptr;
        if (!p->data) return true;
        switch (p->format) {
            case MPV_FORMAT_FLAG: out.flag = *static_cast<const int*>(p->data); return true;
            case MPV_FORMAT_INT64: out.integer = *static_cast<const std::int64_t*>(p->data); return true;
            case MPV_FORMAT_DOUBLE: out.number = *static_cast<const double*>(p->data); return true;
            default: return false;
        }
    }
    static mpv_event* give_next() {
        given = std::move(held.front());
        held.pop_front();
        if (given.event.event_id == MPV_EVENT_PROPERTY_CHANGE) {
            given.property.name = given.name.c_str();
            given.property.data = !given.has_data                              ? nullptr
                                  : given.property.format == MPV_FORMAT_FLAG  ? static_cast<void*>(&given.flag)
                                  : given.property.format == MPV_FORMAT_INT64 ? static_cast<void*>(&given.integer)
                                                                              : static_cast<void*>(&given.number);
            given.event.data = &given.property;
        }
        return &given.event;
    }
    static NativeVideoPlayer::Loader loader() {
        return []() -> std::expected<const MpvTable*, std::string> {
            auto loaded = plugin::load<MpvTable>("mpv");
            if (!loaded) return loaded;
            real = *loaded;
            table = *real;
            table.create = []() -> mpv_handle* {  // each video starts afresh
                held.clear();
                joined = lost = false;
                return real->create();
            };
            table.wait_event = [](mpv_handle* h, double timeout) -> mpv_event* {
                if (!held.empty()) return give_next();
                mpv_event* ev = real->wait_event(h, timeout);
                if (!is_flag(*ev, "eof-reached", true)) return ev;
                held.emplace_back();
                copy(*ev, held.back());
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (std::chrono::steady_clock::now() < until) {
                    mpv_event* next = real->wait_event(h, 0.05);
                    if (next->event_id == MPV_EVENT_NONE) continue;
                    held.emplace_back();
                    if (!copy(*next, held.back())) {
                        held.pop_back();
                        lost = true;
                        break;
                    }
                    if (is_flag(*next, "pause", true)) {
                        joined = true;
                        break;
                    }
                }
                return give_next();
            };
            return &table;
        };
    }
};

class VideoWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_NUMERIC, "C");  // libmpv refuses any other
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
    }

    void start(const std::string& path, NativeVideoPlayer::Loader load = {}) {
        ShellPorts ports;
        ports.quit = [] {};
        auto player = std::make_unique<NativeVideoPlayer>(NativeVideoPlayer::Options{"null", std::move(load), {}});
        player_ = player.get();
        ports.file_video = std::move(player);
        const std::vector<std::string> args = {"vorla", path};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             std::move(ports));
        player_->bind(*model_);
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        show_and_open(*model_, *window_, 480, 360);
    }
    void press(const char* key) { model_->key_down(key, {}, false), model_->key_up(key); }

    QImage frame() { return window_->canvas().grabFramebuffer(); }
    // Plays the displayed item and waits for moving frames.
    // Play works on the picture shown: on a slow machine the poster can take a while.
    void wait_shown() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
    }
    void plays() {
        wait_shown();
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed(); }, kPatienceMs)) << "the first frame shows";
        const QImage first = frame();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames_differ(first, frame()) > 0.05; }, kPatienceMs)) << "frames move";
        EXPECT_GT(player_->frames_drawn(), 1u);
    }

    bool tracks_known(std::size_t item) {
        const auto& details = model_->core().core().pipeline.item_details;
        const auto it = details.find(item);
        return it != details.end() && it->second.tracks.has_value();
    }

    QTemporaryDir dir_;
    NativeVideoPlayer* player_ = nullptr;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(VideoWindow, AnMp4OnDiskPlaysSeeksAndEnds) {
    const auto clip = moving_mp4();
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    plays();
    EXPECT_TRUE(player_->active());
    EXPECT_EQ(player_->session(), model_->core().native_video_session_id());
    // Shift+Right: ten seconds on, clamped to the end of a four-second clip.
    const double before = player_->position_secs();
    model_->key_down("Right", CoreModifiers{.shift = true}, false);
    model_->key_up("Right");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->position_secs() > before + 1.0; }, kPatienceMs));
    // Pause holds the picture.
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().video_showing() || !model_->core().video_session_playing(); }, kPatienceMs));
}

// A video resumed where it was left starts there (within a quarter second), not at the key frame
// before, which lies up to five seconds earlier: played past 5 s, left for the next item and come back to.
TEST_F(VideoWindow, AResumedVideoStartsAtItsRememberedPosition) {
    const auto clip = ClipFolder::get().made(
        "sparse_keys.mp4", {"-f lavfi -i testsrc2=s=320x180:r=25:d=12 -c:v libx264 -g 125 -keyint_min 125 "
                            "-sc_threshold 0 -pix_fmt yuv420p sparse_keys.mp4"});
    ASSERT_FALSE(clip.empty());
    const std::filesystem::path folder = std::filesystem::path(dir_.path().toStdString()) / "clips";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(clip, folder / "a.mp4");
    std::filesystem::copy_file(moving_mp4(), folder / "b.mp4");
    start(folder.string());
    plays();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->position_secs() > 5.6; }, kPatienceMs));
    press("Space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed == std::size_t{1}; },
                                kPatienceMs));
    press("Backspace");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed == std::size_t{0}; },
                                kPatienceMs));
    const auto& positions = model_->core().core().media.videos.positions;
    ASSERT_TRUE(positions.contains(0));
    const double remembered = std::chrono::duration<double>(positions.at(0)).count();
    ASSERT_GT(remembered, 3.5);  // more than half a second past the key frame at 0
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed(); }, kPatienceMs));
    EXPECT_NEAR(player_->position_secs(), remembered, 0.25);
}

// The first frame shows and plays however mpv's threads order it against the events that come with
// it, and it is the video's picture, not an empty one.
TEST_F(VideoWindow, TheFirstFrameShowsWhicheverComesFirst) {
    const auto clip = moving_mp4();
    ASSERT_FALSE(clip.empty());
    const std::filesystem::path folder = std::filesystem::path(dir_.path().toStdString()) / "clips";
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) std::filesystem::copy_file(clip, folder / name);
    start(folder.string(), Reordered::loader());
    const struct {
        Reordered::Hold hold;
        const char* what;
    } cases[] = {{Reordered::Hold::Everything, "offered before its size is known"},
                 {Reordered::Hold::Restart, "drawn before the playback restart is heard"},
                 {Reordered::Hold::Late, "painted after mpv gave up on it"}};
    std::size_t item = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reordered::hold = c.hold;
        if (item > 0) {
            press("Space");
            ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed == item; }, kPatienceMs));
        }
        wait_shown();
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed(); }, kPatienceMs)) << "the first frame shows";
        const QImage first = frame();
        const QRgb centre = first.pixel(first.width() / 2, first.height() / 2);
        EXPECT_GT(qRed(centre) + qGreen(centre) + qBlue(centre), 150) << "the picture, not black";
        EXPECT_TRUE(Reordered::offered && Reordered::drawn) << "the order was the one asked for";
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames_differ(first, frame()) > 0.05; }, kPatienceMs)) << "it plays";
        ++item;
    }
}

TEST_F(VideoWindow, TheVideoIsUprightAndKeepsItsAspect) {
    // Red over blue, 4:3 in a wider canvas.
    const auto clip = ClipFolder::get().made(
        "red_over_blue.mp4", {"-f lavfi -i 'color=red:s=160x60:d=3[a];color=blue:s=160x60:d=3[b];[a][b]vstack' "
                              "-c:v libx264 -pix_fmt yuv420p red_over_blue.mp4"});
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    wait_shown();
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && player_->frames_drawn() > 2; }, kPatienceMs));
    const QImage f = frame();
    const QRgb top = f.pixel(f.width() / 2, f.height() / 2 - 30);
    const QRgb bottom = f.pixel(f.width() / 2, f.height() / 2 + 30);
    EXPECT_GT(qRed(top), 150) << "red on top";
    EXPECT_LT(qBlue(top), 100);
    EXPECT_GT(qBlue(bottom), 150) << "blue below";
    // 160 x 120 fitted into the canvas's height: letterbox at the sides.
    const QRgb side = f.pixel(10, f.height() / 2);
    EXPECT_LT(std::abs(qRed(side) - qBlue(side)), 40) << "the sides are letterbox (grey), not the picture";
}

TEST_F(VideoWindow, AnMp4InAZipPlaysFromMemoryAndGetsAPoster) {
    const auto clip = moving_mp4();
    ASSERT_FALSE(clip.empty());
    const auto zip = ClipFolder::get().made("clips.zip", {"sh:7zz a -tzip -bd -bso0 clips.zip moving.mp4"});
    ASSERT_FALSE(zip.empty());
    start(zip.string());
    // The placeholder (near-black) gives way to the poster made through the entry's shared reader.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage f = frame();
            const QRgb c = f.pixel(f.width() / 2, f.height() / 2);
            return qRed(c) + qGreen(c) + qBlue(c) > 150;
        },
        kPatienceMs))
        << "the poster replaced the placeholder";
    plays();
}

// An MP4 in a ZIP plays at the first P after a visit to a picture beside it, resumed where it was
// left (with a seek into its second key frame interval), on the file player and on the core session
// (without the player library).
TEST_F(VideoWindow, AnMp4InAZipPlaysAtOnePressAfterComingBack) {
    const auto clip = ClipFolder::get().made(
        "sparse_keys.mp4", {"-f lavfi -i testsrc2=s=320x180:r=25:d=12 -c:v libx264 -g 125 -keyint_min 125 "
                            "-sc_threshold 0 -pix_fmt yuv420p sparse_keys.mp4"});
    ASSERT_FALSE(clip.empty());
    const auto zip = ClipFolder::get().made(
        "mixed.zip", {"-f lavfi -i color=red:s=64x48 -frames:v 1 b.jpg", "sh:cp sparse_keys.mp4 a.mp4",
                      "sh:7zz a -tzip -bd -bso0 mixed.zip a.mp4 b.jpg"});
    ASSERT_FALSE(zip.empty());
    for (const bool file_player : {true, false}) {
        SCOPED_TRACE(file_player ? "the file player" : "the core session");
        if (file_player)
            start(zip.string());
        else
            start(zip.string(), [] { return std::expected<const MpvTable*, std::string>(std::unexpected("none")); });
        auto playing = [&] { return file_player ? player_->revealed() : model_->core().video_session_playing(); };
        wait_shown();
        press("P");
        ASSERT_TRUE(QTest::qWaitFor(playing, kPatienceMs)) << "the first visit plays";
        const auto position = [&] {
            return file_player ? player_->position_secs() : model_->core().video_session_elapsed_secs();
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return position() > 5.6; }, kPatienceMs));
        press("Space");
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed == std::size_t{1}; },
                                    kPatienceMs));
        if (file_player) EXPECT_TRUE(model_->core().core().media.videos.positions.contains(0)) << "it is resumed";
        press("Backspace");
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed == std::size_t{0}; },
                                    kPatienceMs));
        ASSERT_FALSE(playing());
        press("P");
        ASSERT_TRUE(QTest::qWaitFor(playing, kPatienceMs)) << "one press plays it again";
        const QImage first = frame();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames_differ(first, frame()) > 0.05; }, kPatienceMs)) << "it moves";
        window_.reset();
        model_.reset();
    }
}

TEST_F(VideoWindow, WithoutThePlayerLibraryTheCoreSessionPlays) {
    const auto clip = moving_mp4();
    ASSERT_FALSE(clip.empty());
    start(clip.string(), [] { return std::expected<const MpvTable*, std::string>(std::unexpected("no kz_mpv.so")); });
    wait_shown();
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_active(); }, kPatienceMs))
        << "the core plays it itself";
    EXPECT_FALSE(player_->active());
    const QImage first = frame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames_differ(first, frame()) > 0.05; }, kPatienceMs));
}

// An HDR clip's poster and its playing picture are tone-mapped alike, so nothing jumps at P: a still
// picture of colour bars (75 % bars near the stream's 1000 cd/m² peak), PQ and HLG, on disk and in a
// ZIP, on the file player and on the core session (without the player library). The top bars are
// compared, left to right, in the middle of their height.
TEST_F(VideoWindow, AnHdrClipsPosterAndPlayingPictureAreToneMappedAlike) {
    auto bars = [](const std::string& name, const std::string& transfer) {
        return ClipFolder::get().made(
            name, {"-f lavfi -i smptebars=s=320x180:r=25:d=3 -c:v libx265 -pix_fmt yuv420p10le -tag:v hvc1 "
                   "-x265-params log-level=error:colorprim=bt2020:transfer=" +
                   transfer + ":colormatrix=bt2020nc:max-cll=1000,400 -color_primaries bt2020 -color_trc " +
                   transfer + " -colorspace bt2020nc " + name});
    };
    const auto pq = bars("pq_bars.mp4", "smpte2084");
    const auto hlg = bars("hlg_bars.mp4", "arib-std-b67");
    ASSERT_FALSE(pq.empty());
    ASSERT_FALSE(hlg.empty());
    const auto zip = ClipFolder::get().made("pq_bars.zip", {"sh:7zz a -tzip -bd -bso0 pq_bars.zip pq_bars.mp4"});
    ASSERT_FALSE(zip.empty());
    const struct {
        const std::filesystem::path& path;
        bool file_player;
        const char* what;
    } cases[] = {{pq, false, "PQ on the core session"}, {pq, true, "PQ on the file player"},
                 {hlg, false, "HLG on the core session"}, {hlg, true, "HLG on the file player"},
                 {zip, true, "PQ in a ZIP on the file player"}, {zip, false, "PQ in a ZIP on the core session"}};
    auto green_bar = [](const QImage& f) {  // the green bar in the middle, not the empty canvas
        const QRgb c = f.pixel(f.width() / 2, f.height() / 2 - 40);
        return qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 60;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file_player)
            start(c.path.string());
        else
            start(c.path.string(), [] { return std::expected<const MpvTable*, std::string>(std::unexpected("none")); });
        wait_shown();
        ASSERT_TRUE(QTest::qWaitFor([&] { return green_bar(frame()); }, kPatienceMs)) << "the poster shows";
        const QImage poster = frame();
        press("P");
        if (c.file_player)
            ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed(); }, kPatienceMs));
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_playing(); }, kPatienceMs));
        // The first picture that plays, and one half a second on.
        const QImage first = frame();
        QTest::qWait(500);  // half a second of play between the two looks
        const QImage later = frame();
        for (const QImage* playing : {&first, &later}) {
            ASSERT_EQ(poster.size(), playing->size());
            int worst = 0;
            for (int i = 0; i < 7; ++i) {
                const int x = poster.width() * (2 * i + 1) / 14, y = poster.height() / 2 - 40;
                const QRgb a = poster.pixel(x, y), b = playing->pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
            EXPECT_LE(worst, 6) << "largest channel difference between the poster and the "
                                << (playing == &first ? "first" : "later") << " playing picture";
        }
        window_.reset();
        model_.reset();
    }
}

TEST_F(VideoWindow, AMissingFileSaysSoOnTheCanvas) {
    const auto clip = moving_mp4();
    ASSERT_FALSE(clip.empty());
    const auto copy = std::filesystem::path(dir_.path().toStdString()) / "gone.mp4";
    std::filesystem::copy_file(clip, copy);
    start(copy.string());
    std::filesystem::remove(copy);
    press("P");
    // The error card a still picture's failure gets, not a toast that is gone in a second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().current_decode_error().empty(); }, kPatienceMs));
    // Whichever finds the file gone first says so: the show's look at the file, or the poster's decode.
    const std::string why = model_->core().current_decode_error();
    EXPECT_TRUE(why.find("the file is no longer there") != std::string::npos ||
                why.find("No such file or directory") != std::string::npos)
        << why;
    EXPECT_FALSE(player_->active());
    EXPECT_FALSE(model_->core().video_session_active()) << "no fallback for a missing file";
}

// A clip cut in half plays what it holds and then says the file is cut; whole clips end with no card.
// Matroska plays in the core's session, MP4 (its index in front) on the file player, where a slide show
// whose last picture stands for two seconds after the player's end position also ends with no card.
TEST_F(VideoWindow, ACutClipPlaysWhatItHoldsAndThenSaysSo) {
    auto& clips = ClipFolder::get();
    const auto mkv = clips.made("whole.mkv", {"-f lavfi -i testsrc2=s=320x180:r=25:d=4 -f lavfi -i sine=d=4 "
                                              "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest whole.mkv"});
    const auto mp4 = clips.made("front_index.mp4", {"-f lavfi -i testsrc2=s=320x180:r=25:d=4 -f lavfi -i sine=d=4 "
                                                    "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "
                                                    "-movflags +faststart front_index.mp4"});
    const auto slides = clips.made("slides.mp4", {"-f lavfi -i testsrc2=s=320x180:r=0.5:d=4 -c:v libx264 "
                                                  "-pix_fmt yuv420p slides.mp4"});
    ASSERT_FALSE(mkv.empty());
    ASSERT_FALSE(mp4.empty());
    ASSERT_FALSE(slides.empty());
    const std::filesystem::path folder = std::filesystem::path(dir_.path().toStdString()) / "cut";
    std::filesystem::create_directories(folder);
    const struct Case {
        const char* name;
        std::filesystem::path clip;
        bool cut;
        bool file_player;
        const char* cut_says;  // what the card says of a cut clip
    } cases[] = {
        {"a_half.mkv", mkv, true, false, "cut or damaged"},
        {"b_whole.mkv", mkv, false, false, ""},
        {"c_half.mp4", mp4, true, true, "cut or damaged: the video stops at 0:0"},
        {"d_whole.mp4", mp4, false, true, ""},
        {"e_slides.mp4", slides, false, true, ""},
    };
    for (const Case& c : cases) {
        std::filesystem::copy_file(c.clip, folder / c.name);
        if (c.cut) std::filesystem::resize_file(folder / c.name, std::filesystem::file_size(c.clip) / 2);
    }
    start((folder / cases[0].name).string());
    const auto ended = [&] {
        const auto& v = model_->core().core().media.video;
        return v && v->state() == engine::VideoPlayState::Ended;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().current_file_name().find(c.name) != std::string::npos; },
                                    kPatienceMs));
        wait_shown();
        press("P");
        if (c.file_player) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed(); }, kPatienceMs)) << "what the file holds plays";
            EXPECT_EQ(player_->session(), model_->core().native_video_session_id()) << "on the file player";
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_active(); }, kPatienceMs));
            ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().video_playing(); }, kPatienceMs))
                << "what the file holds plays";
        }
        ASSERT_TRUE(QTest::qWaitFor(ended, kPatienceMs));
        if (c.cut) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !card_text(*window_).empty(); }, kPatienceMs));
            EXPECT_NE(card_text(*window_).find(c.cut_says), std::string::npos) << card_text(*window_);
            EXPECT_NE(card_text(*window_).find("of 0:04"), std::string::npos) << card_text(*window_);
        } else {
            QTest::qWait(1000);  // a card would come right after the end
            EXPECT_EQ(card_text(*window_), "");
        }
        press("Space");
    }
}

// mpv pauses at a clip's end by itself. Where that pause comes in the same drain as the end (a busy GUI
// thread), the end still stands: the core holds the video ended, and Play starts it again from the
// beginning and plays it to its end once more.
TEST_F(VideoWindow, TheEndStandsWhenThePlayersOwnPauseComesWithIt) {
    const auto clip = moving_mp4();
    ASSERT_FALSE(clip.empty());
    start(clip.string(), EndInOneDrain::loader());
    wait_shown();
    for (const char* pass : {"first play", "played again"}) {
        SCOPED_TRACE(pass);
        press("P");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return model_->core().core().video_playing() && player_->position_secs() < 2.0; }, kPatienceMs))
            << "it plays from the beginning";
        ASSERT_TRUE(QTest::qWaitFor([&] { return EndInOneDrain::joined || EndInOneDrain::lost; }, kPatienceMs));
        ASSERT_FALSE(EndInOneDrain::lost) << "an event between the end and the pause was dropped";
        QTest::qWait(300);  // a state that left the end, were one to, would have by now
        const auto& v = model_->core().core().media.video;
        ASSERT_TRUE(v);
        EXPECT_EQ(v->state(), engine::VideoPlayState::Ended);
        EndInOneDrain::joined = false;
    }
}

// A video whose first picture cannot be made says why on the canvas before it is ever played; the next,
// sound clip shows no card.
TEST_F(VideoWindow, AVideoWithoutAPosterSaysWhyBeforeItIsPlayed) {
    const auto clip = moving_mp4();
    ASSERT_FALSE(clip.empty());
    const std::filesystem::path folder = std::filesystem::path(dir_.path().toStdString()) / "posters";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(clip, folder / "a_head_only.mp4");
    std::filesystem::resize_file(folder / "a_head_only.mp4", 4096);
    std::filesystem::copy_file(clip, folder / "b_sound.mp4");
    start((folder / "a_head_only.mp4").string());
    wait_shown();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card_text(*window_).empty(); }, kPatienceMs)) << "the card, not a bare placeholder";
    EXPECT_EQ(window_->root().decode_error().name().text().toStdString(), "a_head_only.mp4");
    press("Space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed == std::size_t{1}; }, kPatienceMs));
    QTest::qWait(500);  // a card left over from the damaged file would show by now
    EXPECT_EQ(card_text(*window_), "");
}

// The player library as a damaged file can make it: every call that waits for mpv's core, made on the
// GUI thread, is noted and held for 1.5 s, as a core busy with the file would hold it; loading the
// library takes as long.
namespace busy_core {

std::thread::id gui;
std::mutex mutex;
std::vector<std::string> waits;  // the calls made on the GUI thread
const MpvTable* real = nullptr;
MpvTable table;

void hold(const char* call) {
    if (std::this_thread::get_id() != gui) return;
    {
        std::lock_guard lock(mutex);
        waits.emplace_back(call);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

std::expected<const MpvTable*, std::string> load() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto loaded = plugin::load<MpvTable>("mpv");
    if (!loaded) return loaded;
    real = *loaded;
    table = *real;
    table.command = [](mpv_handle* h, const char** args) { return hold("command"), real->command(h, args); };
    table.set_property = [](mpv_handle* h, const char* n, mpv_format f, void* d) {
        return hold("set_property"), real->set_property(h, n, f, d);
    };
    table.set_property_string = [](mpv_handle* h, const char* n, const char* v) {
        return hold("set_property_string"), real->set_property_string(h, n, v);
    };
    table.get_property = [](mpv_handle* h, const char* n, mpv_format f, void* d) {
        return hold("get_property"), real->get_property(h, n, f, d);
    };
    table.get_property_string = [](mpv_handle* h, const char* n) {
        return hold("get_property_string"), real->get_property_string(h, n);
    };
    table.terminate_destroy = [](mpv_handle* h) { hold("terminate_destroy"), real->terminate_destroy(h); };
    return &table;
}

}  // namespace busy_core

// Loading the library, opening, pausing, resuming, seeking, switching the sound and leaving the video
// for the next item: the main loop keeps turning while mpv's core is busy, and no call waits for it.
TEST_F(VideoWindow, TheWindowKeepsAnsweringWhileThePlayersCoreIsBusy) {
    const auto clip = ClipFolder::get().made(
        "long_moving.mp4", {"-f lavfi -i testsrc2=s=320x180:r=25:d=12 -f lavfi -i sine=d=12 -c:v libx264 "
                            "-pix_fmt yuv420p -c:a aac -shortest long_moving.mp4"});
    ASSERT_FALSE(clip.empty());
    const std::filesystem::path folder = std::filesystem::path(dir_.path().toStdString()) / "clips";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(clip, folder / "a.mp4");
    std::filesystem::copy_file(clip, folder / "b.mp4");
    busy_core::gui = std::this_thread::get_id();
    busy_core::waits.clear();
    start((folder / "a.mp4").string(), busy_core::load);
    wait_shown();

    // The longest pass of the main loop, as the gap between the ticks of a 10 ms timer.
    QElapsedTimer since_tick;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = std::max(longest, since_tick.restart()); });
    since_tick.start();
    heartbeat.start();

    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed(); }, kPatienceMs)) << "it plays";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().video_playing(); }, kPatienceMs));
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().core().video_playing(); }, kPatienceMs)) << "paused";
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().video_playing(); }, kPatienceMs)) << "resumed";
    const double before = player_->position_secs();
    model_->key_down("Right", CoreModifiers{.shift = true}, false);
    model_->key_up("Right");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->position_secs() > before + 1.0; }, kPatienceMs)) << "sought";
    press("A");
    press("Space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed == std::size_t{1}; }, kPatienceMs));
    QTest::qWait(200);  // the heartbeat goes on a while past the switch, where a wait on the core would come
    heartbeat.stop();

    std::lock_guard lock(busy_core::mutex);
    EXPECT_TRUE(busy_core::waits.empty()) << "the GUI thread waited on mpv's core in " << busy_core::waits.front()
                                          << " (" << busy_core::waits.size() << " calls)";
    EXPECT_LT(longest, 1000) << "the longest main-loop pass, in ms";
    std::printf("longest main-loop pass: %lld ms\n", static_cast<long long>(longest));
}

// A /proc/self/status field in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
long status_kib(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long out = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) out = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return out;
}

// The process's resident high-water mark starts again from what it holds now (Linux: 5 into clear_refs),
// once the heap has given back what it keeps free, so that reusing it counts as growth too.
bool reset_peak() {
    ::malloc_trim(0);
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// A 5760 x 3240 H.264 clip plays on the file player within what the player is charged (with mpv's own
// choice of nine decoder threads it took over 600 MiB). The first clip loads the player's libraries; no
// other item is near enough to be read meanwhile.
TEST_F(VideoWindow, ALargeClipStaysWithinWhatThePlayerIsCharged) {
    const auto six_k = ClipFolder::get().made(
        "six_k.mp4", {"-f lavfi -i testsrc2=s=5760x3240:r=10:d=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                      "six_k.mp4"});
    const auto small = moving_mp4();
    ASSERT_FALSE(six_k.empty() || small.empty());
    const std::filesystem::path folder = std::filesystem::path(dir_.path().toStdString()) / "clips";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(small, folder / "a.mp4");
    std::filesystem::copy_file(six_k, folder / "b.mp4");
    start((folder / "a.mp4").string());
    plays();
    press("Space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed == std::size_t{1}; }, kPatienceMs));
    // The engine's probe of the tracks, which a play starts too, is done first (as by the audio picker),
    // so that the peak counts the player's memory alone. The picker wakes the frame pump after asking:
    // with the pump at rest the probe's answer would otherwise never be taken.
    model_->core().audio_picker_refresh();
    model_->wake();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracks_known(1); }, kPatienceMs));
    QTest::qWait(500);  // the poster settles

    ASSERT_TRUE(reset_peak());
    const long before = status_kib("VmRSS:");
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed(); }, kPatienceMs)) << "it plays on the file player";
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->position_secs() > 1.5; }, kPatienceMs));
    const long grown = status_kib("VmHWM:") - before;
    std::printf("6K clip on the file player: the peak grew %ld MiB\n", grown / 1024);
    EXPECT_LE(static_cast<std::uint64_t>(grown) * 1024, decode::ffmpeg::kShellPlayerBytes)
        << "KiB grown; the player is charged " << decode::ffmpeg::kShellPlayerBytes / 1024;
}

// A 7680 x 4320 clip cannot fit beside the texture mpv draws into even with one decoder thread: the file
// player hands it to the core's session, which fits its frames to the window, before decoding it.
TEST_F(VideoWindow, AClipTooLargeForThePlayerGoesToTheCoresSession) {
    const auto eight_k = ClipFolder::get().made(
        "eight_k.mp4", {"-f lavfi -i testsrc2=s=7680x4320:r=10:d=0.5 -c:v libx264 -preset ultrafast "
                        "-pix_fmt yuv420p eight_k.mp4"});
    ASSERT_FALSE(eight_k.empty());
    start(eight_k.string());
    wait_shown();
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_active(); }, kPatienceMs))
        << "the core's session takes the clip; card: " << model_->core().current_decode_error();
    EXPECT_FALSE(player_->active());
    EXPECT_EQ(model_->core().current_decode_error(), "");
}

}  // namespace
}  // namespace kz::shell
