// Each raster format decoded by our path (decode_format: reader, orientation, finalisation) against the
// plain call of the library that does the same decode on the same file: libpng's simplified reader,
// WebPDecodeRGBA, libtiff's RGBA reader, giflib's slurp, OpenEXR's RGBA file, the QOI reference decoder,
// libsquish on the same blocks, and stb_image (the complete build in libstb) for BMP, PNM, TGA, HDR and PSD.
// Run with --benchmark_filter=Png to compare one pair; the ratio Ours/Ref near 1.0 means no overhead.
#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>
#include <qoi.h>  // the implementation is the one compiled into kz_decode
#include <squish.h>
#include <stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decode/psd/psd_decoder.h"
#include "decode/raster/raster_image_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
using kz::decode::RasterFormat;

// These set the size of the generated source and the nominal output of each benchmark, 1920 * 1080
// * 4 = 8,294,400 bytes per iteration. The DDS reference also takes its image size from here
// instead of from the file. Generated files outlive the run, so after a change here the work
// directory has to be emptied, or old images of the former size are decoded.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The directory is made on the first call and nothing here removes it, so later runs find the
// converted files again.
fs::path work_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / "kz_raster_bench";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Reads the file in one go; a file that cannot be opened gives an empty vector, not an error.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A photo-like source (smooth gradients plus noise), written once per format by ImageMagick.
const fs::path& source_png() {
    // The initialiser of a function-local static runs once per process, so later calls only return
    // the path.
    static const fs::path path = [] {
        auto p = work_dir() / "source.png";
        const std::string cmd = "convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " plasma:fractal -seed 7 -attenuate 0.3 +noise Gaussian -alpha set -depth 8 '" +
                                p.string() + "'";
        // The existence test comes first, so ImageMagick is started only when the file is missing.
        // A failed command aborts, since nearly every fixture is converted from this image.
        if (!fs::exists(p) && std::system(cmd.c_str()) != 0) std::abort();
        return p;
    }();
    return path;
}

// `name` may start with an ImageMagick format prefix ("BMP3:rgb.bmp").
const Bytes& fixture(const std::string& name, const std::string& options = "") {
    // The key is the name alone, without the options: a second call with the same name and other
    // options gets the first call's bytes. Callers can hold the returned reference for the whole
    // run, because inserting into a std::map does not move its existing elements.
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    // "BMP3:rgb.bmp" has its colon at index 4, giving the prefix "BMP3:" and the file rgb.bmp.
    // "plain.png" has none, so the prefix is empty and the whole name is the file. The prefix goes
    // back in front of the full path in the command, where ImageMagick expects it.
    const auto colon = name.find(':');
    const std::string prefix = colon == std::string::npos ? "" : name.substr(0, colon + 1);
    const fs::path path = work_dir() / name.substr(colon == std::string::npos ? 0 : colon + 1);
    // A file left by an earlier run is used as it is, so changed options take effect only under a
    // new name or once the old file is deleted.
    if (!fs::exists(path)) {
        const std::string cmd =
            "convert '" + source_png().string() + "' " + options + " '" + prefix + path.string() + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
    return cache[name] = read_file(path);
}

// Built in memory from the pixels of plain.png and kept for the process; no QOI file is written.
const Bytes& qoi_fixture() {
    static const Bytes bytes = [] {
        int w = 0, h = 0, comp = 0;
        const Bytes& png = fixture("plain.png", "-define png:compression-level=6");
        stbi_uc* rgba = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &comp, 4);
        // The 4 channels match the 4 requested from stb_image above; comp receives the channel
        // count of the PNG itself and is not used.
        qoi_desc desc{static_cast<unsigned>(w), static_cast<unsigned>(h), 4, QOI_SRGB};
        int size = 0;
        void* encoded = qoi_encode(rgba, &desc, &size);
        Bytes out(static_cast<std::uint8_t*>(encoded), static_cast<std::uint8_t*>(encoded) + size);
        // The encoder hands over a malloc'd buffer, so it is copied and released with free, while
        // the pixels go back through stb_image's own function.
        std::free(encoded);
        stbi_image_free(rgba);
        return out;
    }();
    return bytes;
}

