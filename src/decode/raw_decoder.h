#pragma once
// Camera RAW files. The camera's own embedded JPEG is used when it is large enough (or the caller takes
// a preview); otherwise LibRaw demosaics the sensor data on a worker thread with a large stack, and the
// embedded JPEG stays the answer when that fails or gives a smaller picture.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"
#include "decode/image_decoder.h"

namespace kz::decode::raw {

// An embedded preview is used without demosaicing from this long side on.
inline constexpr std::uint32_t kFullSizePreviewSide = 4000;

// The demosaic worker's name and stack: LibRaw keeps large tables on the stack.
inline constexpr const char* kDemosaicThreadName = "kz-raw-demosaic";
inline constexpr std::size_t kDemosaicStackBytes = std::size_t{256} << 20;

// One complete JPEG stream inside the file: [start, end), from its FF D8 FF to just after its EOI.
struct PreviewRange {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - start; }
    bool operator==(const PreviewRange&) const = default;
};

// Every complete JPEG stream in the file, largest first; streams of equal length keep file order.
std::vector<PreviewRange> largest_preview(std::span<const std::uint8_t> bytes);

// RGBA8 pixels, straight alpha, rows without padding.
struct Rgba {
    PixelBuffer pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Sensor data to 8-bit sRGB through LibRaw's default pipeline; none when the library cannot read it.
// The body of the demosaic worker.
std::optional<Rgba> demosaic_full(std::span<const std::uint8_t> bytes);

// What the decoder runs on its worker thread; tests put their own in place of demosaic_full.
using DemosaicFn = std::optional<Rgba> (*)(std::span<const std::uint8_t> bytes);

// `cancel` is read between the embedded previews, by LibRaw's progress callback during the demosaic
// (which LibRaw then abandons) and while the result is resampled.
[[nodiscard]] DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                bool allow_preview, DemosaicFn demosaic = demosaic_full,
                                                CancelRef cancel = nullptr);

}  // namespace kz::decode::raw

namespace kz::decode {

// Reached by the camera RAW extensions only; it claims nothing by its leading bytes.
class RawPreviewDecoder final : public ImageDecoder {
public:
    static const RawPreviewDecoder& instance();
    bool can_decode(std::span<const std::uint8_t>) const override { return false; }
    [[nodiscard]] DecodeResult<DecodedImage> decode(const DecodeRequest& request) const override {
        return raw::decode(request.bytes, request.fit, request.allow_preview, raw::demosaic_full, request.cancel);
    }
    std::string_view name() const override { return "raw"; }
};

}  // namespace kz::decode
