// AVIF image sequences through libavif.
#include <avif/avif.h>

#include <cstring>
#include <memory>

#include "common/try.h"
#include "decode/animation/frame_readers.h"

namespace kz::decode::animation {
namespace {

struct AvifDecoderFree {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};

struct RgbPixels {
    avifRGBImage rgb{};
    ~RgbPixels() { avifRGBImageFreePixels(&rgb); }
};

// The EXIF-style orientation equivalent to the image's rotation (irot) and mirror (imir) boxes, which
// libavif reports but does not apply.
std::uint32_t orientation_of(const avifImage* image) {
    const bool rotate = image->transformFlags & AVIF_TRANSFORM_IROT;
    const bool mirror = image->transformFlags & AVIF_TRANSFORM_IMIR;
    const int turns = rotate ? image->irot.angle & 3 : 0;  // counter-clockwise quarter turns
    if (!mirror) {
        static constexpr std::uint32_t kByTurns[] = {1, 8, 3, 6};
        return kByTurns[turns];
    }
    // imir mode 0 exchanges top and bottom, 1 left and right; the mirror is applied after the rotation.
    const bool top_bottom = image->imir.mode == 0;
    static constexpr std::uint32_t kFlipH[] = {2, 7, 4, 5};  // left-right mirror after 0..3 turns
    static constexpr std::uint32_t kFlipV[] = {4, 5, 2, 7};
    return top_bottom ? kFlipV[turns] : kFlipH[turns];
}

}  // namespace

DecodeResult<ContainerInfo> read_avif_frames(std::span<const std::uint8_t> bytes, FrameSink& sink) {
    ContainerInfo info;
    std::unique_ptr<avifDecoder, AvifDecoderFree> decoder(avifDecoderCreate());
    if (!decoder) return info;
    decoder->maxThreads = 1;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    // Sequences longer than the frame limit are read up to it and marked truncated; only absurd sample
    // counts (whose tables alone would be large) are refused up front.
    decoder->imageCountLimit = kMaxFrames * 512;
    if (avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size()) != AVIF_RESULT_OK) return info;
    if (avifDecoderParse(decoder.get()) != AVIF_RESULT_OK) return info;
    const avifImage* first = decoder->image;
    info.color = ColorTransform::from_cicp(static_cast<std::uint8_t>(first->colorPrimaries),
                                           static_cast<std::uint8_t>(first->transferCharacteristics), 0, true);
    sink.set_orientation(orientation_of(first));
    // Every frame of a sequence has the size of the first (libavif refuses one that does not).
    const std::uint64_t area = std::uint64_t{first->width} * first->height;
    while (KZ_TRY(sink.start_decode(area, area))) {
        if (avifDecoderNextImage(decoder.get()) != AVIF_RESULT_OK) break;
        const avifImage* image = decoder->image;
        if (!canvas_fits(image->width, image->height)) break;
        RgbPixels out;
        avifRGBImageSetDefaults(&out.rgb, image);
        out.rgb.format = AVIF_RGB_FORMAT_RGBA;
        out.rgb.depth = 8;
        avifRGBImageAllocatePixels(&out.rgb);
        if (avifImageYUVToRGB(image, &out.rgb) != AVIF_RESULT_OK) break;
        PixelBuffer pixels(std::size_t{image->width} * image->height * 4);  // every row is copied
        for (std::uint32_t y = 0; y < image->height; ++y)
            std::memcpy(pixels.data() + std::size_t{y} * image->width * 4,
                        out.rgb.pixels + std::size_t{y} * out.rgb.rowBytes, std::size_t{image->width} * 4);
        if (!KZ_TRY(sink.add(std::move(pixels), image->width, image->height, decoder->imageTiming.duration))) break;
    }
    return info;
}

}  // namespace kz::decode::animation
