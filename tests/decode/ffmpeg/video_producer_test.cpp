// The producer's command loop on a scripted backend, and its small pure parts.
#include "decode/ffmpeg/video_producer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace kz::decode::ffmpeg {
namespace {

using namespace std::chrono_literals;
using Msg = VideoProducerMsg;
using Event = VideoProducerEvent;

// Frames at pts 0 .. count-1 in tenths of a second, a key frame every ten; each frame's pixels are its pts.
class ScriptedBackend final : public VideoProducerBackend {
public:
    explicit ScriptedBackend(std::int64_t count) : count_(count) { st_.time_base = {1, 10}; }

    ProducerState& state() override { return st_; }
    std::expected<std::optional<std::pair<std::int64_t, PixelBuffer>>, std::string> next_frame() override {
        auto pts = decode_held();
        if (!*pts) return std::nullopt;
        return std::pair{**pts, *convert_held()};
    }
    std::expected<std::optional<std::int64_t>, std::string> decode_held() override {
        if (pos_ >= count_) {
            st_.eof_sent = true;
            return std::nullopt;
        }
        held_ = pos_++;
        st_.last_pts = *held_;
        return *held_;
    }
    std::expected<PixelBuffer, std::string> convert_held() override {
        PixelBuffer p(6, static_cast<std::uint8_t>(*held_));
        held_.reset();
        return p;
    }
    void drop_held() override { held_.reset(); }
    VideoFrame make_frame(std::uint64_t session, std::uint64_t epoch, std::int64_t pts, PixelBuffer pixels) override {
        VideoFrame f;
        f.pixels = std::move(pixels);
        f.time = std::chrono::milliseconds(100 * (pts - st_.base_pts.value_or(0)));
        f.session_id = session;
        f.epoch = epoch;
        f.width = 2;
        f.height = 2;
        f.pixel_format = PixelFormat::Nv12;
        return f;
    }
    std::expected<void, std::string> seek(std::int64_t target) override {
        pos_ = std::clamp<std::int64_t>(target / 10 * 10, 0, std::max<std::int64_t>(count_ - 1, 0) / 10 * 10);
        st_.eof_sent = st_.ended = false;
        ++demuxer_seeks;
        return {};
    }
    void seek_diag(bool forward, std::uint32_t skipped, std::chrono::milliseconds, std::chrono::milliseconds,
                   std::chrono::nanoseconds) override {
        modes.push_back(forward ? "forward" : "keyframe");
        runups.push_back(skipped);
    }

    std::vector<std::string> modes;
    std::vector<std::uint32_t> runups;
    int demuxer_seeks = 0;

private:
    ProducerState st_;
    std::int64_t count_;
    std::int64_t pos_ = 0;
    std::optional<std::int64_t> held_;
};

// "frame <pts byte>@<epoch>" or "ended@<epoch>" per event.
std::vector<std::string> describe(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) {
        if (const auto* f = std::get_if<VideoFrame>(&e.value))
            out.push_back("frame " + std::to_string(f->pixels.at(0)) + "@" + std::to_string(f->epoch));
        else if (const auto* end = std::get_if<Event::Ended>(&e.value))
            out.push_back("ended@" + std::to_string(end->epoch));
        else if (const auto* fail = std::get_if<Event::Failed>(&e.value))
            out.push_back("failed " + fail->message);
    }
    return out;
}

Msg request() { return {Msg::RequestFrame{}}; }
Msg seek_to(std::uint64_t epoch, std::chrono::nanoseconds at) { return {Msg::Seek{epoch, at}}; }

// The loop on its own thread, driven step by step: commands, then wait for their events. `queued` are sent
// before the loop starts, so it takes them all before it acts.
class Driver {
public:
    explicit Driver(ScriptedBackend& backend, std::vector<Msg> queued = {}) {
        auto [etx, erx] = kz::channel<Event>();
        auto [ctx, crx] = kz::channel<Msg>();
        tx_ = std::move(ctx);
        rx_ = std::move(erx);
        send(std::move(queued));
        thread_ = std::thread([&backend, etx = std::move(etx), crx = std::move(crx)]() mutable {
            run_producer_loop(backend, 7, 0, etx, crx);
        });
    }
    ~Driver() {
        (void)tx_.send({Msg::Stop{}});
        thread_.join();
    }
    void send(std::vector<Msg> commands) {
        for (auto& m : commands) (void)tx_.send(std::move(m));
    }
    // The next `n` events ("timeout" when one does not come).
    std::vector<std::string> take(std::size_t n) {
        std::vector<Event> got;
        for (std::size_t i = 0; i < n; ++i) {
            auto e = rx_.recv_for(10s);
            if (!e) return {"timeout"};
            got.push_back(std::move(*e));
        }
        return describe(got);
    }

private:
    Sender<Msg> tx_;
    Receiver<Event> rx_;
    std::thread thread_;
};

using Lines = std::vector<std::string>;

