#include "decode/raster/exr_reader.h"

#include <openexr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/try.h"

namespace kz::decode::raster {
namespace {

struct ExrSource {
    std::span<const std::uint8_t> bytes;
    std::string error;
};

int64_t read_fn(exr_const_context_t, void* user, void* out, uint64_t size, uint64_t offset,
                exr_stream_error_func_ptr_t) {
    auto* s = static_cast<ExrSource*>(user);
    if (offset >= s->bytes.size()) return 0;
    const uint64_t n = std::min<uint64_t>(size, s->bytes.size() - offset);
    std::memcpy(out, s->bytes.data() + offset, n);
    return static_cast<int64_t>(n);
}

int64_t size_fn(exr_const_context_t, void* user) {
    return static_cast<int64_t>(static_cast<ExrSource*>(user)->bytes.size());
}

void on_error(exr_const_context_t ctxt, exr_result_t code, const char* message) {
    void* user = nullptr;
    if (exr_get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || !user) return;
    auto* s = static_cast<ExrSource*>(user);
    if (s->error.empty()) s->error = message ? message : exr_get_default_error_message(code);
}

struct Context {
    exr_context_t ctxt = nullptr;
    ~Context() {
        if (ctxt) exr_finish(&ctxt);
    }
};

struct Pipeline {
    exr_const_context_t ctxt = nullptr;
    exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
    bool live = false;
    ~Pipeline() {
        if (live) exr_decoding_destroy(ctxt, &decoder);
    }
};

// Which plane (R, G, B, A) a channel fills; -1 for channels that are not read.
int component_of(const char* name, bool gray) {
    if (!name) return -1;
    if (gray) return std::strcmp(name, "Y") == 0 ? 0 : std::strcmp(name, "A") == 0 ? 3 : -1;
    if (std::strcmp(name, "R") == 0) return 0;
    if (std::strcmp(name, "G") == 0) return 1;
    if (std::strcmp(name, "B") == 0) return 2;
    if (std::strcmp(name, "A") == 0) return 3;
    return -1;
}

struct Target {
    float* planes;  // R, G, B and A planes of the data window, one after the other
    std::int64_t min_x;
    std::int64_t min_y;
    std::int64_t width;
    std::int64_t height;
    bool gray;
};

// Decodes one chunk whose top-left pixel lies at (x, y) of the data window's coordinates.
exr_result_t decode_chunk(exr_context_t ctxt, const exr_chunk_info_t& chunk, std::int64_t x, std::int64_t y,
                          Pipeline& pipe, const Target& target) {
    exr_result_t rv = pipe.live ? exr_decoding_update(ctxt, 0, &chunk, &pipe.decoder)
                                : exr_decoding_initialize(ctxt, 0, &chunk, &pipe.decoder);
    if (rv != EXR_ERR_SUCCESS) return rv;
    pipe.live = true;
    const std::int64_t col = x - target.min_x;
    const std::int64_t row = y - target.min_y;
    if (col < 0 || row < 0 || col + chunk.width > target.width || row + chunk.height > target.height)
        return EXR_ERR_CORRUPT_CHUNK;
    for (int c = 0; c < pipe.decoder.channel_count; ++c) {
        exr_coding_channel_info_t& channel = pipe.decoder.channels[c];
        const int k = component_of(channel.channel_name, target.gray);
        if (k < 0 || channel.x_samples != 1 || channel.y_samples != 1) {
            channel.decode_to_ptr = nullptr;
            continue;
        }
        // One plane per channel: the library's interleaving fast paths assume the file's channel order in
        // memory (A, B, G, R for an RGBA file), so interleaved RGBA comes out swizzled.
        float* plane = target.planes + std::size_t(k) * target.width * target.height;
        channel.decode_to_ptr = reinterpret_cast<std::uint8_t*>(plane + (row * target.width + col));
        channel.user_pixel_stride = sizeof(float);
        channel.user_line_stride = static_cast<int32_t>(target.width * sizeof(float));
        channel.user_data_type = EXR_PIXEL_FLOAT;
        channel.user_bytes_per_element = sizeof(float);
    }
    rv = exr_decoding_choose_default_routines(ctxt, 0, &pipe.decoder);
    if (rv != EXR_ERR_SUCCESS) return rv;
    return exr_decoding_run(ctxt, 0, &pipe.decoder);
}

}  // namespace

ReadResult<LinearPixels> read_exr(std::span<const std::uint8_t> file, std::uint64_t limit) {
    ExrSource source{file, {}};
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &source;
    init.read_fn = read_fn;
    init.size_fn = size_fn;
    init.error_handler_fn = on_error;
    Context context;
    auto fail = [&](exr_result_t rv) {
        return read_fail("exr: " +
                         (source.error.empty() ? std::string(exr_get_default_error_message(rv)) : source.error));
    };
    if (exr_result_t rv = exr_start_read(&context.ctxt, "memory", &init); rv != EXR_ERR_SUCCESS) return fail(rv);
    exr_context_t ctxt = context.ctxt;

    exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
    if (exr_result_t rv = exr_get_storage(ctxt, 0, &storage); rv != EXR_ERR_SUCCESS) return fail(rv);
    if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED)
        return read_fail("exr: deep images are not supported");
    exr_attr_box2i_t window;
    if (exr_result_t rv = exr_get_data_window(ctxt, 0, &window); rv != EXR_ERR_SUCCESS) return fail(rv);
    const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
    if (width <= 0 || height <= 0)
        return read_fail("exr: bad data window " + std::to_string(width) + "x" + std::to_string(height));

