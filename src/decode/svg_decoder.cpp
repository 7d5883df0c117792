#include "decode/svg_decoder.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "common/try.h"
#include "decode/finalize.h"
#include "decode/pixel_budget.h"
#include "decode/pixel_recycler.h"
#include "decode/straight_alpha.h"

namespace kz::decode::svg {
namespace {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using CairoPtr = std::unique_ptr<cairo_t, CairoFree>;

std::string text_of(const GError* e) { return e != nullptr && e->message != nullptr ? e->message : "unknown error"; }

// The document's own size in pixels: its width and height resolved at 96 dpi, or its viewBox when the
// size is relative. Zero when neither says.
void document_size(RsvgHandle* handle, double& w, double& h) {
    w = h = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) return;
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength width, height;
    RsvgRectangle viewbox;
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);
    if (has_viewbox) {
        w = viewbox.width;
        h = viewbox.height;
    }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> bytes, std::size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("cannot start zlib"));
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};

    std::vector<std::uint8_t> out;
    z.next_in = const_cast<Bytef*>(bytes.data());
    std::size_t in_left = bytes.size();
    constexpr std::size_t kStep = std::size_t{1} << 20;
    for (;;) {
        // Never let zlib write past limit + 1 bytes: one byte over is enough to know.
        if (out.size() > limit) return out;
        const std::size_t room = std::min(kStep, limit + 1 - out.size());
        const std::size_t before = out.size();
        out.resize(before + room);
        z.next_out = out.data() + before;
        z.avail_out = static_cast<uInt>(room);
        if (z.avail_in == 0 && in_left > 0) {
            const std::size_t chunk = std::min<std::size_t>(in_left, 1u << 30);
            z.avail_in = static_cast<uInt>(chunk);
            in_left -= chunk;
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.resize(before + (room - z.avail_out));
        if (rc == Z_STREAM_END) return out;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && in_left == 0)
            return std::unexpected(std::string("unexpected end of the compressed stream"));
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return std::unexpected(std::string(z.msg != nullptr ? z.msg : "zlib error " + std::to_string(rc)));
    }
}

float fit_scale(float w, float h, std::optional<FitBox> fit) {
    float s = 1.0f;
    if (fit) s = std::min(static_cast<float>(fit->max_width) / w, static_cast<float>(fit->max_height) / h);
    return std::clamp(s, 0.01f, 64.0f);
}

DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit) {
    // The gzip signature decides, not the file's extension.
    std::vector<std::uint8_t> inflated;
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        auto text = gunzip(bytes, kMaxInflatedBytes);
        if (!text) return fail("svgz inflate failed: " + text.error());
        if (text->size() > kMaxInflatedBytes) return fail("svgz inflates beyond the size limit");
        inflated = std::move(*text);
        bytes = inflated;
    }

    GError* raw_error = nullptr;
    HandlePtr handle(rsvg_handle_new_from_data(bytes.data(), bytes.size(), &raw_error));
    ErrorPtr error(raw_error);
    if (!handle) return fail("svg: " + text_of(error.get()));
    // CSS units: 96 pixels to the inch (librsvg's own default is 90).
    rsvg_handle_set_dpi(handle.get(), 96.0);

    double dw = 0, dh = 0;
    document_size(handle.get(), dw, dh);
    const auto w = static_cast<float>(dw);
    const auto h = static_cast<float>(dh);
    if (!(w > 0.0f) || !(h > 0.0f)) return fail("svg has zero size");

    const float s = fit_scale(w, h, fit);
    const double raster_w = std::max(1.0, std::round(static_cast<double>(w) * s));
    const double raster_h = std::max(1.0, std::round(static_cast<double>(h) * s));
    // The scaled size can be anything the document claims: check it before allocating the raster.
    if (raster_w > INT32_MAX || raster_h > INT32_MAX) return fail("svg pixmap alloc failed");
    const auto width = static_cast<std::uint32_t>(raster_w);
    const auto height = static_cast<std::uint32_t>(raster_h);
    // Both the cairo surface and the RGBA copy are held at once: 8 bytes a pixel count against the cap.
    KZ_TRY(checked_pixel_bytes(width, height, 8));

    SurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail("svg pixmap alloc failed");
    CairoPtr cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return fail("svg pixmap alloc failed");
    cairo_scale(cr.get(), s, s);
    const RsvgRectangle viewport{0, 0, dw, dh};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &raw_error)) {
        error.reset(raw_error);
        return fail("svg: " + text_of(error.get()));
    }
    cairo_surface_flush(surface.get());

    // cairo keeps premultiplied native-endian ARGB words; we hand out straight RGBA bytes.
    const std::uint8_t* data = cairo_image_surface_get_data(surface.get());
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    PixelBuffer rgba = take_pixel_buffer(std::size_t{width} * height * 4, false);  // every pixel is written
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = data + y * stride;
        std::uint8_t* out = rgba.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x, out += 4) {
            std::uint32_t argb;
            std::memcpy(&argb, row + std::size_t{x} * 4, 4);
            out[0] = static_cast<std::uint8_t>(argb >> 16);
            out[1] = static_cast<std::uint8_t>(argb >> 8);
            out[2] = static_cast<std::uint8_t>(argb);
            out[3] = static_cast<std::uint8_t>(argb >> 24);
        }
    }
    unpremultiply_rgba8(rgba);

    cr.reset();
    surface.reset();  // the raster goes before the copy is finalised
    auto image = KZ_TRY(common::finalize_oriented(std::move(rgba), width, height, 1, "SVG", std::nullopt, false));
    // The source size is the document's own, not the size it was rasterised at for the fit box.
    image.source_width = static_cast<std::uint32_t>(std::clamp(std::round(dw), 1.0, 4294967295.0));
    image.source_height = static_cast<std::uint32_t>(std::clamp(std::round(dh), 1.0, 4294967295.0));
    return image;
}

}  // namespace kz::decode::svg

namespace kz::decode {

const SvgDecoder& SvgDecoder::instance() {
    static const SvgDecoder decoder;
    return decoder;
}

}  // namespace kz::decode