TEST(VideoProducerLoop, RequestsBeforeASeekAreDropped) {
    ScriptedBackend backend(40);
    // Three credits and a seek before the loop acts: nothing of epoch 0 comes out, and frames of the new
    // epoch only for the requests after the seek.
    Driver d(backend, {request(), request(), request(), seek_to(1, 1500ms), request(), request()});
    EXPECT_EQ(d.take(2), (Lines{"frame 15@1", "frame 16@1"}));
    d.send({seek_to(2, 0ms), request()});
    EXPECT_EQ(d.take(1), (Lines{"frame 0@2"}));
}

TEST(VideoProducerLoop, ShortForwardSeeksDecodeOnOthersSeekTheDemuxer) {
    ScriptedBackend backend(100);
    Driver d(backend);
    d.send({request(), request(), request()});
    EXPECT_EQ(d.take(3), (Lines{"frame 0@0", "frame 1@0", "frame 2@0"}));
    const struct {
        std::chrono::milliseconds at;
        const char* frame;
    } steps[] = {
        {2200ms, "frame 22@1"},  // 2 s past the last frame: forward
        {1000ms, "frame 10@2"},  // backwards: key frame
        {6000ms, "frame 60@3"},  // more than 4 s ahead: key frame
        {6100ms, "frame 61@4"},  // forward
    };
    std::uint64_t epoch = 1;
    for (const auto& s : steps) {
        d.send({seek_to(epoch++, s.at), request()});
        EXPECT_EQ(d.take(1), (Lines{s.frame}));
    }
    EXPECT_EQ(backend.modes, (Lines{"forward", "keyframe", "keyframe", "forward"}));
    EXPECT_EQ(backend.runups, (std::vector<std::uint32_t>{19, 0, 0, 0}));
    EXPECT_EQ(backend.demuxer_seeks, 2);
}

// A key-frame seek (a dragged scrubber) always seeks the demuxer and sends the first frame there, before
// the target, even when decoding on would be short; the next exact seek decodes up to its target.
TEST(VideoProducerLoop, AKeyFrameSeekSendsTheKeyFrameAtOnce) {
    ScriptedBackend backend(100);
    Driver d(backend);
    d.send({request()});
    EXPECT_EQ(d.take(1), (Lines{"frame 0@0"}));
    d.send({{Msg::Seek{1, 1700ms, true}}, request()});
    EXPECT_EQ(d.take(1), (Lines{"frame 10@1"}));
    d.send({{Msg::Seek{2, 4800ms, true}}, request()});
    EXPECT_EQ(d.take(1), (Lines{"frame 40@2"}));
    d.send({seek_to(3, 4800ms), request()});
    EXPECT_EQ(d.take(1), (Lines{"frame 48@3"}));
    EXPECT_EQ(backend.modes, (Lines{"keyframe", "keyframe", "forward"}));
    EXPECT_EQ(backend.runups, (std::vector<std::uint32_t>{0, 0, 7}));
}

// A decoder behind its session's clock decodes on to it without converting or sending the frames that
// would be shown late; a catch-up of an older epoch, or one sent while a seek is under way, is ignored.
TEST(VideoProducerLoop, ACatchUpPassesOverTheFramesBeforeTheClock) {
    ScriptedBackend backend(100);
    Driver d(backend);
    d.send({request()});
    EXPECT_EQ(d.take(1), (Lines{"frame 0@0"}));
    d.send({{Msg::CatchUp{0, 1500ms}}, request(), request()});
    EXPECT_EQ(d.take(2), (Lines{"frame 15@0", "frame 16@0"}));
    d.send({{Msg::CatchUp{0, 1000ms}}, request()});
    EXPECT_EQ(d.take(1), (Lines{"frame 17@0"})) << "a clock the decoder has passed changes nothing";
    d.send({seek_to(1, 2000ms), {Msg::CatchUp{0, 5000ms}}, request(), request()});
    EXPECT_EQ(d.take(2), (Lines{"frame 20@1", "frame 21@1"})) << "the old epoch's catch-up is forgotten";
    d.send({{Msg::CatchUp{1, 9500ms}}, request(), request()});
    EXPECT_EQ(d.take(2), (Lines{"frame 95@1", "frame 96@1"}));
    d.send({{Msg::CatchUp{1, 20000ms}}, request()});
    EXPECT_EQ(d.take(1), (Lines{"ended@1"})) << "a clock past the end";
}

TEST(VideoProducerLoop, EndsPerEpochAndDeliversNothingMoreUntilASeek) {
    ScriptedBackend backend(12);
    Driver d(backend);
    d.send({request(), request()});
    EXPECT_EQ(d.take(2), (Lines{"frame 0@0", "frame 1@0"}));
    // Past the last frame: Ended with the seek's epoch; requests then bring nothing, as the next seek's
    // first frame coming next shows.
    d.send({seek_to(1, 30s), request(), request()});
    EXPECT_EQ(d.take(1), (Lines{"ended@1"}));
    d.send({request(), request()});
    d.send({seek_to(2, 500ms), request()});
    EXPECT_EQ(d.take(1), (Lines{"frame 5@2"}));
    // Drained in the current epoch: one Ended, and again after a seek that reaches the end.
    for (int i = 0; i < 8; ++i) d.send({request()});
    auto tail = d.take(7);
    EXPECT_EQ(tail.back(), "ended@2");
    EXPECT_EQ(tail.front(), "frame 6@2");
}

