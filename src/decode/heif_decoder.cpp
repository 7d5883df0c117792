#include "decode/heif_decoder.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/try.h"
#include "decode/downscale.h"
#include "decode/finalize.h"
#include "decode/hdr_transfer.h"
#include "decode/isobmff.h"
#include "decode/pixel_budget.h"
#include "decode/pixel_recycler.h"
#include "decode/straight_alpha.h"

namespace kz::decode::heif {
namespace {

// Both paths refuse pictures larger than this on either side, before libheif decodes anything.
constexpr int kMaxSide = 100000;

// Each tile of a grid costs a decoder of its own, however small: a few hundred kilobytes can name ten
// thousand tiles and keep a worker busy for half a minute. The largest picture the pixel cap lets
// through, cut into the 512 x 512 tiles cameras write, needs about 820.
constexpr std::uint64_t kMaxTiles = 1024;

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFree>;
using ImagePtr = std::unique_ptr<heif_image, ImageFree>;
using NclxPtr = std::unique_ptr<heif_color_profile_nclx, NclxFree>;

// Loads the codec plugins once per process; contexts are per call after that.
void init_libheif() {
    static const bool ready = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)ready;
}

std::string text_of(const heif_error& e) { return e.message != nullptr && *e.message ? e.message : "unknown error"; }

struct Primary {
    ContextPtr context;
    HandlePtr handle;
    std::uint32_t width = 0;  // as displayed: libheif reports the size after rotation
    std::uint32_t height = 0;
};

// Opens the file and its primary image. `what` prefixes every message ("HEIF decode failed").
[[nodiscard]] DecodeResult<Primary> open_primary(std::span<const std::uint8_t> bytes, std::string_view what,
                                                 std::uint64_t bytes_per_pixel) {
    init_libheif();
    const std::string prefix = std::string(what) + ": ";
    if (bytes.empty()) return fail(prefix + "empty file");
    if (const auto parts = isobmff::primary_image_parts(bytes); parts && *parts > kMaxTiles)
        return fail(prefix + "the image is made of " + std::to_string(*parts) + " tiles, more than " +
                    std::to_string(kMaxTiles));
    Primary out;
    out.context.reset(heif_context_alloc());
    if (!out.context) return fail(prefix + "cannot create a context");
    heif_context_set_maximum_image_size_limit(out.context.get(), kMaxSide);
    heif_error err = heif_context_read_from_memory_without_copy(out.context.get(), bytes.data(), bytes.size(), nullptr);
    if (err.code != heif_error_Ok) return fail(prefix + text_of(err));
    heif_image_handle* handle = nullptr;
    err = heif_context_get_primary_image_handle(out.context.get(), &handle);
    if (err.code != heif_error_Ok) return fail(prefix + text_of(err));
    out.handle.reset(handle);
    const int w = heif_image_handle_get_width(handle);
    const int h = heif_image_handle_get_height(handle);
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return fail(prefix + "image size " + std::to_string(w) + "x" + std::to_string(h) + " is out of range");
    // The size comes from the file: check it against the shared cap before libheif allocates planes.
    KZ_TRY(checked_pixel_bytes(w, h, bytes_per_pixel));
    // A grid's or overlay's canvas is made at the size its own descriptor gives, whatever the item's
    // properties say.
    if (const auto grid = isobmff::primary_canvas_size(bytes)) {
        if (grid->first > static_cast<std::uint32_t>(kMaxSide) || grid->second > static_cast<std::uint32_t>(kMaxSide))
            return fail(prefix + "canvas size " + std::to_string(grid->first) + "x" + std::to_string(grid->second) +
                        " is out of range");
        if (auto canvas = checked_pixel_bytes(grid->first, grid->second, bytes_per_pixel); !canvas)
            return fail(prefix + "canvas of " + std::to_string(grid->first) + "x" + std::to_string(grid->second) +
                        ": " + canvas.error().message);
    }
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    return out;
}

[[nodiscard]] DecodeResult<ImagePtr> decode_primary(const Primary& primary, heif_chroma chroma, std::string_view what) {
    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(heif_decoding_options_alloc(),
                                                                                          &heif_decoding_options_free);
    // Rotation, mirroring and cropping from the file are applied by libheif (the default).
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 0;
    heif_image* image = nullptr;
    const heif_error err = heif_decode_image(primary.handle.get(), &image, heif_colorspace_RGB, chroma, options.get());
    if (err.code != heif_error_Ok) return fail(std::string(what) + ": " + text_of(err));
    return ImagePtr(image);
}

struct Plane {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

[[nodiscard]] DecodeResult<Plane> interleaved_plane(const heif_image* image, std::size_t bytes_per_pixel,
                                                    std::string_view what) {
    int stride = 0;
    const std::uint8_t* data = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    if (data == nullptr || w < 1 || h < 1 || stride < 0 ||
        static_cast<std::size_t>(stride) < static_cast<std::size_t>(w) * bytes_per_pixel)
        return fail(std::string(what) + ": libheif returned no usable pixel plane");
    return Plane{data, static_cast<std::size_t>(stride), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

NclxPtr nclx_of(const heif_image_handle* handle) {
    heif_color_profile_nclx* nclx = nullptr;
    const heif_error err = heif_image_handle_get_nclx_color_profile(handle, &nclx);
    NclxPtr owned(nclx);  // libheif hands out a profile with some errors (unknown code points) too
    if (err.code != heif_error_Ok) return nullptr;
    return owned;
}

// An embedded ICC profile wins over nclx code points; neither means sRGB.
ColorTransform color_of(const heif_image_handle* handle) {
    const std::size_t icc_size = heif_image_handle_get_raw_color_profile_size(handle);
    if (icc_size > 0) {
        std::vector<std::uint8_t> icc(icc_size);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
            return ColorTransform::from_icc(icc);
    }
    if (NclxPtr nclx = nclx_of(handle)) {
        return ColorTransform::from_cicp(
            static_cast<std::uint8_t>(nclx->color_primaries), static_cast<std::uint8_t>(nclx->transfer_characteristics),
            static_cast<std::uint8_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0);
    }
    return ColorTransform::identity();
}

}  // namespace

DecodeResult<DecodedImage> decode_sdr(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                      std::string_view label, CancelRef cancel) {
    constexpr std::string_view what = "HEIF decode failed";
    // Held at once: libheif's decoded planes (1.5 bytes a pixel) and its RGBA image (4), then our copy (4).
    const Primary primary = KZ_TRY(open_primary(bytes, what, 10));
    if (cancel_raised(cancel)) return cancelled();
    const ImagePtr image = KZ_TRY(decode_primary(primary, heif_chroma_interleaved_RGBA, what));
    if (cancel_raised(cancel)) return cancelled();
    const Plane plane = KZ_TRY(interleaved_plane(image.get(), 4, what));
    // The decoded size, not the header's, sizes the buffer: cropping may make it smaller.
    const std::size_t row_bytes = std::size_t{plane.width} * 4;
    PixelBuffer pixels = take_pixel_buffer(KZ_TRY(checked_pixel_bytes(plane.width, plane.height, 4)), false);  // all rows
    for (std::uint32_t y = 0; y < plane.height; ++y)
        std::memcpy(pixels.data() + y * row_bytes, plane.data + y * plane.stride, row_bytes);
    if (heif_image_is_premultiplied_alpha(image.get())) unpremultiply_rgba8(pixels);

    DecodedImage out =
        KZ_TRY(common::finalize_oriented(std::move(pixels), plane.width, plane.height, 1, label, fit, false, cancel));
    out.color = color_of(primary.handle.get());
    return out;
}

DecodeResult<DecodedImage> decode_hdr(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                      std::string_view label, CancelRef cancel) {
    constexpr std::string_view what = "HEIF HDR decode failed";
    // Held at once: libheif's 16-bit planes (3 bytes a pixel) and its RRGGBBAA image (8), then our
    // floats for a fit (16) or half floats (8); finalize_linear checks its part again with the real sizes.
    const Primary primary = KZ_TRY(open_primary(bytes, what, 28));
    // The colour box found first in the file may belong to another item (a thumbnail, an auxiliary
    // image). When the primary image itself is not PQ or HLG, it is an ordinary picture.
    const NclxPtr nclx = nclx_of(primary.handle.get());
    const auto transfer = nclx ? static_cast<std::uint8_t>(nclx->transfer_characteristics) : std::uint8_t{0};
    if (transfer != isobmff::kTransferPq && transfer != isobmff::kTransferHlg)
        return decode_sdr(bytes, fit, label, cancel);
    if (cancel_raised(cancel)) return cancelled();

    const bool deep = heif_image_handle_get_luma_bits_per_pixel(primary.handle.get()) > 8;
    const ImagePtr image = KZ_TRY(
        decode_primary(primary, deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, what));
    if (cancel_raised(cancel)) return cancelled();
    const std::size_t sample_bytes = deep ? 2 : 1;
    const Plane plane = KZ_TRY(interleaved_plane(image.get(), 4 * sample_bytes, what));
    const int bits = deep ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
    if (bits < 1 || bits > 16) return fail(std::string(what) + ": unexpected sample depth " + std::to_string(bits));
    const float scale = 1.0f / static_cast<float>((1u << bits) - 1);
    const bool premultiplied = heif_image_is_premultiplied_alpha(image.get()) != 0;
    // Without an alpha plane libheif fills the alpha samples with its own maximum, not the colour depth's.
    const bool has_alpha = heif_image_handle_has_alpha_channel(primary.handle.get()) != 0;

    // Linear source RGB to linear sRGB primaries: the matrix part of the code points' transform (the
    // transfer given here only keeps the curve out of the way; PQ and HLG are applied below).
    const std::array<float, 9> m =
        ColorTransform::from_cicp(static_cast<std::uint8_t>(nclx->color_primaries), 13, 0, true).matrix;

    // The curve for every code value of the file's depth, so each pixel costs lookups instead of powers.
    // Premultiplied colour is divided by alpha first and falls between code values: it takes the curve
    // itself.
    const bool pq = transfer == isobmff::kTransferPq;
    const auto curve = [pq](float encoded) { return pq ? hdr::pq_to_linear(encoded) : hdr::hlg_to_scene(encoded); };
    std::vector<float> table(std::size_t{1} << bits);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = curve(static_cast<float>(i) * scale);

    // One row of linear RGBA floats from the decoded samples.
    const auto linear_row = [&](std::uint32_t y, float* out) {
        const std::uint8_t* row = plane.data + y * plane.stride;
        for (std::uint32_t x = 0; x < plane.width; ++x, out += 4) {
            float v[4];
            std::uint32_t code[4];
            for (int c = 0; c < 4; ++c) {
                std::uint32_t s;
                if (deep) {
                    const std::uint8_t* p = row + (std::size_t{x} * 4 + c) * 2;
                    s = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
                } else {
                    s = row[std::size_t{x} * 4 + c];
                }
                code[c] = std::min<std::uint32_t>(s, static_cast<std::uint32_t>(table.size() - 1));
                v[c] = static_cast<float>(s) * scale;
            }
            v[3] = has_alpha ? std::min(v[3], 1.0f) : 1.0f;
            if (premultiplied && v[3] > 0.0f)
                for (int c = 0; c < 3; ++c) v[c] = std::min(v[c] / v[3], 1.0f);
            float rgb[3];
            for (int c = 0; c < 3; ++c) rgb[c] = premultiplied ? curve(v[c]) : table[code[c]];
            if (!pq) hdr::hlg_scene_to_display(rgb);
            for (int r = 0; r < 3; ++r) out[r] = m[r * 3] * rgb[0] + m[r * 3 + 1] * rgb[1] + m[r * 3 + 2] * rgb[2];
            out[3] = v[3];
        }
    };
    // libheif's decoded image stays alive while the rows are converted.
    return common::finalize_linear(plane.width, plane.height, linear_row, label, fit,
                                   std::uint64_t{plane.stride} * plane.height, cancel);
}

DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit, CancelRef cancel) {
    const std::string_view label = isobmff::isobmff_brand(bytes).value_or("HEIF");
    if (cancel_raised(cancel)) return cancelled();
    if (isobmff::has_hdr_transfer(bytes)) return decode_hdr(bytes, fit, label, cancel);
    return decode_sdr(bytes, fit, label, cancel);
}

}  // namespace kz::decode::heif

namespace kz::decode {

const HeifDecoder& HeifDecoder::instance() {
    static const HeifDecoder decoder;
    return decoder;
}

bool HeifDecoder::can_decode(std::span<const std::uint8_t> bytes) const {
    return isobmff::isobmff_brand(bytes).has_value();
}

DecodeResult<DecodedImage> HeifDecoder::decode(const DecodeRequest& request) const {
    return heif::decode(request.bytes, request.fit, request.cancel);
}

}  // namespace kz::decode
