#include "decode/psd/psd_decoder.h"

#include <cstring>

#include "decode/finalize.h"
#include "decode/jpeg_decoder.h"
#include "decode/pixel_budget.h"
#include "decode/psd/psd_composite.h"

namespace kz::decode {

namespace psd {

std::expected<DecodedImage, std::string> decode_composite(std::span<const std::uint8_t> bytes,
                                                          std::optional<FitBox> fit, CancelRef cancel) {
    auto composite = read_composite(bytes, kMaxPixelBufferBytes);
    if (!composite) return std::unexpected(std::move(composite).error());
    auto image = common::finalize_oriented(std::move(composite->pixels), composite->width, composite->height, 1, "PSD",
                                           fit, false, cancel);
    if (!image) return std::unexpected(image.error().message);
    return std::move(*image);
}

}  // namespace psd

const PsdDecoder& PsdDecoder::instance() {
    static const PsdDecoder decoder;
    return decoder;
}

bool PsdDecoder::can_decode(std::span<const std::uint8_t> bytes) const {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "8BPS", 4) == 0;
}

DecodeResult<DecodedImage> PsdDecoder::decode(const DecodeRequest& request) const {
    if (!psd::composite_is_placeholder(request.bytes)) {
        if (auto image = psd::decode_composite(request.bytes, request.fit, request.cancel)) return std::move(*image);
        if (cancel_raised(request.cancel)) return cancelled();
        // The composite's failure is dropped. No codec on this platform reads these documents, so the
        // embedded thumbnail is the next and last resort.
    }
    const auto thumbnail = psd::find_jpeg_thumbnail(request.bytes);
    if (!thumbnail) return fail("psd: no merged composite and no embedded thumbnail");
    // The thumbnail resources hold JPEG data and nothing else is read from them: through the whole
    // dispatch, a thumbnail that is itself a document would recurse without end.
    const JpegDecoder& jpeg = JpegDecoder::instance();
    if (!jpeg.can_decode(*thumbnail)) return fail("psd: the embedded thumbnail is not a JPEG image");
    return jpeg.decode({*thumbnail, request.fit, false, request.cancel});
}

}  // namespace kz::decode
