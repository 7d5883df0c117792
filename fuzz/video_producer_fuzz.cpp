// Opens arbitrary bytes as an in-memory video on a producer thread and takes its first eight frames (planar
// where the stream allows), then a seek and one more frame; the whole run is cancelled after two seconds.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "decode/ffmpeg/video_producer.h"

using namespace kz::decode::ffmpeg;
using Msg = VideoProducerMsg;
using Event = VideoProducerEvent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    auto [etx, erx] = kz::channel<Event>();
    auto [ctx, crx] = kz::channel<Msg>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The input's length picks the layout: 7 bytes ask for planar frames, 8 do not.
    const bool planar = size % 2 == 1;
    std::thread producer([&, etx = std::move(etx), crx = std::move(crx)]() mutable {
        run_ff_video_producer(VideoInput::from_bytes("fuzz.bin", bytes), 1, 0, std::move(etx), std::move(crx), cancel,
                              {.fit = kz::decode::FitBox{256, 256}, .planar = planar, .threads = 2});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Everything is queued before any event is read: eight frame requests, then a seek carrying
    // epoch 1 and one request after it.
    for (int i = 0; i < 8; ++i) (void)ctx.send({Msg::RequestFrame{}});
    (void)ctx.send({Msg::Seek{1, std::chrono::milliseconds(300)}});
    (void)ctx.send({Msg::RequestFrame{}});
    unsigned sum = 0;
    for (;;) {
        // The deadline is fixed once, not renewed per event, so a steady trickle of frames cannot
        // stretch the wait past two seconds.
        auto e = erx.recv_until(deadline);
        if (!e) break;
        if (auto* f = std::get_if<kz::decode::ffmpeg::VideoFrame>(&e->value)) {
            if (!f->is_well_formed()) __builtin_trap();
            sum += f->pixels.empty() ? 0 : f->pixels[f->pixels.size() / 2];
            if (f->epoch == 1) break;
        } else if (auto* end = std::get_if<Event::Ended>(&e->value); end && end->epoch == 1) {
            // An end from an earlier epoch leaves the loop running, since the queued seek may
            // still bring frames.
            break;
        } else if (std::holds_alternative<Event::Failed>(e->value)) {
            break;
        }
    }
    // Cancel and Stop both go out before the join, which could otherwise wait on a producer still
    // decoding or expecting another message.
    cancel->store(true);
    (void)ctx.send({Msg::Stop{}});
    producer.join();
    return sum == 0xFFFFFFFF ? 1 : 0;
}
