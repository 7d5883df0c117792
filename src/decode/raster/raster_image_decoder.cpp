/*
 * Picks the reader for a raster format and turns its output into a DecodedImage.
 * RasterImageDecoder::decode guesses the format from the bytes and hands it to decode_format,
 * which splits in two: HDR and OpenEXR go through decode_linear, the rest through read_format to
 * 8-bit RGBA and then finalize_oriented. Reader failures stay strings until fail_or_cancelled
 * turns them, together with the cancel flag, into the returned error.
 */
#include "decode/raster/raster_image_decoder.h"

#include "common/try.h"
#include "decode/cancel.h"
#include "decode/exif_orientation.h"
#include "decode/finalize.h"
#include "decode/pixel_budget.h"
#include "decode/raster/bmp_reader.h"
#include "decode/raster/dds_reader.h"
#include "decode/raster/exr_reader.h"
#include "decode/raster/farbfeld_reader.h"
#include "decode/raster/gif_reader.h"
#include "decode/raster/ico_reader.h"
#include "decode/raster/png_reader.h"
#include "decode/raster/pnm_reader.h"
#include "decode/raster/qoi_reader.h"
#include "decode/raster/stb_reader.h"
#include "decode/raster/tiff_reader.h"
#include "decode/raster/webp_reader.h"

namespace kz::decode {
namespace {

using raster::kGenericReaderLimit;

// read_format wraps this in an optional: no value means the format has no reader there, while a
// failed read is a value whose `pixels` holds the error.
struct FormatRead {
    raster::ReadResult<raster::RgbaPixels> pixels;
    std::string_view label;
    bool reads_orientation = false;  // WebP and TIFF: the EXIF orientation of the whole file
};

std::optional<FormatRead> read_format(std::span<const std::uint8_t> bytes, RasterFormat format, CancelRef cancel) {
    switch (format) {
        // The PNG, WebP and TIFF decoders are not the generic reader; its 512 MiB limit does not apply,
        // but nothing goes unchecked: they have the shared pixel cap.
        case RasterFormat::Png:
            return FormatRead{raster::read_png(bytes, kMaxPixelBufferBytes, cancel), "PNG"};
        case RasterFormat::WebP:
            return FormatRead{raster::read_webp(bytes, kMaxPixelBufferBytes, cancel), "WebP", true};
        case RasterFormat::Tiff:
            return FormatRead{raster::read_tiff(bytes, kMaxPixelBufferBytes, cancel), "TIFF", true};
        case RasterFormat::Gif:
            return FormatRead{raster::read_gif(bytes, kGenericReaderLimit, cancel), "GIF"};
        case RasterFormat::Pnm:
            return FormatRead{raster::read_pnm(bytes, kGenericReaderLimit, cancel), "PNM"};
        // This reader is given no cancel flag, so a cancel raised meanwhile is acted on only after
        // it returns.
        case RasterFormat::Tga:
            return FormatRead{raster::read_tga(bytes, kGenericReaderLimit), "TGA"};
        case RasterFormat::Dds:
            return FormatRead{raster::read_dds(bytes, kGenericReaderLimit, cancel), "DDS"};
        case RasterFormat::Bmp:
            return FormatRead{raster::read_bmp(bytes, kGenericReaderLimit, cancel), "BMP"};
        case RasterFormat::Ico: {
            // PNG entries inside an icon get the generic limit, not the shared cap of a standalone
            // PNG, and no cancel flag.
            auto png = [](std::span<const std::uint8_t> entry) { return raster::read_png(entry, kGenericReaderLimit); };
            return FormatRead{raster::read_ico(bytes, kGenericReaderLimit, png), "ICO"};
        }
        case RasterFormat::Farbfeld:
            return FormatRead{raster::read_farbfeld(bytes, kGenericReaderLimit, cancel), "farbfeld"};
        case RasterFormat::Qoi:
            return FormatRead{raster::read_qoi(bytes, kGenericReaderLimit), "QOI"};
        case RasterFormat::Hdr:  // linear light: decode_linear
        case RasterFormat::OpenExr:
        case RasterFormat::Jpeg:
        case RasterFormat::Avif:
            return std::nullopt;
    }
    // With no default label above, compilers can warn about an unhandled enumerator; a value
    // outside the enumeration ends here.
    return std::nullopt;
}

// Radiance HDR and OpenEXR hold linear light: half floats with a linear transform, values above SDR
// white kept (clamped to 8 bits they lost everything above 1.0 and showed mid-tones far too dark).
[[nodiscard]] DecodeResult<DecodedImage> decode_linear(std::span<const std::uint8_t> bytes, RasterFormat format,
                                                       std::optional<FitBox> fit, CancelRef cancel) {
    const bool hdr = format == RasterFormat::Hdr;
    auto read =
        hdr ? raster::read_radiance_hdr(bytes, kGenericReaderLimit) : raster::read_exr(bytes, kGenericReaderLimit);
    if (!read) return fail_or_cancelled(std::move(read).error(), cancel);
    // Neither reader is given the flag, so a cancel raised during a successful read is first
    // noticed here.
    if (cancel_raised(cancel)) return cancelled();
    // `read` owns the samples behind `row` through `storage` and has to outlive this call; the HDR
    // row function holds only a raw pointer.
    return common::finalize_linear(read->width, read->height, read->row, hdr ? "HDR" : "EXR", fit, read->bytes, cancel);
}

}  // namespace

DecodeResult<DecodedImage> decode_format(std::span<const std::uint8_t> bytes, RasterFormat format,
                                         std::optional<FitBox> fit, CancelRef cancel) {
    // Has to come first: read_format answers nullopt for both formats, which would end as
    // unsupported.
    if (format == RasterFormat::Hdr || format == RasterFormat::OpenExr)
        return decode_linear(bytes, format, fit, cancel);
    auto read = read_format(bytes, format, cancel);
    if (!read) return std::unexpected(DecodeError::unsupported());
    if (!read->pixels) return fail_or_cancelled(std::move(read->pixels).error(), cancel);
    raster::RgbaPixels& pixels = *read->pixels;
    // 1 is the EXIF value for an image that needs no turning.
    const std::uint32_t orientation = read->reads_orientation ? common::read_orientation(bytes) : 1;
    DecodedImage image = KZ_TRY(common::finalize_oriented(std::move(pixels.pixels), pixels.width, pixels.height,
                                                          orientation, read->label, fit, false, cancel));
    // Only the pixel buffer was moved out above, so `icc` is still intact. Without a profile the
    // colour left by finalize_oriented stays.
    if (!pixels.icc.empty()) image.color = ColorTransform::from_icc(pixels.icc);
    return image;
}

const RasterImageDecoder& RasterImageDecoder::instance() {
    static const RasterImageDecoder decoder;
    return decoder;
}

// Looks only at the guessed signature, so true does not promise that decode() succeeds.
bool RasterImageDecoder::can_decode(std::span<const std::uint8_t> bytes) const {
    const auto format = guess_raster_format(bytes);
    return format && *format != RasterFormat::Jpeg && *format != RasterFormat::Avif;
}

// JPEG and AVIF are not filtered here: they reach read_format, whose nullopt becomes the same
// unsupported error as an unknown signature.
DecodeResult<DecodedImage> RasterImageDecoder::decode(const DecodeRequest& request) const {
    const auto format = guess_raster_format(request.bytes);
    if (!format) return std::unexpected(DecodeError::unsupported());
    return decode_format(request.bytes, *format, request.fit, request.cancel);
}

}  // namespace kz::decode
