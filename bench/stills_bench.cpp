// Our HEIF, AVIF, JPEG XL and SVG decodes against each library's own command-line tool on the same file,
// timed in the same iteration. Each benchmark reports our time as its time and the tool's beside it;
// "ratio" = ours / tool, so a value near 1.0 (or below) means our glue adds nothing.
//
// The tools write as little as they can: heif-convert writes Y4M (no RGB conversion, less work than
// ours), djxl decodes without writing, rsvg-convert has to encode a PNG (more work than ours). The
// tools' times include starting a process and reading the file; ours decode from memory.

#include <benchmark/benchmark.h>
#include <jxl/encode.h>
#include <libheif/heif.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decode/heif_decoder.h"
#include "decode/jxl_decoder.h"
#include "run_tool.h"
#include "decode/svg_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace kz::decode;

// A photo-like test card: smooth gradients with a little texture.
std::uint8_t card(std::uint32_t x, std::uint32_t y, int c) {
    // The two waves swing at most 90 + 30 = 120 around 127.5, so values stay between 7.5 and 247.5
    // and the clamp only guards later changes to the amplitudes. The channel number changes both
    // frequencies: c = 0 uses 0.004 across and 0.009 down, c = 2 uses 0.012 and 0.003, so the
    // three channels are not copies of one another.
    const double v =
        127.5 + 90 * std::sin(x * 0.004 * (c + 1)) * std::cos(y * 0.003 * (3 - c)) + 30 * std::sin((x ^ y) * 0.05);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Write callback for libheif: `out` is the pointer handed to heif_context_write, here a Bytes. It
// adds to the end rather than assigning, so output delivered in several pieces still comes out
// whole and in order.
heif_error append(heif_context*, const void* data, size_t size, void* out) {
    auto* bytes = static_cast<Bytes*>(out);
    bytes->insert(bytes->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// With `pq`, a 10-bit picture whose colour box declares BT.2020 primaries and the PQ transfer.
Bytes make_heif(std::uint32_t w, std::uint32_t h, heif_compression_format codec, bool pq = false) {
    heif_image* image = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, pq ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB,
                      &image);
    // The depth must agree with the chroma chosen above: interleaved RGB has one byte a sample and
    // 3 a pixel, RRGGBB_LE has two bytes a sample and 6 a pixel.
    heif_image_add_plane(image, heif_channel_interleaved, w, h, pq ? 10 : 8);
    int stride = 0;
    // Rows are addressed through the stride libheif reports, since it may pad them beyond the
    // width times the pixel size.
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                if (!pq) {
                    plane[y * stride + x * 3 + c] = card(x, y, c);
                    continue;
                }
                const std::uint16_t v = card(x, y, c) * 3;  // up to 765 of 1023: highlights near 2000 cd/m²
                // Low byte first, as the LE layout requires. A card value of 200 gives v = 600 =
                // 0x258, stored as 0x58 then 0x02.
                plane[y * stride + x * 6 + c * 2] = v & 0xFF;
                plane[y * stride + x * 6 + c * 2 + 1] = v >> 8;
            }
        }
    }
    // The numbers are the standard code points: 9 for BT.2020 primaries, 16 for PQ, 9 for the
    // BT.2020 non-constant-luminance matrix. The profile is always allocated but attached only
    // when `pq` is set.
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_color_primaries(nclx, 9);
    heif_nclx_color_profile_set_transfer_characteristics(nclx, 16);
    heif_nclx_color_profile_set_matrix_coefficients(nclx, 9);
    heif_encoding_options* options = heif_encoding_options_alloc();
    if (pq) {
        heif_image_set_nclx_color_profile(image, nclx);
        // The options keep only a pointer to the profile, so it must stay alive until the encode
        // call has returned; it is freed after that.
        options->output_nclx_profile = nclx;
        // With this workaround on, libheif leaves the nclx colour box out, and the file would no
        // longer declare itself PQ.
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(ctx, codec, &encoder);
    heif_encoder_set_lossy_quality(encoder, 80);
    // A faster AV1 setting shortens the preparation, which happens outside the timed loop.
    if (codec == heif_compression_AV1) heif_encoder_set_parameter_integer(encoder, "speed", 8);
    heif_context_encode_image(ctx, image, encoder, options, nullptr);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    Bytes out;
    heif_writer writer{1, append};
    heif_context_write(ctx, &writer, &out);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(ctx);
    return out;
}

Bytes make_jxl(std::uint32_t w, std::uint32_t h) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = w;
    info.ysize = h;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    JxlEncoderSetBasicInfo(enc, &info);
    JxlColorEncoding color;
    JxlColorEncodingSetToSRGB(&color, JXL_FALSE);
    JxlEncoderSetColorEncoding(enc, &color);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    Bytes pixels(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) pixels[(std::size_t{y} * w + x) * 3 + c] = card(x, y, c);
    // The last field is the row alignment; 0 means tightly packed rows, matching the (y * w + x) *
    // 3 + c indexing used to fill `pixels`.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size());
    // Tells the encoder that no more frames follow, which it needs to know before it can finish
    // the stream in the loop below.
    JxlEncoderCloseInput(enc);
    Bytes out(1 << 20);
    std::uint8_t* next = out.data();
    std::size_t avail = out.size();
    while (JxlEncoderProcessOutput(enc, &next, &avail) == JXL_ENC_NEED_MORE_OUTPUT) {
        // The offset has to be taken before the resize, which may move the buffer and leave `next`
        // dangling. With the first 1 MiB full, `used` is 1,048,576, the buffer grows to 2 MiB and
        // another 1,048,576 bytes are free.
        const std::size_t used = next - out.data();
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    // Cuts off the unused tail, so the vector's size is the real file size that compare reports.
    out.resize(next - out.data());
    JxlEncoderDestroy(enc);
    return out;
}

