// Opens arbitrary bytes as an in-memory video and reads its sound: the first eight reads of 4,096 frames
// downmixed to stereo, a seek, and one more read.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/ffmpeg/audio_decoder.h"

using namespace kz::decode::ffmpeg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    auto decoder = FfAudioDecoder::open_track(VideoInput::from_bytes("fuzz.bin", bytes), 2);
    if (!decoder) return 0;
    float sum = 0.0f;
    for (int i = 0; i < 8; ++i) {
        auto chunk = decoder->read(4096);
        if (!chunk || chunk->empty()) break;
        sum += (*chunk)[chunk->size() / 2];
    }
    if (decoder->seek(std::chrono::milliseconds(500)))
        if (auto chunk = decoder->read(4096); chunk && !chunk->empty()) sum += chunk->front();
    return sum == 12345.0f ? 1 : 0;
}
