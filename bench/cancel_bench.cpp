// How soon a raised cancel flag frees the thread of a long decode, per decoder. Each run starts a decode,
// raises its flag from a second thread at a point spread over the decode's length, and times the raise to
// the decode's return ("p50_ms", "p99_ms"). The reference is what the same raise cost before decodes read
// their flag: the rest of the decode, which the worker then spent on a result nobody took
// ("remaining_ms", the mean over the same raise points). "ratio" = p99 / remaining: the share of that
// wasted time still spent.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "big_inputs.h"
#include "decode/decode_entry.h"
#include "decode/downscale.h"
#include "jpeg_fixture.h"

namespace {

using namespace kz::decode;
using namespace kz::decode::testing::big;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 24;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using Decode = std::function<bool(CancelRef cancel)>;  // true when it produced an image

Decode still(const char* name, const Bytes& bytes, std::optional<FitBox> fit = std::nullopt) {
    return [name, &bytes, fit](CancelRef cancel) {
        return decode_named_bytes(name, bytes, fit, false, builtin_decoders(), cancel).has_value();
    };
}

void measure(benchmark::State& state, const Decode& decode) {
    std::vector<double> latency;
    double remaining = 0;
    for (auto _ : state) {
        std::atomic<bool> never{false};
        const auto t0 = Clock::now();
        if (!decode(&never)) {
            state.SkipWithError("the decode failed");
            return;
        }
        const auto whole = Clock::now() - t0;
        latency.clear();
        remaining = 0;
        for (int run = 0; run < kRuns; ++run) {
            // Raise points spread over 5 % ... 95 % of the decode.
            const auto at = whole * (5 + 90 * run / (kRuns - 1)) / 100;
            std::atomic<bool> flag{false};
            Clock::time_point raised;
            const auto start = Clock::now();
            std::jthread raiser([&] {
                std::this_thread::sleep_until(start + at);
                raised = Clock::now();
                flag.store(true, std::memory_order_release);
            });
            const bool done = decode(&flag);
            const auto end = Clock::now();
            raiser.join();
            if (done) continue;  // finished before the raise
            latency.push_back(ms(end - raised));
            remaining += ms(whole - (raised - start));
        }
    }
    if (latency.empty()) return;
    std::sort(latency.begin(), latency.end());
    const auto at = [&](double q) { return latency[std::min(latency.size() - 1, std::size_t(q * latency.size()))]; };
    remaining /= static_cast<double>(latency.size());
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["remaining_ms"] = remaining;
    state.counters["ratio"] = remaining > 0 ? at(0.99) / remaining : 0;
}

struct Inputs {
    Bytes png, tiff, jpeg, jxl, webp, dng;
    PixelBuffer rgba;
};

const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs i;
        i.png = make_png(8000, 6000);  // 48 MP
        i.tiff = make_tiff16(4000, 3000);
        kz::decode::testing::JpegSpec jpeg;
        jpeg.width = 6000;
        jpeg.height = 4000;
        jpeg.sample = noise;
        i.jpeg = kz::decode::testing::make_jpeg(jpeg);
        i.jxl = make_jxl(3000, 2000);
        i.webp = make_webp(4000, 3000);
        i.dng = make_dng(4000, 3000);
        i.rgba.resize(std::size_t{6000} * 4000 * 4);
        for (std::size_t p = 0; p < i.rgba.size(); ++p) i.rgba[p] = static_cast<std::uint8_t>(p * 31 >> 3);
        return i;
    }();
    return in;
}

void BM_Cancel_Png48MP(benchmark::State& s) { measure(s, still("a.png", inputs().png)); }
void BM_Cancel_Tiff16Strips(benchmark::State& s) { measure(s, still("a.tif", inputs().tiff)); }
void BM_Cancel_Jpeg24MP(benchmark::State& s) { measure(s, still("a.jpg", inputs().jpeg)); }
void BM_Cancel_Jpeg24MPFitted(benchmark::State& s) { measure(s, still("a.jpg", inputs().jpeg, FitBox{1920, 1080})); }
void BM_Cancel_Jxl6MP(benchmark::State& s) { measure(s, still("a.jxl", inputs().jxl)); }
void BM_Cancel_Webp12MP(benchmark::State& s) { measure(s, still("a.webp", inputs().webp)); }
void BM_Cancel_RawDemosaic12MP(benchmark::State& s) { measure(s, still("a.dng", inputs().dng)); }
void BM_Cancel_Resample24MP(benchmark::State& s) {
    measure(s, [](CancelRef cancel) {
        return common::resample_rgba8(inputs().rgba, 6000, 4000, 1920, 1280, 0, cancel).has_value();
    });
}

BENCHMARK(BM_Cancel_Png48MP)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cancel_Tiff16Strips)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cancel_Jpeg24MP)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cancel_Jpeg24MPFitted)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cancel_Jxl6MP)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cancel_Webp12MP)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cancel_RawDemosaic12MP)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cancel_Resample24MP)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
