#include "decode/psd/psd_composite.h"

#include <cstring>

#include "common/try.h"
#include "decode/pixel_recycler.h"

namespace kz::decode::psd {
namespace {

using raster::read_fail;
using raster::ReadResult;

constexpr std::uint16_t kVersionInfo = 1057;
constexpr std::uint16_t kThumbnail = 1036;
constexpr std::uint16_t kThumbnailOld = 1033;
constexpr std::uint64_t kThumbnailHeader = 28;

std::uint32_t be16(Bytes b, std::uint64_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }
std::uint32_t be32(Bytes b, std::uint64_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The image-resource blocks start after the colour-mode data; none when the file is too short for that.
struct ResourceSection {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;  // clipped to the file
};

std::optional<ResourceSection> resource_section(Bytes file) {
    if (file.size() < 30) return std::nullopt;
    const std::uint64_t begin = 34 + std::uint64_t{be32(file, 26)};
    if (begin > file.size()) return std::nullopt;
    const std::uint64_t end = begin + be32(file, begin - 4);
    return ResourceSection{begin, std::min<std::uint64_t>(end, file.size())};
}

struct Block {
    std::uint16_t id = 0;
    std::uint64_t data = 0;  // offset of the data, just past the size field
    std::uint64_t size = 0;  // as declared; the data may run past the file
};

// Walks the resource blocks, calling visit(block) until it returns false. A name whose length byte lies
// beyond the file ends the walk, unless `lenient_name` counts it as an empty name.
template <class Visit>
void walk_resources(Bytes file, bool lenient_name, Visit&& visit) {
    const auto section = resource_section(file);
    if (!section) return;
    std::uint64_t pos = section->begin;
    while (pos + 6 <= section->end) {
        if (std::memcmp(file.data() + pos, "8BIM", 4) != 0) return;
        Block block;
        block.id = static_cast<std::uint16_t>(be16(file, pos + 4));
        std::uint64_t name_length = 0;
        if (pos + 6 < file.size()) {
            name_length = file[pos + 6];
        } else if (!lenient_name) {
            return;
        }
        // The name is a length byte and its text, padded to an even size.
        const std::uint64_t name_size = (1 + name_length + 1) & ~std::uint64_t{1};
        const std::uint64_t size_at = pos + 6 + name_size;
        if (size_at + 4 > file.size()) return;
        block.size = be32(file, size_at);
        block.data = size_at + 4;
        if (!visit(block)) return;
        pos = block.data + block.size + (block.size & 1);
    }
}

struct Header {
    std::uint32_t channels = 0;
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint32_t depth = 0;
    std::uint32_t mode = 0;
};

constexpr std::uint32_t kGrayscale = 1;
constexpr std::uint32_t kRgb = 3;

}  // namespace

bool composite_is_placeholder(Bytes file) {
    bool placeholder = false;
    walk_resources(file, true, [&](const Block& block) {
        if (block.id != kVersionInfo) return true;
        // The data starts with a 4-byte version; the next byte is the has-real-merged-data flag.
        const std::uint64_t flag = block.data + 4;
        placeholder = flag < file.size() && file[flag] == 0;
        return false;
    });
    return placeholder;
}

std::optional<Bytes> find_jpeg_thumbnail(Bytes file) {
    std::optional<Bytes> found;
    walk_resources(file, false, [&](const Block& block) {
        if (block.id != kThumbnail && block.id != kThumbnailOld) return true;
        if (block.data + 4 > file.size()) return false;
        if (block.size <= kThumbnailHeader || be32(file, block.data) != 1) return true;  // 1: JPEG
        if (block.data + block.size > file.size()) return false;
        found = file.subspan(block.data + kThumbnailHeader, block.size - kThumbnailHeader);
        return false;
    });
    return found;
}

ReadResult<PixelBuffer> rle_planar(Bytes data, std::uint32_t channels, std::uint32_t height,
                                                 std::uint64_t row_bytes, std::uint64_t limit) {
    const std::uint64_t rows = std::uint64_t{channels} * height;
    if (rows * 2 > data.size()) return read_fail("psd: RLE row-count table truncated");
    // PackBits turns two bytes into at most 128, so a header that promises more output than 64 times the
    // compressed bytes is lying; refuse it before sizing the buffer from it.
    const std::uint64_t compressed = data.size() - rows * 2;
    const std::size_t total = KZ_TRY(raster::checked_size("psd", row_bytes, rows, 1, limit));
    if (total > compressed * 64)
        return read_fail("psd: RLE data too short: " + std::to_string(rows) + " rows of " + std::to_string(row_bytes) +
                         " bytes cannot come from " + std::to_string(compressed) + " compressed bytes");
    PixelBuffer out(total);  // every row is written in full or the read fails
    std::uint64_t pos = rows * 2;
    for (std::uint64_t row = 0; row < rows; ++row) {
        const std::uint64_t count = be16(data, row * 2);
        if (count > data.size() - pos) return read_fail("psd: RLE row data truncated");
        const std::uint8_t* in = data.data() + pos;
        std::uint8_t* dst = out.data() + row * row_bytes;
        std::uint64_t i = 0, produced = 0;
        while (produced < row_bytes) {
            if (i >= count) return read_fail("psd: RLE row malformed");
            const std::uint32_t h = in[i++];
            if (h < 128) {
                const std::uint64_t n = h + 1;
                if (n > count - i || n > row_bytes - produced) return read_fail("psd: RLE row malformed");
                std::memcpy(dst + produced, in + i, n);
                i += n;
                produced += n;
            } else if (h > 128) {
                const std::uint64_t n = 257 - h;
                if (i >= count || n > row_bytes - produced) return read_fail("psd: RLE row malformed");
                std::memset(dst + produced, in[i++], n);
                produced += n;
            }
        }
        // The next row starts after the table's count, whatever this row consumed.
        pos += count;
    }
    return out;
}

PixelBuffer planar_to_rgba8(Bytes planes, std::size_t pixel_count, std::uint32_t channels,
                                          std::uint32_t bytes_per_sample) {
    PixelBuffer out = take_pixel_buffer(pixel_count * 4, false);  // every pixel is written below
    const std::size_t plane_bytes = pixel_count * bytes_per_sample;
    auto sample = [&](std::uint32_t plane, std::size_t i) {
        return planes[plane * plane_bytes + i * bytes_per_sample];
    };
    for (std::size_t i = 0; i < pixel_count; ++i) {
        std::uint8_t* p = &out[i * 4];
        if (channels <= 2) {
            p[0] = p[1] = p[2] = sample(0, i);
            p[3] = channels == 2 ? sample(1, i) : 255;
        } else {
            p[0] = sample(0, i);
            p[1] = sample(1, i);
            p[2] = sample(2, i);
            p[3] = channels == 4 ? sample(3, i) : 255;
        }
    }
    return out;
}

ReadResult<raster::RgbaPixels> read_composite(Bytes file, std::uint64_t limit) {
    if (file.size() < 26 || std::memcmp(file.data(), "8BPS", 4) != 0 || be16(file, 4) != 1)
        return read_fail("psd: not a version-1 PSD");
    if (composite_is_placeholder(file)) return read_fail("psd: the document was saved without a merged image");
    Header h{be16(file, 12), be32(file, 14), be32(file, 18), be16(file, 22), be16(file, 24)};
    if (h.mode != kGrayscale && h.mode != kRgb)
        return read_fail("psd: unsupported color mode " + std::to_string(h.mode) + " (only Grayscale/RGB)");
    if (h.depth != 8 && h.depth != 16) return read_fail("psd: unsupported depth " + std::to_string(h.depth));
    if (std::uint64_t{h.width} * h.height == 0)
        return read_fail("psd: bad geometry " + std::to_string(h.width) + "x" + std::to_string(h.height));
    const std::uint32_t max_channels = h.mode == kGrayscale ? 2 : 4;
    if (h.channels < 1 || h.channels > max_channels)
        return read_fail("psd: " + std::to_string(h.channels) + " channels invalid for mode " + std::to_string(h.mode));

    // Colour-mode data, image resources, then the layer and mask section, each behind its length.
    const auto truncated = [] { return read_fail("psd: image-data section truncated"); };
    if (file.size() < 30) return truncated();
    std::uint64_t pos = 30 + std::uint64_t{be32(file, 26)};
    if (pos + 4 > file.size()) return truncated();
    pos += 4 + std::uint64_t{be32(file, pos)};
    if (pos + 4 > file.size()) return truncated();
    pos += 4 + std::uint64_t{be32(file, pos)};
    if (pos + 2 > file.size()) return truncated();
    const std::uint32_t compression = be16(file, pos);
    const Bytes data = file.subspan(pos + 2);

    const std::uint32_t bytes_per_sample = h.depth / 8;
    const std::uint64_t row_bytes = std::uint64_t{h.width} * bytes_per_sample;
    const std::size_t pixel_count = std::size_t{h.width} * h.height;
    // The output is sized from the header, so it passes the cap before any plane is read.
    KZ_TRY(raster::checked_size("psd", h.width, h.height, 4, limit));
    PixelBuffer unpacked;
    Bytes planes;
    if (compression == 0) {
        const std::uint64_t needed = row_bytes * h.height * h.channels;
        if (needed > data.size()) return read_fail("psd: raw composite truncated");
        planes = data.first(needed);
    } else if (compression == 1) {
        unpacked = KZ_TRY(rle_planar(data, h.channels, h.height, row_bytes, limit));
        planes = unpacked;
    } else {
        return read_fail("psd: unsupported compression " + std::to_string(compression));
    }
    raster::RgbaPixels out;
    out.pixels = planar_to_rgba8(planes, pixel_count, h.channels, bytes_per_sample);
    out.width = h.width;
    out.height = h.height;
    return out;
}

}  // namespace kz::decode::psd
