// GIF frames through giflib, composited on the logical screen with our own disposal handling.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "common/try.h"
#include "decode/animation/frame_readers.h"
#include "decode/gif_input.h"

namespace kz::decode::animation {

DecodeResult<ContainerInfo> read_gif_frames(std::span<const std::uint8_t> bytes, FrameSink& sink) {
    ContainerInfo info;
    // A GIF loops only when its looping extension says so (0 there: for ever); without one it plays once.
    info.loop_count = 1;
    GifMemoryInput input{bytes};
    int error = 0;
    GifHandle gif = open_gif(input, error);
    if (!gif) return info;
    std::uint32_t screen_w = gif->SWidth > 0 ? gif->SWidth : 0;
    std::uint32_t screen_h = gif->SHeight > 0 ? gif->SHeight : 0;

    std::vector<std::uint8_t> canvas;
    SavedRect saved;
    std::vector<GifPixelType> line;
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    int pending_disposal = DISPOSAL_UNSPECIFIED;  // of the frame shown last
    CanvasRect pending_rect;

    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) break;
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) break;
            bool netscape = false;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                DGifExtensionToGCB(block[0], block + 1, &gcb);
            } else if (code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                       (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                        std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0)) {
                netscape = true;
            }
            bool broken = false;
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    broken = true;
                    break;
                }
                // The looping sub-block: id 1, then the loop count as 16 bits, little-endian.
                if (netscape && block && block[0] >= 3 && block[1] == 1) info.loop_count = block[2] | block[3] << 8;
            }
            if (broken) break;
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;

        if (!KZ_TRY(sink.want_more())) break;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
        const GifImageDesc desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) break;
        if (canvas.empty()) {
            // A screen of 0 x 0 is taken as just large enough for the first frame.
            if (screen_w == 0) screen_w = desc.Left + desc.Width;
            if (screen_h == 0) screen_h = desc.Top + desc.Height;
            if (!canvas_fits(screen_w, screen_h)) break;
        }
        // Every row of the frame is decoded, on the screen or not.
        if (!KZ_TRY(sink.start_decode(std::uint64_t(desc.Width) * std::uint64_t(desc.Height),
                                      std::uint64_t{screen_w} * screen_h)))
            break;
        if (canvas.empty()) canvas.assign(std::size_t{screen_w} * screen_h * 4, 0);
        const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;

        // The previous frame leaves the screen as its disposal says.
        if (pending_disposal == DISPOSE_BACKGROUND)
            clear_rect(canvas, screen_w, pending_rect);
        else if (pending_disposal == DISPOSE_PREVIOUS && !saved.empty())
            saved.restore(canvas, screen_w);

        CanvasRect rect;
        rect.x = std::min<std::uint32_t>(desc.Left, screen_w);
        rect.y = std::min<std::uint32_t>(desc.Top, screen_h);
        rect.w = std::min<std::uint32_t>(desc.Width, screen_w - rect.x);
        rect.h = std::min<std::uint32_t>(desc.Height, screen_h - rect.y);
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved.save(canvas, screen_w, rect);
        const int color_count = colors && colors->Colors ? colors->ColorCount : 0;
        // Rows are decoded one at a time and drawn where they fall on the screen, so a frame that claims
        // to be far larger than the screen (or than its data) costs one row of memory.
        line.resize(std::size_t(desc.Width));
        const auto draw_row = [&](int y) {
            if (std::uint32_t(y) >= rect.h) return;
            std::uint8_t* dst = canvas.data() + (std::size_t{rect.y + std::uint32_t(y)} * screen_w + rect.x) * 4;
            for (std::uint32_t x = 0; x < rect.w; ++x, dst += 4) {
                const int index = line[x];
                if (index == gcb.TransparentColor || index >= color_count) continue;
                const GifColorType& c = colors->Colors[index];
                dst[0] = c.Red, dst[1] = c.Green, dst[2] = c.Blue, dst[3] = 255;
            }
        };
        bool read_ok = true;
        std::size_t rows_read = 0;
        static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes && read_ok; ++pass) {
            const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
            for (int y = start; y < desc.Height && read_ok; y += step) {
                read_ok = DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_OK;
                if (read_ok) draw_row(y), ++rows_read;
            }
        }
        // A frame whose data breaks off is shown as far as it got, and ends the animation.
        if (rows_read == 0) break;
        pending_disposal = gcb.DisposalMode;
        pending_rect = rect;
        const double delay = gcb.DelayTime / 100.0;
        gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};  // a control block governs one image
        if (!KZ_TRY(sink.add_view(canvas, screen_w, screen_h, delay)) || !read_ok) break;
    }
    return info;
}

}  // namespace kz::decode::animation
