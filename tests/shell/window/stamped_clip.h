#pragma once
// Clips whose frames carry their own number, for window tests that read the screen frame by frame: a
// band across the picture holds the number in blocks, read back from a row of the screen.
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <string>

#include "../../../bench/checked_band.h"
#include "../../decode/ffmpeg/clip_fixtures.h"

namespace kz::shell {

inline constexpr int kStampBits = 9;  // frame numbers up to 511

// `width` x 360 at 30 fps for `seconds`, each frame's number in nine blocks across rows 40-60 % of the
// picture (white: the bit is set; the lowest bit on the left), its top tenth white and its bottom tenth
// black.
inline std::filesystem::path stamped(const std::string& name, int seconds, int width = 640) {
    std::string video = "testsrc2=s=" + std::to_string(width) + "x360:r=30:d=" + std::to_string(seconds) +
                        ",drawbox=x=0:y=ih*0.4:w=iw:h=ih*0.2:color=black:t=fill,drawbox=x=0:y=0:w=iw:h=ih*0.1:"
                        "color=white:t=fill,drawbox=x=0:y=ih*0.9:w=iw:h=ih*0.1:color=black:t=fill";
    for (int k = 0; k < kStampBits; ++k)
        video += ",drawbox=x=" + std::to_string(k * (width / kStampBits)) +
                 ":y=ih*0.4:w=" + std::to_string(width / kStampBits) +
                 ":h=ih*0.2:color=white:t=fill:enable='gte(mod(n\\," + std::to_string(2 << k) + ")\\," +
                 std::to_string(1 << k) + ")'";
    return kz::testing::ClipFolder::get().made(
        name, {"-f lavfi -i \"" + video + "\" -f lavfi -i sine=d=" + std::to_string(seconds) +
               " -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac -shortest " + name});
}

// The frame number a row through the band holds, its picture spanning [x, x + w); -1 when the row shows
// no frame of the clip.
inline int frame_in_row(const QImage& row, double x, double w) {
    if (row.isNull() || w < kStampBits) return -1;
    int frame = 0;
    for (int k = 0; k < kStampBits; ++k) {
        const int at = std::clamp(static_cast<int>(x + (k + 0.5) * (w / kStampBits)), 0, row.width() - 1);
        const QRgb c = row.pixel(at, 0);
        const int grey = qRed(c) + 2 * qGreen(c) + qBlue(c);
        if (grey > 4 * 160)
            frame |= 1 << k;
        else if (grey > 4 * 96)
            return -1;
    }
    return frame;
}

// Like `stamped`, the number checked (bench/checked_band.h): `width` x 360 at 30 fps with sound, over
// `source` and the filters `after` (drawn after the band); a row half hidden by a panel reads as none.
inline std::filesystem::path stamped_checked(const std::string& name, int seconds, int width = 648,
                                             const std::string& source = "testsrc2", const std::string& after = "") {
    const std::string video = bench::checked_band_video(width, seconds, source) + after;
    return kz::testing::ClipFolder::get().made(
        name, {"-f lavfi -i \"" + video + "\" -f lavfi -i sine=d=" + std::to_string(seconds) +
               " -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac -shortest " + name});
}

// A GIF of `width` x `height` at 25 fps (whole hundredths of a second a frame) over flat grey, its frames
// numbered as `stamped_checked`'s; grey, black and white alone keep it small.
inline std::filesystem::path stamped_checked_gif(const std::string& name, int seconds, int width, int height) {
    const std::string video = bench::checked_band_video(width, seconds, "color=c=gray", height, 25);
    return kz::testing::ClipFolder::get().made(name, {"-f lavfi -i \"" + video + "\" -f gif " + name});
}

// The number a row through a `stamped_checked` band holds, its picture spanning [x, x + w); -1 unless
// every block is plainly black or white and each bit's complement agrees.
inline int checked_frame_in_row(const QImage& row, double x, double w) {
    if (row.isNull()) return -1;
    const QImage pixels = row.convertToFormat(QImage::Format_RGB32);
    return bench::checked_band_number(pixels.constBits(), pixels.width(), x, w);
}

}  // namespace kz::shell
