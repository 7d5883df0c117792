// The thumbnail strip's costs:
// - capture: a decoded 6000 x 4000 JPEG offered to Thumbs, derived on the "thumb-derive" thread and
//   stored (the whole road from a display decode's image to a thumbnail the strip can show), from the
//   whole image and from its fit to a 1920 x 1080 surface (what display decodes hand over in fit
//   mode), against the full decode of the same file;
// - the cache at 10,000 entries filling its 256,000,000-byte budget (25,600 bytes each): one insert
//   that replaces an entry, and one insert while the strip scrolls on, which ranks all 10,000 and
//   evicts the farthest; against a plain hash map doing the same insert and erase without ranking.
#include <benchmark/benchmark.h>

#include <thread>
#include <unordered_map>

#include "core/thumb_cache.h"
#include "decode/decode_entry.h"
#include "decode/jpeg_encoder.h"
#include "engine/thumbs.h"

namespace {

using namespace kz;
using namespace kz::engine;

constexpr std::uint32_t kJpegW = 6000, kJpegH = 4000;
constexpr std::size_t kEntries = 10'000;
constexpr std::uint64_t kEntryBytes = kThumbCacheBudget / kEntries;

const std::vector<std::uint8_t>& jpeg_file() {
    static const std::vector<std::uint8_t> file = [] {
        std::vector<std::uint8_t> px(std::size_t{kJpegW} * kJpegH * 4);
        for (std::uint32_t y = 0; y < kJpegH; ++y)
            for (std::uint32_t x = 0; x < kJpegW; ++x) {
                auto* p = &px[(std::size_t{y} * kJpegW + x) * 4];
                p[0] = static_cast<std::uint8_t>(x / 24);
                p[1] = static_cast<std::uint8_t>(y / 16);
                p[2] = static_cast<std::uint8_t>((x ^ y) >> 4);
                p[3] = 255;
            }
        auto jpeg = decode::encode_jpeg_rgba8(px, kJpegW, kJpegH, 90);
        if (!jpeg) std::abort();
        return std::move(*jpeg);
    }();
    return file;
}

// The file decoded whole, or fitted into a 1920 x 1080 surface as display decodes in fit mode are.
const decode::DecodedImage& decoded(bool fitted) {
    static const decode::DecodedImage whole = [] {
        auto r = decode::decode_named_bytes("bench.jpg", jpeg_file(), std::nullopt, false);
        if (!r) std::abort();
        return std::move(*r);
    }();
    static const decode::DecodedImage fit = [] {
        auto r = decode::decode_named_bytes("bench.jpg", jpeg_file(), decode::FitBox{1920, 1080}, false);
        if (!r) std::abort();
        return std::move(*r);
    }();
    return fitted ? fit : whole;
}

void BM_FullDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto image = decode::decode_named_bytes("bench.jpg", jpeg_file(), std::nullopt, false);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument 0: from the whole 6000 x 4000 image; 1: from its 1620 x 1080 fit.
void BM_ThumbCapture(benchmark::State& state) {
    const bool fitted = state.range(0) != 0;
    Thumbs thumbs;
    thumbs.enable_capture();
    for (auto _ : state) {
        state.PauseTiming();
        decode::DecodedImage image = decoded(fitted);  // the display decode's image, handed over by value
        thumbs.invalidate_content();
        state.ResumeTiming();
        thumbs.offer(0, std::move(image));
        while (thumbs.in_flight != 0) {
            thumbs.poll(0);
            std::this_thread::yield();
        }
    }
    if (!thumbs.cached(0)) state.SkipWithError("no thumbnail stored");
}
BENCHMARK(BM_ThumbCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full cache of kEntries thumbnails at indices [first, first + kEntries), focused on `current`.
ThumbCache<ThumbPixels> full_cache(std::size_t first, std::size_t current) {
    ThumbCache<ThumbPixels> cache;
    const ThumbFocus focus{{current, current, current, current}, current};
    for (std::size_t i = first; i < first + kEntries; ++i)
        if (cache.insert(i, true, 80, 80, kEntryBytes, ThumbPixels{}, focus) != ThumbInsert::Stored) std::abort();
    return cache;
}

void BM_CacheReplace(benchmark::State& state) {
    auto cache = full_cache(0, 0);
    const ThumbFocus focus{{0, 0, 0, 0}, 0};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.insert(i, true, 80, 80, kEntryBytes, ThumbPixels{}, focus));
        i = (i + 1) % kEntries;
    }
}
BENCHMARK(BM_CacheReplace);

// The strip scrolls one item on per insert: the newcomer is on screen, the farthest entry goes.
void BM_CacheInsertEvicting(benchmark::State& state) {
    auto cache = full_cache(0, 0);
    std::size_t next = kEntries;
    for (auto _ : state) {
        const ThumbFocus focus{{next, next, next, next}, next};
        if (cache.insert(next, true, 80, 80, kEntryBytes, ThumbPixels{}, focus) != ThumbInsert::Stored) {
            state.SkipWithError("not stored");
            break;
        }
        ++next;
    }
    if (cache.size() != kEntries) state.SkipWithError("eviction did not keep the count");
}
BENCHMARK(BM_CacheInsertEvicting);

// The same map work without ranking: insert the newcomer, erase the oldest.
void BM_MapInsertErase(benchmark::State& state) {
    std::unordered_map<std::size_t, ThumbEntry<ThumbPixels>> map;
    for (std::size_t i = 0; i < kEntries; ++i)
        map.emplace(i, ThumbEntry<ThumbPixels>{{}, kEntryBytes, i + 1, 80, 80, true});
    std::size_t next = kEntries;
    for (auto _ : state) {
        map.insert_or_assign(next, ThumbEntry<ThumbPixels>{{}, kEntryBytes, next + 1, 80, 80, true});
        map.erase(next - kEntries);
        ++next;
    }
}
BENCHMARK(BM_MapInsertErase);

}  // namespace

BENCHMARK_MAIN();