    const exr_attr_chlist_t* channels = nullptr;
    if (exr_result_t rv = exr_get_channels(ctxt, 0, &channels); rv != EXR_ERR_SUCCESS) return fail(rv);
    bool has_rgb = false, has_y = false;
    for (int i = 0; i < channels->num_channels; ++i) {
        const char* name = channels->entries[i].name.str;
        has_rgb |= component_of(name, false) >= 0 && std::strcmp(name, "A") != 0;
        has_y |= name && std::strcmp(name, "Y") == 0;
    }
    if (!has_rgb && !has_y) return read_fail("exr: no R, G, B or Y channel");

    // Every chunk is found and its header checked before anything of the image's size is allocated: a
    // header alone (or one with a table of empty offsets) claims any size for a few kilobytes. Each chunk
    // needs at least its offset-table entry and its own header in the file.
    int32_t chunk_count = 0;
    if (exr_result_t rv = exr_get_chunk_count(ctxt, 0, &chunk_count); rv != EXR_ERR_SUCCESS) return fail(rv);
    const std::uint64_t chunk_minimum = storage == EXR_STORAGE_TILED ? 8 + 20 : 8 + 8;
    if (chunk_count <= 0 || std::uint64_t(chunk_count) * chunk_minimum > file.size())
        return read_fail("exr: " + std::to_string(file.size()) + " bytes cannot hold " + std::to_string(chunk_count) +
                         " chunks");
    struct Placed {
        exr_chunk_info_t info;
        std::int64_t x, y;  // the chunk's top-left pixel in the data window's coordinates
    };
    std::vector<Placed> chunks;
    chunks.reserve(static_cast<std::size_t>(chunk_count));
    if (storage == EXR_STORAGE_SCANLINE) {
        int32_t lines = 0;
        if (exr_result_t rv = exr_get_scanlines_per_chunk(ctxt, 0, &lines); rv != EXR_ERR_SUCCESS) return fail(rv);
        if (lines <= 0) return read_fail("exr: bad scanlines per chunk");
        for (std::int64_t y = window.min.y; y <= window.max.y; y += lines) {
            Placed& c = chunks.emplace_back();
            if (exr_result_t rv = exr_read_scanline_chunk_info(ctxt, 0, static_cast<int>(y), &c.info);
                rv != EXR_ERR_SUCCESS)
                return fail(rv);
            c.x = window.min.x, c.y = c.info.start_y;
        }
    } else {
        int32_t tile_w = 0, tile_h = 0, level_w = 0, level_h = 0;
        if (exr_result_t rv = exr_get_tile_sizes(ctxt, 0, 0, 0, &tile_w, &tile_h); rv != EXR_ERR_SUCCESS)
            return fail(rv);
        if (exr_result_t rv = exr_get_level_sizes(ctxt, 0, 0, 0, &level_w, &level_h); rv != EXR_ERR_SUCCESS)
            return fail(rv);
        if (tile_w <= 0 || tile_h <= 0) return read_fail("exr: bad tile size");
        const std::int64_t tiles_x = (std::int64_t{level_w} + tile_w - 1) / tile_w;
        const std::int64_t tiles_y = (std::int64_t{level_h} + tile_h - 1) / tile_h;
        // Level 0 is a part of the chunks (mip and rip levels follow it), never more than all of them.
        if (tiles_x * tiles_y > chunk_count) return read_fail("exr: the tiles do not match the chunk count");
        for (std::int64_t ty = 0; ty < tiles_y; ++ty) {
            for (std::int64_t tx = 0; tx < tiles_x; ++tx) {
                Placed& c = chunks.emplace_back();
                if (exr_result_t rv = exr_read_tile_chunk_info(ctxt, 0, static_cast<int>(tx), static_cast<int>(ty), 0,
                                                               0, &c.info);
                    rv != EXR_ERR_SUCCESS)
                    return fail(rv);
                c.x = window.min.x + tx * tile_w, c.y = window.min.y + ty * tile_h;
            }
        }
    }

    // The channels are decoded to 32-bit floats first: that buffer is what the limit must hold. A plane
    // that some channel fills is written whole by the chunks (any chunk that fails fails the image);
    // only the others get a value here.
    const std::size_t float_bytes = KZ_TRY(checked_size("exr", width, height, 16, limit));
    const std::size_t plane_size = float_bytes / sizeof(float) / 4;
    auto held = std::shared_ptr<float[]>(new float[float_bytes / sizeof(float)]);
    float* planes = held.get();
    const bool gray = !has_rgb;
    bool filled[4] = {};
    for (int i = 0; i < channels->num_channels; ++i) {
        const exr_attr_chlist_entry_t& e = channels->entries[i];
        const int k = component_of(e.name.str, gray);
        if (k >= 0 && e.x_sampling == 1 && e.y_sampling == 1) filled[k] = true;
    }
    for (int k = 0; k < 4; ++k)
        if (!filled[k] && !(gray && k > 0 && k < 3))  // grey reads plane 0 for R, G and B
            std::fill(planes + k * plane_size, planes + (k + 1) * plane_size, k == 3 ? 1.0f : 0.0f);
    const Target target{planes, window.min.x, window.min.y, width, height, gray};

    Pipeline pipe;
    pipe.ctxt = ctxt;
    for (const Placed& c : chunks)
        if (exr_result_t rv = decode_chunk(ctxt, c.info, c.x, c.y, pipe, target); rv != EXR_ERR_SUCCESS)
            return fail(rv);

    LinearPixels out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.bytes = float_bytes;
    out.row = [planes, plane_size, w = out.width, gray](std::uint32_t y, float* row) {
        const std::size_t first = std::size_t{y} * w;
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) row[x * 4 + c] = planes[(gray && c < 3 ? 0 : c) * plane_size + first + x];
    };
    out.storage = std::move(held);
    return out;
}

}  // namespace kz::decode::raster
