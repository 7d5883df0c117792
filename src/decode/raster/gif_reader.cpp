#include "decode/raster/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/try.h"
#include "decode/animation/frame_sink.h"
#include "decode/gif_input.h"
#include "decode/pixel_recycler.h"

namespace kz::decode::raster {
namespace {

[[nodiscard]] std::unexpected<std::string> gif_fail(const GifFileType* gif) {
    const char* text = GifErrorString(gif->Error);
    return read_fail(std::string("gif: ") + (text ? text : "decode failed"));
}

}  // namespace

ReadResult<RgbaPixels> read_gif(std::span<const std::uint8_t> file, std::uint64_t limit, CancelRef cancel) {
    GifMemoryInput source{file};
    int error = 0;
    GifHandle gif = open_gif(source, error);
    if (!gif) {
        const char* text = GifErrorString(error);
        return read_fail(std::string("gif: ") + (text ? text : "cannot open"));
    }
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return gif_fail(gif.get());
        if (record == TERMINATE_RECORD_TYPE) return read_fail("gif: no image in the file");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return gif_fail(gif.get());
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return gif_fail(gif.get());
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_fail(gif.get());
        break;
    }

    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
        return read_fail("gif: bad frame geometry " + std::to_string(frame.Width) + "x" + std::to_string(frame.Height));
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colors || !colors->Colors || colors->ColorCount <= 0) return read_fail("gif: no colour table");
    // A screen of 0 x 0 is taken as just large enough for the first frame.
    std::uint32_t width = gif->SWidth > 0 ? gif->SWidth : frame.Left + frame.Width;
    std::uint32_t height = gif->SHeight > 0 ? gif->SHeight : frame.Top + frame.Height;
    // A few bytes can declare a screen of a hundred megapixels around a frame of a few: seconds of work and
    // hundreds of megabytes for nothing to see. As for animations, a screen past 4096 x 4096 is paid for
    // by the file, 4096 pixels a byte, more than its picture data could ever cover.
    if (std::uint64_t{width} * height > animation::work_limit_for(file.size()))
        return read_fail("gif: screen " + std::to_string(width) + " x " + std::to_string(height) +
                         " is far larger than a file of " + std::to_string(file.size()) + " bytes can fill");
    const std::size_t canvas_bytes = KZ_TRY(checked_size("gif", width, height, 4, limit));

    // The part of the frame that lands on the screen.
    const std::uint32_t left = std::min<std::uint32_t>(frame.Left, width);
    const std::uint32_t top = std::min<std::uint32_t>(frame.Top, height);
    const std::size_t kept_width = std::min<std::uint32_t>(frame.Width, width - left);
    const std::uint32_t kept_height = std::min<std::uint32_t>(frame.Height, height - top);

    // Rows in the order the file stores them: four passes when interlaced.
    const auto for_each_row = [&](auto&& visit) -> ReadResult<void> {
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
            for (int row = start; row < frame.Height; row += step) KZ_TRY_VOID(visit(row));
        }
        return {};
    };

    // The whole frame is read before the screen is allocated, so a header claiming a large screen costs
    // nothing until the file has shown it holds a picture; only the colour indices that land on the
    // screen are kept, and they grow with the rows actually read. The cancel flag is read every 64 lines.
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    std::vector<GifPixelType> indices;
    int lines = 0;
    KZ_TRY_VOID(for_each_row([&](int row) -> ReadResult<void> {
        if (lines++ % 64 == 0 && cancel_raised(cancel)) return read_fail(std::string("gif: ") + kCancelledText);
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return gif_fail(gif.get());
        if (static_cast<std::uint32_t>(row) < kept_height)
            indices.insert(indices.end(), line.data(), line.data() + kept_width);
        return {};
    }));

    RgbaPixels out;
    out.pixels = take_pixel_buffer(canvas_bytes, true);  // pixels outside the frame or transparent stay clear
    out.width = width;
    out.height = height;
    const GifPixelType* next = indices.data();
    KZ_TRY_VOID(for_each_row([&](int row) -> ReadResult<void> {
        if (static_cast<std::uint32_t>(row) >= kept_height) return {};
        const std::size_t y = top + static_cast<std::uint32_t>(row);
        std::uint8_t* dst = out.pixels.data() + (y * width + left) * 4;
        for (std::size_t x = 0; x < kept_width; ++x, dst += 4) {
            const int index = next[x];
            if (index == transparent || index >= colors->ColorCount) continue;
            const GifColorType c = colors->Colors[index];
            dst[0] = c.Red, dst[1] = c.Green, dst[2] = c.Blue, dst[3] = 255;
        }
        next += kept_width;
        return {};
    }));
    return out;
}

}  // namespace kz::decode::raster
