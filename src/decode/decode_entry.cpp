/*
 * Turns a name and its bytes into a decoded image by picking a decoder and, if that one fails,
 * trying others. A RAW, SVG or TGA extension settles the route at once; other names go to the
 * first table entry that claims the leading bytes. When that decoder fails, the platform decoder
 * and then the raster library get a turn, with the cancel flag read between the steps. The two
 * public entries wrap the inner functions in fault containment, and the inner ones call each other
 * directly, so a decode passes through that layer once. claims_head repeats the routing without
 * decoding and must change together with it.
 */
#include "decode/decode_entry.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/ascii_text.h"
#include "decode/decoder_fault.h"
#include "decode/heif_decoder.h"
#include "decode/jpeg_decoder.h"
#include "decode/jxl_decoder.h"
#include "decode/psd/psd_decoder.h"
#include "decode/raster/raster_image_decoder.h"
#include "decode/raw_decoder.h"
#include "decode/svg_decoder.h"

namespace kz::decode {
namespace {

// Entries stay lower case because the lookup compares exactly. Each one is also listed in
// kStillExtensions, which answers a separate question, so a new RAW extension belongs in both.
constexpr std::array<std::string_view, 11> kRawExtensions = {"arw", "nef", "cr2", "cr3", "dng", "raf",
                                                             "rw2", "orf", "srw", "pef", "raw"};

// The array size must match the number of entries: a larger one would leave empty strings at the
// end, and an empty extension would then count as supported.
constexpr std::array<std::string_view, 42> kStillExtensions = {
    "jpg", "jpeg", "jpe", "jfif", "png", "gif", "bmp", "dib", "ico", "tif", "tiff", "webp", "tga", "qoi",
    "pnm", "pbm", "pgm", "ppm", "pam", "hdr", "exr", "ff", "dds", "jxl", "svg", "svgz", "psd", "arw",
    "nef", "cr2", "cr3", "dng", "raf", "rw2", "orf", "srw", "pef", "raw", "hif", "avif", "heic", "heif"};

// The first decoder whose claim wins; a new format is one more line here.
const ImageDecoder* const kMagicTable[] = {
    &JpegDecoder::instance(),
    &JxlDecoder::instance(),
    &PsdDecoder::instance(),
    &HeifDecoder::instance(),
    &RasterImageDecoder::instance(),
};

// The label a fallback's image takes when the bytes are one of these formats.
std::optional<std::string_view> relabel_for(std::span<const std::uint8_t> bytes) {
    const auto format = guess_raster_format(bytes);
    if (!format) return std::nullopt;
    switch (*format) {
        case RasterFormat::Png: return "PNG";
        case RasterFormat::Jpeg: return "JPEG";
        case RasterFormat::Gif: return "GIF";
        case RasterFormat::WebP: return "WebP";
        case RasterFormat::Tiff: return "TIFF";
        case RasterFormat::Bmp: return "BMP";
        // Other recognised formats keep the label the fallback decoder gave its image.
        default: return std::nullopt;
    }
}

// A fallback may label the image after itself, so the label is taken from the bytes instead, while
// the note keeps why the first decoder failed.
DecodedImage recover_via_fallback(DecodedImage image, std::span<const std::uint8_t> bytes, std::string note) {
    if (auto label = relabel_for(bytes)) image.format = *label;
    image.note = std::move(note);
    return image;
}

}  // namespace

const DecoderRegistry& builtin_decoders() {
    // Built once, at the first call. HeifDecoder fills two slots: it claims bytes in the table and
    // is also the first fallback.
    static const DecoderRegistry registry{.by_magic = kMagicTable,
                                          .raw = &RawPreviewDecoder::instance(),
                                          .svg = &SvgDecoder::instance(),
                                          .platform = &HeifDecoder::instance(),
                                          .decode_format = decode_format};
    return registry;
}

DecodeResult<DecodedImage> decode_bytes_inner(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                              bool allow_preview, const DecoderRegistry& registry, CancelRef cancel) {
    const auto chosen = std::find_if(registry.by_magic.begin(), registry.by_magic.end(),
                                     [&](const ImageDecoder* d) { return d->can_decode(bytes); });
    // Bytes that no decoder claims end here; the fallbacks only follow a decoder that claimed the
    // bytes and failed.
    if (chosen == registry.by_magic.end()) return std::unexpected(DecodeError::unsupported());

    const DecodeRequest request{bytes, fit, allow_preview, cancel};
    auto first = (*chosen)->decode(request);
    if (first) return first;
    // A decode nobody wants any more is not tried again another way.
    if (first.error().is_cancelled()) return first;
    // The flag can be raised while the decoder fails for a reason of its own, so the error kind
    // alone does not settle it.
    if (cancel_raised(cancel)) return cancelled();

    // The first failure's text becomes the note of whatever a fallback produces.
    std::string note = first.error().to_string();
    if (registry.platform) {
        if (auto image = registry.platform->decode(request))
            return recover_via_fallback(std::move(*image), bytes, std::move(note));
    }
    if (cancel_raised(cancel)) return cancelled();
    if (registry.decode_format) {
        if (auto format = guess_raster_format(bytes)) {
            // Unlike the platform decoder, which gets the whole request, this one is not told
            // about allow_preview.
            if (auto image = registry.decode_format(bytes, *format, fit, cancel))
                return recover_via_fallback(std::move(*image), bytes, std::move(note));
        }
    }
    // A fallback stopped by the flag also lands here with its error dropped; without this look the
    // caller would get the first decoder's failure instead of a cancellation.
    if (cancel_raised(cancel)) return cancelled();
    return first;  // the fallbacks' own errors are dropped
}

DecodeResult<DecodedImage> decode_bytes(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                        bool allow_preview, const DecoderRegistry& registry, CancelRef cancel) {
    return catch_panics([&] { return decode_bytes_inner(bytes, fit, allow_preview, registry, cancel); });
}

std::optional<std::string> name_extension(std::string_view name) {
    // The directory part is cut off first, so "shots.raw/cover" has no extension rather than
    // "raw/cover".
    const auto slash = name.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = file.rfind('.');
    // A leading dot marks a hidden file, so ".svg" gives none, while "photo." gives an empty
    // extension and "a.b.PNG" gives "png".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return ascii_lower(file.substr(dot + 1));
}

DecodeResult<DecodedImage> decode_named_bytes_inner(std::string_view name, std::span<const std::uint8_t> bytes,
                                                    std::optional<FitBox> fit, bool allow_preview,
                                                    const DecoderRegistry& registry, CancelRef cancel) {
    // A name without an extension becomes the empty string, which matches no route and leaves the
    // choice to the bytes.
    const std::string ext = name_extension(name).value_or("");
    const DecodeRequest request{bytes, fit, allow_preview, cancel};
    // Routed decoders are final: no magic-byte dispatch and no fallbacks.
    if (raw::is_raw_extension(ext)) {
        if (!registry.raw) return std::unexpected(DecodeError::unsupported());
        return registry.raw->decode(request);
    }
    if (ext == "svg" || ext == "svgz") {
        if (!registry.svg) return std::unexpected(DecodeError::unsupported());
        return registry.svg->decode(request);
    }
    // TGA has no signature at its start, so the name has to say what the format is.
    if (ext == "tga") {
        if (!registry.decode_format) return std::unexpected(DecodeError::unsupported());
        return registry.decode_format(bytes, RasterFormat::Tga, fit, cancel);
    }
    // Any other extension is ignored from here on: a PNG named "photo.jpg" is still claimed by its
    // bytes.
    return decode_bytes_inner(bytes, fit, allow_preview, registry, cancel);
}

DecodeResult<DecodedImage> decode_named_bytes(std::string_view name, std::span<const std::uint8_t> bytes,
                                              std::optional<FitBox> fit, bool allow_preview,
                                              const DecoderRegistry& registry, CancelRef cancel) {
    return catch_panics([&] { return decode_named_bytes_inner(name, bytes, fit, allow_preview, registry, cancel); });
}

bool claims_head(std::string_view name, std::span<const std::uint8_t> head, const DecoderRegistry& registry) {
    const std::string ext = name_extension(name).value_or("");
    // The same routes as decode_named_bytes_inner: a routed format is final, so only a missing decoder
    // settles it here.
    if (raw::is_raw_extension(ext)) return registry.raw != nullptr;
    if (ext == "svg" || ext == "svgz") return registry.svg != nullptr;
    if (ext == "tga") return registry.decode_format != nullptr;
    // These are the same claims decode_bytes_inner asks for, here on the head alone, so a
    // decoder's can_decode must reach its answer within that many bytes.
    return std::any_of(registry.by_magic.begin(), registry.by_magic.end(),
                       [&](const ImageDecoder* d) { return d->can_decode(head); });
}

bool is_supported_extension(std::string_view ext) {
    const std::string lower = ascii_lower(ext);
    return std::find(kStillExtensions.begin(), kStillExtensions.end(), lower) != kStillExtensions.end();
}

namespace raw {
bool is_raw_extension(std::string_view ext) {
    return std::find(kRawExtensions.begin(), kRawExtensions.end(), ext) != kRawExtensions.end();
}
}  // namespace raw

}  // namespace kz::decode
