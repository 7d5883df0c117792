// The folder scan on a generated tree of 100,000 files in 1,000 folders: time to the first snapshot and to
// Done, beside `find` walking the same tree in the same run (the reference), reported as a ratio. Also the
// cost of publishing snapshots while a list grows: shared chunks against copying every path each time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "source/folder_scan.h"
#include "source/fs_source.h"
#include "source/name_order.h"

// Times the folder scanner against the find tool, and compares ways of publishing snapshots and of
// sorting paths. The scan and find benchmarks walk one shared tree on disk, which the first of
// them to run builds, and leave their best times in three globals. The snapshot and sort
// benchmarks use generated path strings instead, so they need no tree. After the benchmarks have
// run, main reads the globals and prints one summary line, provided both the scan and the find
// have set theirs.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace kz::source;

// These size the tree and the printed summary only; the snapshot and sort benchmarks carry their
// own literal counts.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

// The tree, made once for the whole run and removed at exit.
struct Tree {
    std::filesystem::path root;
    Tree() {
        // mkdtemp overwrites the trailing X characters in place, so it needs a writable string
        // rather than a literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kz_scan_bench_XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        for (int f = 0; f < kFolders; ++f) {
            char folder[32];
            std::snprintf(folder, sizeof folder, "Folder %04d", f);
            const auto dir = root / folder;
            std::filesystem::create_directory(dir);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                char name[32];
                // Indices 0, 10, ... 90 become MOV, so each folder gets 10 MOV and 90 jpg names.
                std::snprintf(name, sizeof name, "IMG_%05d.%s", i, i % 10 == 0 ? "MOV" : "jpg");
                const int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                // The files stay empty, and closing each at once keeps 100,000 descriptors from
                // piling up.
                if (fd >= 0) ::close(fd);
            }
        }
    }
    ~Tree() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the process.
        std::filesystem::remove_all(root, ec);
    }
};

// Built at the first call, so a run filtered to other benchmarks creates no files. Callers ask for
// it before their timing loop, which keeps the building out of the measurements.
const Tree& tree() {
    static const Tree t;
    return t;
}

// The maximum stands for "not measured yet": any real time is smaller, and main tests for it
// before printing.
double best_scan_ms = std::numeric_limits<double>::max();
double best_first_ms = std::numeric_limits<double>::max();
double best_find_ms = std::numeric_limits<double>::max();

