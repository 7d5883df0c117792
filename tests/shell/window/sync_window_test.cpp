// Picture against sound in the window under X with software GL: recordings cut without re-encoding
// (MPEG-TS and MPEG-PS, whose sound starts before their first picture) played on the core's session with
// the shell's session audio on SDL's dummy device. The clips flash a white frame and beep at every whole
// second. When the X server shows a flash (read back at each of the canvas's swaps), the player's clock
// says where the sound heard then lies on the pictures' timeline; the beeps' places on that timeline come
// from the session's whole sound track, read once through a handle opened as the player's is. Each flash
// is compared with the nearest beep, in play and after a seek. The player's clock, not the wall clock,
// stands for the sound: on a busy machine the dummy device's thread runs late, which no listener hears.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "playback/session_audio.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "player_window.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

// Twenty seconds, 160 x 90 at 25 fps with a key frame every 2 s: white at every whole second, else black;
// a 20 ms 1 kHz beep at every whole second; MPEG audio, as broadcast recordings carry.
const char* const kFlashes =
    "-f lavfi -i \"color=c=black:s=160x90:r=25:d=20,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
    "enable='eq(mod(n,25),0)'\" -f lavfi -i \"aevalsrc=exprs='if(lt(mod(t,1),0.02),0.8*sin(2*PI*1000*t),0)'"
    ":s=48000:d=20\" -ac 2 -c:v libx264 -preset ultrafast -g 50 -bf 0 -pix_fmt yuv420p -c:a mp2 sync_flash.ts";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A picture is seen some 20-30 ms after the renderer drew it (the window's composition and swap on
// llvmpipe), up to 80 ms and more on a busy machine: the median may lie that far after the sound, but a
// picture ahead of its sound gets far less.
constexpr double kMostAfterSound = 0.100, kMostAheadOfSound = 0.040;

std::string in_ms(const std::vector<double>& v) {
    std::string out;
    for (const double x : v) out += " " + std::to_string(static_cast<int>(std::lround(x * 1000)));
    return out;
}

class SyncWindow : public PlayerWindow {
protected:
    // Starts watching the screen at the middle of the canvas: each swap that turns it white is a flash.
    void watch_flashes() {
        CanvasWidget& canvas = window_->canvas();
        QObject::connect(&canvas, &CanvasWidget::framePresented, &canvas, [this, &canvas] {
            const QPoint middle = canvas.mapTo(window_.get(), QPoint(canvas.width() / 2, canvas.height() / 2));
            const QImage shot = window_->screen()->grabWindow(window_->winId(), middle.x(), middle.y(), 1, 1).toImage();
            if (shot.isNull()) return;
            const QRgb c = shot.pixel(0, 0);
            const bool white = qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
            if (white && !was_white_ && model_->core().video_session_playing() && audio_->active()) {
                const auto [state, heard] = audio_->sample();
                if (state == 1) flashes_.push_back(heard);  // 1: the sound plays
            }
            was_white_ = white;
        });
    }

    // Where the session's beeps lie on the pictures' timeline: the clip's sound track read from start to
    // end through a handle opened as the player's is, with the session's picture origin.
    void note_beeps(const std::filesystem::path& clip) {
        const auto& video = model_->core().core().media.video;
        ASSERT_TRUE(video && video->session());
        playback::InputStash stash;
        stash.put(1, decode::ffmpeg::VideoInput::from_path(clip), video->session()->session.picture_origin_secs());
        const playback::AudioHandle h = playback::open_stashed_session_audio(stash, 1);
        ASSERT_NE(h, 0u);
        const std::uint32_t rate = playback::session_audio_rate(h), channels = playback::session_audio_channels(h);
        std::uint64_t frame = 0, quiet = rate;
        for (int reads = 0; reads < 400 && channels > 0; ++reads) {  // 100 s at most
            const std::vector<float> got = playback::session_audio_read(h, rate / 4);
            if (got.empty()) break;
            for (std::size_t i = 0; i + channels <= got.size(); i += channels, ++frame) {
                const bool loud = std::abs(got[i]) > 0.2f;
                if (loud && quiet >= rate / 2) beeps_.push_back(static_cast<double>(frame) / rate);
                quiet = loud ? 0 : quiet + 1;
            }
        }
        playback::session_audio_free(h);
    }

    // Each flash from the `from`th on: the sound heard when it was shown less the beep nearest to it, in
    // seconds (positive: the picture comes after its sound).
    std::vector<double> offsets(std::size_t from) const {
        std::vector<double> out;
        for (std::size_t i = from; i < flashes_.size(); ++i) {
            std::optional<double> best;
            for (const double b : beeps_)
                if (!best || std::abs(flashes_[i] - b) < std::abs(*best)) best = flashes_[i] - b;
            if (best) out.push_back(*best);
        }
        return out;
    }

    // Plays `clip` and compares flashes with beeps in play, then after a seek back while playing.
    void play_then_seek(const std::filesystem::path& clip) {
        PlayerWindow::start({"vorla", clip.string()}, 480, 360);
        watch_flashes();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_playing() && audio_->active(); },
                                    kPatienceMs))
            << "it plays on the core's session with its sound";
        note_beeps(clip);
        ASSERT_GE(beeps_.size(), 10u);

        // In play: four flashes (a busy machine may pass some over as late).
        ASSERT_TRUE(QTest::qWaitFor([&] { return flashes_.size() >= 4; }, kPatienceMs)) << "flashes seen";
        const auto steady = offsets(0);
        EXPECT_LE(median(steady), kMostAfterSound) << "offsets in play (ms):" << in_ms(steady);
        EXPECT_GE(median(steady), -kMostAheadOfSound) << "offsets in play (ms):" << in_ms(steady);

        // Two seconds back while playing, to 0.12 s before a flash: it lands on a dark frame and the flash
        // is the third picture after it, soon after the sound comes back.
        const double flash_at = std::round(model_->core().video_session_elapsed_secs());
        const double duration = model_->core().video_session_duration_secs();
        ASSERT_GT(flash_at, 2.5);
        const std::size_t sought = flashes_.size();
        model_->core().video_seek_fraction(static_cast<float>((flash_at - 2.12) / duration));
        ASSERT_TRUE(QTest::qWaitFor([&] { return flashes_.size() >= sought + 3; }, kPatienceMs)) << "flashes seen";
        const auto after_seek = offsets(sought);
        EXPECT_GE(after_seek.front(), -0.040) << "offsets after the seek (ms):" << in_ms(after_seek);
        EXPECT_LE(after_seek.front(), 0.120) << "offsets after the seek (ms):" << in_ms(after_seek);
        EXPECT_LE(median(after_seek), kMostAfterSound) << "offsets after the seek (ms):" << in_ms(after_seek);
        EXPECT_GE(median(after_seek), -kMostAheadOfSound) << "offsets after the seek (ms):" << in_ms(after_seek);
    }

    std::vector<double> beeps_;    // on the pictures' timeline, seconds
    std::vector<double> flashes_;  // the sound heard at each flash shown, on the same timeline
    bool was_white_ = true;  // a flash counts once the screen has been dark
};

