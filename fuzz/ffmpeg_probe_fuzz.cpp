// Opens arbitrary bytes as an in-memory video and reads everything the media details show: the main
// stream's facts, the track catalog, the HDR light levels and the colour step (which opens the decoder).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/media_details.h"
#include "decode/ffmpeg/stream_facts.h"
#include "decode/ffmpeg/track_catalog.h"

using namespace kz::decode::ffmpeg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    auto input = FfInput::open(VideoInput::from_bytes("fuzz.bin", bytes));
    if (!input) return 0;
    const auto catalog = tracks::catalog_from_input(*input, 1);
    unsigned sum = static_cast<unsigned>(catalog.audio.tracks.size() + catalog.subtitles.tracks.size());
    for (const auto& t : catalog.audio.tracks)
        sum += static_cast<unsigned>(tracks::language_display(t.language.value_or("")).size());
    const auto facts = probe::video_facts(*input);
    if (!facts) return 0;
    sum += facts->rotation + static_cast<unsigned>(facts->pts_to_duration(facts->start_time.value_or(0)).count());
    const auto nits = color::hdr_metadata_nits(*input, facts->stream_index);
    sum += nits.max_content_light.value_or(0);
    const auto info = details::stream_info(*input, *facts);
    if (info) sum += info->rotation;
    const auto fitted = probe::fit_dims(facts->width, facts->height, 640, 640);
    return sum == 0xFFFFFFFF && fitted.width == 1;
}
