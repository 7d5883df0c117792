// The handle's stashes: what the bridge keeps of a session's input for the players, and when it lets go.
#include <gtest/gtest.h>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "handle_fixture.h"

namespace kz::bridge {
namespace {

using decode::ffmpeg::VideoInput;
using kz::testing::Clip;
using kz::testing::ClipFolder;
using testing::HandleTest;
using E = engine::CoreEffect;

TEST_F(HandleTest, StashesTheSessionsInputAndDropsItWhenTheSessionStops) {
    auto bytes = ClipFolder::get().bytes(Clip::TracksMkv);
    auto stashes = handle_.media_stashes();
    core().effects.push(E::StartVideoAudio{7, false, VideoInput::from_bytes("a.mkv", bytes)});
    drain();
    EXPECT_EQ(stashes->audio.session(), 7u);
    core().effects.push(E::StopVideoAudio{});
    drain();
    EXPECT_EQ(stashes->audio.session(), std::nullopt);

    core().effects.push(E::PlaySampleBuffer{8, false, 0, VideoInput::from_bytes("a.mkv", bytes)});
    drain();
    EXPECT_EQ(stashes->audio.session(), 8u);
    EXPECT_EQ(stashes->demux.session(), 8u);  // the pictures' own copy
    core().effects.push(E::StopVideo{3});
    drain();
    EXPECT_EQ(stashes->audio.session(), 8u);  // another session's stop
    EXPECT_EQ(stashes->demux.session(), 8u);
    core().effects.push(E::StopVideo{8});
    drain();
    EXPECT_EQ(stashes->audio.session(), std::nullopt);
    EXPECT_EQ(stashes->demux.session(), std::nullopt);
    EXPECT_EQ(bytes.use_count(), 1);
}

}  // namespace
}  // namespace kz::bridge
