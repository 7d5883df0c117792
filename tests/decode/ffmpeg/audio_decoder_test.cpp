/*
 * Checks the audio decoder from opening a track to reading, seeking and cancelling, on short clips
 * that ffmpeg generates with known sample values. Most tests open a track with at most two output
 * channels and pull interleaved float chunks until an empty one marks the end. Because the signals
 * are constants, ramps or a single step, a sample's value or position shows whether the downmix,
 * the seek or the timestamps are right. The conversion of raw frames to floats is also tested
 * directly, on frames built by hand.
 */
#include "decode/ffmpeg/audio_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "clip_fixtures.h"
#include "decode/ffmpeg/av_owners.h"

namespace kz::decode::ffmpeg {
namespace {

using kz::testing::ClipFolder;
using namespace std::chrono_literals;

// Makes a 0.2 s clip at 48 kHz, which is 9600 frames. In expr a "|" separates the channels, and
// extra is appended to the source's options, for instance to set a layout. The default codec
// stores floats, so values come back without integer rounding.
std::filesystem::path wav(const std::string& name, const std::string& expr, const std::string& extra,
                          const std::string& codec = "pcm_f32le") {
    return ClipFolder::get().made(
        name, {"-f lavfi -i 'aevalsrc=" + expr + ":s=48000:d=0.2" + extra + "' -c:a " + codec + " " + name});
}

VideoInput at(const std::filesystem::path& p) { return VideoInput::from_path(p); }

// Collects everything up to the first empty chunk or error. The loop is bounded, so a decoder that
// never reports its end fails a test instead of hanging it. The error text is evaluated only when
// the expectation fails, which is the only time there is an error to read.
std::vector<float> read_all(FfAudioDecoder& d) {
    std::vector<float> all;
    for (int i = 0; i < 10'000; ++i) {
        auto chunk = d.read(4096);
        EXPECT_TRUE(chunk) << chunk.error().display();
        if (!chunk || chunk->empty()) break;
        all.insert(all.end(), chunk->begin(), chunk->end());
    }
    return all;
}

TEST(AudioDecoder, ChannelsAreKeptOrFoldedToStereo) {
    // k is 1/√2, the weight of the centre and surround channels. n is 1 / (1 + k + 0.5 + k), so
    // the weights of one side add up to 1 and a full-scale 5.1 signal cannot exceed full scale.
    // For the left side below: (0.1 + 0.2121 + 0.2 + 0.3536) * n ≈ 0.2971.
    constexpr float k = 0.70710677f, n = 0.34314573f;
    struct Case {
        const char* name;
        std::string expr, extra;
        std::uint16_t out_channels;
        // One output frame with a value per channel. The source is constant, so every frame of the
        // clip must equal it.
        std::vector<float> frame;
    } cases[] = {
        {"51.wav", "0.1|0.2|0.3|0.4|0.5|0.6", ":c=5.1", 2,
         {(0.1f + k * 0.3f + 0.5f * 0.4f + k * 0.5f) * n, (0.2f + k * 0.3f + 0.5f * 0.4f + k * 0.6f) * n}},
        {"mono.wav", "0.25", "", 1, {0.25f}},
        {"stereo.wav", "0.9|-0.9", "", 2, {0.9f, -0.9f}},  // unscaled: a downmix would shrink it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = FfAudioDecoder::open_track(at(wav(c.name, c.expr, c.extra)), 2);
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->out_channels(), c.out_channels);
        EXPECT_EQ(d->sample_rate(), 48000u);
        const auto all = read_all(*d);
        ASSERT_EQ(all.size(), 9600u * c.out_channels);
        // The step is odd, so in stereo the checked samples alternate between left and right.
        for (std::size_t i = 0; i < all.size(); i += 977)
            EXPECT_NEAR(all[i], c.frame[i % c.out_channels], 1e-6) << i;
    }
    // Sixteen channels fold the same way: even ones to the left from the fifth on, odd ones to the right.
    std::string sixteen;
    // Only channel 1 differs, at 0.05, so the two sides get different sums and a swap would show.
    for (int i = 0; i < 16; ++i) sixteen += (i ? "|" : "") + std::string(i == 1 ? "0.05" : "0.01");
    auto d = FfAudioDecoder::open_track(at(wav("16ch.wav", sixteen, ":c=hexadecagonal")), 2);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->source_channels(), 16);
    const auto all = read_all(*d);
    ASSERT_EQ(all.size(), 9600u * 2);
    // Channels 4 to 15 are twelve, six for each side, hence 6 * k. The scale is the same n as for
    // 5.1: left is 0.0645 * n ≈ 0.0221, and right, with 0.04 more from channel 1, is about 0.0359.
    EXPECT_NEAR(all[0], (0.01f + k * 0.01f + 0.5f * 0.01f + 6 * k * 0.01f) * n, 1e-6);
    EXPECT_NEAR(all[1], (0.05f + k * 0.01f + 0.5f * 0.01f + 6 * k * 0.01f) * n, 1e-6);
}

