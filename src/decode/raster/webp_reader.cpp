#include "decode/raster/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/try.h"
#include "decode/webp_anim_decoder.h"

namespace kz::decode::raster {
namespace {

const char* status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK:
            return "ok";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "suspended";
        case VP8_STATUS_USER_ABORT:
            return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "not enough data";
    }
    return "unknown error";
}

struct IDecoderDelete {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};

// The input handed to libwebp's incremental decoder at a time: the cancel flag is read between pieces.
constexpr std::size_t kBytesPerLook = std::size_t{64} << 10;

struct DemuxDelete {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The ICCP chunk; a file without one, or one the demuxer cannot parse, has none.
std::vector<std::uint8_t> read_icc(const WebPData& data) {
    std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
    if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG)) return {};
    WebPChunkIterator chunk;
    std::vector<std::uint8_t> icc;
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk))
        icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return icc;
}

[[nodiscard]] ReadResult<RgbaPixels> first_frame(const WebPData& data, std::uint64_t limit) {
    std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
    if (!demux) return read_fail("webp: cannot parse the animation");
    const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    demux.reset();
    // The animation decoder keeps two canvases of this size.
    KZ_TRY(checked_size("webp", width, height, 8, limit));
    // Opened first: it refuses a canvas far larger than its frames before anything is allocated.
    auto anim = open_webp_anim_decoder(data);
    if (!anim) return read_fail("webp: " + anim.error());
    RgbaPixels out = KZ_TRY(allocate_rgba("webp", width, height, limit, false));  // the frame is copied whole
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim->get(), &frame, &timestamp) || !frame)
        return read_fail("webp: cannot decode the first frame");
    std::memcpy(out.pixels.data(), frame, out.pixels.size());
    return out;
}

}  // namespace

ReadResult<RgbaPixels> read_webp(std::span<const std::uint8_t> file, std::uint64_t limit, CancelRef cancel) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return read_fail("webp: decoder version mismatch");
    VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &config.input);
    if (status != VP8_STATUS_OK) return read_fail(std::string("webp: ") + status_text(status));
    // Lossy data spends at least a bit on every 16 x 16 macroblock (its prediction modes in the first
    // partition), so a file too small for the claimed size fails before its pixels are allocated.
    // Lossless data can legitimately describe a huge flat image in a few bytes: no bound there.
    if (config.input.format == 1) {
        const std::uint64_t blocks = (std::uint64_t{static_cast<std::uint32_t>(config.input.width)} + 15) / 16 *
                                     ((std::uint64_t{static_cast<std::uint32_t>(config.input.height)} + 15) / 16);
        if (std::uint64_t{file.size()} * 8 < blocks)
            return read_fail("webp: " + std::to_string(file.size()) + " bytes cannot hold a " +
                             std::to_string(config.input.width) + "x" + std::to_string(config.input.height) +
                             " lossy image");
    }
    const WebPData data{file.data(), file.size()};
    RgbaPixels out;
    if (config.input.has_animation) {
        out = KZ_TRY(first_frame(data, limit));
    } else {
        out = KZ_TRY(allocate_rgba("webp", config.input.width, config.input.height, limit, false));  // written whole
        config.output.colorspace = MODE_RGBA;                                                        // straight alpha
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = out.pixels.data();
        config.output.u.RGBA.stride = static_cast<int>(out.width * 4);
        config.output.u.RGBA.size = out.pixels.size();
        // Fed in pieces, so that a cancelled decode stops between them.
        std::unique_ptr<WebPIDecoder, IDecoderDelete> idec(WebPIDecode(file.data(), file.size(), &config));
        if (!idec) return read_fail("webp: cannot create the decoder");
        std::size_t fed = 0;
        do {
            if (cancel_raised(cancel)) return read_fail(std::string("webp: ") + kCancelledText);
            const std::size_t piece = std::min(kBytesPerLook, file.size() - fed);
            status = WebPIAppend(idec.get(), file.data() + fed, piece);
            fed += piece;
        } while (status == VP8_STATUS_SUSPENDED && fed < file.size());
        idec.reset();
        WebPFreeDecBuffer(&config.output);
        if (status == VP8_STATUS_SUSPENDED) status = VP8_STATUS_NOT_ENOUGH_DATA;  // the file ended first
        if (status != VP8_STATUS_OK) return read_fail(std::string("webp: ") + status_text(status));
    }
    out.icc = read_icc(data);
    return out;
}

}  // namespace kz::decode::raster