// A busy drawing: a few thousand shapes with gradients and strokes.
Bytes make_svg() {
    std::string doc =
        "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'><defs>"
        "<linearGradient id='g'><stop offset='0' stop-color='#f60'/><stop offset='1' stop-color='#06f'/>"
        "</linearGradient></defs><rect width='1000' height='1000' fill='url(#g)'/>";
    // Everything derives from `i`, so each run draws the same picture. Circle 30 sits at (110,
    // 730) with radius 35. As 37 and 91 share no factor with 1000, centres repeat only after 1000
    // circles.
    for (int i = 0; i < 3000; ++i) {
        const int x = (i * 37) % 1000, y = (i * 91) % 1000, r = 5 + i % 40;
        doc += "<circle cx='" + std::to_string(x) + "' cy='" + std::to_string(y) + "' r='" + std::to_string(r) +
               "' fill='rgb(" + std::to_string(i % 255) + ",120,200)' fill-opacity='0.6' stroke='#222'/>";
    }
    doc += "</svg>";
    return Bytes(doc.begin(), doc.end());
}

// A file the tools read, removed when the program ends (the benchmarks hold them in statics).
struct TempFile {
    std::string path;
    TempFile(const Bytes& bytes, const char* suffix) {
        const char* dir = std::getenv("TMPDIR");
        // The process id keeps simultaneous runs apart; within one run the suffix must differ for
        // each benchmark, hence "-pq.heic" beside ".heic".
        path = std::string(dir ? dir : "/tmp") + "/kz-stills-bench-" + std::to_string(getpid()) + suffix;
        // The stream is a temporary, closed and flushed at the end of this statement, so the file
        // is complete before a tool opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ~TempFile() { std::remove(path.c_str()); }
};

using kz::bench::run_tool;

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void compare(benchmark::State& state, const Bytes& file, const std::function<bool()>& ours,
             const std::vector<std::string>& tool) {
    double ours_total = 0, tool_total = 0;
    for (auto _ : state) {
        bool ok = true;
        const double ours_s = seconds_of([&] { ok = ours(); });
        // run_tool stands first in the && so the tool runs even when our decode failed, and `ok`
        // ends up true only if both succeeded.
        const double tool_s = seconds_of([&] { ok = run_tool(tool) && ok; });
        if (!ok) {
            state.SkipWithError("decode or tool failed");
            return;
        }
        // Only our time goes to the library, so the registrations need UseManualTime for it to
        // count.
        state.SetIterationTime(ours_s);
        ours_total += ours_s;
        tool_total += tool_s;
    }
    state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024;
    state.counters["tool_ms"] = tool_total * 1000 / static_cast<double>(state.iterations());
    // A ratio of sums, not a mean of per-iteration ratios: 300 ms of ours against 400 ms of the
    // tool gives 0.75.
    state.counters["ratio"] = ours_total / tool_total;
}

void BM_Heic(benchmark::State& state) {
    // Static, so the slow encode happens once even if the function is called again, and the lambda
    // below can use `file` without capturing it.
    static const Bytes file = make_heif(3000, 2000, heif_compression_HEVC);
    static const TempFile input(file, ".heic");
    const std::string& path = input.path;
    const std::string out = path + ".y4m";
    compare(state, file, [] { return heif::decode(file, std::nullopt).has_value(); }, {"heif-convert", path, out});
    // TempFile removes only the input, so the tool's output is deleted here.
    std::remove(out.c_str());
}
BENCHMARK(BM_Heic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HeicPq(benchmark::State& state) {
    static const Bytes file = make_heif(3000, 2000, heif_compression_HEVC, true);
    static const TempFile input(file, "-pq.heic");
    const std::string& path = input.path;
    const std::string out = path + ".y4m";
    compare(state, file, [] { return heif::decode(file, std::nullopt).has_value(); }, {"heif-convert", path, out});
    std::remove(out.c_str());
}
BENCHMARK(BM_HeicPq)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Avif(benchmark::State& state) {
    static const Bytes file = make_heif(3000, 2000, heif_compression_AV1);
    static const TempFile input(file, ".avif");
    const std::string& path = input.path;
    const std::string out = path + ".y4m";
    compare(state, file, [] { return heif::decode(file, std::nullopt).has_value(); }, {"heif-convert", path, out});
    std::remove(out.c_str());
}
BENCHMARK(BM_Avif)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Jxl(benchmark::State& state) {
    static const Bytes file = make_jxl(3000, 2000);
    static const TempFile input(file, ".jxl");
    const std::string& path = input.path;
    // No output path is given to djxl, so nothing is left to delete afterwards.
    compare(state, file, [] { return jxl::decode(file, std::nullopt).has_value(); }, {"djxl", path});
}
BENCHMARK(BM_Jxl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The drawing is square, so a 2000 x 2000 target is exactly twice its size on both sides. Another
// shape could make the two renderers produce different pixel counts and spoil the ratio.
void BM_Svg(benchmark::State& state) {
    static const Bytes file = make_svg();
    static const TempFile input(file, ".svg");
    const std::string& path = input.path;
    // Both draw the 1000 x 1000 document at 2000 x 2000.
    compare(state, file,
            [] {
                return svg::decode(file, FitBox{2000, 2000}).has_value();
            },
            {"rsvg-convert", "-w", "2000", "-h", "2000", path});  // PNG to standard output, thrown away
}
BENCHMARK(BM_Svg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