TEST(AudioDecoder, StreamChoice) {
    auto& clips = ClipFolder::get();
    const std::string three = "-f lavfi -i sine=d=0.2 -f lavfi -i sine=d=0.2:f=500 -f lavfi -i sine=d=0.2:f=600 "
                              "-map 0 -map 1 -map 2 -c:a pcm_s16le ";
    const auto default_second = clips.made(
        "default2.mka", {three + "-disposition:a:0 0 -disposition:a:1 default -disposition:a:2 0 default2.mka"});
    const auto forced = clips.made(
        "forced.mka", {three + "-disposition:a:0 0 -disposition:a:1 default -disposition:a:2 forced forced.mka"});
    const auto tracks = kz::testing::clip_path(kz::testing::Clip::TracksMkv);  // video #0, default AAC #1, AC-3 #2
    struct Case {
        std::filesystem::path clip;
        // Counts all streams of the container, not just the audio ones: in the tracks clip 2 means
        // the AC-3 stream, and 0 is the video.
        std::optional<std::uint32_t> user;
        std::uint32_t stream;
        std::string_view reason;
    } cases[] = {
        {default_second, {}, 1, "default disposition"},
        {forced, {}, 2, "forced disposition"},
        {forced, 0u, 0, "user selection"},
        {tracks, 2u, 2, "user selection"},
        {tracks, 0u, 1, "default disposition"},  // names the video stream: falls back
        {tracks, 99u, 1, "default disposition"},
    };
    // The order of precedence is the user's choice, then a forced track, then the default one. A
    // choice that names no audio stream is no error; it is passed over as if none had been made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip.filename().string() + " " + std::to_string(c.user.value_or(1000)));
        auto d = FfAudioDecoder::open_track(at(c.clip), 2, c.user);
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->stream_index(), c.stream);
        EXPECT_EQ(d->choice_reason(), c.reason);
    }
    // A file without sound fails at open, so a caller gets no decoder rather than one that yields
    // nothing.
    auto none = FfAudioDecoder::open_track(at(kz::testing::clip_path(kz::testing::Clip::PlainMkv)), 2);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no audio track");
}


// A frame of `samples` samples over `channels` channels whose every sample holds `value(sample, channel)`.
FramePtr pcm_frame(AVSampleFormat fmt, int channels, int samples,
                                              double (*value)(int, int)) {
    // Format, sample count and channel layout must be set before av_frame_get_buffer, which works
    // out the size and number of the planes from them.
    FramePtr f(av_frame_alloc());
    f->format = fmt;
    f->nb_samples = samples;
    av_channel_layout_default(&f->ch_layout, channels);
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int width = av_get_bytes_per_sample(fmt);
    for (int s = 0; s < samples; ++s)
        for (int c = 0; c < channels; ++c) {
            // Planar formats keep one plane per channel, packed ones keep everything in plane 0.
            // For sample 2 of channel 1 in 16-bit stereo that is byte 4 of plane 1, or byte (2 * 2
            // + 1) * 2 = 10 of plane 0.
            std::uint8_t* p = planar ? f->extended_data[c] + s * width : f->extended_data[0] + (s * channels + c) * width;
            const double v = value(s, c);
            // Switching on the packed counterpart lets one case serve both layouts. Values must
            // stay at or above -1 and below 1, since 1.0 would overflow the integer conversions.
            switch (av_get_packed_sample_fmt(fmt)) {
                // Unsigned 8-bit audio has its silence at 128, so -0.5 is stored as 64.
                case AV_SAMPLE_FMT_U8:
                    *p = static_cast<std::uint8_t>(v * 128 + 128);
                    break;
                case AV_SAMPLE_FMT_S16: {
                    const auto x = static_cast<std::int16_t>(v * 32768);
                    std::memcpy(p, &x, 2);
                    break;
                }
                case AV_SAMPLE_FMT_S32: {
                    const auto x = static_cast<std::int32_t>(v * 2147483648.0);
                    std::memcpy(p, &x, 4);
                    break;
                }
                // Also reached for double and 64-bit frames, where it fills just four of each
                // sample's eight bytes. That is enough here, as those frames serve only to be
                // refused by format.
                default: {
                    const auto x = static_cast<float>(v);
                    std::memcpy(p, &x, 4);
                }
            }
        }
    return f;
}

