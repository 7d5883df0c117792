// `vorla --help` is answered before any window or library starts, so parse and preflight should cost
// microseconds. The reference is the C library's getopt_long on the same typical command line: it only
// splits the options (no values checked, no texts built, no paths looked up), a floor rather than a rival.
#include <benchmark/benchmark.h>
#include <getopt.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/preflight.h"

namespace {

std::vector<std::string> typical_args() {
    return {"vorla",
            std::filesystem::temp_directory_path().string(),
            "--slideshow=3s",
            "--shuffle",
            "--scale",
            "fill",
            "--start-at",
            "100",
            "-f"};
}

void BM_PreflightHelp(benchmark::State& state) {
    const std::vector<std::string> args = {"vorla", "--help"};
    for (auto _ : state) benchmark::DoNotOptimize(kz::cli::cli_preflight(args, "1.0", false, false));
}
BENCHMARK(BM_PreflightHelp)->Unit(benchmark::kMicrosecond);

void BM_PreflightHelpOnTerminal(benchmark::State& state) {
    const std::vector<std::string> args = {"vorla", "--help"};
    for (auto _ : state) benchmark::DoNotOptimize(kz::cli::cli_preflight(args, "1.0", true, true));
}
BENCHMARK(BM_PreflightHelpOnTerminal)->Unit(benchmark::kMicrosecond);

// Parse, then one stat() of the folder.
void BM_PreflightTypical(benchmark::State& state) {
    const std::vector<std::string> args = typical_args();
    for (auto _ : state) benchmark::DoNotOptimize(kz::cli::cli_preflight(args, "1.0", true, true));
}
BENCHMARK(BM_PreflightTypical)->Unit(benchmark::kMicrosecond);

void BM_ParseTypicalToOverrides(benchmark::State& state) {
    const std::vector<std::string> args = typical_args();
    for (auto _ : state) {
        auto cli = kz::cli::parse_from(args, "1.0");
        benchmark::DoNotOptimize(cli->to_overrides());
    }
}
BENCHMARK(BM_ParseTypicalToOverrides)->Unit(benchmark::kMicrosecond);

void BM_GetoptLongTypical(benchmark::State& state) {
    static const option options[] = {
        {"windowed", no_argument, nullptr, 'w'},
        {"fullscreen", no_argument, nullptr, 'f'},
        {"recursive", no_argument, nullptr, 'r'},
        {"no-recursive", no_argument, nullptr, 1},
        {"info", no_argument, nullptr, 2},
        {"no-info", no_argument, nullptr, 3},
        {"details", no_argument, nullptr, 4},
        {"folders", no_argument, nullptr, 5},
        {"slideshow", optional_argument, nullptr, 6},
        {"shuffle", no_argument, nullptr, 7},
        {"reverse", no_argument, nullptr, 8},
        {"scale", required_argument, nullptr, 9},
        {"theme", required_argument, nullptr, 10},
        {"mute", no_argument, nullptr, 11},
        {"start-at", required_argument, nullptr, 12},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const std::vector<std::string> source = typical_args();
    for (auto _ : state) {
        // getopt permutes argv, so every round starts from fresh copies, as parse_from gets its own.
        std::vector<std::string> copies = source;
        std::vector<char*> argv;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        optind = 0;
        opterr = 0;
        int count = 0;
        while (getopt_long(static_cast<int>(copies.size()), argv.data(), "wfrhV", options, nullptr) != -1) ++count;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_GetoptLongTypical)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
