// What the panels cost the engine, each beside a reference measured in the same run:
// - one tick with the details tab, the info line and a fading toast up on an item of 2,000 EXIF
//   fields, when nothing changed and when the item changed, against the same ticks with panels closed
//   (targets: at most 50 µs unchanged, 2 ms on a change);
// - opening the details tab of a sparse 1 GiB JPEG and of a 1 GiB TIFF whose directory lies at its end:
//   how long the GUI thread is held, against reading the whole file (target: at most 16 ms);
// - a HUD toast and the pie at scale 2: time per push (target: 1 ms) and the pushes over one 1.33 s
//   fade ticked at 120 Hz (a push only when the alpha moved by more than 0.02: at most one a tick, and
//   fewer than 50 over the 0.38 s fade);
// - the details rows of an EXIF block of 60,000 fields, against read_exif_fields alone (target: 5 ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../tests/decode/tiff_writer.h"
#include "../tests/engine/recording_renderer.h"
#include "decode/exif/metadata.h"
#include "engine/app_core.h"
#include "source/fs_source.h"

namespace {

namespace fs = std::filesystem;
using namespace kz;
using namespace kz::engine;
using decode::testing::Bytes;
using decode::testing::t_ascii;
using decode::testing::TiffDir;
using decode::testing::TiffWriter;
using Clock = std::chrono::steady_clock;

constexpr const char* kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

std::optional<hud::Hud> bench_hud() {
    hud::FontFiles files;
    files.regular = {kRegular};
    files.semibold = {{kRegular, 0.03f}};
    files.bold = {{kBold, 0.0f}};
    return hud::Hud::load_from(files);
}

Bytes exif_tiff(std::size_t fields) {
    TiffDir ifd0;
    for (std::size_t i = 0; i < fields; ++i)
        ifd0.entries.push_back(t_ascii(static_cast<std::uint16_t>(i + 1),
                                       "value number " + std::to_string(i) + std::string("\0", 1)));
    TiffWriter w;
    return w.block({ifd0});
}

Bytes jpeg_with_exif(const Bytes& tiff) {
    Bytes out{0xFF, 0xD8, 0xFF, 0xE1};
    const std::size_t len = tiff.size() + 8;
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len));
    for (char c : std::string("Exif\0\0", 6)) out.push_back(static_cast<std::uint8_t>(c));
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), {0xFF, 0xDA, 0xFF, 0xD9});
    return out;
}

