// Extracting whole RAR5 archives: ours (open the file, scan its headers, decode the solid groups as the
// open does, then read every other member through a lazy read, each checked against its CRC) against
// `unar -o -` and `bsdtar -xOf` doing the same extraction with CRC checks to /dev/null. Every figure is
// a fresh one: each read maps a new window and reserves a new output buffer, as in use. The fixtures are
// small (up to 100 KB unpacked), so the tools' process start (about a millisecond) dominates their
// times; no larger RAR5 archive exists on this machine, and none can be made here.
#include <benchmark/benchmark.h>

#include <string>

#include "extract_tools.h"
#include "source/rar/rar_source.h"

namespace {

using namespace kz::source;

std::string fixture_path(const std::string& name) {
    return std::string(KZ_SOURCE_DIR "/tests/data/archives/") + name;
}

bool extract(const std::string& path, std::uint64_t& bytes) {
    auto file = FileStream::open(path);
    if (!file) return false;
    auto size = (*file)->size();
    if (!size) return false;
    auto loaded = rar::scan_and_load(
        {**file, *size, [](std::string_view) { return true; }, OpenProgress{}, 1u << 30, std::nullopt, kArchiveLimits});
    if (!loaded) return false;
    for (const auto& e : loaded->entries) {
        if (const auto* r = std::get_if<rar::Resident>(&e.data)) {
            bytes += r->bytes.size();
        } else if (const auto* lazy = std::get_if<rar::Lazy>(&e.data)) {
            auto out = RarSource::read_lazy(**file, *lazy, e.size, e.crc);
            if (!out) return false;
            bytes += out->size();
        } else {
            return false;
        }
    }
    return true;
}

void BM_Ours(benchmark::State& state, const std::string& path) {
    std::uint64_t bytes = 0;
    for (auto _ : state)
        if (!extract(path, bytes)) state.SkipWithError("extraction failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void register_all() {
    for (const char* name : {"rar5-lz-e8.rar", "rar5-solid.rar", "rar5.cbr", "rar5-blake2.rar"}) {
        const std::string path = fixture_path(name);
        benchmark::RegisterBenchmark((std::string("Ours/") + name).c_str(), BM_Ours, path)
            ->Unit(benchmark::kMillisecond);
        kz::bench::register_extract_tools(name, path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
