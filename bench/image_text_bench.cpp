// Text recognition on pages as photographs bring them: a 360-character notice in DejaVu Sans and Serif
// at 12-16 pixels, clean, on a mottled grainy ground saved as JPEG quality 70, and turned 2-7 degrees;
// and a 4000 x 3000 photo with 28-pixel text.
// - Time: `analyze_rgba` (grey plane, QR search, the page preparation, Tesseract) beside the pass it
//   replaced, kept below as `plain_pass` (the colour page shrunk by the Lanczos downscaler, laid over
//   white, Tesseract's own Otsu threshold, no skew correction or enlargement), on the same pixels in
//   the same iteration. Thread CPU time per megapixel of the input (Tesseract keeps to the calling
//   thread; CPU time holds up on a busy machine), wall time beside it.
// - Errors: the character error rate of both on every page; and on a photo without text, whether
//   either reads text into it.
// - Memory: the peak resident size of a child process that makes a 10000 x 7500 page and reads it,
//   with either pass (BM_PeakMemory).
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "decode/downscale.h"
#include "engine/describe/image_text.h"
#include "image_fixtures.h"

extern char** environ;

namespace {

namespace it = kz::engine::image_text;
namespace fx = kz::engine::image_text::testing;

const std::string kNotice =
    "The harbour museum opens at nine every morning except on public holidays. Visitors may bring small "
    "bags, but large luggage must stay in the lockers near the main entrance. Guided tours leave from the "
    "courtyard at ten, twelve and three o'clock; tickets cost eight euros for adults and four for children "
    "under fourteen. Please ask our staff at the desk for help.";

double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : " ") + line;
    return out;
}

// The pass before the page preparation, for comparison only.
std::vector<std::string> plain_pass(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    using SetInt = void (*)(int);
    if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
    if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
    // Its QR search on the grey plane (the same zxing-cpp call; the plane then ignored alpha).
    benchmark::DoNotOptimize(it::read_qr_codes(it::grey_plane(rgba, width, height), width, height));
    if (width > it::kOcrMaxSide || height > it::kOcrMaxSide) {
        auto fitted = kz::decode::downscale_rgba8(kz::decode::PixelBuffer(rgba.begin(), rgba.end()), width, height,
                                                  it::kOcrMaxSide, it::kOcrMaxSide);
        if (!fitted) return {};
        rgba.assign(fitted->pixels.begin(), fitted->pixels.end());
        width = fitted->width;
        height = fitted->height;
    }
    Pix* pix = pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), 32);
    for (std::uint32_t y = 0; y < height; ++y) {
        l_uint32* row = pixGetData(pix) + static_cast<std::size_t>(y) * pixGetWpl(pix);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
            const unsigned a = p[3];
            auto over_white = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            row[x] = over_white(p[0]) << 24 | over_white(p[1]) << 16 | over_white(p[2]) << 8 | 0xFF;
        }
    }
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
    api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY);
    api.SetVariable("tessedit_do_invert", "0");
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(pix);
    api.SetSourceResolution(96);
    api.Recognize(nullptr);
    std::vector<it::OcrLineBox> boxes;
    std::unique_ptr<tesseract::ResultIterator> lines(api.GetIterator());
    if (lines) do {
            char* text = lines->GetUTF8Text(tesseract::RIL_TEXTLINE);
            int left = 0, top = 0, right = 0, bottom = 0;
            if (text && lines->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                boxes.push_back({text, float(left) / width, float(top) / height, float(right - left) / width,
                                 float(bottom - top) / height});
            delete[] text;
        } while (lines->Next(tesseract::RIL_TEXTLINE));
    api.End();
    pixDestroy(&pix);
    return it::clean_lines(it::group_paragraphs(std::move(boxes)));
}

struct Page {
    fx::Picture picture;
    std::string truth;
};

Page notice_page(fx::Font font, int pixels, bool photo, double degrees) {
    fx::Picture ink = fx::white_picture(48 * pixels, 24 * pixels);
    fx::draw_paragraph(ink, kNotice, 3 * pixels, 3 * pixels, pixels, 42 * pixels, font);
    if (degrees != 0) ink = fx::turned(ink, degrees);
    if (!photo) return {std::move(ink), kNotice};
    fx::Picture page = fx::photo_ground(ink.width, ink.height, static_cast<std::uint32_t>(pixels * 10 + degrees));
    fx::print_on(page, ink);
    fx::jpeg_round_trip(page, 70);
    return {std::move(page), kNotice};
}

