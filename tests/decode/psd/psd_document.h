#pragma once
// Writes small layered-editor documents for the tests: header, optional resources, and the composite.

#include <cstdint>
#include <vector>

#include "../raster/byte_builder.h"

namespace kz::test {

struct PsdResource {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> data;
};

struct PsdDocument {
    std::uint16_t version = 1;
    std::uint16_t channels = 3;
    std::uint32_t height = 1;
    std::uint32_t width = 1;
    std::uint16_t depth = 8;
    std::uint16_t mode = 3;  // RGB
    std::vector<PsdResource> resources;
    std::uint16_t compression = 0;
    std::vector<std::uint8_t> image_data;  // after the compression field

    std::vector<std::uint8_t> bytes() const {
        ByteBuilder b;
        b.text("8BPS").u16be(version).zeros(6).u16be(channels).u32be(height).u32be(width).u16be(depth).u16be(mode);
        b.u32be(0);  // colour-mode data
        ByteBuilder res;
        for (const auto& r : resources) {
            res.text("8BIM").u16be(r.id).u16be(0);  // empty name, padded to two bytes
            res.u32be(static_cast<std::uint32_t>(r.data.size())).raw(r.data);
            if (r.data.size() % 2) res.u8(0);
        }
        b.u32be(static_cast<std::uint32_t>(res.size())).raw(res.bytes);
        b.u32be(0);  // layer and mask section
        b.u16be(compression).raw(image_data);
        return b.bytes;
    }
};

// The version-information resource with its has-real-merged-data flag.
inline PsdResource version_info(bool real_merged_data) {
    return {1057, {0, 0, 0, 1, static_cast<std::uint8_t>(real_merged_data ? 1 : 0), 0, 0, 0}};
}

// A thumbnail resource: the 28-byte header (format first) and the image bytes.
inline PsdResource thumbnail(std::uint16_t id, std::uint32_t format, const std::vector<std::uint8_t>& image) {
    ByteBuilder b;
    b.u32be(format).zeros(24).raw(image);
    return {id, b.bytes};
}

}  // namespace kz::test
