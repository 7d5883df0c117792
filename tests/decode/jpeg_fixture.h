#pragma once
// JPEG files made at test time with libjpeg itself, so each test shows the exact property it needs.

#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared first
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

namespace kz::decode::testing {

using Bytes = std::vector<std::uint8_t>;

struct JpegSpec {
    std::uint32_t width = 16, height = 8;
    J_COLOR_SPACE space = JCS_RGB;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK (written with an Adobe marker)
    int quality = 90;
    // Sample c of pixel (x, y); the default is a smooth gradient.
    std::function<std::uint8_t(std::uint32_t x, std::uint32_t y, int c)> sample = [](std::uint32_t x, std::uint32_t y,
                                                                                    int c) {
        return static_cast<std::uint8_t>((x * 7 + y * 3 + c * 50) & 0xFF);
    };
    Bytes icc = {};                     // written with jpeg_write_icc_profile when not empty
    Bytes exif_tiff = {};               // written as an APP1 "Exif" segment when not empty
    bool progressive_many_scans = false;  // 128 single-coefficient scans (grayscale only)
    bool chroma_420 = false;              // libjpeg's default subsampling, as cameras write; else 4:4:4
};

inline Bytes make_jpeg(const JpegSpec& spec) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    const int components = spec.space == JCS_GRAYSCALE ? 1 : spec.space == JCS_CMYK ? 4 : 3;
    cinfo.image_width = spec.width;
    cinfo.image_height = spec.height;
    cinfo.input_components = components;
    cinfo.in_color_space = spec.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    if (!spec.chroma_420) {
        for (int i = 0; i < cinfo.num_components; ++i)
            cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    }
    std::vector<jpeg_scan_info> scans;
    if (spec.progressive_many_scans) {
        scans.push_back({1, {0}, 0, 0, 0, 1});
        for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, 0, 1});
        scans.push_back({1, {0}, 0, 0, 1, 0});
        for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, 1, 0});
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (!spec.icc.empty()) jpeg_write_icc_profile(&cinfo, spec.icc.data(), static_cast<unsigned>(spec.icc.size()));
    if (!spec.exif_tiff.empty()) {
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), spec.exif_tiff.begin(), spec.exif_tiff.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    std::vector<std::uint8_t> row(std::size_t{spec.width} * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::uint32_t x = 0; x < spec.width; ++x)
            for (int c = 0; c < components; ++c) row[x * components + c] = spec.sample(x, cinfo.next_scanline, c);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

// A little-endian TIFF block with one directory holding only an Orientation field.
inline Bytes exif_with_orientation(std::uint16_t orientation) {
    return {'I', 'I', 42, 0, 8, 0, 0, 0,                       // header, IFD0 at 8
            1, 0,                                              // one entry
            0x12, 0x01, 3, 0, 1, 0, 0, 0,                      // tag 274, SHORT, count 1
            std::uint8_t(orientation), std::uint8_t(orientation >> 8), 0, 0,
            0, 0, 0, 0};                                       // no next directory
}

// The offset of the first marker `code` (FF code) in a JPEG file, or 0.
inline std::size_t find_marker(const Bytes& file, std::uint8_t code) {
    for (std::size_t i = 2; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == code) return i;
    return 0;
}

}  // namespace kz::decode::testing
