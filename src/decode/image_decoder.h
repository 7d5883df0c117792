#pragma once
// The interface every still-image decoder implements, and the request it receives.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "decode/cancel.h"
#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"

namespace kz::decode {

// Built for one call and borrowed by the decoder; never kept.
struct DecodeRequest {
    std::span<const std::uint8_t> bytes;  // the whole file
    std::optional<FitBox> fit;            // scale down into this box; none = full size
    bool allow_preview = false;           // camera RAW only: accept an embedded preview even when small
    CancelRef cancel = nullptr;           // the caller's cancel flag, polled at the decoder's steps; none: never
};

// Decoders are stateless: one instance of each serves every call on every thread.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // A cheap test of the leading bytes: true when this decoder claims the data.
    virtual bool can_decode(std::span<const std::uint8_t> bytes) const = 0;
    [[nodiscard]] virtual DecodeResult<DecodedImage> decode(const DecodeRequest& request) const = 0;
    // A short fixed label ("jpeg", "psd", ...), for diagnostics.
    virtual std::string_view name() const = 0;
};

}  // namespace kz::decode
