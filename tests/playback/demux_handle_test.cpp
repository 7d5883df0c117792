// The demux stash and handle over real clips made by ffmpeg.
#include "playback/demux_handle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "../decode/ffmpeg/clip_fixtures.h"

namespace kz::playback {
namespace {

using decode::ffmpeg::VideoInput;
using kz::testing::Clip;
using kz::testing::ClipFolder;
using kz::testing::clip_path;

// Owns one demux handle and frees it on leaving the test, also when a failed ASSERT returns early.
// A failed open may be wrapped too, as demux_free accepts 0. Keep one Handle to a demuxer, since
// each destructor frees.
struct Handle {
    DemuxHandle h = 0;
    explicit Handle(DemuxHandle handle) : h(handle) {}
    ~Handle() { demux_free(h); }
};

// Counts the packets left from the current position. An empty packet stops the loop on a failure
// as well as at the end, so callers check demux_state to tell which it was. The limit of 1000
// keeps a demuxer that never ends from hanging the test.
int read_to_end(DemuxHandle h) {
    int packets = 0;
    while (!demux_read_packet(h).empty() && packets < 1000) ++packets;
    return packets;
}

// An entry leaves the stash only when its session matches and the open succeeds; a wrong session
// or a missing file leaves it in place.
TEST(DemuxStash, OpensOnlyTheStashedSessionOnceAndKeepsEntriesItCannotOpen) {
    InputStash stash;
    stash.put(7, VideoInput::from_path(clip_path(Clip::PlainMkv)));
    EXPECT_EQ(open_stashed_demux(stash, 6), 0u);  // another session: the entry stays
    EXPECT_EQ(stash.session(), 7u);
    Handle h(open_stashed_demux(stash, 7));
    ASSERT_NE(h.h, 0u);
    EXPECT_EQ(stash.session(), std::nullopt);
    EXPECT_EQ(open_stashed_demux(stash, 7), 0u);  // a second open finds nothing

    stash.put(8, VideoInput::from_path(ClipFolder::get().root() / "missing.mkv"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_stashed_demux(stash, 8), 0u);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("sample-buffer demux open failed: ")) << said;
    // One newline means the failure is reported as a single line.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_EQ(stash.session(), 8u);
}

// Handle 0 is what a failed open returns, so every call has to accept it. The fallback codec is 2
// because 0 is a real answer, as the clip in the next test shows.
TEST(DemuxHandleTest, HandleZeroAnswersTheFallbacks) {
    // No timestamp is the lowest 64-bit value rather than 0, since 0 is a valid time.
    constexpr auto kNone = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(demux_codec(0), 2);
    EXPECT_EQ(demux_width(0), 0u);
    EXPECT_EQ(demux_height(0), 0u);
    EXPECT_EQ(demux_time_base_num(0), 0);
    EXPECT_EQ(demux_time_base_den(0), 0);
    EXPECT_EQ(demux_fps(0), 0.0);
    EXPECT_EQ(demux_duration_secs(0), 0.0);
    EXPECT_EQ(demux_start_time_units(0), kNone);
    EXPECT_EQ(demux_rotation(0), 0);
    EXPECT_EQ(demux_nal_length_size(0), 0);
    EXPECT_FALSE(demux_length_prefixed(0));
    EXPECT_FALSE(demux_has_audio(0));
    EXPECT_TRUE(demux_extradata(0).empty());
    EXPECT_TRUE(demux_dovi_atom(0).empty());
    EXPECT_TRUE(demux_dovi_box(0).empty());
    EXPECT_EQ(demux_dovi_profile(0), 0);
    EXPECT_TRUE(demux_read_packet(0).empty());
    EXPECT_EQ(demux_packet_pts(0), kNone);
    EXPECT_EQ(demux_packet_dts(0), kNone);
    EXPECT_EQ(demux_packet_duration(0), 0);
    EXPECT_FALSE(demux_packet_is_key(0));
    // Failed, not ended: a demuxer that never opened must not look like a clip that played out.
    EXPECT_EQ(demux_state(0), kDemuxFailed);
    // These two return nothing to compare; they pass by returning normally.
    demux_seek(0, 1.0);
    demux_free(0);
}

TEST(DemuxHandleTest, ReadsToTheEndAndSeeksBackWithHostileTargets) {
    InputStash stash;
    stash.put(1, VideoInput::from_path(clip_path(Clip::TracksMkv)));
    Handle h(open_stashed_demux(stash, 1));
    ASSERT_NE(h.h, 0u);
    EXPECT_EQ(demux_codec(h.h), 0);
    EXPECT_TRUE(demux_length_prefixed(h.h));
    EXPECT_EQ(demux_nal_length_size(h.h), 4);
    EXPECT_TRUE(demux_has_audio(h.h));
    EXPECT_EQ(demux_width(h.h), 64u);
    EXPECT_EQ(demux_time_base_num(h.h), 1);
    // Timestamps count in 1/1000 s, so 0.5 s is 500 units.
    EXPECT_EQ(demux_time_base_den(h.h), 1000);
    EXPECT_DOUBLE_EQ(demux_fps(h.h), 10.0);
    EXPECT_NEAR(demux_duration_secs(h.h), 1.0, 0.1);
    EXPECT_EQ(demux_extradata(h.h).front(), 1);
    EXPECT_TRUE(demux_dovi_atom(h.h).empty());

    EXPECT_FALSE(demux_read_packet(h.h).empty());
    EXPECT_TRUE(demux_packet_is_key(h.h));
    EXPECT_NE(demux_packet_pts(h.h), kNoTimestamp);
    EXPECT_EQ(demux_state(h.h), kDemuxRunning);
    // One packet was read above, so 9 are left of the 10 that 1 s at 10 fps gives.
    EXPECT_EQ(read_to_end(h.h), 9);
    EXPECT_EQ(demux_state(h.h), kDemuxEnded);
    const auto last_pts = demux_packet_pts(h.h);
    EXPECT_TRUE(demux_read_packet(h.h).empty());
    EXPECT_EQ(demux_packet_pts(h.h), last_pts);  // the latched fields keep the last packet

    // A negative target and NaN act like 0: each seek leaves the ended state and all 10 packets
    // come again, not 9 as after the first read.
    for (double hostile : {-5.0, std::nan(""), 0.0}) {
        SCOPED_TRACE(hostile);
        demux_seek(h.h, hostile);
        EXPECT_EQ(demux_state(h.h), kDemuxRunning);
        EXPECT_EQ(read_to_end(h.h), 10);
    }
    demux_seek(h.h, 1e300);  // far past the end and past what a duration holds: no crash, still usable
    EXPECT_NE(demux_state(h.h), kDemuxFailed);
    // An ordinary seek still works after the huge one, on the same handle.
    demux_seek(h.h, 0.5);
    EXPECT_EQ(demux_state(h.h), kDemuxRunning);
    EXPECT_FALSE(demux_read_packet(h.h).empty());
    EXPECT_TRUE(demux_packet_is_key(h.h));  // the key frame at or before the target
}

}  // namespace
}  // namespace kz::playback
