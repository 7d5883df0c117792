/*
 * Checks how decoded subtitles become cues: when each starts and ends, which rectangles give text,
 * and how that text is cleaned. The first tests build AVSubtitle values by hand and pass them to
 * collect_cues with a packet that carries nothing but times. Later ones run real clips through a
 * decoder, or through read_text_stream, so that demuxing, decoding and cue building are tried
 * together. Text is expected as UTF-8 with plain line breaks, whatever the track held.
 */
#include "decode/ffmpeg/text_cue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cstring>

#include "clip_fixtures.h"
#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg {
namespace {

using namespace std::chrono_literals;
using kz::testing::Clip;
using kz::testing::clip_path;

// A subtitle with the given rectangles (type and text), owning its C memory like a decoded one.
struct OwnedSubtitle {
    AVSubtitle sub{};
    // Everything is allocated with FFmpeg's own functions because avsubtitle_free releases it,
    // walking num_rects entries of the array. The extra slot keeps the array from having zero size
    // when there are no rectangles. ASS text goes into its own field and other text into the plain
    // one; a null text leaves both null.
    OwnedSubtitle(std::uint32_t start_ms, std::uint32_t end_ms,
                  std::vector<std::pair<AVSubtitleType, const char*>> rects) {
        sub.start_display_time = start_ms;
        sub.end_display_time = end_ms;
        sub.num_rects = static_cast<unsigned>(rects.size());
        sub.rects = static_cast<AVSubtitleRect**>(av_calloc(rects.size() + 1, sizeof(AVSubtitleRect*)));
        for (std::size_t i = 0; i < rects.size(); ++i) {
            auto* r = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
            r->type = rects[i].first;
            if (rects[i].second) (r->type == SUBTITLE_ASS ? r->ass : r->text) = av_strdup(rects[i].second);
            sub.rects[i] = r;
        }
    }
    ~OwnedSubtitle() { avsubtitle_free(&sub); }
};

// The packet has no data buffer, so it can be copied freely and needs no unref.
AVPacket packet_at(std::int64_t pts, std::int64_t dts, std::int64_t duration) {
    AVPacket p{};
    p.pts = pts;
    p.dts = dts;
    p.duration = duration;
    return p;
}

constexpr TimeBase k90k{1, 90'000};
constexpr std::int64_t kNone = AV_NOPTS_VALUE;

TEST(TextCues, TimesFromThePacketAndTheDisplayTimes) {
    // Both display times count from the packet's time, not from each other: pts 90000 is 1 s, so
    // 200 and 700 ms give 1.2 s and 1.7 s. With an end display time of 0 the packet's duration
    // sets the end, 45000 ticks making 1.5 s, and with neither the cue has no length.
    const struct {
        const char* what;
        std::uint32_t start_ms, end_ms;
        AVPacket packet;
        std::chrono::nanoseconds start, end;
    } cases[] = {
        {"end display time", 0, 2'500, packet_at(90'000, kNone, 0), 1s, 3500ms},
        {"packet duration", 0, 0, packet_at(90'000, kNone, 45'000), 1s, 1500ms},
        {"neither: zero length", 0, 0, packet_at(90'000, kNone, 0), 1s, 1s},
        {"start display time counts", 200, 700, packet_at(90'000, kNone, 0), 1200ms, 1700ms},
        {"dts when no pts", 0, 1'000, packet_at(kNone, 180'000, 0), 2s, 3s},
        {"neither pts nor dts", 0, 1'000, packet_at(kNone, kNone, 0), 0s, 1s},
        {"negative pts counts as zero", 0, 1'000, packet_at(-90'000, kNone, 0), 0s, 1s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedSubtitle s(c.start_ms, c.end_ms, {{SUBTITLE_TEXT, "Hi"}});
        const auto cues = cues::collect_cues(s.sub, c.packet, k90k);
        ASSERT_EQ(cues.size(), 1u);
        EXPECT_EQ(cues[0].text, "Hi");
        EXPECT_EQ(cues[0].start, c.start);
        EXPECT_EQ(cues[0].end, c.end);
    }
}

TEST(TextCues, TextOfTheRectangles) {
    // Six rectangles give two cues. Text of blanks alone, a null text, a bitmap and an untyped
    // rectangle give none, while blanks round real text are kept. The stray byte FF is not UTF-8
    // and comes out as U+FFFD, written EF BF BD.
    OwnedSubtitle s(0, 1'000,
                    {{SUBTITLE_TEXT, "   "},
                     {SUBTITLE_BITMAP, nullptr},
                     {SUBTITLE_NONE, "ignored"},
                     {SUBTITLE_TEXT, nullptr},
                     {SUBTITLE_ASS, "0,0,Default,,0,0,0,,Hello\\Nworld"},
                     {SUBTITLE_TEXT, " keep blanks \xff"}});
    const auto cues = cues::collect_cues(s.sub, packet_at(0, kNone, 0), k90k);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "Hello\nworld");
    EXPECT_EQ(cues[1].text, " keep blanks \xEF\xBF\xBD");
    EXPECT_EQ(cues[1].start, cues[0].start);
}

TEST(TextCues, TimestampsSaturateInsteadOfWrapping) {
    EXPECT_EQ(cues::ts_to_duration(0, k90k), 0ns);
    EXPECT_EQ(cues::ts_to_duration(90'000, {1, 0}), 0ns);
    EXPECT_EQ(cues::ts_to_duration(90'000, {-1, 90'000}), 0ns) << "negative results count as zero";
    EXPECT_EQ(cues::ts_to_duration(INT64_MAX, {INT32_MAX, 1}), 0ns) << "too large to hold";
    // A base just below the largest duration plus display milliseconds holds at the largest one.
    OwnedSubtitle s(0, 5'000, {{SUBTITLE_TEXT, "x"}});
    // The largest duration is about 9223372036.85 s, so this base still fits with some 1.85 s to
    // spare. The 5 s of display time would pass the limit, and the end stops there instead of
    // turning negative.
    const auto cues = cues::collect_cues(s.sub, packet_at(9'223'372'035, kNone, 0), {1, 1});
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].end, std::chrono::nanoseconds::max());
}

TEST(TextCues, AssEventText) {
    // The text starts after the eighth comma, so later commas belong to it, and a line with too
    // few fields comes back whole. Both \N and \n become line breaks and \h a no-break space;
    // other escapes, override tags and a lone backslash at the end stay.
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"0,0,Default,,0,0,0,,Hello\\Nworld", "Hello\nworld"},
        {"0,0,Default,,0,0,0,,Hello, world, again", "Hello, world, again"},
        {"a,b,c", "a,b,c"},
        {"Dialogue: 0,0,Default,,0,0,0,,Hi", "Hi"},
        {"Dialogue:0,0,Default,,0,0,0,,Hi", "Hi"},
        {"0,0,Default,,0,0,0,,one\\htwo", "one\u00A0two"},
        {"0,0,Default,,0,0,0,,tab\\tstays", "tab\\tstays"},
        {"0,0,Default,,0,0,0,,{\\i1}lower\\nbreak\\", "{\\i1}lower\nbreak\\"},
        {"0,0,Default,,0,0,0,,", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(text_cue::ass_event_text(c.line), c.text);
    }
}

// Decodes every packet of the clip's first subtitle stream into cues.
std::vector<TextCue> read_cues(Clip clip) {
    auto input = FfInput::open(VideoInput::from_path(clip_path(clip)));
    EXPECT_TRUE(input) << input.error();
    if (!input) return {};
    AVFormatContext* ctx = input->ctx();
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    EXPECT_GE(index, 0);
    if (index < 0) return {};
    const AVStream* st = ctx->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    // Must be set before decoding: FFmpeg uses it to turn a packet's duration into the end display
    // time.
    dec->pkt_timebase = st->time_base;
    EXPECT_GE(avcodec_open2(dec, codec, nullptr), 0);
    std::vector<TextCue> out;
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(ctx, p) >= 0) {
        if (p->stream_index == index) {
            AVSubtitle sub{};
            int got = 0;
            // The call can succeed without giving a subtitle, so both results are checked before
            // the contents are used and freed.
            if (avcodec_decode_subtitle2(dec, &sub, &got, p) >= 0 && got) {
                for (auto& cue : cues::collect_cues(sub, *p, {st->time_base.num, st->time_base.den}))
                    out.push_back(std::move(cue));
                avsubtitle_free(&sub);
            }
        }
        // Runs for packets of other streams too, since the next read reuses this one.
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avcodec_free_context(&dec);
    return out;
}

TEST(TextCues, FromEmbeddedAssAndTimedText) {
    for (const Clip clip : {Clip::TracksMkv, Clip::MovTextMp4}) {
        SCOPED_TRACE(clip_path(clip).filename().string());
        const auto cues = read_cues(clip);
        ASSERT_EQ(cues.size(), 1u);
        // Matroska moves every stream by the AAC track's 23 ms priming delay.
        const double shift = clip == Clip::TracksMkv ? 0.023 : 0.0;
        EXPECT_NEAR(std::chrono::duration<double>(cues[0].start).count(), 0.2 + shift, 0.002);
        EXPECT_NEAR(std::chrono::duration<double>(cues[0].end).count(), 0.7 + shift, 0.002);
        // Two fragments are looked for instead of the whole text, so markup between them does not
        // matter.
        EXPECT_NE(cues[0].text.find("Hello, "), std::string::npos) << cues[0].text;
        EXPECT_NE(cues[0].text.find("\nworld"), std::string::npos) << cues[0].text;
    }
}

// Text tracks muxed from files typed in Windows-1252 keep their bytes; FFmpeg would drop each such
// subtitle whole as invalid UTF-8, so they are read as Windows-1252. UTF-8 packets stay as they are.
TEST(TextCues, Windows1252PacketsAreReadAsWindows1252) {
    using kz::testing::ClipFolder;
    const std::string ass_head =
        "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
        "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
        "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: Default,Arial,"
        "20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n[Events]\nFormat: "
        "Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    // The third SRT cue is already UTF-8 in a file whose other cues are not, so the encoding has
    // to be chosen for each packet and not for the track. Byte 93 must become U+201C and byte 80
    // the euro sign. A hex escape swallows all hex digits after it, so the letter that follows one
    // here must not be a to f.
    const struct {
        const char* name;
        std::string cues;
        std::vector<std::string> texts;
    } cases[] = {
        {"cp1252_srt", "1\n00:00:00,100 --> 00:00:00,400\nCaf\xe9 d\xe9j\xe0 vu\n\n2\n00:00:00,500 --> 00:00:00,800\n"
                       "\x93Na\xefve\x94 \x80\n\n3\n00:00:00,850 --> 00:00:00,950\nd\xc3\xa9j\xc3\xa0 UTF-8\n",
         {"Caf\u00e9 d\u00e9j\u00e0 vu", "\u201cNa\u00efve\u201d \u20ac", "d\u00e9j\u00e0 UTF-8"}},
        {"cp1252_ass", ass_head + "Dialogue: 0,0:00:00.10,0:00:00.40,Default,,0,0,0,,Caf\xe9\\Nd\xe9j\xe0 vu\n",
         {"Caf\u00e9\nd\u00e9j\u00e0 vu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ext = std::string_view(c.name).ends_with("ass") ? ".ass" : ".srt";
        const auto cues = ClipFolder::get().write(std::string(c.name) + ext, c.cues);
        // Copying the subtitle stream keeps its bytes undecoded, so the clip holds the
        // Windows-1252 text as typed. The video is mapped first, which is why the subtitles are
        // expected at stream 1.
        const auto clip = ClipFolder::get().made(
            std::string(c.name) + ".mkv", {"-f lavfi -i color=black:s=64x48:r=10:d=1 -i " + cues.string() +
                                           " -map 0 -map 1 -c:v libx264 -preset ultrafast -c:s copy " + c.name + ".mkv"});
        ASSERT_FALSE(clip.empty());
        auto input = FfInput::open(VideoInput::from_path(clip));
        ASSERT_TRUE(input) << input.error();
        const auto index = cues::first_subtitle_stream(*input);
        ASSERT_EQ(index, std::optional<std::uint64_t>(1));
        std::vector<std::string> texts;
        // Cues are gathered across calls, so the comparison covers their number and order but not
        // how they were grouped.
        EXPECT_TRUE(cues::read_text_stream(*input, *index, 10s, [&](std::vector<TextCue> got) {
            for (auto& cue : got) texts.push_back(std::move(cue.text));
            return true;
        }));
        EXPECT_EQ(texts, c.texts);
    }
}

}  // namespace
}  // namespace kz::decode::ffmpeg
