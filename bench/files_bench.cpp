// The file commands against the plain system calls and library calls doing matching work, in one run:
// - 1,000 files of 1 MB to the Trash with trash::recycle, against GLib's g_file_trash into the same
//   home trash (a temporary XDG_DATA_HOME on the files' device); then putting them back with
//   trash::restore, against a plain rename of as many files;
// - saving an orientation into a 24 MP JPEG (6000 x 4000), against copying the file, fsyncing the
//   copy and renaming it over the original;
// - the copy command on a 24 MP JPEG (decode, conversion, the clipboard payload), against the full
//   decode alone.
// Each benchmark reports ours, the reference and their ratio (ours / reference) as counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/jpeg_encoder.h"
#include "engine/app_core.h"
#include "engine/decode_item.h"
#include "engine/files/save_rotation.h"
#include "engine/files/trash.h"
#include "source/fs_source.h"

namespace {

namespace fs = std::filesystem;
using namespace kz;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A scratch folder beside the system's temporary files, with its own XDG_DATA_HOME (set before GLib
// reads it, once per process).
const fs::path& scratch() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("kz-files-bench-" + std::to_string(getpid()));
        fs::create_directories(d / "data");
        setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
        return d;
    }();
    return dir;
}

std::vector<fs::path> make_files(const fs::path& dir, std::size_t n, std::size_t bytes) {
    fs::create_directories(dir);
    const std::string block(bytes, 'x');
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(dir / ("file " + std::to_string(i) + ".jpg"));
        std::ofstream(out.back(), std::ios::binary) << block;
    }
    return out;
}

void report(benchmark::State& state, double ours, double reference) {
    state.counters["ours_ms"] = ours;
    state.counters["ref_ms"] = reference;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}

void BM_TrashThousandFiles(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path base = scratch() / "trash";
        const auto ours_files = make_files(base / "ours", 1000, 1 << 20);
        const auto ref_files = make_files(base / "ref", 1000, 1 << 20);
        const auto env = engine::trash::process_env();

        std::vector<engine::trash::RestoreHandle> handles;
        auto t0 = Clock::now();
        for (const auto& p : ours_files) {
            auto h = engine::trash::recycle(p, env);
            if (!h) state.SkipWithError(h.error().message.c_str());
            else handles.push_back(std::move(*h));
        }
        const double ours = ms_since(t0);

        t0 = Clock::now();
        for (const auto& p : ref_files) {
            GFile* f = g_file_new_for_path(p.c_str());
            GError* error = nullptr;
            if (!g_file_trash(f, nullptr, &error)) {
                state.SkipWithError(error->message);
                g_error_free(error);
            }
            g_object_unref(f);
        }
        const double reference = ms_since(t0);

        // Back again: restore against a plain rename of as many files.
        t0 = Clock::now();
        for (const auto& h : handles)
            if (!engine::trash::restore(h, env)) state.SkipWithError("restore failed");
        const double restore = ms_since(t0);
        fs::create_directories(base / "moved");
        t0 = Clock::now();
        for (std::size_t i = 0; i < ours_files.size(); ++i)
            ::rename(ours_files[i].c_str(), (base / "moved" / ours_files[i].filename()).c_str());
        const double rename_ms = ms_since(t0);

        report(state, ours, reference);
        state.counters["restore_ms"] = restore;
        state.counters["rename_ms"] = rename_ms;
        state.counters["restore_ratio"] = restore / rename_ms;
        fs::remove_all(base);
        fs::remove_all(scratch() / "data" / "Trash");
    }
}
BENCHMARK(BM_TrashThousandFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 6000 x 4000 JPEG with an EXIF block, written once.
const fs::path& big_jpeg() {
    static const fs::path path = [] {
        const fs::path p = scratch() / "big.jpg";
        std::vector<std::uint8_t> px(std::size_t{6000} * 4000 * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
            px[i] = static_cast<std::uint8_t>(i >> 5);
            px[i + 1] = static_cast<std::uint8_t>(i >> 13);
            px[i + 2] = static_cast<std::uint8_t>(i * 7 >> 9);
            px[i + 3] = 255;
        }
        auto jpeg = decode::encode_jpeg_rgba8(px, 6000, 4000, 90);
        if (!jpeg) std::exit(1);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                 static_cast<std::streamsize>(jpeg->size()));
        if (!engine::save_rotation::set_orientation(p, 1)) std::exit(1);  // now with an EXIF block
        return p;
    }();
    return path;
}

void BM_SaveRotation24MP(benchmark::State& state) {
    const fs::path& file = big_jpeg();
    const fs::path copy = scratch() / "copy.jpg";
    double ours = 0, reference = 0;
    std::uint8_t orientation = 6;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!engine::save_rotation::set_orientation(file, orientation)) state.SkipWithError("save failed");
        ours += ms_since(t0);
        orientation = orientation == 6 ? 1 : 6;

        t0 = Clock::now();
        {
            std::ifstream in(file, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
            ::fsync(fd);
            ::close(fd);
            ::rename(copy.c_str(), (scratch() / "copy-target.jpg").c_str());
        }
        reference += ms_since(t0);
    }
    const double n = static_cast<double>(state.iterations());
    report(state, ours / n, reference / n);
}
BENCHMARK(BM_SaveRotation24MP)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_CopyImage24MP(benchmark::State& state) {
    auto core = engine::AppCore::headless(1920, 1080, 1.0f);
    auto source = std::make_shared<const source::FsSource>(std::vector<fs::path>{big_jpeg()});
    core->rebuild_playlist(source, scratch(), scratch(), false, 0);
    double ours = 0, reference = 0;
    for (auto _ : state) {
        core->effects.clear();
        auto t0 = Clock::now();
        core->dispatch_action(engine::Action::Copy);
        ours += ms_since(t0);
        if (core->effects.items().empty()) state.SkipWithError("nothing copied");

        const std::atomic<bool> cancel{false};
        t0 = Clock::now();
        auto image = engine::decode_item_cancellable(source, 0, std::nullopt, false, cancel);
        reference += ms_since(t0);
        if (!image) state.SkipWithError("decode failed");
    }
    const double n = static_cast<double>(state.iterations());
    report(state, ours / n, reference / n);
}
BENCHMARK(BM_CopyImage24MP)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    scratch();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
