// Our 7z reader beside 7zz extracting the same archive to a pipe it throws away (`7zz x -so`), in one run:
// a solid LZMA2 archive of 200 JPEGs and a PPMd archive of 200 text pages, all entries; then opening the
// solid archive and reading only its last entry. The reader figures decode into one reused buffer, as
// 7zz does; the load figure is the real open, which keeps every wanted entry in fresh memory.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "decode/jpeg_encoder.h"
#include "run_tool.h"
#include "sevenz/archive.h"
#include "sevenz/block_reader.h"
#include "source/seven_z_source.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using kz::bench::run_tool;

// The two archives, made once for the whole run and removed at exit.
struct Archives {
    fs::path root, solid, text;
    std::string last_name;
    Archives() {
        std::string tmpl = (fs::temp_directory_path() / "kz_sevenz_bench_XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        fs::create_directories(root / "jpegs");
        fs::create_directories(root / "pages");
        constexpr std::uint32_t w = 640, h = 480;
        std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
        std::uint32_t x = 1;
        for (int i = 0; i < 200; ++i) {
            for (std::uint32_t p = 0; p < w * h; ++p) {
                x = x * 1664525u + 1013904223u;
                const std::uint32_t px = p % w, py = p / w;
                rgba[p * 4 + 0] = static_cast<std::uint8_t>(px + i * 3 + (x >> 29));
                rgba[p * 4 + 1] = static_cast<std::uint8_t>(py + (x >> 28));
                rgba[p * 4 + 2] = static_cast<std::uint8_t>((px ^ py) + i);
                rgba[p * 4 + 3] = 255;
            }
            const auto jpeg = kz::decode::encode_jpeg_rgba8(rgba, w, h, 85);
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
            std::FILE* f = std::fopen((root / "jpegs" / name).c_str(), "wb");
            std::fwrite(jpeg->data(), 1, jpeg->size(), f);
            std::fclose(f);
            last_name = name;
        }
        static const char* words[] = {"archive", "viewer", "the",    "of",     "picture", "seven", "block", "and",
                                      "stream",  "a",      "memory", "thread", "page",    "text",  "light", "river"};
        for (int i = 0; i < 200; ++i) {
            std::string page;
            while (page.size() < 20'000) {
                x = x * 1664525u + 1013904223u;
                page += words[x >> 28];
                page += (x >> 24) % 11 == 0 ? ".\n" : " ";
            }
            char name[32];
            std::snprintf(name, sizeof name, "page_%03d.txt", i);
            std::FILE* f = std::fopen((root / "pages" / name).c_str(), "wb");
            std::fwrite(page.data(), 1, page.size(), f);
            std::fclose(f);
        }
        solid = root / "jpegs.7z";
        text = root / "pages.7z";
        run_tool({"7zz", "a", "-m0=LZMA2", "-ms=on", solid.string(), "."}, root / "jpegs");
        run_tool({"7zz", "a", "-m0=PPMd", text.string(), "."}, root / "pages");
    }
    ~Archives() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const Archives& archives() {
    static const Archives a;
    return a;
}

std::map<std::string, double> best_ms;

void record(benchmark::State& state, const std::string& key, Clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    auto [it, fresh] = best_ms.try_emplace(key, ms);
    if (!fresh) it->second = std::min(it->second, ms);
}

// Every file of every block (or, with `only`, up to and including that file) into one reused buffer.
std::uint64_t read_with_reader(const fs::path& path, const std::string& only = {}) {
    using namespace kz::sevenz;
    const auto file = RandomFile::open(path);
    const auto archive = read_archive(*file, "");
    if (!archive) return 0;
    std::vector<std::uint8_t> buf(1 << 16);
    std::uint64_t total = 0;
    for (std::size_t b = 0; b < archive->blocks.size(); ++b) {
        auto reader = BlockReader::open(*archive, *file, b, "");
        for (;;) {
            const auto index = reader->next_file();
            if (!index || !*index) break;
            if (!only.empty() && archive->files[**index].name != only) continue;
            for (;;) {
                const auto n = reader->read(buf);
                if (!n || *n == 0) break;
                total += *n;
            }
        }
    }
    return total;
}

void BM_SolidJpegsReader(benchmark::State& state) {
    archives();  // made before the first timed iteration
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(read_with_reader(archives().solid));
        record(state, "jpegs reader", start);
    }
}
BENCHMARK(BM_SolidJpegsReader)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SolidJpegsLoad(benchmark::State& state) {
    archives();  // made before the first timed iteration
    for (auto _ : state) {
        const auto start = Clock::now();
        auto r = kz::source::scan::load_seven_z(archives().solid, "", std::nullopt, 1ull << 32);
        benchmark::DoNotOptimize(r);
        record(state, "jpegs load", start);
        if (!r) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_SolidJpegsLoad)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SolidJpegs7zz(benchmark::State& state) {
    archives();  // made before the first timed iteration
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!run_tool({"7zz", "x", "-so", archives().solid.string()})) state.SkipWithError("7zz failed");
        record(state, "jpegs 7zz", start);
    }
}
BENCHMARK(BM_SolidJpegs7zz)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PpmdTextReader(benchmark::State& state) {
    archives();  // made before the first timed iteration
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(read_with_reader(archives().text));
        record(state, "text reader", start);
    }
}
BENCHMARK(BM_PpmdTextReader)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PpmdText7zz(benchmark::State& state) {
    archives();  // made before the first timed iteration
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!run_tool({"7zz", "x", "-so", archives().text.string()})) state.SkipWithError("7zz failed");
        record(state, "text 7zz", start);
    }
}
BENCHMARK(BM_PpmdText7zz)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LastEntryReader(benchmark::State& state) {
    archives();  // made before the first timed iteration
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(read_with_reader(archives().solid, archives().last_name));
        record(state, "last reader", start);
    }
}
BENCHMARK(BM_LastEntryReader)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LastEntry7zz(benchmark::State& state) {
    archives();  // made before the first timed iteration
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!run_tool({"7zz", "x", "-so", archives().solid.string(), archives().last_name}))
            state.SkipWithError("7zz failed");
        record(state, "last 7zz", start);
    }
}
BENCHMARK(BM_LastEntry7zz)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // speed ratio: 7zz time / our time, so 1.0 is as fast and above is faster
    auto ratio = [](const char* what, const char* ours, const char* ref) {
        if (!best_ms.contains(ours) || !best_ms.contains(ref)) return;
        std::printf("%s: ours %.1f ms, 7zz %.1f ms, speed ratio %.2f\n", what, best_ms[ours], best_ms[ref],
                    best_ms[ref] / best_ms[ours]);
    };
    ratio("solid LZMA2, 200 JPEGs, reused buffer", "jpegs reader", "jpegs 7zz");
    ratio("solid LZMA2, 200 JPEGs, load into fresh buffers", "jpegs load", "jpegs 7zz");
    ratio("PPMd, 200 text pages, reused buffer", "text reader", "text 7zz");
    ratio("solid LZMA2, open and read the last entry", "last reader", "last 7zz");
    return 0;
}
