// Memory and CPU of reading a large video held in a ZIP, beside the same video read from disk. Each side
// runs in a child process of its own and does what opening, posting and playing the video asks of its
// bytes: the poster, the facts probe, and every packet of the video stream demuxed front to back. Sides:
//   disk     the clip as a file (the reference)
//   zip      the Deflate entry through its shared reader (a bounded block cache), as the viewer reads it
//   stored   the same, stored without compression
//   whole    the Deflate entry read whole into memory first, as archive videos were read before
// Peak RSS comes from the child's rusage; CPU is its user + system time. "ratio" = the side / disk.
//
// The clip (default 900 MB: 1280 x 720 raw pictures) and its two ZIPs are made once under
// /tmp/kz_archive_clip_bench (about 1.5 GB on disk). Rerun with:
//   cmake --build build --target bench_archive_clip && build/bench/bench_archive_clip [megabytes]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "decode/ffmpeg/archive_poster.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "decode/ffmpeg/video_demuxer.h"
#include "run_tool.h"
#include "source/cached_entry.h"
#include "source/zip/zip_source.h"

namespace {

namespace fs = std::filesystem;
namespace ff = kz::decode::ffmpeg;
using Clock = std::chrono::steady_clock;

const fs::path kDir = "/tmp/kz_archive_clip_bench";

// The poster, the facts and every video packet; false when any of them failed.
bool play_through(const ff::VideoInput& input) {
    if (!ff::archive_poster::make_poster(input, 1920)) return false;
    if (!ff::archive_poster::probe_facts(input)) return false;
    auto demuxer = ff::VideoDemuxer::open(input, std::make_shared<std::atomic<bool>>(false));
    if (!demuxer) return false;
    while (true) {
        auto packet = demuxer->read_packet();
        if (!packet) return false;
        if (!*packet) return true;
    }
}

std::optional<ff::VideoInput> input_of(const std::string& side, const fs::path& clip, const fs::path& deflated,
                                       const fs::path& stored) {
    if (side == "disk") return ff::VideoInput::from_path(clip);
    auto source = kz::source::ZipSource::open(side == "stored" ? stored : deflated, std::nullopt, nullptr);
    if (!source || (*source)->len() != 1) return std::nullopt;
    const kz::source::SharedSource shared = *source;
    if (side == "whole") {
        auto bytes = shared->bytes(0);
        if (!bytes) return std::nullopt;
        return ff::VideoInput::from_bytes("clip.mkv", std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    }
    auto entry = kz::source::CachedEntry::open(shared, 0);
    if (!entry) return std::nullopt;
    return ff::VideoInput::from_reader("clip.mkv", *entry);
}

struct Figures {
    double rss_mb = 0;
    double cpu_s = 0;
    double wall_s = 0;
    bool ok = false;
};

Figures run_side(const std::string& side, const fs::path& clip, const fs::path& deflated, const fs::path& stored) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto input = input_of(side, clip, deflated, stored);
        ::_exit(input && play_through(*input) ? 0 : 1);
    }
    Figures f;
    if (pid < 0) return f;
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    f.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    f.rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    f.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 900;
    if (megabytes < 10 || megabytes > 4000) {
        std::fprintf(stderr, "usage: %s [megabytes, 10 to 4000]\n", argv[0]);
        return 2;
    }
    if (auto ready = ff::ff_available(); !ready) {
        std::fprintf(stderr, "FFmpeg unavailable: %s\n", ready.error().c_str());
        return 1;
    }
    // 1280 x 720 yuv420p is 1,382,400 bytes a frame; 25 frames a second.
    const long frames = megabytes * 1'000'000 / 1'382'400 + 1;
    const std::string name = "clip_" + std::to_string(megabytes) + "mb.mkv";
    const fs::path clip = kz::bench::ffmpeg_clip(
        kDir, name,
        {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25", "-frames:v", std::to_string(frames), "-c:v", "rawvideo",
         "-pix_fmt", "yuv420p"});
    if (clip.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    const fs::path deflated = kDir / (name + ".deflate.zip");
    const fs::path stored = kDir / (name + ".stored.zip");
    if (!fs::exists(deflated) && !kz::bench::run_tool({"zip", "-q", "-1", deflated.string(), name}, kDir)) return 1;
    if (!fs::exists(stored) && !kz::bench::run_tool({"zip", "-q", "-0", stored.string(), name}, kDir)) return 1;

    std::printf("clip %s: %.0f MB; deflated ZIP %.0f MB\n", name.c_str(), static_cast<double>(fs::file_size(clip)) / 1e6,
                static_cast<double>(fs::file_size(deflated)) / 1e6);
    const Figures disk = run_side("disk", clip, deflated, stored);
    std::printf("%-8s %12s %10s %10s %10s %10s\n", "side", "peak RSS MB", "CPU s", "wall s", "RSS ratio", "CPU ratio");
    for (const char* side : {"disk", "zip", "stored", "whole"}) {
        const Figures f = std::string(side) == "disk" ? disk : run_side(side, clip, deflated, stored);
        if (!f.ok) {
            std::printf("%-8s failed\n", side);
            continue;
        }
        std::printf("%-8s %12.1f %10.2f %10.2f %10.2f %10.2f\n", side, f.rss_mb, f.cpu_s, f.wall_s,
                    disk.rss_mb > 0 ? f.rss_mb / disk.rss_mb : 0.0, disk.cpu_s > 0 ? f.cpu_s / disk.cpu_s : 0.0);
    }
    return 0;
}