// The flash-and-beep clip cut at 1.3 s without re-encoding into `name` by ffmpeg's `cut` arguments.
std::filesystem::path cut_clip(const std::string& name, const std::string& cut) {
    return ClipFolder::get().made(name, {kFlashes, "-ss 1.3 -i sync_flash.ts " + cut + " " + name});
}

TEST_P(SyncWindow, ACutTsFlashComesWithItsBeepInPlayAndAfterASeek) {
    const auto clip = cut_clip("sync_cut.m2ts", "-c copy");
    ASSERT_FALSE(clip.empty());
    play_then_seek(clip);
}

TEST_P(SyncWindow, ACutMpegPsFlashComesWithItsBeepInPlayAndAfterASeek) {
    const auto clip = cut_clip("sync_cut.mpg", "-c copy -f vob");
    ASSERT_FALSE(clip.empty());
    play_then_seek(clip);
}

// Recordings go to the core's session whatever the players' settings.
INSTANTIATE_TEST_SUITE_P(CoreSession, SyncWindow, ::testing::Values(PlayerPath::CoreSession), player_path_name);

extern "C" char** environ;

// The file player's mpv asked over its JSON IPC socket (its input-ipc-server option) for a number, as
// anyone may ask a playing mpv; none when it does not answer within a second.
class MpvSocket {
public:
    explicit MpvSocket(const std::string& path) {
        for (int i = 0; i < 200 && fd_ < 0; ++i) {  // up to 2 s for mpv to listen
            const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                fd_ = s;
                timeval limit{1, 0};
                setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                break;
            }
            if (s >= 0) ::close(s);
            QTest::qWait(10);
        }
    }
    ~MpvSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    MpvSocket(const MpvSocket&) = delete;
    MpvSocket& operator=(const MpvSocket&) = delete;
    bool ok() const { return fd_ >= 0; }

    std::optional<double> number(const std::string& property) {
        const std::string id = std::to_string(++request_);
        const std::string ask = R"({"command":["get_property",")" + property + R"("],"request_id":)" + id + "}\n";
        if (fd_ < 0 || ::send(fd_, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size()))
            return std::nullopt;
        for (;;) {  // mpv's events come on the same socket: the line that answers is the one with the id
            const auto nl = buffer_.find('\n');
            if (nl == std::string::npos) {
                char chunk[4096];
                const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
                if (n <= 0) return std::nullopt;
                buffer_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (line.find("\"request_id\":" + id) == std::string::npos) continue;
            const auto at = line.find("\"data\":");
            if (at == std::string::npos) return std::nullopt;
            double value = 0;
            const char* first = line.data() + at + 7;
            const auto [end, ec] = std::from_chars(first, line.data() + line.size(), value);
            return ec == std::errc() && end != first ? std::optional(value) : std::nullopt;
        }
    }

private:
    int fd_ = -1;
    int request_ = 0;
    std::string buffer_;
};