TEST(AudioDecoder, InterleavesEverySampleFormatAndRefusesWideOnes) {
    // Gives every sample and channel its own value, from -0.5 to -0.0625 in steps of 1/16. These
    // are exact even in 8 bits, where a step is 8 units, so no format needs a rounding allowance.
    const auto value = [](int s, int c) { return (s * 2 + c) / 16.0 - 0.5; };
    for (const AVSampleFormat fmt : {AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_FLT,
                                     AV_SAMPLE_FMT_U8P, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_FLTP}) {
        SCOPED_TRACE(av_get_sample_fmt_name(fmt));
        const auto f = pcm_frame(fmt, 2, 4, +value);
        std::vector<float> out{7.0f};  // appended after what is there
        ASSERT_TRUE(pcm::append_interleaved_f32(*f, 2, out));
        // The 7.0 already present plus 4 samples of 2 channels; the comparison below therefore
        // starts at index 1.
        ASSERT_EQ(out.size(), 9u);
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < 2; ++c) EXPECT_FLOAT_EQ(out[1 + s * 2 + c], value(s, c));
        // Asking for more channels than the frame carries reads nothing beyond it: the rest are silent.
        std::vector<float> wide;
        ASSERT_TRUE(pcm::append_interleaved_f32(*f, 3, wide));
        ASSERT_EQ(wide.size(), 12u);
        // With three channels per frame, index 2 is the absent channel of sample 0 and index 3 is
        // the first channel of sample 1, 2/16 - 0.5 = -0.375. A wrong stride would shift the
        // latter.
        EXPECT_FLOAT_EQ(wide[2], 0.0f);
        EXPECT_FLOAT_EQ(wide[3], value(1, 0));
    }
    const std::pair<AVSampleFormat, const char*> refused[] = {{AV_SAMPLE_FMT_DBL, "F64(Packed)"},
                                                              {AV_SAMPLE_FMT_DBLP, "F64(Planar)"},
                                                              {AV_SAMPLE_FMT_S64, "I64(Packed)"},
                                                              {AV_SAMPLE_FMT_S64P, "I64(Planar)"}};
    // The error is the bare format name, and nothing may have been appended when the conversion is
    // refused.
    for (const auto& [fmt, text] : refused) {
        const auto f = pcm_frame(fmt, 1, 2, +value);
        std::vector<float> out;
        const auto r = pcm::append_interleaved_f32(*f, 1, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
        EXPECT_TRUE(out.empty());
    }
    // An unsupported sample format does not stop the track from opening. It surfaces at the first
    // read, which puts its own prefix before the format name.
    auto d = FfAudioDecoder::open_track(at(wav("f64.wav", "0.5", "", "pcm_f64le")), 2);
    ASSERT_TRUE(d) << d.error();
    const auto r = d->read(100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "unsupported audio sample format: F64(Packed)");
}

TEST(AudioDecoder, ReadsInChunksThenEndsUntilASeek) {
    // The signal is the time itself in mono, so sample i holds i / 48000 and each value tells its
    // own position.
    auto d = FfAudioDecoder::open_track(at(wav("ramp.wav", "t", "")), 2);
    ASSERT_TRUE(d) << d.error();
    auto first = d->read(1000);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1000u);
    EXPECT_NEAR((*first)[999], 999 / 48000.0, 1e-6);
    EXPECT_GT(d->pending_samples(), 0u);  // the rest of the decoded frame waits
    auto rest = d->read(100'000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), 9600u - 1000u);  // fewer than asked: the end
    EXPECT_TRUE(d->finished());
    // Reading past the end is no error: it keeps succeeding with an empty chunk, which callers may
    // use as their stop condition.
    for (int i = 0; i < 3; ++i) {
        auto again = d->read(10);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->empty());
    }
    // Seeking clears the finished state, so the same decoder can play again after its end.
    ASSERT_TRUE(d->seek(100ms));
    EXPECT_FALSE(d->finished());
    auto after = d->read(10);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 10u);
    EXPECT_NEAR((*after)[0], 0.1, 1.5 / 48000);  // sample-accurate
}

