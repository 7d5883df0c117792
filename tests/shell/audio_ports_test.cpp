// The sound ports as the model drives them, with real decoders over clips made by ffmpeg: on SDL's dummy
// driver (paced in real time, no sound card needed) and on a machine without a device. SDL keeps the
// driver it started with for as long as a device is open, so the test without a device comes first.
#include "shell/players/audio_ports.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QCoreApplication>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "patience.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;
using namespace std::chrono_literals;

// Three seconds of two tracks: #0 a stereo 44.1 kHz tone, #1 a mono 48 kHz one.
std::filesystem::path two_tracks() {
    return ClipFolder::get().made(
        "two_tracks.mka", {"-f lavfi -i sine=f=440:d=3 -f lavfi -i sine=f=660:d=3:sample_rate=48000 -map 0 -map 1 "
                           "-c:a flac -ac:a:0 2 two_tracks.mka"});
}

// Runs the GUI thread's events until `done` holds; false after the patience runs out.
template <class F>
bool until(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

TEST(AudioPorts, WithoutADeviceTheSessionFailsAndItsStashEntryGoes) {
    unsetenv("SDL_AUDIODRIVER");
    auto stashes = std::make_shared<playback::MediaStashes>();
    stashes->audio.put(3, decode::ffmpeg::VideoInput::from_path(two_tracks()));
    SessionAudioAdapter port(stashes);
    port.start(3, false);
    ASSERT_TRUE(until([&] { return port.sample().first != 0; }));
    if (port.sample().first != 5) GTEST_SKIP() << "this machine has a sound device";
    EXPECT_EQ(port.sample(), (std::pair<std::uint8_t, double>{5, 0.0}));
    port.resume();  // a failed player ignores it
    EXPECT_EQ(port.sample().first, 5);

    stashes->audio.put(4, decode::ffmpeg::VideoInput::from_path(two_tracks()));
    port.start(4, false);
    port.stop();  // before the player took its entry
    EXPECT_FALSE(port.active());
    EXPECT_EQ(stashes->audio.session(), std::nullopt);
}

TEST(AudioPorts, SessionAudioPlaysPausesSeeksSwitchesAndReprimesInRealTime) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto stashes = std::make_shared<playback::MediaStashes>();
    stashes->audio.put(7, decode::ffmpeg::VideoInput::from_path(two_tracks()));
    SessionAudioAdapter port(stashes);
    port.start(7, false);
    EXPECT_TRUE(port.active());
    EXPECT_EQ(port.session(), 7u);
    ASSERT_TRUE(until([&] { return port.sample().first == 2; }));  // open, paused
    EXPECT_EQ(stashes->audio.session(), std::nullopt);
    EXPECT_EQ(port.active_stream(), 0);
    EXPECT_EQ(port.player()->format(), (audio::Format{44'100, 2}));

    port.resume();
    ASSERT_TRUE(until([&] { return port.sample().second >= 0.3; }));
    EXPECT_EQ(port.sample().first, 1);

    port.pause();
    const double held = port.sample().second;
    EXPECT_EQ(port.sample().first, 2);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(port.sample().second, held);

    port.seek(2.0);
    ASSERT_TRUE(until([&] { return port.player()->reading() == 0 && port.player()->in_flight() > 0; }));
    EXPECT_EQ(port.sample(), (std::pair<std::uint8_t, double>{2, 2.0}));

    std::optional<bool> switched;
    port.switch_track(1, [&](bool ok) { switched = ok; });
    ASSERT_TRUE(until([&] { return switched.has_value(); }));
    EXPECT_TRUE(*switched);
    EXPECT_EQ(port.active_stream(), 1);
    EXPECT_EQ(port.player()->format(), (audio::Format{48'000, 1}));  // the device was reopened
    port.resume();
    ASSERT_TRUE(until([&] { return port.sample().second >= 2.2; }));

    // A wake reprimes from where the listener was.
    port.player()->reprime("wake");
    ASSERT_TRUE(until([&] { return port.sample().first == 1 && port.sample().second >= 2.3; }));
    EXPECT_LT(port.sample().second, 2.9);

    // Past the end the player drains, and the clock runs on.
    ASSERT_TRUE(until([&] { return port.sample().first == 4; }));
    const double at_end = port.sample().second;
    ASSERT_TRUE(until([&] { return port.sample().second > at_end + 0.05; }));

    // A switch whose answer comes after the player was replaced reports nothing.
    port.switch_track(0, [&](bool ok) { switched = ok; });
    switched.reset();
    port.stop();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_FALSE(switched.has_value());
}

TEST(AudioPorts, MotionPhotoSoundPlaysTheClipFromItsStart) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    LiveAudioAdapter port;
    port.start(two_tracks().string(), 1.0);
    ASSERT_NE(port.player(), nullptr);
    ASSERT_TRUE(until([&] { return port.player()->sample().seconds >= 1.2; }));
    EXPECT_EQ(port.player()->sample().state, 1);
    port.pause();
    EXPECT_EQ(port.player()->sample().state, 2);
    port.resume();
    port.stop();
    EXPECT_EQ(port.player(), nullptr);
}

// Stopping the sound never waits for its decoder: an open held at a gate (a slow share, the FFmpeg
// plugin loading) goes on by itself after the stop. A keeper opens the gate after a while when nobody
// else has, so a stop that waits makes the test fail instead of hang.
TEST(AudioPorts, StoppingReturnsWhileTheDecoderIsStillOpening) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;     // the open began
        bool open = false;        // the open may go on
        bool by_keeper = false;   // ... because the keeper said so
        bool left = false;        // the open ended
    };
    auto gate = std::make_shared<Gate>();
    AudioPlayerSlot slot([] { return std::make_unique<audio::NullOutput>(); });
    slot.start(1, false, [gate]() -> playback::AudioHandle {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        gate->left = true;
        gate->changed.notify_all();
        return 0;
    });
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return gate->entered; }));
    }
    std::thread keeper([gate] {
        std::unique_lock lock(gate->mutex);
        if (gate->changed.wait_for(lock, 10s, [&] { return gate->open; })) return;
        gate->by_keeper = gate->open = true;
        gate->changed.notify_all();
    });

    slot.stop();
    bool open_ended_first = false;
    {
        std::lock_guard lock(gate->mutex);
        open_ended_first = gate->left || gate->by_keeper;
        gate->open = true;
    }
    gate->changed.notify_all();
    keeper.join();
    EXPECT_FALSE(open_ended_first) << "the stop waited for the decoder's open";
    EXPECT_EQ(slot.player(), nullptr);

    // The worker finishes the open on its own.
    std::unique_lock lock(gate->mutex);
    EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return gate->left; }));
}

}  // namespace
}  // namespace kz::shell
