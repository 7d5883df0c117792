// APNG frames: our own walk of acTL, fcTL and fdAT. Each frame's data is wrapped into a small stand-alone
// PNG (the file's header chunks with the frame's size) and decoded by libpng's simplified reader, which
// keeps its error handling inside libpng; the frames are then composited on the canvas.
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "common/try.h"
#include "decode/animation/container_bytes.h"
#include "decode/animation/frame_readers.h"

namespace kz::decode::animation {
namespace {

using Bytes = std::span<const std::uint8_t>;

struct Chunk {
    std::string_view type;
    Bytes data;
    Bytes whole;  // length, type, data and CRC as stored
};

struct FrameControl {
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    std::uint16_t delay_num = 0, delay_den = 0;
    std::uint8_t dispose = 0, blend = 0;
    std::vector<Bytes> data;  // zlib stream pieces (IDAT data, or fdAT data after the sequence number)
};

enum : std::uint8_t { kDisposeNone = 0, kDisposeBackground = 1, kDisposePrevious = 2 };
enum : std::uint8_t { kBlendSource = 0, kBlendOver = 1 };

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(v >> 24), out.push_back(v >> 16), out.push_back(v >> 8), out.push_back(v);
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, Bytes data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + start, 4);
    crc = crc32_z(crc, data.data(), data.size());
    put_be32(out, static_cast<std::uint32_t>(crc));
}

// A PNG holding one frame: the header with the frame's size, the chunks every frame shares (palette,
// transparency, colour information), and the frame's data as one IDAT.
std::vector<std::uint8_t> frame_png(Bytes ihdr, const std::vector<Bytes>& shared, const FrameControl& f) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t header[13];
    std::memcpy(header, ihdr.data(), 13);
    for (int i = 0; i < 4; ++i) header[i] = f.width >> (24 - 8 * i), header[4 + i] = f.height >> (24 - 8 * i);
    put_chunk(out, "IHDR", header);
    for (Bytes whole : shared) out.insert(out.end(), whole.begin(), whole.end());
    std::size_t total = 0;
    for (Bytes piece : f.data) total += piece.size();
    std::vector<std::uint8_t> idat;
    idat.reserve(total);
    for (Bytes piece : f.data) idat.insert(idat.end(), piece.begin(), piece.end());
    put_chunk(out, "IDAT", idat);
    put_chunk(out, "IEND", {});
    return out;
}

// The frame as straight RGBA8, or none when libpng cannot read it. The buffer is left uninitialised, so
// a frame whose data breaks off early never touches most of the memory its header claims.
std::unique_ptr<std::uint8_t[]> decode_png(const std::vector<std::uint8_t>& png, std::uint32_t w, std::uint32_t h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return nullptr;
    image.format = PNG_FORMAT_RGBA;
    if (image.width != w || image.height != h) {
        png_image_free(&image);
        return nullptr;
    }
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[std::size_t{w} * h * 4]);
    if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return pixels;
}

// Source-over of straight-alpha pixels.
void blend_over(std::uint8_t* dst, const std::uint8_t* src) {
    const unsigned sa = src[3];
    if (sa == 255) {
        std::memcpy(dst, src, 4);
        return;
    }
    if (sa == 0) return;
    const unsigned u = sa * 255, v = dst[3] * (255 - sa), total = u + v;
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((src[c] * u + dst[c] * v + total / 2) / total);
    dst[3] = static_cast<std::uint8_t>((total + 127) / 255);
}

}  // namespace