// Writes the format by hand: the 8-byte magic, width and height as 32-bit big-endian numbers, then
// four 16-bit big-endian samples per pixel. That makes 16 + 1920 * 1080 * 8 = 16,588,816 bytes.
const Bytes& farbfeld_fixture() {
    static const Bytes bytes = [] {
        Bytes out = {'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
        // The shifts 24, 16, 8, 0 put the high byte first: 1920 is 0x780 and becomes 00 00 07 80.
        for (int v : {kWidth, kHeight})
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
        for (int i = 0; i < kWidth * kHeight * 4; ++i) {
            // The product is unsigned and wraps at 32 bits, and its upper half is the sample. For
            // i = 1 it is 0x9E3779B1, so v is 0x9E37 and the bytes 9E 37 follow. The noise is the
            // same on every run.
            const int v = (i * 2654435761u) >> 16;
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        }
        return out;
    }();
    return bytes;
}

// The caller fetches the fixture before this loop starts, so converting and reading it are not
// timed. The image is destroyed inside the iteration, so its release is timed, as it is in the
// references.
void ours(benchmark::State& state, const Bytes& bytes, RasterFormat format) {
    for (auto _ : state) {
        auto image = kz::decode::decode_format(bytes, format, std::nullopt);
        if (!image) state.SkipWithError(image.error().to_string().c_str());
        benchmark::DoNotOptimize(image);
    }
    // Counts four bytes per pixel whatever the decoder really stores, which keeps the rates of a
    // pair comparable.
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}

// The final 4 makes stb_image expand every source to RGBA, so a file without alpha also yields
// four channels. A failed decode returns null, which stbi_image_free accepts.
void stb_reference(benchmark::State& state, const Bytes& bytes) {
    for (auto _ : state) {
        int w = 0, h = 0, comp = 0;
        stbi_uc* rgba = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
        if (!rgba) state.SkipWithError(stbi_failure_reason());
        benchmark::DoNotOptimize(rgba);
        stbi_image_free(rgba);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}

// The float counterpart of stb_reference. Its buffer takes 16 bytes per pixel, but the rate still
// counts 4, as in ours().
void stb_float_reference(benchmark::State& state, const Bytes& bytes) {
    for (auto _ : state) {
        int w = 0, h = 0, comp = 0;
        float* rgba = stbi_loadf_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
        if (!rgba) state.SkipWithError(stbi_failure_reason());
        benchmark::DoNotOptimize(rgba);
        stbi_image_free(rgba);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}

// ---- PNG
void BM_Ours_Png(benchmark::State& s) {
    ours(s, fixture("plain.png", "-define png:compression-level=6"), RasterFormat::Png);
}
void BM_Ref_Png(benchmark::State& state) {
    const Bytes& bytes = fixture("plain.png", "-define png:compression-level=6");
    for (auto _ : state) {
        png_image image;
        // libpng's simplified reader wants the struct zeroed and its version set before the first
        // call.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
        // Set after the header is read, because that step fills in the file's own format.
        // PNG_IMAGE_SIZE below depends on this value as well as on the width and height.
        image.format = PNG_FORMAT_RGBA;
        Bytes out(PNG_IMAGE_SIZE(image));
        // The row stride 0 means tightly packed rows, which is the layout the buffer was sized
        // for.
        if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) state.SkipWithError(image.message);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_Ours_Png)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Png)->Unit(benchmark::kMillisecond);

// ---- WebP
void BM_Ours_WebP(benchmark::State& s) { ours(s, fixture("lossy.webp", "-quality 85"), RasterFormat::WebP); }
void BM_Ref_WebP(benchmark::State& state) {
    const Bytes& bytes = fixture("lossy.webp", "-quality 85");
    for (auto _ : state) {
        int w = 0, h = 0;
        // The library allocates the pixels, so they must be returned with WebPFree.
        std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
        benchmark::DoNotOptimize(rgba);
        WebPFree(rgba);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_Ours_WebP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_WebP)->Unit(benchmark::kMillisecond);

// ---- TIFF (LZW)
void BM_Ours_Tiff(benchmark::State& s) { ours(s, fixture("lzw.tif", "-compress lzw"), RasterFormat::Tiff); }
void BM_Ref_Tiff(benchmark::State& state) {
    // Called only so that the file exists on disk: TIFFOpen below takes a path. Opening and
    // reading the file therefore count in this reference, while our side starts from bytes in
    // memory.
    fixture("lzw.tif", "-compress lzw");
    const std::string path = (work_dir() / "lzw.tif").string();
    // Silences libtiff's warnings for the whole process, not just for this benchmark.
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        std::uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        std::vector<std::uint32_t> raster(std::size_t{w} * h);
        // libtiff's default raster starts at the bottom row; this variant puts the top row first.
        // The last 0 tells it to carry on after a read error.
        TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
        benchmark::DoNotOptimize(raster);
        TIFFClose(tif);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_Ours_Tiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Tiff)->Unit(benchmark::kMillisecond);

// ---- GIF
struct GifMemory {
    // Not owned; the cached fixture outlives the reader.
    const Bytes* bytes;
    std::size_t pos;
};
// The read callback for giflib: copies what is left, up to n bytes, and advances. With 10 bytes
// left and 256 asked for it returns 10, and after that 0. pos never passes the size, so the
// subtraction cannot wrap.
int gif_read(GifFileType* gif, GifByteType* out, int n) {
    auto* m = static_cast<GifMemory*>(gif->UserData);
    const std::size_t k = std::min<std::size_t>(n, m->bytes->size() - m->pos);
    std::memcpy(out, m->bytes->data() + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}
void BM_Ours_Gif(benchmark::State& s) { ours(s, fixture("palette.gif"), RasterFormat::Gif); }
void BM_Ref_Gif(benchmark::State& state) {
    const Bytes& bytes = fixture("palette.gif");
    for (auto _ : state) {
        // A new cursor per iteration, so each decode starts at the first byte.
        GifMemory memory{&bytes, 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&memory, gif_read, &error);
        // Slurping leaves palette indices in SavedImages and makes no RGBA pixels, although the
        // rate below counts four bytes per pixel.
        DGifSlurp(gif);
        benchmark::DoNotOptimize(gif->SavedImages);
        DGifCloseFile(gif, &error);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_Ours_Gif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Gif)->Unit(benchmark::kMillisecond);

// ---- OpenEXR (half, ZIP), written from the source pixels by the library itself.
const fs::path& exr_path() {
    // Unlike the ImageMagick fixtures, this file is written anew in each process that asks for it.
    static const fs::path path = [] {
        auto p = work_dir() / "zip.exr";
        const Bytes& png = fixture("plain.png", "-define png:compression-level=6");
        int w = 0, h = 0, comp = 0;
        stbi_uc* rgba = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &comp, 4);
        std::vector<Imf::Rgba> pixels(std::size_t(w) * h);
        // Red is doubled, so a sample of 255 becomes 2.0 and the file holds values above 1.0; the
        // other channels stay within 0 to 1.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = Imf::Rgba(rgba[i * 4] / 255.0f * 2.0f, rgba[i * 4 + 1] / 255.0f, rgba[i * 4 + 2] / 255.0f,
                                  rgba[i * 4 + 3] / 255.0f);
        stbi_image_free(rgba);
        Imf::Header header(w, h);
        header.compression() = Imf::ZIP_COMPRESSION;
        Imf::RgbaOutputFile file(p.c_str(), header, Imf::WRITE_RGBA);
        // The strides are in pixels, 1 across and w down, and the buffer must be set before
        // writePixels. The file is completed when the object is destroyed on leaving the lambda,
        // before anyone gets the path.
        file.setFrameBuffer(pixels.data(), 1, w);
        file.writePixels(h);
        return p;
    }();
    return path;
}
void BM_Ours_Exr(benchmark::State& s) {
    static const Bytes bytes = read_file(exr_path());
    ours(s, bytes, RasterFormat::OpenExr);
}
void BM_Ref_Exr(benchmark::State& state) {
    const std::string path = exr_path().string();
    for (auto _ : state) {
        Imf::RgbaInputFile file(path.c_str(), 1);
        const Imath::Box2i dw = file.dataWindow();
        // The data window's bounds are inclusive: 0 to 1919 is 1920 columns.
        const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
        Imf::Array2D<Imf::Rgba> pixels(h, w);
        // The library finds pixel (x, y) at base + x + y * w, so the base is moved back until the
        // window's first corner falls on pixels[0][0]. For a window starting at (0, 0) the shift
        // is nothing.
        file.setFrameBuffer(&pixels[0][0] - dw.min.x - dw.min.y * w, 1, w);
        file.readPixels(dw.min.y, dw.max.y);
        benchmark::DoNotOptimize(pixels[0][0]);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_Ours_Exr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Exr)->Unit(benchmark::kMillisecond);

// ---- QOI
void BM_Ours_Qoi(benchmark::State& s) { ours(s, qoi_fixture(), RasterFormat::Qoi); }
void BM_Ref_Qoi(benchmark::State& state) {
    const Bytes& bytes = qoi_fixture();
    for (auto _ : state) {
        qoi_desc desc;
        void* rgba = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4);
        benchmark::DoNotOptimize(rgba);
        std::free(rgba);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_Ours_Qoi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Qoi)->Unit(benchmark::kMillisecond);

// ---- DDS (BC1): the reference decompresses the same blocks with libsquish alone.
const Bytes& dds_fixture() { return fixture("bc1.dds", "-define dds:compression=dxt1 -define dds:mipmaps=0"); }
void BM_Ours_Dds(benchmark::State& s) { ours(s, dds_fixture(), RasterFormat::Dds); }
void BM_Ref_Dds(benchmark::State& state) {
    const Bytes& bytes = dds_fixture();
    for (auto _ : state) {
        Bytes out(std::size_t{kWidth} * kHeight * 4);
        // The blocks start after the 4-byte magic and the 124-byte header. BC1 stores each 4 x 4
        // block in 8 bytes, so 480 * 270 blocks make 1,036,800 bytes of input.
        squish::DecompressImage(out.data(), kWidth, kHeight, bytes.data() + 128, squish::kDxt1);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_Ours_Dds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Dds)->Unit(benchmark::kMillisecond);

// ---- stb_image references: BMP, PNM, TGA, HDR, PSD
void BM_Ours_Bmp(benchmark::State& s) { ours(s, fixture("BMP3:rgb.bmp", "-alpha off"), RasterFormat::Bmp); }
// Both halves of a pair repeat the same name and options, since with a filter either one may run
// alone and have to create the file.
void BM_Ref_Bmp(benchmark::State& s) { stb_reference(s, fixture("BMP3:rgb.bmp", "-alpha off")); }
// Reducing to 200 colours keeps the image within a 256-entry palette, which 8-bit run-length
// coding needs.
void BM_Ours_BmpRle8(benchmark::State& s) {
    ours(s, fixture("BMP3:rle8.bmp", "-alpha off -colors 200 -compress rle"), RasterFormat::Bmp);
}
void BM_Ref_BmpRle8(benchmark::State& s) {
    stb_reference(s, fixture("BMP3:rle8.bmp", "-alpha off -colors 200 -compress rle"));
}
void BM_Ours_Pnm(benchmark::State& s) { ours(s, fixture("rgb.ppm"), RasterFormat::Pnm); }
void BM_Ref_Pnm(benchmark::State& s) { stb_reference(s, fixture("rgb.ppm")); }
void BM_Ours_Tga(benchmark::State& s) { ours(s, fixture("rle.tga", "-compress rle"), RasterFormat::Tga); }
void BM_Ref_Tga(benchmark::State& s) { stb_reference(s, fixture("rle.tga", "-compress rle")); }
void BM_Ours_Hdr(benchmark::State& s) { ours(s, fixture("radiance.hdr"), RasterFormat::Hdr); }
// Uses the float loader because stb_image's 8-bit one would also tone-map the HDR values down to
// bytes.
void BM_Ref_Hdr(benchmark::State& s) { stb_float_reference(s, fixture("radiance.hdr")); }
void BM_Ours_Farbfeld(benchmark::State& s) { ours(s, farbfeld_fixture(), RasterFormat::Farbfeld); }
BENCHMARK(BM_Ours_Bmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Bmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_BmpRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_BmpRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Pnm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Pnm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Tga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Tga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Hdr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Hdr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Farbfeld)->Unit(benchmark::kMillisecond);

const Bytes& psd_fixture() { return fixture("composite.psd", "-compress rle"); }
// PSD goes straight to its own decoder and not through decode_format, so the loop of ours() is
// repeated here.
void BM_Ours_Psd(benchmark::State& state) {
    const Bytes& bytes = psd_fixture();
    for (auto _ : state) {
        auto image = kz::decode::PsdDecoder::instance().decode({bytes, std::nullopt, false});
        if (!image) state.SkipWithError(image.error().to_string().c_str());
        benchmark::DoNotOptimize(image);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kWidth} * kHeight * 4);
}
// stb_image reads only the merged composite of a PSD, not its layers.
void BM_Ref_Psd(benchmark::State& s) { stb_reference(s, psd_fixture()); }
BENCHMARK(BM_Ours_Psd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_Psd)->Unit(benchmark::kMillisecond);

}  // namespace

// The BENCHMARK lines register themselves before main starts. Fixtures are made when a benchmark
// first asks for them, so a filtered run creates only the files it needs.
BENCHMARK_MAIN();
