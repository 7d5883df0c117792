// The reference side of the RAR benchmarks: `unar` and `bsdtar` extracting a whole archive to /dev/null.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace kz::bench {

// Times a shell command. Its exit status is not checked: bsdtar extracts every file of rar3-ppmd.rar
// but then fails on its symlink entry.
inline void BM_Command(benchmark::State& state, const std::string& command) {
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}

// Registers "Unar/<name>" and, with `bsdtar`, "Bsdtar/<name>", each extracting the archive at `path`.
inline void register_extract_tools(const std::string& name, const std::string& path, bool bsdtar = true) {
    benchmark::RegisterBenchmark(("Unar/" + name).c_str(), BM_Command,
                                 "unar -q -f -o - '" + path + "' > /dev/null 2>&1")
        ->Unit(benchmark::kMillisecond);
    if (bsdtar)
        benchmark::RegisterBenchmark(("Bsdtar/" + name).c_str(), BM_Command,
                                     "bsdtar -xOf '" + path + "' > /dev/null 2>&1")
            ->Unit(benchmark::kMillisecond);
}

}  // namespace kz::bench
