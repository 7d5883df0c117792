#pragma once
// The producer's side of a video session, driven by hand: tests send facts, frames, ends and failures,
// and read back the credits, seeks and stops the session sent.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/video_session.h"

namespace kz::engine::testing {

inline decode::ffmpeg::VideoFrame video_frame(std::uint64_t session, std::uint64_t epoch, Duration time,
                                              std::uint32_t w = 4, std::uint32_t h = 2,
                                              decode::PixelFormat format = decode::PixelFormat::Rgba8,
                                              std::uint8_t fill = 0) {
    decode::ffmpeg::VideoFrame f;
    f.session_id = session;
    f.epoch = epoch;
    f.time = time;
    f.width = w;
    f.height = h;
    f.pixel_format = format;
    f.pixels.assign(decode::ffmpeg::frame_bytes(w, h, format), fill);
    return f;
}

struct ScriptedProducer {
    explicit ScriptedProducer(ProducerEnds e) : ends(std::move(e)) {}

    std::uint64_t session = 0;
    std::uint64_t epoch = 0;  // the epoch of the latest seek read back
    ProducerEnds ends;
    std::uint64_t credits = 0;  // RequestFrames read and not yet answered
    std::vector<Duration> seeks;
    std::vector<Duration> catch_ups;  // the clock each CatchUp gave
    bool stopped = false;

    // Reads every command the session sent; a seek drops the credits of the old epoch.
    ScriptedProducer& read() {
        while (auto m = ends.commands.try_recv()) {
            if (std::holds_alternative<decode::ffmpeg::VideoProducerMsg::RequestFrame>(m->value)) {
                ++credits;
            } else if (auto* s = std::get_if<decode::ffmpeg::VideoProducerMsg::Seek>(&m->value)) {
                epoch = s->epoch;
                seeks.push_back(s->position);
                credits = 0;
            } else if (auto* c = std::get_if<decode::ffmpeg::VideoProducerMsg::CatchUp>(&m->value)) {
                catch_ups.push_back(c->before);
            } else {
                stopped = true;
            }
        }
        return *this;
    }
    void facts(std::optional<Duration> duration, bool has_audio = false, std::uint64_t frame_bytes = 0,
               std::uint64_t decoder_bytes = 0) {
        (void)ends.events.send({decode::ffmpeg::VideoProducerEvent::Facts{duration, session, frame_bytes, 4, 2,
                                                                          has_audio, std::nullopt, decoder_bytes}});
    }
    // A frame of the current epoch against one credit (sent even without one, as a hostile producer might).
    void frame(Duration time, std::uint8_t fill = 0) {
        read();
        if (credits > 0) --credits;
        (void)ends.events.send({video_frame(session, epoch, time, 4, 2, decode::PixelFormat::Rgba8, fill)});
    }
    void send(decode::ffmpeg::VideoFrame f) {
        read();
        if (credits > 0) --credits;
        (void)ends.events.send({std::move(f)});
    }
    // Answers every outstanding credit with frames `interval` apart from `from`; the time after the last.
    Duration fill(Duration from, Duration interval) {
        read();
        while (credits > 0) {
            frame(from);
            from += interval;
        }
        return from;
    }
    void end() { (void)ends.events.send({decode::ffmpeg::VideoProducerEvent::Ended{session, epoch}}); }
    void failed(std::string message) {
        (void)ends.events.send({decode::ffmpeg::VideoProducerEvent::Failed{std::move(message), session}});
    }
    // The producer thread exits: its event sender goes.
    void vanish() { ends.events = {}; }
};

}  // namespace kz::engine::testing
