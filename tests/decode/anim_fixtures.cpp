/*
 * Each builder returns one complete file as a byte vector, with no state kept between calls. The
 * GIF path lets giflib drive the output through a callback that appends to the vector. The APNG
 * path assembles its own payloads, compresses rows with zlib, and passes each payload through one
 * helper that adds the length and CRC. The WebP path feeds full canvases to the encoder, then
 * copies the assembled result out before freeing it.
 */
#include "anim_fixtures.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kz::decode::testing {
namespace {

// giflib calls this for its output; UserData is the vector passed to EGifOpen. Returning the full
// length reports success, as a shorter count means a failed write.
int write_out(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// Most significant byte first, as PNG requires; each push_back keeps only the low 8 bits, so
// 0x01020304 appends 01 02 03 04.
void put_be32(Bytes& out, std::uint32_t v) {
    out.push_back(v >> 24), out.push_back(v >> 16), out.push_back(v >> 8), out.push_back(v);
}

// The length counts the data alone, while the CRC covers type and data, so `start` is taken after
// the length is written. A 13-byte IHDR becomes 4 + 4 + 13 + 4 = 25 bytes.
void chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, std::uint32_t(crc32(0, out.data() + start, std::uint32_t(out.size() - start))));
}

// Needs at least width x height x 4 bytes in `rgba`. Every row gains a leading filter byte, so 2 x
// 1 pixels give 9 raw bytes.
Bytes zlib_rows(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
    }
    // Worst-case size first; compress then overwrites it with the real length, to which the buffer
    // is trimmed.
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    compress(out.data(), &size, raw.data(), raw.size());
    out.resize(size);
    return out;
}

Bytes fctl(std::uint32_t seq, const ApngFrame& f) {
    Bytes d;
    put_be32(d, seq), put_be32(d, f.width), put_be32(d, f.height), put_be32(d, f.x), put_be32(d, f.y);
    d.push_back(f.delay_num >> 8), d.push_back(f.delay_num & 0xFF);
    d.push_back(f.delay_den >> 8), d.push_back(f.delay_den & 0xFF);
    d.push_back(f.dispose), d.push_back(f.blend);
    return d;
}

}  // namespace

Bytes make_gif(std::uint16_t width, std::uint16_t height, const std::vector<GifFrame>& frames, int loop_count) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_out, &error);
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Must precede the screen descriptor, which writes the version header; extension blocks need
    // GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, 2, 0, map);
    if (loop_count >= 0) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        // The count is stored low byte first: 300 becomes 44, 1.
        const GifByteType loop[3] = {1, GifByteType(loop_count & 0xFF), GifByteType(loop_count >> 8)};
        EGifPutExtensionBlock(gif, 3, loop);
        EGifPutExtensionTrailer(gif);
    }
    for (const auto& f : frames) {
        GraphicsControlBlock gcb{f.disposal, false, f.delay_cs, f.transparent};
        GifByteType ext[4];
        const std::size_t n = EGifGCBToExtension(&gcb, ext);
        // A graphics control extension applies to the image that follows, so it goes before the
        // descriptor.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
        // EGifPutLine wants a mutable pointer, hence a copy of the const frame's indices.
        std::vector<GifPixelType> line(f.indices.begin(), f.indices.end());
        for (int y = 0; y < f.height; ++y) EGifPutLine(gif, line.data() + y * f.width, f.width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

Bytes make_apng(std::uint32_t width, std::uint32_t height, const std::vector<ApngFrame>& frames, std::uint32_t plays,
                bool default_is_frame) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, width), put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no filter variants, no interlace
    chunk(out, "IHDR", ihdr);
    Bytes actl;
    put_be32(actl, std::uint32_t(frames.size())), put_be32(actl, plays);
    chunk(out, "acTL", actl);
    // fcTL and fdAT share this counter: two frames starting in IDAT number fcTL 0, fcTL 1, fdAT 2.
    std::uint32_t seq = 0;
    // With no fcTL before it, this IDAT stays outside the animation.
    if (!default_is_frame) chunk(out, "IDAT", zlib_rows(Bytes(width * height * 4, 0x7F), width, height));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        chunk(out, "fcTL", fctl(seq++, f));
        const Bytes data = zlib_rows(f.rgba, f.width, f.height);
        if (i == 0 && default_is_frame) {
            chunk(out, "IDAT", data);
            continue;
        }
        Bytes fdat;
        put_be32(fdat, seq++);
        fdat.insert(fdat.end(), data.begin(), data.end());
        chunk(out, "fdAT", fdat);
    }
    chunk(out, "IEND", {});
    return out;
}

Bytes make_webp(int width, int height, const std::vector<Bytes>& rgba_frames, const std::vector<int>& durations_ms,
                int loop_count) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = loop_count;
    options.allow_mixed = 0;
    options.minimize_size = 0;
    options.kmin = options.kmax = 0;  // every frame a key frame: exact canvases
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (std::size_t i = 0; i < rgba_frames.size(); ++i) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = width, picture.height = height, picture.use_argb = 1;
        WebPPictureImportRGBA(&picture, rgba_frames[i].data(), width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += durations_ms[i];
    }
    // The null frame marks the end time, which gives the last frame its duration: 30 and 40 ms
    // start at 0 and 30 and end at 70.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kz::decode::testing