// A seek lands on the target's sample (±1), in a transport stream whose clock starts at 30,000 s and in
// Matroska, and reads only the packets near the target.
TEST(AudioDecoder, SeeksLandOnTheTargetSample) {
    auto& clips = ClipFolder::get();
    // Silence until 5.25 s, then 0.5 on the left channel; the right one stays silent. The step
    // marks one exact sample to search for after the seek.
    const std::string burst = "-f lavfi -i 'aevalsrc=if(gte(t\\,5.25)\\,0.5\\,0)|0:s=48000:d=6' ";
    struct Case {
        std::filesystem::path clip;
    } cases[] = {
        {clips.made("offset.ts", {burst + "-c:a s302m -strict -2 -output_ts_offset 30000 offset.ts"})},
        {clips.made("burst.mka", {burst + "-c:a flac burst.mka"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip.filename().string());
        auto whole = FfAudioDecoder::open_track(at(c.clip), 2);
        ASSERT_TRUE(whole) << whole.error();
        // The samples are not needed. A full pass gives the packet count against which the seek is
        // measured.
        read_all(*whole);
        const auto all_packets = whole->packets_sent();

        auto d = FfAudioDecoder::open_track(at(c.clip), 2);
        ASSERT_TRUE(d) << d.error();
        ASSERT_TRUE(d->seek(5240ms));
        // The argument counts frames, not single values: 4800 stereo frames come back as 9600
        // floats.
        const auto got = d->read(4800);
        ASSERT_TRUE(got) << got.error().display();
        ASSERT_EQ(got->size(), 9600u);
        // The seek goes to 5.24 s and the step is at 5.25 s, so it should appear 0.01 * 48000 =
        // 480 frames in. If it is not found, onset ends at 4800 and the check fails.
        std::size_t onset = 0;
        while (onset < 4800 && std::abs((*got)[onset * 2]) < 0.25f) ++onset;
        EXPECT_NEAR(static_cast<double>(onset), 480.0, 1.0);
        // Decoding from the start and discarding would also land on the right sample, but would
        // send most of the packets. This bound rules that out.
        EXPECT_LT(d->packets_sent(), all_packets / 3);
    }
}

// Two transport streams joined end to end, the second one's clock an hour later (or earlier): the sound
// plays through, its timestamps running on without the jump. The same for 48 kHz followed by 44.1 kHz:
// everything comes out at the rate announced at open.
TEST(AudioDecoder, JoinedTransportStreamsPlayThrough) {
    auto& clips = ClipFolder::get();
    const std::string sine = "-f lavfi -i sine=d=1:sample_rate=";
    const auto early = clips.made("a.ts", {sine + "48000 -c:a mp2 a.ts"});
    const auto late = clips.made("b.ts", {sine + "48000 -c:a mp2 -output_ts_offset 3600 b.ts"});
    const auto slow = clips.made("c.ts", {sine + "44100 -c:a mp2 -output_ts_offset 1 c.ts"});
    ASSERT_FALSE(early.empty());
    ASSERT_FALSE(late.empty());
    ASSERT_FALSE(slow.empty());
    // Joins the raw bytes. Transport streams can be concatenated this way, and the result keeps
    // both clocks with the jump between them.
    const auto joined = [&](const std::string& name, const std::filesystem::path& x, const std::filesystem::path& y) {
        return clips.made(name, {"sh:cat '" + x.string() + "' '" + y.string() + "' > " + name});
    };
    for (const auto& clip : {joined("ab.ts", early, late), joined("ba.ts", late, early), joined("ac.ts", early, slow)}) {
        SCOPED_TRACE(clip.filename().string());
        auto d = FfAudioDecoder::open_track(at(clip), 2);
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->sample_rate(), 48000u);
        std::size_t frames = 0;
        std::int64_t last = d->next_ts();
        // 1000 chunks of 1024 frames are about ten times the expected length, so the bound matters
        // only if the end never comes.
        for (int i = 0; i < 1000; ++i) {
            auto chunk = d->read(1024);
            ASSERT_TRUE(chunk) << chunk.error().display();
            if (chunk->empty()) break;
            frames += chunk->size() / d->out_channels();
            // The timestamp may stand still but must not go back, even where the second stream's
            // clock is an hour earlier.
            EXPECT_GE(d->next_ts(), last);
            last = d->next_ts();
        }
        // Two seconds and the encoder's padding; the 44.1 kHz second left as it came would be 4,000 short.
        EXPECT_NEAR(static_cast<double>(frames), 97000.0, 1500.0);
        // 90 kHz ticks: about two seconds from the first sample, not an hour.
        const double span = static_cast<double>(last - d->first_ts().value_or(0)) / 90000.0;
        EXPECT_NEAR(span, 2.0, 0.1);
    }
}

TEST(AudioDecoder, HostileFilesFailCleanly) {
    auto& clips = ClipFolder::get();
    const auto good = wav("forge.wav", "0.1", "");
    // Forged sample rates in the WAV header (offset 24): far too high, too low.
    const auto forged = [&](const std::string& name, std::uint32_t rate) {
        // Dereferencing copies the bytes, so each forged file starts from the unchanged header.
        auto bytes = *ClipFolder::read_file(good);
        std::memcpy(bytes.data() + 24, &rate, 4);
        return clips.write(name, std::string(bytes.begin(), bytes.end()));
    };
    const auto truncated = clips.made(
        "cut.mka", {"-f lavfi -i sine=d=1 -c:a aac full.mka", "sh:head -c 3000 full.mka > cut.mka"});
    // Random bytes replace 3000 bytes from offset 2000 on; notrunc keeps whatever follows them.
    // The start of the file stays intact, so the track still opens and the damage is met while
    // reading.
    const auto garbage = clips.made(
        "garbage.mka",
        {"-f lavfi -i sine=d=1 -c:a aac garbage.mka",
         "sh:dd if=/dev/urandom of=garbage.mka bs=1 seek=2000 count=3000 conv=notrunc status=none"});
    struct Case {
        std::filesystem::path clip;
        std::string open_error;  // empty: opens, and reading must not crash
    } cases[] = {
        {forged("fast.wav", 2'000'000'000u), "audio track has no usable format"},
        {forged("slow.wav", 200u), "audio track has no usable format"},
        {clips.write("empty.mka", ""), "couldn't open the video"},
        {truncated, ""},
        {garbage, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip.filename().string());
        auto d = FfAudioDecoder::open_track(at(c.clip), 2);
        if (!c.open_error.empty()) {
            ASSERT_FALSE(d);
            // Compares only the beginning of the message, which leaves room for further detail
            // after it.
            EXPECT_EQ(d.error().rfind(c.open_error, 0), 0u) << d.error();
            continue;
        }
        ASSERT_TRUE(d) << d.error();
        // Errors and an early end are both accepted here. The damaged files just have to get
        // through up to 200 reads without a crash or a hang.
        for (int i = 0; i < 200; ++i) {
            auto chunk = d->read(4096);
            if (!chunk || chunk->empty()) break;
        }
    }
}

TEST(AudioDecoder, CancelledReadIsInterrupted) {
    // Longer than the five seconds of packets opening the file buffers, so the read reaches the file.
    const auto clip = ClipFolder::get().made("cancel.wav", {"-f lavfi -i sine=d=20 -c:a pcm_s16le cancel.wav"});
    auto d = FfAudioDecoder::open_track(at(clip), 2);
    ASSERT_TRUE(d) << d.error();
    // The flag is already set, but it is attached only after opening, so the open succeeds and the
    // read is what gets interrupted.
    auto flag = std::make_shared<std::atomic<bool>>(true);
    d->input().set_cancel(flag);
    // Asks for more than the clip's 20 s hold, 882,000 samples at the sine source's default 44.1
    // kHz, so packets buffered at open cannot satisfy it.
    const auto r = d->read(1'000'000);
    ASSERT_FALSE(r);
    // The interrupted flag lets a caller tell a cancelled read from a broken file without
    // comparing message texts.
    EXPECT_TRUE(r.error().interrupted);
    EXPECT_EQ(r.error().display(), "audio read/seek interrupted (watchdog/cancel)");
}

}  // namespace
}  // namespace kz::decode::ffmpeg
