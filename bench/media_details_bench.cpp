// What the inspector's details of a video cost, beside ffprobe on the same files, in one run (clips made
// once under /tmp/kz_media_details_bench):
// - the details probe of a Matroska film with 15 audio and 14 subtitle tracks, and the file player's probe
//   of a 1080p MP4, each beside "ffprobe -v error -show_streams" on the file (ratio = ours / ffprobe: the
//   tool's time includes starting a process, ours includes opening every stream's decoder for colour);
// - the rows and summaries of a catalog of 100 audio and 100 subtitle tracks, beside a plain copy of
//   that catalog (target <= 1 ms).
//
// Usage: bench_media_details. Needs ffmpeg and ffprobe on PATH.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "decode/ffmpeg/media_details.h"
#include "decode/ffmpeg/motion.h"
#include "engine/media/track_rows.h"
#include "run_tool.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kz::decode::ffmpeg;

const std::filesystem::path kDir = "/tmp/kz_media_details_bench";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

template <class F>
double median_of(int runs, F f) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        if (!f()) return -1;
        v.push_back(seconds_since(t));
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::filesystem::path thirty_tracks() {
    const char* langs[] = {"eng", "fre", "ger", "spa", "ita", "por", "jpn", "kor",
                           "chi", "rus", "ara", "hin", "swe", "nld", "pol"};
    const auto srt = kDir / "t.srt";
    std::filesystem::create_directories(kDir);
    if (!std::filesystem::exists(srt)) {
        std::FILE* f = std::fopen(srt.c_str(), "w");
        if (!f) return {};
        std::fputs("1\n00:00:00,000 --> 00:00:01,000\nHello\n", f);
        std::fclose(f);
    }
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=5", "-f", "lavfi", "-i",
                                     "sine=d=5", "-i", srt.string(), "-map", "0:v"};
    for (int i = 0; i < 15; ++i) args.insert(args.end(), {"-map", "1:a"});
    for (int i = 0; i < 14; ++i) args.insert(args.end(), {"-map", "2:s"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "superfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s",
                             "srt"});
    for (int i = 0; i < 15; ++i) args.insert(args.end(), {"-metadata:s:a:" + std::to_string(i), std::string("language=") + langs[i]});
    for (int i = 0; i < 14; ++i) args.insert(args.end(), {"-metadata:s:s:" + std::to_string(i), std::string("language=") + langs[i]});
    return kz::bench::ffmpeg_clip(kDir, "thirty.mkv", args);
}

std::filesystem::path mp4_1080() {
    return kz::bench::ffmpeg_clip(kDir, "film.mp4",
                                  {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10", "-f", "lavfi", "-i",
                                   "sine=d=10", "-c:v", "libx264", "-preset", "superfast", "-pix_fmt", "yuv420p",
                                   "-c:a", "aac", "-movflags", "+faststart"});
}

MediaTrack track(std::uint64_t id, std::uint8_t kind) {
    MediaTrack t;
    t.codec_name = kind == 0 ? "aac" : "subrip";
    t.label = kind == 0 ? "AAC" : "SubRip";
    t.language = "eng";
    t.title = "Track " + std::to_string(id);
    if (kind == 0) t.audio = AudioDetails{"5.1(side)", 48000, 6};
    t.id = id;
    t.kind = kind;
    t.flags.is_default = id == 0;
    t.flags.commentary = id % 7 == 3;
    return t;
}

}  // namespace

int main() {
    const auto mkv = thirty_tracks();
    const auto mp4 = mp4_1080();
    if (mkv.empty() || mp4.empty()) {
        std::fprintf(stderr, "could not make the clips with ffmpeg\n");
        return 1;
    }
    const auto ffprobe = [](const std::filesystem::path& p) {
        return median_of(7, [&] { return kz::bench::run_tool({"ffprobe", "-v", "error", "-show_streams", p.string()}); });
    };
    const double ours_mkv = median_of(7, [&] {
        return details::ff_probe_video_details(VideoInput::from_path(mkv), 1).has_value();
    });
    const double tool_mkv = ffprobe(mkv);
    std::printf("30-track MKV details probe: %.1f ms; ffprobe -show_streams %.1f ms; ratio %.2f (target <= 1.3)\n",
                ours_mkv * 1000, tool_mkv * 1000, ours_mkv / tool_mkv);
    const double ours_mp4 = median_of(7, [&] { return motion::probe_video_details(mp4, 1).has_value(); });
    const double tool_mp4 = ffprobe(mp4);
    std::printf("1080p MP4 platform probe: %.1f ms; ffprobe -show_streams %.1f ms; ratio %.2f (target <= 1.3)\n",
                ours_mp4 * 1000, tool_mp4 * 1000, ours_mp4 / tool_mp4);

    MediaTrackCatalog catalog;
    for (std::uint64_t i = 0; i < 100; ++i) catalog.audio.tracks.push_back(track(i, 0));
    for (std::uint64_t i = 100; i < 200; ++i) catalog.subtitles.tracks.push_back(track(i, 1));
    std::size_t sink = 0;
    const double rows = median_of(51, [&] {
        sink += kz::engine::tracks::track_rows(catalog, 1).size();
        return true;
    });
    const double copy = median_of(51, [&] {
        const MediaTrackCatalog c = catalog;
        sink += c.audio.tracks.size();
        return true;
    });
    std::printf("rows and summaries of 100 + 100 tracks: %.3f ms (target <= 1); a copy of the catalog %.3f ms; "
                "ratio %.1f\n",
                rows * 1000, copy * 1000, rows / copy);
    return sink == 0;
}
