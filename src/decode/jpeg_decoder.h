#pragma once
// Baseline and progressive JPEG through libjpeg(-turbo): a strict pass first, then a lenient one whose
// image carries the strict failure as its note.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/cancel.h"
#include "decode/image_decoder.h"
#include "decode/pixel_buffer.h"

namespace kz::decode {

struct JpegOptions {
    // Strict: any warning of the library (corrupt entropy data, a premature end, ...) fails the pass.
    bool strict = true;
    std::uint32_t max_width = 16384;
    std::uint32_t max_height = 16384;
    std::uint32_t max_scans = 100;  // progressive files with more scans are refused (they can take minutes)
    // When set, decode at the smallest DCT scale (n/8) that still covers the size the image takes in this
    // box (given on the stored axes, before EXIF orientation); the caller resamples the rest of the way.
    std::optional<FitBox> reduce_for;
    // Read by libjpeg's progress monitor (every few rows of every pass) and between row groups; a raised
    // flag ends the pass with "decode cancelled" and no lenient pass follows.
    CancelRef cancel = nullptr;
};

struct JpegPixels {
    PixelBuffer pixels;                // RGBA8, width x height
    std::uint32_t width = 0;           // decoded size: the stored size unless the DCT scale reduced it
    std::uint32_t height = 0;
    std::uint32_t full_width = 0;      // the size stored in the file, before any EXIF orientation
    std::uint32_t full_height = 0;
    std::optional<std::vector<std::uint8_t>> icc;  // the embedded ICC profile, when whole and consistent
    std::optional<std::string> note;               // set only when the lenient pass produced the pixels
};

// One pass with the given options; never sets a note.
[[nodiscard]] DecodeResult<JpegPixels> decode_rgba_with_opts(std::span<const std::uint8_t> bytes,
                                                             const JpegOptions& options);

// The strict pass, then on failure the lenient one; `options.strict` is ignored.
[[nodiscard]] DecodeResult<JpegPixels> decode_rgba_with_icc(std::span<const std::uint8_t> bytes,
                                                            JpegOptions options = {});

// The note kept from a failed strict pass: the failure's text without quotes, blanks and "[strict-mode]:".
std::string strict_failure_note(const DecodeError& error);

class JpegDecoder final : public ImageDecoder {
public:
    static const JpegDecoder& instance();
    bool can_decode(std::span<const std::uint8_t> bytes) const override;
    [[nodiscard]] DecodeResult<DecodedImage> decode(const DecodeRequest& request) const override;
    std::string_view name() const override { return "jpeg"; }
};

}  // namespace kz::decode
