// A video's bytes through the embedded-cue loader: every subtitle stream of the container is read to its
// end in batches, as the cue load thread reads it, and the batches go into a cue track as the engine adds
// them. Every batch holds cues with lines, numbered on from the cues before; the track keeps its order.
// The same bytes then go the road of a sidecar FFmpeg reads (ASS, SSA, MicroDVD, SAMI): decoded as a
// subtitle file's text and read as one; it either gives cues or says why not.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "decode/ffmpeg/ff_input.h"
#include "engine/subtitle/cue_load.h"
#include "engine/subtitle/sidecar.h"

using namespace kz;

namespace {

void read_as_sidecar(const std::uint8_t* data, std::size_t size) {
    auto [tx, rx] = channel<engine::cue_load::CueBatch>();
    engine::cue_load::StreamBatcher batcher(std::move(tx), false);
    const auto why = engine::cue_load::read_with_ffmpeg(
        "fuzz.ass", engine::sidecar::decode_sidecar_text({data, size}), batcher,
        std::make_shared<std::atomic<bool>>(false));
    if (why && why->empty()) std::abort();  // a failure always says why
    std::size_t cues = 0;
    while (auto batch = rx.try_recv()) cues += batch->size();
    if (!why && cues == 0) std::abort();  // success means cues
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decode::ffmpeg::ff_init();
    read_as_sidecar(data, size);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    // The first streams, each from a fresh input, and one index past them.
    for (unsigned index = 0; index < 4; ++index) {
        auto input = decode::ffmpeg::FfInput::open(decode::ffmpeg::VideoInput::from_bytes("fuzz.mkv", bytes));
        if (!input) return 0;
        auto [tx, rx] = channel<engine::cue_load::CueBatch>();
        engine::cue_load::StreamBatcher batcher(std::move(tx), index % 2 == 1);
        engine::cue_load::read_stream(*input, index, batcher);
        engine::CueTrack track;
        std::uint64_t seq = 0;
        while (auto batch = rx.try_recv()) {
            for (const auto& cue : *batch) {
                if (cue.seq != seq++ || cue.forced != (index % 2 == 1)) std::abort();
                for (const auto& line : cue.lines)
                    if (line.empty()) std::abort();
            }
            engine::CueTrack::extend(track, std::move(*batch));
        }
        const auto cues = track.cues();
        for (std::size_t i = 1; i < cues.size(); ++i)
            if (cues[i - 1].start > cues[i].start) std::abort();
    }
    return 0;
}
