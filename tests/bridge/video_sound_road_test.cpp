// A video the engine renders and its sound as the shell's session audio gets it, on clips whose sound
// track starts before or after their first picture: cut with `ffmpeg -ss ... -c copy` (how TV recordings
// and trimmed clips look), or with the sound copied from later on. The source flashes a white frame and
// beeps at every whole second, so flash and beep share their container time. The flash's time comes from
// the real producer (the main road, frame steps with "."), the beep's from the audio handle the bridge
// stashed for the session, opened as the shell opens it: both must meet on the pictures' timeline.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "main_road_harness.h"
#include "playback/session_audio.h"

namespace kz::bridge::testing {
namespace {

namespace fs = std::filesystem;
using engine::VideoPlayState;
using kz::testing::ClipFolder;

constexpr double kFrame = 0.04;  // 25 fps

// Six seconds, 160 x 90 at 25 fps with a key frame every 2 s; white at every whole second, else black;
// a 20 ms 1 kHz beep at every whole second, MPEG audio. Then the cut or shifted copy `name`.
fs::path flash_clip(const std::string& name, const std::string& copy) {
    const std::string source =
        "-f lavfi -i \"color=c=black:s=160x90:r=25:d=6,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
        "enable='eq(mod(n,25),0)'\" -f lavfi -i \"aevalsrc=exprs='if(lt(mod(t,1),0.02),0.8*sin(2*PI*1000*t),0)'"
        ":s=48000:d=6\" -ac 2 -c:v libx264 -g 50 -bf 0 -pix_fmt yuv420p -c:a mp2 flash.ts";
    return ClipFolder::get().made(name, {source, copy + " " + name});
}

bool white_at_centre(MainRoad& road) {
    const auto px = road.host().read_rgba8();
    const std::size_t at = (std::size_t{200} * 640 + 320) * 4;
    return px.size() >= at + 4 && px[at] > 200 && px[at + 1] > 200 && px[at + 2] > 200;
}

std::optional<VideoPlayState> state(MainRoad& road) {
    const auto& v = road.core().media.video;
    return v ? std::optional(v->state()) : std::nullopt;
}

// The picture time of the first white frame at or after `from` seconds: the paused video sought to just
// before it (with `seek`), then stepped frame by frame.
std::optional<double> flash_time(MainRoad& road, double from, bool seek = true) {
    const double duration = road.handle().video_session_duration_secs();
    if (duration <= 0) return std::nullopt;
    if (seek) road.handle().video_seek_fraction(static_cast<float>(std::max(from - 0.2, 0.0) / duration));
    if (!until(road, [&] { return state(road) == VideoPlayState::Paused; })) return std::nullopt;
    for (int step = 0; step < 60; ++step) {
        const double t = road.handle().video_session_elapsed_secs();
        if (t >= from && white_at_centre(road)) return t;
        // A step needs a queued frame; the ticks refill the queue.
        const bool stepped = until(road, [&] {
            road.key(".");
            return road.handle().video_session_elapsed_secs() > t;
        });
        if (!stepped) return std::nullopt;
    }
    return std::nullopt;
}

// The position, on the handle's timeline, of the first beep sample it reads from where it stands, or
// after seeking to `from` seconds.
std::optional<double> beep_time(playback::AudioHandle h, std::optional<double> from) {
    const double at = from ? playback::session_audio_seek(h, *from) : 0.0;
    const std::uint32_t rate = playback::session_audio_rate(h);
    const std::uint32_t channels = playback::session_audio_channels(h);
    if (rate == 0 || channels == 0) return std::nullopt;
    std::uint64_t frames = 0;
    for (int read = 0; read < 100; ++read) {
        const std::vector<float> got = playback::session_audio_read(h, rate / 10);
        if (got.empty()) return std::nullopt;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (std::fabs(got[i]) > 0.2f) return at + static_cast<double>(frames + i / channels) / rate;
        frames += got.size() / channels;
    }
    return std::nullopt;
}

struct Handle {
    playback::AudioHandle h = 0;
    explicit Handle(playback::AudioHandle handle) : h(handle) {}
    ~Handle() { playback::session_audio_free(h); }
};

TEST(VideoSoundRoad, TheBeepPlaysWithItsFlashWhereverTheSoundTrackStarts) {
    const struct {
        const char* name;
        const char* copy;  // what ffmpeg does to flash.ts
    } cases[] = {
        // The sound starts about 0.76 s before the first picture (a key frame after the cut).
        {"cut.m2ts", "-ss 1.3 -i flash.ts -c copy"},
        {"cut.mpg", "-ss 1.3 -i flash.ts -c copy -f vob"},
        // The sound starts about 1.24 s after the first picture.
        {"late.mpg", "-i flash.ts -ss 1.3 -i flash.ts -map 0:v -map 1:a -c copy -copyts -f vob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path clip = flash_clip(c.name, c.copy);
        ASSERT_FALSE(clip.empty());
        MainRoad road;
        road.open(clip);
        ASSERT_TRUE(road.settle());
        road.key("P");
        ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Playing; }));
        road.key("P");
        ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Paused; }));

        // The session audio the engine asked for, opened from the bridge's stash as the shell opens it.
        const auto session = road.core().media.video->session()->session.session_id();
        Handle sound(playback::open_stashed_session_audio(road.handle().media_stashes()->audio, session));
        ASSERT_NE(sound.h, 0u);

        // From the start, as the player reads before any seek: the first beep comes with a flash.
        const auto first_beep = beep_time(sound.h, std::nullopt);
        ASSERT_TRUE(first_beep);
        const auto first_flash = flash_time(road, *first_beep - 0.5);
        ASSERT_TRUE(first_flash);
        EXPECT_NEAR(*first_beep, *first_flash, kFrame);

        // After a seek, as the engine seeks the sound to the picture's time: the next flash (stepped on to
        // from the first) and its beep.
        const auto later_flash = flash_time(road, *first_flash + 0.5, false);
        ASSERT_TRUE(later_flash);
        const auto later_beep = beep_time(sound.h, *later_flash - 0.3);
        ASSERT_TRUE(later_beep);
        EXPECT_NEAR(*later_beep, *later_flash, kFrame);
    }
}

}  // namespace
}  // namespace kz::bridge::testing
