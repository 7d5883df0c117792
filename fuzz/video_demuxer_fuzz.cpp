// Opens arbitrary bytes as an in-memory video and reads up to 64 video packets, a seek and one more
// packet; a watchdog raises the cancel flag after two seconds so no input can hold a run longer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "decode/ffmpeg/video_demuxer.h"

using namespace kz::decode::ffmpeg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(2), [&] { return finished; })) cancel->store(true);
    });
    std::size_t sum = 0;
    if (auto d = VideoDemuxer::open(VideoInput::from_bytes("fuzz.bin", bytes), cancel)) {
        sum += d->extradata().size() + d->nal_length_size();
        for (int i = 0; i < 64; ++i) {
            auto p = d->read_packet();
            if (!p || !*p) break;
            sum += (*p)->data.size() + static_cast<std::size_t>((*p)->dts & 1);
        }
        if (d->seek(std::chrono::milliseconds(300)))
            if (auto p = d->read_packet(); p && *p) sum += (*p)->data.size();
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    cv.notify_one();
    watchdog.join();
    return sum == 12345 ? 1 : 0;
}