// Processes that spin on the test's own cores for as long as they live (`yes` into /dev/null): a busy
// machine, whose scheduler gives the player's threads and the software rasteriser a share of the cores.
class CpuHogs {
public:
    explicit CpuHogs(int count) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char yes[] = "yes";
        char* argv[] = {yes, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (posix_spawnp(&pid, "yes", &actions, nullptr, argv, environ) == 0) pids_.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CpuHogs() {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::size_t running() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// The picture on the sound's clock on a busy machine: two processes spin on the player's cores while a
// clip flashes white and beeps at every whole second. Pictures the window cannot show in time are passed
// over, so each flash still reaches the screen near its beep. Bounds are wide for CI's two cores, where
// a grab of the screen itself takes a while: a flash a few frames late fails them.
class LoadedSyncWindow : public SyncWindow {
protected:
    // `seconds` of 640 x 360 at 30 fps with a flash and a 20 ms beep at every whole second, in H.264 and
    // AAC: in Matroska, which both the core's session and the sample-buffer path take, and in MP4 for the
    // file player. Opened in the window with the flashes watched (offsets_); play() plays it.
    void open_flashes(const std::string& stem, int seconds) {
        const bool file_player = GetParam() == PlayerPath::FilePlayer;
        const std::string name = stem + (file_player ? ".mp4" : ".mkv"), d = std::to_string(seconds);
        const auto clip = ClipFolder::get().made(
            name, {"-f lavfi -i \"color=c=black:s=640x360:r=30:d=" + d + ",drawbox=x=0:y=0:w=iw:h=ih:color=white:"
                   "t=fill:enable='eq(mod(n,30),0)'\" -f lavfi -i \"aevalsrc=exprs='if(lt(mod(t,1),0.02),0.8*sin(2*PI*"
                   "1000*t),0)':s=48000:d=" + d + "\" -ac 2 -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p "
                   "-c:a aac " + name});
        ASSERT_FALSE(clip.empty());
        // The file player's sound on mpv's null output, which plays in real time as a device would (SDL's
        // audio, one device a process, may still be held by a session audio of a test before), its clock
        // asked over mpv's socket.
        if (file_player) file_options_ = {{"input-ipc-server", dir_.path().toStdString() + "/mpv.sock"}};
        PlayerWindow::start({"vorla", clip.string()}, 960, 600);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
        CanvasWidget& canvas = window_->canvas();
        QObject::connect(&canvas, &CanvasWidget::framePresented, &canvas, [this, &canvas] {
            const auto now = heard();  // as the swap ends: the grab that follows takes a while on a busy machine
            const QPoint middle = canvas.mapTo(window_.get(), QPoint(canvas.width() / 2, canvas.height() / 2));
            const QImage shot = window_->screen()->grabWindow(window_->winId(), middle.x(), middle.y(), 1, 1).toImage();
            if (shot.isNull()) return;
            const bool white = qGray(shot.pixel(0, 0)) > 200;
            if (white && !was_white_ && now && *now > 1.5) offsets_.push_back(*now - std::round(*now));
            was_white_ = white;
        });
    }
    void play() {
        press("P");
        if (GetParam() == PlayerPath::FilePlayer) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return file_->revealed(); }, kPatienceMs));
            mpv_ = std::make_unique<MpvSocket>(dir_.path().toStdString() + "/mpv.sock");
            ASSERT_TRUE(mpv_->ok()) << "the file player's mpv listens on its socket";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return plays_on_its_path() && heard().has_value(); }, kPatienceMs));
    }

    // The sound heard now, on the pictures' timeline, from the path's own clock.
    std::optional<double> heard() {
        if (GetParam() == PlayerPath::FilePlayer) {
            if (!file_->revealed() || !mpv_) return std::nullopt;
            return mpv_->number("audio-pts");  // the sound leaving the output, its buffered delay taken off
        }
        if (GetParam() == PlayerPath::SampleBuffer) {
            const auto* p = presenter_->presenter();
            if (!p || !p->clock().on_sound() || p->clock().waiting_for_sound()) return std::nullopt;
            return p->clock().time();
        }
        if (!model_->core().video_session_playing() || !audio_->active()) return std::nullopt;
        const auto [state, seconds] = audio_->sample();
        return state == 1 ? std::optional(seconds) : std::nullopt;  // 1: the sound plays
    }

    std::unique_ptr<MpvSocket> mpv_;
    std::vector<double> offsets_;  // at each flash shown: the sound heard less its whole second
};

