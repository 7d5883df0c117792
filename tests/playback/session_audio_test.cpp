// The stash and the audio handle over real clips made by ffmpeg; interruptions come from the input's
// cancel flag, which the test sets on the handle's own decoder.
#include "playback/session_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>

#include "../decode/ffmpeg/clip_fixtures.h"

namespace kz::playback {
namespace {

using decode::ffmpeg::VideoInput;
using kz::testing::Clip;
using kz::testing::ClipFolder;

// Wraps the path only. The missing.mkv case shows that a bad path goes into the stash without
// complaint and fails when the session is opened.
VideoInput at(const std::filesystem::path& p) { return VideoInput::from_path(p); }

// Twenty seconds of sound: more than opening the file buffers, so a read reaches the file.
std::filesystem::path long_wav() {
    // Stereo 16-bit sound at the sine source's default 44.1 kHz comes to 882,000 frames, about 3.5
    // MB.
    return ClipFolder::get().made("long.wav", {"-f lavfi -i sine=d=20 -ac 2 -c:a pcm_s16le long.wav"});
}

// A handle is the address of its decoder record held as an integer, so this cast reaches the real
// object. It needs a nonzero handle that has not been freed yet.
SessionAudioDecoder& record_of(AudioHandle h) { return *reinterpret_cast<SessionAudioDecoder*>(h); }

// Frees the handle when the test leaves its scope, also when an ASSERT returns early. A failed
// open leaves 0 here, which session_audio_free accepts. Pass the h member around and don't copy
// the struct, because each copy would free the same handle.
struct Handle {
    AudioHandle h = 0;
    explicit Handle(AudioHandle handle) : h(handle) {}
    ~Handle() { session_audio_free(h); }
};

TEST(SessionAudioStash, OpensOnlyTheStashedSessionOnceAndKeepsEntriesItCannotOpen) {
    InputStash stash;
    stash.put(1, at(long_wav()));
    stash.put(2, at(long_wav()));  // replaces the first
    // The stash holds one entry, so session 1 went when 2 was put. Asking for the wrong session
    // must also leave the entry of session 2 in place.
    EXPECT_EQ(open_stashed_session_audio(stash, 1), 0u);
    EXPECT_EQ(stash.session(), 2u);
    Handle second(open_stashed_session_audio(stash, 2));
    ASSERT_NE(second.h, 0u);
    // A successful open takes the entry out of the stash, unlike the failed one further down.
    EXPECT_EQ(stash.session(), std::nullopt);
    EXPECT_EQ(open_stashed_session_audio(stash, 2), 0u);  // a second open finds nothing

    stash.put(3, at(ClipFolder::get().root() / "missing.mkv"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_stashed_session_audio(stash, 3), 0u);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("video audio open failed: ")) << said;
    // Exactly one newline means one failed open logs one line.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_EQ(stash.session(), 3u);  // still there for another try
}

TEST(SessionAudioStash, DroppingASessionReleasesItsBytesAndLeavesOthersAlone) {
    InputStash stash;
    auto bytes = ClipFolder::get().bytes(Clip::TracksMkv);
    stash.put(5, VideoInput::from_bytes("entry.mkv", bytes));
    // One owner is the local variable and the other is the stashed input. The count falls back to
    // 1 only when the stash really lets go of the bytes.
    EXPECT_EQ(bytes.use_count(), 2);
    stash.drop(4);
    EXPECT_EQ(bytes.use_count(), 2);
    stash.drop(5);
    EXPECT_EQ(bytes.use_count(), 1);
}

TEST(SessionAudioHandle, HandleZeroAnswersTheFallbacks) {
    EXPECT_EQ(session_audio_rate(0), 0u);
    EXPECT_EQ(session_audio_channels(0), 0u);
    EXPECT_EQ(session_audio_stream_index(0), -1);
    EXPECT_TRUE(session_audio_read(0, 100).empty());
    EXPECT_EQ(session_audio_state(0), kAudioFailed);
    // With no decoder to move, a seek hands the requested time back unchanged.
    EXPECT_EQ(session_audio_seek(0, 12.5), 12.5);
    EXPECT_FALSE(session_audio_set_track(0, 1));
    session_audio_free(0);
}

TEST(SessionAudioHandle, ReadsToTheEndAndSeeksBackWithHostileTargetsClamped) {
    InputStash stash;
    stash.put(9, at(ClipFolder::get().made("short.wav", {"-f lavfi -i sine=d=0.5 -ar 8000 -c:a pcm_s16le short.wav"})));
    Handle a(open_stashed_session_audio(stash, 9));
    ASSERT_NE(a.h, 0u);
    EXPECT_EQ(session_audio_rate(a.h), 8'000u);
    EXPECT_EQ(session_audio_channels(a.h), 1u);
    // Half a second at 8,000 Hz mono is 4,000 samples, so a request for 10,000 returns the short
    // remainder and not an error.
    EXPECT_EQ(session_audio_read(a.h, 10'000).size(), 4'000u);
    EXPECT_TRUE(session_audio_read(a.h, 10'000).empty());
    EXPECT_EQ(session_audio_state(a.h), kAudioEnded);
    // NaN compares false with everything, so a plain "less than zero" test would let it through.
    // Both targets must land on 0.0, and the full 4,000 samples coming back shows that the
    // position really returned to the start and that the ended state was cleared.
    for (double hostile : {-5.0, std::nan("")}) {
        EXPECT_EQ(session_audio_seek(a.h, hostile), 0.0);
        EXPECT_EQ(session_audio_state(a.h), kAudioRunning);
        EXPECT_EQ(session_audio_read(a.h, 10'000).size(), 4'000u);
    }
    // Too large for a duration: clamped, not a failure.
    EXPECT_GT(session_audio_seek(a.h, 1e300), 1e9);
    // Running and ended are both acceptable after a seek far past the end.
    EXPECT_NE(session_audio_state(a.h), kAudioFailed);
}

TEST(SessionAudioHandle, FiveStalledReadsRetryTheSixthGivesUpAndASuccessResetsTheCount) {
    InputStash stash;
    stash.put(1, at(long_wav()));
    Handle a(open_stashed_session_audio(stash, 1));
    ASSERT_NE(a.h, 0u);
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    // Installed after the open, so the open itself runs uninterrupted. The test keeps its own
    // pointer to the same flag and can switch the interruption on and off between reads.
    record_of(a.h).decoder.input().set_cancel(cancel);

    // A million frames is more than the whole clip holds, so what was buffered at open cannot
    // satisfy the read and it has to meet the flag.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(session_audio_read(a.h, 1'000'000).empty());
    EXPECT_EQ(session_audio_state(a.h), kAudioStalled);
    cancel->store(false);
    // This success must reset the count. Otherwise the three stalls above would carry over, and
    // the third read of the next loop would already be the sixth.
    EXPECT_FALSE(session_audio_read(a.h, 1'000).empty());
    EXPECT_EQ(session_audio_state(a.h), kAudioRunning);

    cancel->store(true);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(session_audio_read(a.h, 1'000'000).empty());
    EXPECT_EQ(session_audio_state(a.h), kAudioStalled);
    // Stalls that will be retried are silent; only giving up is logged.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(session_audio_read(a.h, 1'000'000).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "video audio: giving up after 6 stalled reads: audio read/seek interrupted (watchdog/cancel)\n");
    EXPECT_EQ(session_audio_state(a.h), kAudioFailed);
    cancel->store(false);
    EXPECT_TRUE(session_audio_read(a.h, 1'000).empty());  // failed stays failed
    // A failed handle still answers a seek with the requested time.
    EXPECT_EQ(session_audio_seek(a.h, 2.0), 2.0);
}

TEST(SessionAudioHandle, AnInterruptedSeekKeepsTheStateAndTheHandleUsable) {
    // MPEG-TS has no index: the seek reads the file to find its place, and so meets the cancel flag.
    const auto ts = ClipFolder::get().made("long.ts", {"-f lavfi -i sine=d=20 -c:a mp2 long.ts"});
    InputStash stash;
    stash.put(1, at(ts));
    Handle a(open_stashed_session_audio(stash, 1));
    ASSERT_NE(a.h, 0u);
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    record_of(a.h).decoder.input().set_cancel(cancel);
    ::testing::internal::CaptureStderr();
    // The interrupted seek reports the requested time as if it had arrived, and the target stays
    // pending for the next read.
    EXPECT_EQ(session_audio_seek(a.h, 15.0), 15.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "video audio: seek stalled (will retry): audio read/seek interrupted (watchdog/cancel)\n");
    // An interrupted seek alone does not make the state stalled; only a read does.
    EXPECT_EQ(session_audio_state(a.h), kAudioRunning);
    // The read seeks again first; while that is interrupted too, the read counts as stalled.
    EXPECT_TRUE(session_audio_read(a.h, 1'000).empty());
    EXPECT_EQ(session_audio_state(a.h), kAudioStalled);
    cancel->store(false);
    // With the flag down, the pending seek and the read both go through on the same handle, with
    // no reopening.
    EXPECT_FALSE(session_audio_read(a.h, 1'000).empty());
    EXPECT_EQ(session_audio_state(a.h), kAudioRunning);
}

TEST(SessionAudioHandle, AFailedSwitchKeepsTheTrackAndAGoodOneClearsFailure) {
    // tracks.mkv: video #0, AAC mono #1 (44.1 kHz), AC-3 stereo #2 (48 kHz).
    const auto copy = ClipFolder::get().root() / "switch_tracks.mkv";
    // The test deletes its file later, so it works on a copy and leaves the shared clip for other
    // tests.
    std::filesystem::copy_file(ClipFolder::get().path(Clip::TracksMkv), copy,
                               std::filesystem::copy_options::overwrite_existing);
    InputStash stash;
    stash.put(1, at(copy));
    Handle a(open_stashed_session_audio(stash, 1));
    ASSERT_NE(a.h, 0u);
    // Tracks are numbered by their stream index in the file, so the first audio track is 1, after
    // the video at 0.
    EXPECT_EQ(session_audio_stream_index(a.h), 1);
    EXPECT_TRUE(session_audio_set_track(a.h, 2));
    EXPECT_EQ(session_audio_stream_index(a.h), 2);
    EXPECT_EQ(session_audio_channels(a.h), 2u);
    EXPECT_EQ(session_audio_rate(a.h), 48'000u);

    // The file is gone: the track cannot be opened, the old decoder (its file still open) plays on.
    std::filesystem::remove(copy);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(session_audio_set_track(a.h, 1));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("video audio: track switch failed, keeping the current track: ")) << said;
    EXPECT_EQ(session_audio_stream_index(a.h), 2);
    // Sound still arrives from the AC-3 track, so the failed switch did not disturb the decoder in
    // use.
    EXPECT_FALSE(session_audio_read(a.h, 1'000).empty());

    Handle b(open_session_audio(at(ClipFolder::get().path(Clip::TracksMkv))));
    ASSERT_NE(b.h, 0u);
    // Set directly on the record, which spares the test six stalled reads. A successful switch
    // must clear it.
    record_of(b.h).failed = true;
    EXPECT_EQ(session_audio_state(b.h), kAudioFailed);
    EXPECT_TRUE(session_audio_set_track(b.h, 2));
    EXPECT_EQ(session_audio_state(b.h), kAudioRunning);
    EXPECT_FALSE(session_audio_read(b.h, 1'000).empty());
}

TEST(SessionAudioHandle, HostileFilesGiveStereoOrAnEndNeverACrash) {
    // Sixteen channels fold to stereo; a file whose middle is garbage plays what it can and ends.
    const auto wide = ClipFolder::get().made("ch16.wav", {"-f lavfi -i sine=d=1 -ac 16 -c:a pcm_s16le ch16.wav"});
    Handle a(open_session_audio(at(wide)));
    ASSERT_NE(a.h, 0u);
    EXPECT_EQ(session_audio_channels(a.h), 2u);
    // Requests count frames while the result counts interleaved samples: 1,000 frames times 2
    // channels gives 2,000.
    EXPECT_EQ(session_audio_read(a.h, 1'000).size(), 2'000u);

    const auto clean = ClipFolder::get().made("clean.ts", {"-f lavfi -i sine=d=4 -c:a mp2 clean.ts"});
    auto bytes = *ClipFolder::read_file(clean);
    // Overwrites every seventh byte in the middle half and leaves the first and last quarters
    // intact, so the file can still be opened. With 1,000 bytes, i would run 250, 257 and so on up
    // to 747. The values depend only on i, so the damage is the same for the same input.
    for (std::size_t i = bytes.size() / 4; i < bytes.size() * 3 / 4; i += 7) bytes[i] = static_cast<std::uint8_t>(i * 31);
    const auto corrupt = ClipFolder::get().write("corrupt.ts", std::string(bytes.begin(), bytes.end()));
    Handle b(open_session_audio(at(corrupt)));
    ASSERT_NE(b.h, 0u);
    ::testing::internal::CaptureStderr();
    std::size_t samples = 0;
    int reads = 0;
    // A stalled state does not stop the loop, so the cap of 200 does. Four seconds at 44.1 kHz is
    // 176,400 frames, or 44 reads of 4,096, which leaves ample room.
    for (; reads < 200 && session_audio_state(b.h) != kAudioEnded && session_audio_state(b.h) != kAudioFailed;
         ++reads)
        samples += session_audio_read(b.h, 4'096).size();
    ::testing::internal::GetCapturedStderr();
    // Staying below the cap proves that the loop left through the ended or failed state and did
    // not spin on empty reads.
    EXPECT_LT(reads, 200);
    EXPECT_GT(samples, 0u);
}

}  // namespace
}  // namespace kz::playback
