#include "decode/raster/gif_reader.h"

#include <gif_lib.h>

#include <string>

#include "common/try.h"
#include "decode/gif_input.h"

namespace kz::decode::raster {
namespace {

std::unexpected<std::string> gif_fail(const GifFileType* gif) {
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
    RgbaPixels out = KZ_TRY(allocate_rgba("gif", width, height, limit, true));  // pixels outside the frame or transparent stay clear

    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    auto put_row = [&](int row) {
        const std::int64_t y = std::int64_t{frame.Top} + row;
        if (y >= height) return;
        std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < frame.Width; ++x) {
            const std::int64_t cx = std::int64_t{frame.Left} + x;
            if (cx >= width) break;
            const int index = line[x];
            if (index == transparent || index >= colors->ColorCount) continue;
            const GifColorType c = colors->Colors[index];
            std::uint8_t* p = dst + cx * 4;
            p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
        }
    };
    // The cancel flag is read every 64 lines.
    int lines = 0;
    const auto next_line = [&]() -> ReadResult<void> {
        if (lines++ % 64 == 0 && cancel_raised(cancel)) return read_fail(std::string("gif: ") + kCancelledText);
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return gif_fail(gif.get());
        return {};
    };
    if (frame.Interlace) {
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int row = kStart[pass]; row < frame.Height; row += kStep[pass]) {
                KZ_TRY_VOID(next_line());
                put_row(row);
            }
        }
    } else {
        for (int row = 0; row < frame.Height; ++row) {
            KZ_TRY_VOID(next_line());
            put_row(row);
        }
    }
    return out;
}

}  // namespace kz::decode::raster
