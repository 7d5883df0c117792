#include "decode/raster/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/try.h"
#include "decode/straight_alpha.h"

namespace kz::decode::raster {
namespace {

// The file in memory behind libtiff's client procedures, and the first error it reported.
struct TiffSource {
    std::span<const std::uint8_t> bytes;
    std::uint64_t pos = 0;
    std::string error;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
    auto* s = static_cast<TiffSource*>(handle);
    if (size <= 0 || s->pos >= s->bytes.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s->bytes.size() - s->pos);
    std::memcpy(out, s->bytes.data() + s->pos, n);
    s->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->pos;
    if (whence == SEEK_END) base = s->bytes.size();
    // Positions past the end are allowed (reads there return nothing); only a wrap is refused.
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    s->pos = base + offset;
    return s->pos;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* s = static_cast<TiffSource*>(user);
    if (s->error.empty()) {
        char text[300];
        std::vsnprintf(text, sizeof text, format, args);
        s->error = module && *module ? std::string(module) + ": " + text : text;
    }
    return 1;  // handled: libtiff prints nothing
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Rows read between two looks at the cancel flag: whole strips or tile rows, at least this many rows.
constexpr std::uint32_t kRowsPerLook = 64;

// The rows of one band: a whole number of strips (or rows of tiles), so that no strip is decoded twice.
std::uint32_t band_rows(TIFF* tif, std::uint32_t height) {
    std::uint32_t unit = 0;
    if (TIFFIsTiled(tif)) {
        if (TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit) != 1) unit = 0;
    } else if (TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit) != 1) {
        unit = 0;
    }
    if (unit == 0 || unit >= height) return height;
    return std::min<std::uint64_t>((kRowsPerLook + unit - 1) / unit * std::uint64_t{unit}, height);
}

[[nodiscard]] std::unexpected<std::string> tiff_fail(const TiffSource& source, const char* fallback) {
    return read_fail("tiff: " + (source.error.empty() ? std::string(fallback) : source.error));
}

}  // namespace

ReadResult<RgbaPixels> read_tiff(std::span<const std::uint8_t> file, std::uint64_t limit, CancelRef cancel) {
    TiffSource source{file, 0, {}};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return read_fail("tiff: cannot create the decoder");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
    // Strip and tile buffers come from header values too; none may exceed the pixel cap.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limit));
    std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("memory", "rm", &source, read_proc, write_proc, seek_proc,
                                                           close_proc, size_proc, nullptr, nullptr, options.get()));
    if (!tif) return tiff_fail(source, "cannot open");

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), message)) return read_fail(std::string("tiff: ") + message);
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif.get(), 0, message)) return read_fail(std::string("tiff: ") + message);
    struct End {
        TIFFRGBAImage* image;
        ~End() { TIFFRGBAImageEnd(image); }
    } end{&image};
    // Ask for the stored orientation so libtiff flips nothing; the caller applies the orientation tag once.
    image.req_orientation = image.orientation;
    const std::uint32_t width = image.width;
    const std::uint32_t height = image.height;
    RgbaPixels out = KZ_TRY(allocate_rgba("tiff", width, height, limit, false));  // the whole raster is written
    // libtiff fills one packed 32-bit value a pixel; the buffer is then rewritten in place as R, G, B, A bytes.
    auto* raster = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    // Band by band (whole strips or tile rows), with a look at the cancel flag between bands.
    const std::uint32_t band = band_rows(tif.get(), height);
    for (std::uint32_t y = 0; y < height; y += band) {
        if (cancel_raised(cancel)) return read_fail(std::string("tiff: ") + kCancelledText);
        const std::uint32_t rows = std::min(band, height - y);
        image.row_offset = static_cast<int>(y);
        if (!TIFFRGBAImageGet(&image, raster + std::size_t{y} * width, width, rows))
            return tiff_fail(source, "cannot read the image");
    }
    const bool has_alpha = image.alpha != 0;
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        std::uint32_t v;
        std::memcpy(&v, &out.pixels[i], sizeof v);
        out.pixels[i] = static_cast<std::uint8_t>(TIFFGetR(v));
        out.pixels[i + 1] = static_cast<std::uint8_t>(TIFFGetG(v));
        out.pixels[i + 2] = static_cast<std::uint8_t>(TIFFGetB(v));
        out.pixels[i + 3] = static_cast<std::uint8_t>(TIFFGetA(v));
    }
    // libtiff's RGBA interface premultiplies unassociated alpha and passes associated alpha through, so
    // with alpha present the values are premultiplied either way.
    if (has_alpha) unpremultiply_rgba8(out.pixels);

    std::uint32_t icc_size = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_size, &icc) == 1 && icc && icc_size > 0) {
        const auto* p = static_cast<const std::uint8_t*>(icc);
        out.icc.assign(p, p + icc_size);
    }
    return out;
}

}  // namespace kz::decode::raster