void BM_StreamScan(benchmark::State& state) {
    const auto& root = tree().root;
    for (auto _ : state) {
        ScanRequest request;
        request.folders = {root};
        request.root = root;
        request.scan_root = root;
        auto [tx, rx] = kz::channel<ScanMessage>();
        // The clock starts before the thread is created, so thread start-up counts towards both
        // times.
        const auto start = Clock::now();
        // std::thread copies the request and takes over the sending end, so the scanner works on
        // its own objects.
        std::thread scanner(scan::stream_scan, request, ScanProgress(), std::move(tx));
        double first_ms = -1, done_ms = 0;
        std::size_t snapshots = 0, items = 0;
        while (auto m = rx.recv()) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // Done leaves the loop before the counting below, so it is not counted as a snapshot.
            if (m->second.kind == ScanUpdate::Kind::Done) {
                done_ms = ms;
                break;
            }
            if (first_ms < 0) first_ms = ms;
            ++snapshots;
            // Overwritten, not summed: the counter ends as the length of the last snapshot
            // received.
            items = m->second.snapshot.source->len();
        }
        // A thread must be joined before its object is destroyed, or the process terminates. The
        // wait is not measured, as done_ms is already taken.
        scanner.join();
        // Manual time is given in seconds, hence the division. The counters below are replaced in
        // each iteration, so the report shows the last one's values.
        state.SetIterationTime(done_ms / 1000.0);
        state.counters["first_snapshot_ms"] = first_ms;
        state.counters["snapshots"] = static_cast<double>(snapshots);
        state.counters["items"] = static_cast<double>(items);
        best_scan_ms = std::min(best_scan_ms, done_ms);
        best_first_ms = std::min(best_first_ms, first_ms);
    }
}
BENCHMARK(BM_StreamScan)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The reference: find(1) listing the same regular files, its output thrown away.
void BM_FindReference(benchmark::State& state) {
    // Kept outside the loop because argv points into this string.
    const std::string root = tree().root.string();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"find", root.c_str(), "-type", "f", nullptr};
        const auto start = Clock::now();
        pid_t pid = 0;
        // posix_spawnp looks find up on PATH and returns an error number, with 0 for success.
        if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("find could not be started");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Taken after waitpid, so the figure covers the whole life of the process, start and exit
        // included.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        posix_spawn_file_actions_destroy(&actions);
        state.SetIterationTime(ms / 1000.0);
        best_find_ms = std::min(best_find_ms, ms);
    }
}
BENCHMARK(BM_FindReference)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Publishing a snapshot every `every` items while 100,000 arrive.
void BM_SnapshotsShared(benchmark::State& state) {
    const auto every = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        FsSourceBuilder b;
        std::size_t total = 0;
        for (std::size_t i = 0; i < 100'000; ++i) {
            b.push("/photos/Folder 0001/IMG_" + std::to_string(i) + ".jpg");
            // With every = 500 this fires at i = 499, 999, ... 99,999, which makes 200 snapshots.
            if (i % every == every - 1) total += b.snapshot()->len();
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_SnapshotsShared)->Arg(500)->Unit(benchmark::kMillisecond);

// The same with a full copy of the paths (and their names) in every snapshot.
void BM_SnapshotsCopied(benchmark::State& state) {
    const auto every = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<std::filesystem::path> items;
        std::size_t total = 0;
        for (std::size_t i = 0; i < 100'000; ++i) {
            items.push_back("/photos/Folder 0001/IMG_" + std::to_string(i) + ".jpg");
            // The lists handed over hold 500, 1,000, ... 100,000 paths, 10,050,000 in all for 200
            // snapshots, so the work grows with the square of the list's length. Each temporary
            // dies within the statement, so freeing it is timed too.
            if (i % every == every - 1) total += FsSource(items).len();
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_SnapshotsCopied)->Arg(500)->Unit(benchmark::kMillisecond);

// Sorting 100,000 paths (1,000 folders of 100 mixed-case names, shuffled) in the viewer's order: each
// path's key made once, against the comparison that lower-cases its components at every call, and
// against a plain byte-wise sort of the same paths (the reference for the sort itself).
std::vector<std::filesystem::path> shuffled_paths() {
    std::vector<std::filesystem::path> paths;
    paths.reserve(100'000);
    // For example, i = 0 gives img_0.jpg, i = 1 gives IMG_1.JPG and i = 3 gives IMG_3.jpg.
    for (int f = 0; f < 1000; ++f)
        for (int i = 0; i < 100; ++i)
            paths.emplace_back("/photos/Folder " + std::to_string(f) + (i % 2 ? "/IMG_" : "/img_") + std::to_string(i) +
                               (i % 3 ? ".JPG" : ".jpg"));
    // A fixed seed gives the same order at every call, so the three sorts get identical input. It
    // must not be zero, since the shifts and xors below would then yield zero for ever.
    std::uint64_t x = 88172645463325252ull;
    // A Fisher-Yates shuffle from the end: x % (i + 1) picks a place from 0 to i, so an element
    // may stay where it is. The start at size() - 1 relies on the list not being empty.
    for (std::size_t i = paths.size() - 1; i > 0; --i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::swap(paths[i], paths[x % (i + 1)]);
    }
    return paths;
}

void BM_SortPathsKeyedOnce(benchmark::State& state) {
    const auto input = shuffled_paths();
    for (auto _ : state) {
        // Sorting works in place, so each iteration needs a fresh shuffled copy. The copy is
        // timed, equally in all three sort benchmarks.
        auto paths = input;
        scan::sort_paths(paths);
        benchmark::DoNotOptimize(paths.data());
    }
}
BENCHMARK(BM_SortPathsKeyedOnce)->Unit(benchmark::kMillisecond);

void BM_SortPathsKeyPerComparison(benchmark::State& state) {
    const auto input = shuffled_paths();
    for (auto _ : state) {
        auto paths = input;
        // The three-way result is turned into the strict "less than" that stable_sort requires; <=
        // 0 would break its ordering rules.
        std::stable_sort(paths.begin(), paths.end(),
                         [](const auto& a, const auto& b) { return scan::ci_path_cmp(a, b) < 0; });
        benchmark::DoNotOptimize(paths.data());
    }
}
BENCHMARK(BM_SortPathsKeyPerComparison)->Unit(benchmark::kMillisecond);

void BM_SortPathsBytesReference(benchmark::State& state) {
    const auto input = shuffled_paths();
    for (auto _ : state) {
        auto paths = input;
        // The path's own operator< is case-sensitive, so within a folder IMG_ names come before
        // img_ ones.
        std::stable_sort(paths.begin(), paths.end());
        benchmark::DoNotOptimize(paths.data());
    }
}
BENCHMARK(BM_SortPathsBytesReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever the next check finds is a
    // mistake and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filtered-out or skipped benchmark leaves its maximum in place, and a ratio made from that
    // would mean nothing.
    if (best_scan_ms < std::numeric_limits<double>::max() && best_find_ms < std::numeric_limits<double>::max()) {
        // Each figure is the best of its iterations, so the first snapshot and Done may come from
        // different ones. A scan of 50 ms beside a find of 40 ms prints 1.25; below 1 the scan is
        // the faster.
        std::printf("scan of %d files in %d folders: first snapshot %.1f ms, Done %.1f ms; find %.1f ms; "
                    "scan/find = %.2f\n",
                    kFolders * kFilesPerFolder, kFolders, best_first_ms, best_scan_ms, best_find_ms,
                    best_scan_ms / best_find_ms);
    }
    return 0;
}