const fs::path& bench_dir() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("kz-panel-engine-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// An engine on a folder of the given files, its first item shown with facts, the HUD loaded, and a
// renderer without a GPU taking the pushes.
std::unique_ptr<AppCore> engine_on(const std::vector<fs::path>& files, float scale = 1.0f) {
    auto core = AppCore::headless(1920, 1080, scale);
    core->attach_renderer(std::make_unique<testing::RecordingRenderer>());
    core->content.source = std::make_shared<const source::FsSource>(files);
    core->content.playlist = Playlist(files.size(), 0).with_cursor(0);
    core->content.displayed = 0;
    PhotoMeta meta;
    meta.name = files[0].filename().string();
    meta.format = "JPEG";
    meta.width = 6000;
    meta.height = 4000;
    core->pipeline.current_meta = meta;
    core->panels.hud = bench_hud();
    return core;
}

double ns_since(Clock::time_point t) { return std::chrono::duration<double, std::nano>(Clock::now() - t).count(); }

void tick(AppCore& core, Instant& t) {
    t += std::chrono::milliseconds(8);
    core.handle(CoreEvent{CoreEvent::Tick{t}});
}

// The tick with the details tab, info line and a toast fading, against the same engine with all closed.
// Argument 0: the engine draws them all into its HUD (a host without panels of its own); 1: as in the
// window, where the shell draws the inspector, the info line and the toasts and the engine only keeps
// their content.
void BM_TickWithPanels(benchmark::State& state) {
    const bool shell_draws = state.range(0) == 1;
    const fs::path a = bench_dir() / "a.jpg", b = bench_dir() / "b.jpg";
    const Bytes jpeg = jpeg_with_exif(exif_tiff(2000));
    write_file(a, jpeg);
    write_file(b, jpeg);
    auto open_core = engine_on({a, b});
    auto closed_core = engine_on({a, b});
    for (auto* c : {open_core.get(), closed_core.get()}) {
        c->panels.shell_side_panels = shell_draws;
        c->panels.shell_info_line = shell_draws;
        c->panels.shell_toasts = shell_draws;
    }
    open_core->panels.info_shown = true;
    open_core->toggle_info(true);
    Instant t_open = open_core->now(), t_closed = closed_core->now();
    for (int i = 0; i < 3; ++i) tick(*open_core, t_open), tick(*closed_core, t_closed);
    double same = 0, same_ref = 0, change = 0, change_ref = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        open_core->input.event_time = t_open;
        open_core->show_toast_icon("Saved rotation", kz::hud::ToastIcon::SavedRotation);
        for (int k = 0; k < 130; ++k) tick(*open_core, t_open);  // into the fade
        auto t0 = Clock::now();
        tick(*open_core, t_open);
        same += ns_since(t0);
        t0 = Clock::now();
        tick(*closed_core, t_closed);
        same_ref += ns_since(t0);

        // The other item: new facts, its details read (its first MiB), the rows, line and table drawn.
        for (auto* c : {open_core.get(), closed_core.get()}) {
            const std::size_t next = c->content.displayed == 0u ? 1 : 0;
            c->content.displayed = next;
            c->pipeline.item_details.erase(next);
        }
        t0 = Clock::now();
        tick(*open_core, t_open);
        change += ns_since(t0);
        t0 = Clock::now();
        tick(*closed_core, t_closed);
        change_ref += ns_since(t0);
        ++n;
    }
    state.counters["unchanged_us"] = same / n / 1e3;
    state.counters["unchanged_closed_us"] = same_ref / n / 1e3;
    state.counters["unchanged_vs_closed"] = same / same_ref;
    state.counters["item_change_ms"] = change / n / 1e6;
    state.counters["item_change_closed_ms"] = change_ref / n / 1e6;
    state.counters["item_change_vs_closed"] = change / change_ref;
}
BENCHMARK(BM_TickWithPanels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A 1 GiB file: a JPEG with its EXIF up front and a hole behind it, or a TIFF whose directory is at
// its end. The GUI thread's part of opening the details tab, against reading the file whole.
void opening_details(benchmark::State& state, bool tiff) {
    constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
    const fs::path p = bench_dir() / (tiff ? "big.tif" : "big.jpg");
    {
        Bytes head;
        if (tiff) {
            // Header pointing at a directory in the last bytes.
            const Bytes block = exif_tiff(40);
            const std::uint64_t at = kSize - block.size();
            head = Bytes(block.begin(), block.begin() + 8);
            for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<std::uint8_t>((at + 8) >> (8 * i));
            write_file(p, head);
            // The directory and its values, moved to the end (offsets shifted by `at`).
            Bytes tail(block.begin(), block.end());
            const std::uint16_t n = tail[8] | tail[9] << 8;
            for (std::uint16_t e = 0; e < n; ++e) {
                const std::size_t q = 10 + 12 * e;
                const std::uint32_t count = tail[q + 4] | tail[q + 5] << 8 | tail[q + 6] << 16 | std::uint32_t(tail[q + 7]) << 24;
                if (count <= 4) continue;
                std::uint32_t off = tail[q + 8] | tail[q + 9] << 8 | tail[q + 10] << 16 | std::uint32_t(tail[q + 11]) << 24;
                off += static_cast<std::uint32_t>(at);
                for (int i = 0; i < 4; ++i) tail[q + 8 + i] = static_cast<std::uint8_t>(off >> (8 * i));
            }
            const int fd = ::open(p.c_str(), O_WRONLY);
            if (fd < 0 || ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(at)) < 0) std::exit(1);
            ::close(fd);
        } else {
            write_file(p, jpeg_with_exif(exif_tiff(40)));
        }
        fs::resize_file(p, kSize);  // sparse: the rest reads as zeros
    }
    double gui = 0, whole = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        auto core = engine_on({p});
        auto t0 = Clock::now();
        core->ensure_exif_cached(0);
        gui += ns_since(t0);
        t0 = Clock::now();
        auto all = core->src().bytes(0);
        benchmark::DoNotOptimize(decode::metadata::read_exif_fields(*all).size());
        whole += ns_since(t0);
        // Let the worker finish before the next round reads the same file.
        Instant t = core->now();
        while (core->pipeline.exif_read) tick(*core, t), std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++n;
    }
    fs::remove(p);
    state.counters["gui_thread_ms"] = gui / n / 1e6;
    state.counters["whole_read_ms"] = whole / n / 1e6;
    state.counters["gui_vs_whole"] = gui / whole;
}
void BM_OpenDetailsSparseJpeg(benchmark::State& s) { opening_details(s, false); }
void BM_OpenDetailsTiff(benchmark::State& s) { opening_details(s, true); }
BENCHMARK(BM_OpenDetailsSparseJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenDetailsTiff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A toast faded over its life and the pie pushed at scale 2, against rendering the toast's panel once.
void BM_ToastAndPieAtScale2(benchmark::State& state) {
    const fs::path a = bench_dir() / "t.jpg";
    write_file(a, jpeg_with_exif(exif_tiff(1)));
    auto core = engine_on({a}, 2.0f);
    double push = 0, pie = 0, render = 0;
    std::size_t n = 0, fade_pushes = 0;
    for (auto _ : state) {
        Instant t = core->now();
        core->show_toast_icon("Saved rotation", kz::hud::ToastIcon::SavedRotation);
        std::size_t pushes = 0;
        float last = core->panels.toast_alpha;
        for (int k = 0; k < 170 && core->panels.toast; ++k) {
            t += std::chrono::microseconds(8333);
            core->input.event_time = t;
            core->tick_toast(t);
            if (core->panels.toast_alpha != last) ++pushes, last = core->panels.toast_alpha;
        }
        fade_pushes += pushes;
        core->show_toast_icon("Saved rotation", kz::hud::ToastIcon::SavedRotation);
        auto t0 = Clock::now();
        core->push_toast(0.5f);
        push += ns_since(t0);
        core->panels.pie_last.reset();
        t0 = Clock::now();
        core->push_pie(0.5f, 0.0f, 0.8f);
        pie += ns_since(t0);
        t0 = Clock::now();
        benchmark::DoNotOptimize(core->panels.hud->render_panel_icon("Saved rotation", 24, std::nullopt,
                                                                     core->panels.hud->theme().bg, 52.0f));
        render += ns_since(t0);
        ++n;
    }
    state.counters["toast_push_ms"] = push / n / 1e6;
    state.counters["pie_push_ms"] = pie / n / 1e6;
    state.counters["toast_render_ms"] = render / n / 1e6;
    state.counters["push_vs_render"] = push / render;
    state.counters["pushes_per_fade"] = double(fade_pushes) / n;
}
BENCHMARK(BM_ToastAndPieAtScale2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The rows of 60,000 EXIF fields, against reading the fields alone. A JPEG's EXIF segment holds at most
// 64 KiB, so the block is a TIFF file of its own (its directory read past the first MiB on the worker).
void BM_RowsOf60000Fields(benchmark::State& state) {
    const fs::path a = bench_dir() / "many.tif";
    const Bytes tiff = exif_tiff(60000);
    write_file(a, tiff);
    auto core = engine_on({a});
    core->panels.shell_side_panels = true;  // every row, as the shell's inspector lists them
    core->ensure_exif_cached(0);
    Instant t = core->now();
    while (core->pipeline.exif_read) tick(*core, t), std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double rows = 0, read = 0;
    std::size_t n = 0, count = 0, fields = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        count = core->exif_rows().size();
        rows += ns_since(t0);
        t0 = Clock::now();
        fields = decode::metadata::read_exif_fields(tiff).size();
        read += ns_since(t0);
        ++n;
    }
    state.counters["rows"] = static_cast<double>(count);
    state.counters["fields"] = static_cast<double>(fields);
    state.counters["rows_ms"] = rows / n / 1e6;
    state.counters["read_exif_fields_ms"] = read / n / 1e6;
    state.counters["rows_vs_read"] = rows / read;
}
BENCHMARK(BM_RowsOf60000Fields)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    return 0;
}