TEST_P(LoadedSyncWindow, FlashesStayWithTheirBeepsWhileTwoProcessesSpin) {
    open_flashes("sync_load", 40);
    if (HasFatalFailure()) return;
    const CpuHogs hogs(2);
    ASSERT_EQ(hogs.running(), 2u);
    play();
    if (HasFatalFailure()) return;
    const auto& offsets = offsets_;
    // A flash is one frame: the canvas shows a few pictures a second here, and passes most flashes over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return offsets.size() >= 6; }, kPatienceMs)) << "flashes seen (ms):" << in_ms(offsets);
    // Chosen for the clock when drawn, the flashes were seen 70-100 ms after their beeps here, some 270.
    EXPECT_LE(std::abs(median(offsets)), 0.050) << "offsets (ms):" << in_ms(offsets);
    // One flash of six may reach a screen shared with other test programs a few frames late (228 ms seen
    // at a load of 17 with the median at 0): the median above is what tells a lagging picture.
    EXPECT_LE(*std::max_element(offsets.begin(), offsets.end()), 0.300) << "offsets (ms):" << in_ms(offsets);
    EXPECT_GE(*std::min_element(offsets.begin(), offsets.end()), -0.150) << "offsets (ms):" << in_ms(offsets);
}

// Seeks two seconds on and back while playing, as a user skipping through a film does with the arrow
// keys: the flashes of the first three seconds after each come with their beeps, judged as in play above.
// Each seek is asked a third of a second past a whole second, so the first flash after it comes within a
// second of the landing, while the play starts again. The canvas passes most flashes over here (3 in 6
// seeks seen at a load of 37 on 8 cores): the seeks go on, on and back in turn, until each way has four
// flashes or has been tried eight times, and three are enough then.
//
// On the sample-buffer path the video line a seek shows sends the frames through the window's
// composition, and the GUI thread that takes them from the reader's queue then comes a few times a
// second: with a queue of four frames the pictures fell behind their sound a few frames at each late
// tick, the flashes seen 200-650 ms after their beeps (read as -470 to +480 ms from the nearest).
class SeekSyncWindow : public LoadedSyncWindow {};

TEST_P(SeekSyncWindow, FlashesAfterSeeksStayWithTheirBeepsWhileTwoProcessesSpin) {
    open_flashes("sync_seek", 150);
    if (HasFatalFailure()) return;
    const CpuHogs hogs(2);
    ASSERT_EQ(hogs.running(), 2u);
    play();
    if (HasFatalFailure()) return;
    const struct {
        const char* key;
        const char* name;
    } ways[] = {{"Right", "on 2 s"}, {"Left", "back 2 s"}};
    std::vector<double> after[2];
    for (int tries = 0; tries < 8 && (after[0].size() < 4 || after[1].size() < 4); ++tries) {
        for (int way = 0; way < 2; ++way) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const auto now = heard();
                    return now && *now > 3 && *now - std::floor(*now) > 0.30 && *now - std::floor(*now) < 0.45;
                },
                kPatienceMs))
                << "a third of a second past a whole second, before the seek " << ways[way].name;
            const std::size_t sought = offsets_.size();
            press(ways[way].key);
            QTest::qWait(3600);
            after[way].insert(after[way].end(), offsets_.begin() + static_cast<std::ptrdiff_t>(sought), offsets_.end());
        }
    }
    for (int way = 0; way < 2; ++way) {
        const auto& o = after[way];
        SCOPED_TRACE(std::string("flashes after the seeks ") + ways[way].name + " (ms):" + in_ms(o));
        std::printf("flashes after the seeks %s (ms):%s\n", ways[way].name, in_ms(o).c_str());
        ASSERT_GE(o.size(), 3u) << "flashes seen";
        EXPECT_LE(std::abs(median(o)), 0.050);
        EXPECT_LE(*std::max_element(o.begin(), o.end()), 0.300);
        EXPECT_GE(*std::min_element(o.begin(), o.end()), -0.150);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LoadedSyncWindow, kEachPlayerPath, player_path_name);
INSTANTIATE_TEST_SUITE_P(Paths, SeekSyncWindow, kEachPlayerPath, player_path_name);

}  // namespace
}  // namespace kz::shell
