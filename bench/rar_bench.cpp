// Decoding whole RAR 1.5-4.x archives: ours (read the file, walk its headers, decode every member
// through the push interface in 64 KiB output steps, check each CRC) against `unar -o -` and
// `bsdtar -xOf` doing the same extraction with CRC checks to /dev/null. The tools pay a process start
// (about a millisecond); the large archives are the ones where the ratio means something. bsdtar
// cannot decode RAR 1.5, RAR 2.0 and solid archives, and fails on the multi-table one: those pairs
// are left out. Our window is a fresh 4 MiB allocation per member, as in use; the output area is reused.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../tests/rar/rar4_fixture.h"
#include "extract_tools.h"
#include "rar/rar3/decoder.h"

namespace {

using kz::rar::testing::Rar4Member;

// Decodes every member of the archive, checking its CRC. With `fresh`, each member is decoded into a
// new buffer of its full size, as a caller keeping the bytes does (its pages fault in as they are
// written); otherwise into one reused 64 KiB area.
bool decode_archive(const std::string& name, bool fresh, std::uint64_t& bytes) {
    const auto members = kz::rar::testing::read_rar4({name});
    std::vector<std::uint8_t> area(64 << 10);
    std::unique_ptr<kz::rar::rar3::Decoder> group;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Rar4Member& m = members[i];
        if (m.method == 0x30 || m.encrypted) continue;
        const bool next_solid = i + 1 < members.size() && members[i + 1].solid;
        if (m.solid && group) {
            if (!group->begin_solid_member(m.unpacked_size)) return false;
        } else {
            group = std::make_unique<kz::rar::rar3::Decoder>(m.unpacked_size, next_solid, m.version);
        }
        std::unique_ptr<std::uint8_t[]> whole(fresh ? new std::uint8_t[m.unpacked_size] : nullptr);
        std::uint64_t at = 0;
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
        auto target = [&]() -> std::span<std::uint8_t> {
            if (!fresh) return area;
            return {whole.get() + at,
                    static_cast<std::size_t>(std::min<std::uint64_t>(m.unpacked_size - at, 64 << 10))};
        };
        auto take = [&](std::span<std::uint8_t> out, const kz::rar::DecodeProgress& p) {
            crc = static_cast<std::uint32_t>(crc32(crc, out.data(), static_cast<uInt>(p.produced)));
            at += p.produced;
        };
        std::span<std::uint8_t> out = target();
        auto p = group->raw_decode(m.packed, out);
        if (!p) return false;
        take(out, *p);
        while (p->produced != 0 && at < m.unpacked_size) {
            out = target();
            p = group->raw_decode({}, out);
            if (!p) return false;
            take(out, *p);
        }
        do {
            out = target();
            p = group->raw_finish(out);
            if (!p) return false;
            take(out, *p);
        } while (!p->finished && p->produced != 0);
        if (crc != m.crc) return false;
        bytes += at;
    }
    return true;
}

void BM_Ours(benchmark::State& state, const std::string& name, bool fresh) {
    std::uint64_t bytes = 0;
    for (auto _ : state)
        if (!decode_archive(name, fresh, bytes)) state.SkipWithError("decode failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void register_all() {
    struct Archive {
        const char* name;
        bool bsdtar;
    };
    const Archive archives[] = {
        {"rar3-lz-multitable.rar", false},
        {"rar3-filter-audio-delta.rar", true},
        {"rar3-filter-e8e9-delta.rar", true},
        {"rar3-lz-e8.rar", true},
        {"rar3-ppmd.rar", true},
        {"rar20-normal.rar", false},
        {"rar15-lz.rar", false},
        {"rar3-solid-delta.rar", false},
    };
    for (const auto& a : archives) {
        const std::string path = kz::rar::testing::fixture_path(a.name);
        benchmark::RegisterBenchmark((std::string("Ours/") + a.name).c_str(), BM_Ours, std::string(a.name), false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("OursFresh/") + a.name).c_str(), BM_Ours, std::string(a.name), true)
            ->Unit(benchmark::kMillisecond);
        kz::bench::register_extract_tools(a.name, path, a.bsdtar);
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
