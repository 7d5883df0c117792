// Extracting whole RAR5 archives: ours (open the file, scan its headers, decode the solid groups as the
// open does, then read every other member through a lazy read, each checked against its CRC) against
// `unar -o -` and `bsdtar -xOf` doing the same extraction with CRC checks to /dev/null. Every figure is
// a fresh one: each read reserves a new output buffer, as in use. The fixtures are small (up to 100 KB
// unpacked), so the tools' process start (about a millisecond) dominates their times. Larger archives are
// generated here: the same eight 4 MiB photo-like members, once as separate members and once as one
// solid group, packed by a greedy LZ over fixed tables (no real packer runs on this machine), so the
// lazy and the solid path are compared on the same data in one run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "../tests/rar/rar5_fixture.h"
#include "../tests/source/rar_writer.h"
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

// Rows of 4096 bytes, each the row above with some bytes changed: a greedy LZ over the row above gives
// long matches at distance 4096 broken by literals, as scanlines of a photo do.
std::vector<std::uint8_t> photo_like(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    constexpr std::size_t kRow = 4096;
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        if (i < kRow) {
            out[i] = static_cast<std::uint8_t>(i / 16 + seed);
        } else {
            out[i] = out[i - kRow];
            if (rng() % 24 == 0) out[i] = static_cast<std::uint8_t>(out[i] + rng() % 7);
        }
    }
    return out;
}

std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& data) {
    kz::rar::testing::StreamWriter w;
    constexpr std::size_t kRow = 4096, kBlock = 1u << 20;
    bool tables = true;
    std::size_t block_end = kBlock;
    w.tables();
    for (std::size_t i = 0; i < data.size();) {
        std::size_t n = 0;
        if (i >= kRow)
            while (i + n < data.size() && n < 4000 && data[i + n] == data[i + n - kRow]) ++n;
        if (n >= 4) {
            w.match(static_cast<std::uint32_t>(n), kRow);
            i += n;
        } else {
            w.literal(data[i++]);
        }
        if (i >= block_end && i < data.size()) {
            w.end_block(tables, false);
            tables = false;
            block_end = i + kBlock;
        }
    }
    w.end_block(tables, true);
    return w.stream();
}

std::filesystem::path generated_dir() {
    return std::filesystem::temp_directory_path() / ("kz-rar5-bench-" + std::to_string(getpid()));
}

// The generated pair, written once into a temporary folder (removed at exit).
std::pair<std::string, std::string> generated_archives() {
    const auto dir = generated_dir();
    std::filesystem::create_directories(dir);
    kz::testing::Rar5Writer plain, solid;
    plain.main();
    solid.main(4);
    for (unsigned i = 0; i < 8; ++i) {
        const auto data = photo_like(4u << 20, i);
        const auto packed = pack(data);
        kz::testing::Rar5File f{.name = "page" + std::to_string(i) + ".jpg",
                                .data = packed,
                                .unpacked = data.size(),
                                .crc = kz::testing::rar_crc(data),
                                .method = 3,
                                .dict_exp = 5};
        plain.file(f);
        f.solid = i != 0;
        solid.file(f);
    }
    plain.end();
    solid.end();
    const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    };
    return {write("generated-plain.rar", plain.bytes()), write("generated-solid.rar", solid.bytes())};
}

void register_all() {
    static const auto generated = generated_archives();
    for (const auto& [name, path] : {std::pair<std::string, std::string>{"generated-plain.rar", generated.first},
                                     {"generated-solid.rar", generated.second}}) {
        benchmark::RegisterBenchmark((std::string("Ours/") + name).c_str(), BM_Ours, path)
            ->Unit(benchmark::kMillisecond);
        kz::bench::register_extract_tools(name, path);
    }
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
    std::error_code ignored;
    std::filesystem::remove_all(generated_dir(), ignored);
    return 0;
}