// A 4000 x 3000 photo: the notice three times over in 28-pixel text across the middle of a mottled ground.
Page large_photo() {
    fx::Picture ink = fx::white_picture(4000, 3000);
    std::string truth;
    // Three different openings: a paragraph equal to the one before would be kept once.
    for (const char* opening : {"First floor.", "Second floor.", "Third floor."}) {
        const std::string text = std::string(opening) + " " + kNotice;
        fx::draw_paragraph(ink, text, 600, 700 + static_cast<int>(truth.size() / 340) * 560, 28, 2800, fx::Font::Sans);
        truth += (truth.empty() ? "" : " ") + text;
    }
    fx::Picture page = fx::photo_ground(4000, 3000, 7);
    fx::print_on(page, ink);
    fx::jpeg_round_trip(page, 70);
    return {std::move(page), truth};
}

void run_page(benchmark::State& state, const Page& page) {
    const auto& p = page.picture;
    double ours_cpu = 0, ref_cpu = 0, ours_wall = 0, ref_wall = 0;
    std::string ours_text, ref_text;
    for (auto _ : state) {
        // Both take their pixels by value, as from the decoder; the copies are made before the clocks.
        std::vector<std::uint8_t> ours_pixels = p.rgba, plain_pixels = p.rgba;
        double c0 = thread_seconds(), w0 = wall_seconds();
        const auto found = it::analyze_rgba(std::move(ours_pixels), p.width, p.height);
        ours_cpu += thread_seconds() - c0;
        ours_wall += wall_seconds() - w0;
        ours_text = joined(found.lines);
        c0 = thread_seconds();
        w0 = wall_seconds();
        ref_text = joined(plain_pass(std::move(plain_pixels), p.width, p.height));
        ref_cpu += thread_seconds() - c0;
        ref_wall += wall_seconds() - w0;
    }
    const double mp = static_cast<double>(state.iterations()) * p.width * p.height / 1e6;
    state.counters["ours_cpu_ms_per_mp"] = ours_cpu / mp * 1e3;
    state.counters["plain_cpu_ms_per_mp"] = ref_cpu / mp * 1e3;
    state.counters["ours_vs_plain_cpu"] = ours_cpu / ref_cpu;
    state.counters["ours_vs_plain_wall"] = ours_wall / ref_wall;
    state.counters["ours_cer_pct"] = 100 * fx::character_error_rate(ours_text, page.truth);
    state.counters["plain_cer_pct"] = 100 * fx::character_error_rate(ref_text, page.truth);
}

void BM_Notice(benchmark::State& state) {
    const auto font = state.range(0) ? fx::Font::Serif : fx::Font::Sans;
    const int pixels = static_cast<int>(state.range(1));
    const bool photo = state.range(2) != 0;
    const double degrees = static_cast<double>(state.range(3));
    run_page(state, notice_page(font, pixels, photo, degrees));
}
// font (0 Sans, 1 Serif), pixels, photo ground, degrees turned
BENCHMARK(BM_Notice)
    ->ArgNames({"serif", "px", "photo", "deg"})
    ->Args({0, 12, 0, 0})
    ->Args({1, 16, 0, 0})
    ->Args({0, 14, 1, 0})
    ->Args({1, 12, 1, 0})
    ->Args({0, 12, 1, 2})
    ->Args({1, 14, 1, 4})
    ->Args({0, 16, 1, -7})
    ->Args({1, 12, 1, -5})
    ->Args({1, 14, 0, -3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_LargePhoto(benchmark::State& state) { run_page(state, large_photo()); }
BENCHMARK(BM_LargePhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A 1600 x 1200 photo with no text at all, the common case: what reading it costs, and whether
// anything is "found" (an error rate of 100 % is any text at all).
void BM_PhotoWithoutText(benchmark::State& state) { run_page(state, {fx::photo_ground(1600, 1200, 11), ""}); }
BENCHMARK(BM_PhotoWithoutText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Child mode: make a 10000 x 7500 page, read it with one pass, print the peak resident size in MB.
int peak_child(bool ours) {
    fx::Picture page = fx::white_picture(10000, 7500);
    fx::draw_text(page, "Peak memory of one large page", 400, 2000, 300);
    if (ours) {
        benchmark::DoNotOptimize(it::analyze_rgba(std::move(page.rgba), page.width, page.height));
    } else {
        benchmark::DoNotOptimize(plain_pass(std::move(page.rgba), page.width, page.height));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss / 1024);
    return 0;
}

double child_peak_mb(const char* mode) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char self[] = "/proc/self/exe";
    std::string arg = mode;
    char* argv[] = {self, arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buf[64] = {};
    const ssize_t n = rc == 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
    close(fds[0]);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    return n > 0 ? std::atof(buf) : -1;
}

void BM_PeakMemory(benchmark::State& state) {
    double ours = 0, plain = 0;
    for (auto _ : state) {
        ours = child_peak_mb("--peak-ours");
        plain = child_peak_mb("--peak-plain");
    }
    // The page itself is 300 MB (10000 x 7500 x 4).
    state.counters["ours_peak_mb"] = ours;
    state.counters["plain_peak_mb"] = plain;
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--peak-ours") == 0) return peak_child(true);
    if (argc == 2 && std::strcmp(argv[1], "--peak-plain") == 0) return peak_child(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