DecodeResult<ContainerInfo> read_apng_frames(Bytes b, FrameSink& sink) {
    ContainerInfo info;
    Bytes ihdr;
    std::vector<Bytes> shared;
    std::vector<FrameControl> frames;
    bool seen_idat = false;
    std::size_t pos = 8;
    for (std::size_t steps = 0; steps < kMaxSteps && b.size() - pos >= 12; ++steps) {
        const std::size_t length = be32(b.data() + pos);
        if (length > b.size() - pos - 12) break;  // the chunk and its CRC must fit
        Chunk c{std::string_view(reinterpret_cast<const char*>(b.data() + pos + 4), 4), b.subspan(pos + 8, length),
                b.subspan(pos, length + 12)};
        pos += length + 12;
        if (c.type == "IEND") break;
        if (c.type == "IHDR" && c.data.size() == 13) {
            ihdr = c.data;
        } else if (c.type == "acTL" && c.data.size() == 8) {
            info.loop_count = be32(c.data.data() + 4);
        } else if (c.type == "fcTL" && c.data.size() == 26) {
            if (frames.size() >= kMaxFrames) break;  // no more may be kept anyway
            FrameControl f;
            const std::uint8_t* d = c.data.data();
            f.width = be32(d + 4), f.height = be32(d + 8), f.x = be32(d + 12), f.y = be32(d + 16);
            f.delay_num = be16(d + 20), f.delay_den = be16(d + 22);
            f.dispose = d[24], f.blend = d[25];
            frames.push_back(std::move(f));
        } else if (c.type == "IDAT") {
            // The default image is the first frame only when an fcTL came before it.
            seen_idat = true;
            if (frames.size() == 1) frames.back().data.push_back(c.data);
        } else if (c.type == "fdAT" && c.data.size() > 4) {
            if (!frames.empty()) frames.back().data.push_back(c.data.subspan(4));
        } else if (!seen_idat && (c.type == "PLTE" || c.type == "tRNS" || c.type == "gAMA" || c.type == "cHRM" ||
                                  c.type == "sRGB" || c.type == "iCCP" || c.type == "sBIT")) {
            shared.push_back(c.whole);
        }
    }
    if (ihdr.empty()) return info;
    const std::uint32_t canvas_w = be32(ihdr.data()), canvas_h = be32(ihdr.data() + 4);
    if (canvas_w == 0 || canvas_h == 0 || !canvas_fits(canvas_w, canvas_h)) return info;
    std::vector<std::uint8_t> canvas;  // allocated once a frame has decoded
    SavedRect saved;

    bool first = true;
    for (const FrameControl& f : frames) {
        if (!KZ_TRY(sink.want_more())) break;
        // A frame must lie inside the canvas; one that does not, or does not decode, is skipped.
        if (f.width == 0 || f.height == 0 || f.x > canvas_w || f.width > canvas_w - f.x || f.y > canvas_h ||
            f.height > canvas_h - f.y || f.data.empty())
            continue;
        if (!KZ_TRY(sink.start_decode(std::uint64_t{f.width} * f.height, std::uint64_t{canvas_w} * canvas_h))) break;
        auto pixels = decode_png(frame_png(ihdr, shared, f), f.width, f.height);
        if (!pixels) continue;
        if (canvas.empty()) canvas.assign(std::size_t{canvas_w} * canvas_h * 4, 0);
        std::uint8_t dispose = f.dispose;
        if (first && dispose == kDisposePrevious) dispose = kDisposeBackground;
        first = false;
        const CanvasRect rect{f.x, f.y, f.width, f.height};
        if (dispose == kDisposePrevious) saved.save(canvas, canvas_w, rect);
        for (std::uint32_t y = 0; y < f.height; ++y) {
            std::uint8_t* dst = canvas.data() + (std::size_t{f.y + y} * canvas_w + f.x) * 4;
            const std::uint8_t* src = pixels.get() + std::size_t{y} * f.width * 4;
            if (f.blend == kBlendOver)
                for (std::uint32_t x = 0; x < f.width; ++x) blend_over(dst + x * 4, src + x * 4);
            else
                std::memcpy(dst, src, std::size_t{f.width} * 4);
        }
        const double delay = double(f.delay_num) / double(f.delay_den == 0 ? 100 : f.delay_den);
        const bool more = KZ_TRY(sink.add_view(canvas, canvas_w, canvas_h, delay));
        if (dispose == kDisposeBackground)
            clear_rect(canvas, canvas_w, rect);
        else if (dispose == kDisposePrevious)
            saved.restore(canvas, canvas_w);
        if (!more) break;
    }
    return info;
}

}  // namespace kz::decode::animation
