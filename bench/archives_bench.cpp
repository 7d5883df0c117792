// Archive reading on 200 distinct JPEGs, beside the archivers' own tools doing the same work in the same
// run: bsdtar for ZIP (open and read the last entry; read every entry) and tar for .tar, .tar.zst and
// .tar.xz (every entry). The tools write to /dev/null; ours read each entry into a fresh buffer, as the
// viewer does. Each row reports ours / tool as "ratio" (below 1: ours is faster).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "decode/jpeg_encoder.h"
#include "run_tool.h"
#include "source/media_names.h"
#include "source/tar/tar_source.h"
#include "source/zip/zip_source.h"

namespace {

using namespace kz::source;

// Both sides of the check use this count: the constructor writes this many pages, and the readers
// below reject an archive that lists any other number.
constexpr int kImages = 200;

using kz::bench::run_tool;

// 200 JPEGs of 800×600 (a gradient with per-image noise, so that no two compress alike) as a ZIP, a TAR,
// a .tar.zst and a .tar.xz, made once and removed at exit.
struct Archives {
    std::filesystem::path dir;
    std::vector<std::string> names;
    Archives() {
        // mkdtemp replaces the X's in place, so it needs this writable string rather than a
        // literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kz_archive_bench_XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        const std::filesystem::path images = dir / "images";
        std::filesystem::create_directory(images);
        constexpr std::uint32_t w = 800, h = 600;
        std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
        std::uint32_t seed = 1;
        for (int i = 0; i < kImages; ++i) {
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    // The seed runs on from image to image, which is what makes the noise differ
                    // between pages. Unsigned overflow wraps, so every run draws the same pixels.
                    seed = seed * 1664525u + 1013904223u;
                    std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
                    // The noise is the seed's top 4 bits, 0 to 15, so the largest sum is 199 + 15
                    // = 214 and fits a byte.
                    p[0] = static_cast<std::uint8_t>(x / 4 + (seed >> 28));
                    // This sum may pass 255 (199 + 199 = 398 at the bottom of the last page); the
                    // cast wraps it to 142.
                    p[1] = static_cast<std::uint8_t>(y / 3 + i);
                    p[2] = static_cast<std::uint8_t>((x + y) / 6 + (seed >> 29));
                    p[3] = 255;
                }
            }
            char name[32];
            // Three digits make name order equal creation order, so index 199 and page_199.jpg
            // mean the same entry either way.
            std::snprintf(name, sizeof name, "page_%03d.jpg", i);
            auto jpeg = kz::decode::encode_jpeg_rgba8(px, w, h, 85);
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the archivers read it.
            std::ofstream(images / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
            names.push_back(name);
        }
        // Members are passed as bare names and the tools run inside images, so entries carry no
        // directory prefix and can be asked for by name.
        std::vector<std::string> zip = {"zip", "-q", (dir / "a.zip").string()};
        std::vector<std::string> tar = {"tar", "-cf", (dir / "a.tar").string()};
        zip.insert(zip.end(), names.begin(), names.end());
        tar.insert(tar.end(), names.begin(), names.end());
        run_tool(zip, images);
        run_tool(tar, images);
        // Both compressors start from a.tar, so it must be written first. It has to outlive them
        // for the plain TAR case, hence -k for xz; zstd keeps its input by default.
        run_tool({"zstd", "-q", "-f", (dir / "a.tar").string(), "-o", (dir / "a.tar.zst").string()});
        run_tool({"xz", "-k", "-f", "-6", (dir / "a.tar").string()});
    }
    ~Archives() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which would end the program
        // inside a destructor.
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
};

// Built on the first call and shared by all the cases. They call it before compare starts its
// loop, so making the files is not timed.
const Archives& archives() {
    static const Archives a;
    return a;
}

double seconds_of(const std::function<bool()>& work, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    // work() stands left of && so that it runs, and is timed, even when ok is already false; a
    // later success cannot clear an earlier failure.
    ok = work() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs ours and the tool back to back in each iteration, so both meet similar machine load. Only
// our time becomes the benchmark's own; the tool's goes into the counters. The ratio is taken over
// the totals: 0.2 s against 0.4 s gives 0.5.
void compare(benchmark::State& state, const std::string& archive, const std::function<bool()>& ours,
             const std::vector<std::string>& tool) {
    double ours_total = 0, tool_total = 0;
    for (auto _ : state) {
        bool ok = true;
        const double ours_s = seconds_of(ours, ok);
        const double tool_s = seconds_of([&] { return run_tool(tool); }, ok);
        if (!ok) {
            state.SkipWithError("read or tool failed");
            return;
        }
        state.SetIterationTime(ours_s);
        ours_total += ours_s;
        tool_total += tool_s;
    }
    const double mib = static_cast<double>(std::filesystem::file_size(archive)) / (1 << 20);
    state.counters["archive_MiB"] = mib;
    state.counters["tool_ms"] = tool_total * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours_total / tool_total;
}

// Each buffer is freed before the next entry is read, so one is held at a time. The final count
// check fails an archive that opened but lists too few entries.
bool read_all(const ItemSource& s) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < s.len(); ++i) {
        auto b = s.bytes(i);
        if (!b) return false;
        total += b->size();
    }
    benchmark::DoNotOptimize(total);
    return s.len() == kImages;
}

void BM_ZipOpenReadLast(benchmark::State& state) {
    const std::string zip = archives().path("a.zip");
    compare(
        state, zip,
        [&] {
            // Opening is inside the timed work, so each iteration indexes the archive afresh, as
            // the tool must.
            auto z = ZipSource::open(zip, std::nullopt, &scan::is_supported_archive_entry);
            // The length test comes first, so the last index is asked for only when it exists.
            return z && (*z)->len() == kImages && (*z)->bytes(kImages - 1).has_value();
        },
        {"bsdtar", "-xOf", zip, archives().names.back()});
}
BENCHMARK(BM_ZipOpenReadLast)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ZipReadAll(benchmark::State& state) {
    const std::string zip = archives().path("a.zip");
    compare(
        state, zip,
        [&] {
            auto z = ZipSource::open(zip, std::nullopt, &scan::is_supported_archive_entry);
            return z && read_all(**z);
        },
        {"bsdtar", "-xOf", zip});
}
BENCHMARK(BM_ZipReadAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TarReadAll(benchmark::State& state) {
    const std::string tar = archives().path("a.tar");
    compare(
        state, tar,
        [&] {
            auto t = index_tar(tar, OpenProgress());
            return t && read_all(**t);
        },
        {"tar", "-xOf", tar});
}
BENCHMARK(BM_TarReadAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The kind is passed explicitly and must match the file's suffix; tar gets no compression flag and
// detects the format itself.
void compressed(benchmark::State& state, const char* name, ArchiveKind kind) {
    const std::string path = archives().path(name);
    compare(
        state, path,
        [&] {
            auto t = TarSource::open_compressed_with_limits(path, kind, OpenProgress(), 1ull << 32, kArchiveLimits);
            return t && read_all(**t);
        },
        {"tar", "-xOf", path});
}

void BM_TarZstReadAll(benchmark::State& state) { compressed(state, "a.tar.zst", ArchiveKind::TarZst); }
BENCHMARK(BM_TarZstReadAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TarXzReadAll(benchmark::State& state) { compressed(state, "a.tar.xz", ArchiveKind::TarXz); }
BENCHMARK(BM_TarXzReadAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
BENCHMARK_MAIN();