TEST(VideoFrame, WellFormedOnlyWithTheExactByteCount) {
    const struct {
        PixelFormat format;
        std::uint32_t w, h;
        std::size_t bytes;
        bool ok;
    } cases[] = {
        {PixelFormat::Nv12, 4, 2, 12, true},         {PixelFormat::Nv12, 5, 2, 15, false},  // odd width
        {PixelFormat::P010, 4, 4, 48, true},         {PixelFormat::Rgba8, 3, 2, 24, true},
        {PixelFormat::Rgba8, 3, 2, 25, false},       {PixelFormat::Rgba8, 3, 2, 23, false},
        {PixelFormat::Rgba16F, 3, 2, 48, true},      {PixelFormat::Rgba8, 0, 2, 0, false},
        {PixelFormat::Nv12, 0xFFFFFFFE, 0xFFFFFFFE, 0, false},
    };
    for (const auto& c : cases) {
        VideoFrame f;
        f.pixel_format = c.format;
        f.width = c.w;
        f.height = c.h;
        f.pixels.resize(c.bytes);
        EXPECT_EQ(f.is_well_formed(), c.ok) << to_string(c.format) << " " << c.w << "x" << c.h << " " << c.bytes;
    }
    EXPECT_EQ(frame_bytes(64, 48, PixelFormat::Nv12), 64u * 48 + 64 * 24);
    EXPECT_EQ(frame_bytes(5, 3, PixelFormat::P010), 2u * 15 + 2 * 4 * 1);
    EXPECT_EQ(frame_bytes(0xFFFFFFFF, 0xFFFFFFFF, PixelFormat::Rgba16F), std::numeric_limits<std::uint64_t>::max());
}

TEST(VideoProducer, StreamPeakFromLightLevels) {
    const struct {
        std::optional<std::uint32_t> max_cll;
        std::optional<double> mastering;
        float peak;
    } cases[] = {
        {0u, std::nullopt, 1000.0f / 203.0f}, {100u, std::nullopt, 1.0f},   {406u, 4000.0, 2.0f},
        {0u, 4060.0, 20.0f},                  {20'000u, 1e9, 1000.0f / 203.0f},
        {std::nullopt, std::nan(""), 1000.0f / 203.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(stream_peak({c.max_cll, c.mastering}), c.peak);
}

// One stream's cache gives every frame the description a fresh build gives it, also when the colour
// or the output format changes from one frame to the next (the transform is rebuilt, not reused).
TEST(VideoProducer, CachedFrameColourMatchesAFreshDescription) {
    const SourceColor bt709{false, HdrKind::None, 1, 1, 1};
    const SourceColor bt601{true, HdrKind::None, 6, 6, 6};
    const SourceColor pq{false, HdrKind::Pq, 9, 16, 9};
    const SourceColor hlg{false, HdrKind::Hlg, 9, 18, 9};
    const SourceColor gamma28{false, HdrKind::None, 5, 5, 5};
    const struct {
        SourceColor colour;
        PixelFormat format;
    } frames[] = {
        {bt709, PixelFormat::Nv12},   {bt709, PixelFormat::Nv12},  {bt601, PixelFormat::Nv12},
        {bt601, PixelFormat::Rgba8},  {gamma28, PixelFormat::Rgba8}, {pq, PixelFormat::P010},
        {hlg, PixelFormat::P010},     {pq, PixelFormat::Rgba16F},  {bt709, PixelFormat::Rgba8},
        {bt709, PixelFormat::Nv12},
    };
    FrameColourCache cache;
    for (const auto& [colour, format] : frames) {
        VideoFrame cached, fresh;
        describe_frame_colour(cached, colour, format, 4.0f, &cache);
        describe_frame_colour(fresh, colour, format, 4.0f);
        const int p = colour.primaries, t = colour.transfer, fmt = static_cast<int>(format);
        SCOPED_TRACE(testing::Message() << "primaries " << p << " transfer " << t << " format " << fmt);
        EXPECT_EQ(cached.color, fresh.color);
        EXPECT_EQ(cached.peak, fresh.peak);
        EXPECT_EQ(cached.full_range, fresh.full_range);
        EXPECT_EQ(cached.yuv_matrix, fresh.yuv_matrix);
        EXPECT_EQ(cached.transfer_kind, fresh.transfer_kind);
        EXPECT_EQ(cached.cicp, fresh.cicp);
    }
}

}  // namespace
}  // namespace kz::decode::ffmpeg
