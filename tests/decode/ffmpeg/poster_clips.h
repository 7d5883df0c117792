#pragma once
// Clips and reference frames for the poster tests of both paths.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clip_fixtures.h"
#include "decode/pixel_buffer.h"

namespace kz::testing {

// Four black frames, then moving test pictures: the fifth frame is the first good one.
inline std::filesystem::path black_intro(const std::string& ext) {
    return ClipFolder::get().made(
        "black_intro." + ext,
        {"-f lavfi -i color=black:s=160x120:r=10:d=0.4 -f lavfi -i testsrc2=s=160x120:r=10:d=1.5 "
         "-filter_complex '[0][1]concat=n=2:v=1,format=yuv420p' -c:v libx264 -bf 0 black_intro." +
         ext});
}

// Frame n of a clip as RGBA8 at its own size, decoded by the ffmpeg command.
inline std::vector<std::uint8_t> reference_frame(const std::filesystem::path& clip, int n) {
    const std::string out = "ref_" + clip.filename().string() + "_" + std::to_string(n) + ".rgba";
    const auto p = ClipFolder::get().made(out, {"-i " + clip.filename().string() + " -vf 'select=eq(n\\," +
                                                std::to_string(n) + ")' -frames:v 1 -f rawvideo -pix_fmt rgba " + out});
    return *ClipFolder::read_file(p);
}

inline double mean_abs_diff(const decode::PixelBuffer& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

}  // namespace kz::testing
