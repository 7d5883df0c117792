#pragma once
// The tables of entry points of the decoders that live in plugins (see common/plugin_loader.h). Each
// plugin fills its table with its own functions; the always-linked side (the *_proxy.cpp files) defines
// the same functions by forwarding through the table, so callers see the decoders' ordinary headers.

#include <cstdint>
#include <optional>
#include <span>

#include "decode/animation/frame_readers.h"
#include "decode/color_transform.h"
#include "decode/exif/exif_reader.h"
#include "decode/heif_decoder.h"
#include "decode/image_decoder.h"
#include "decode/jxl_decoder.h"
#include "decode/raster/dds_reader.h"
#include "decode/raster/exr_reader.h"
#include "decode/raster/gif_reader.h"
#include "decode/raster/tiff_reader.h"
#include "decode/raster/webp_reader.h"
#include "decode/raw_decoder.h"
#include "decode/svg_decoder.h"

namespace kz::decode::plugins {

struct HeifTable {  // kz_heif.so: libheif
    const ImageDecoder* decoder;
    decltype(&heif::decode) decode;
    decltype(&heif::decode_sdr) decode_sdr;
    decltype(&heif::decode_hdr) decode_hdr;
    std::optional<exif::ExifBlock> (*exif_block)(std::span<const std::uint8_t> file);  // the "Exif" item
};

// The Exif item of a HEIF file, read through kz_heif.so; none when there is none or the plugin is missing.
std::optional<exif::ExifBlock> heif_exif_block(std::span<const std::uint8_t> file);

struct JxlTable {  // kz_jxl.so: libjxl
    decltype(&jxl::decode) decode;
};

struct RawTable {  // kz_raw.so: LibRaw
    decltype(&raw::largest_preview) largest_preview;
    decltype(&raw::demosaic_full) demosaic_full;
    decltype(&raw::decode) decode;
};

struct SvgTable {  // kz_svg.so: librsvg and cairo
    decltype(&svg::gunzip) gunzip;
    decltype(&svg::fit_scale) fit_scale;
    decltype(&svg::decode) decode;
};

struct TiffTable {  // kz_tiff.so: libtiff
    decltype(&raster::read_tiff) read_tiff;
};

struct ExrTable {  // kz_exr.so: OpenEXR
    decltype(&raster::read_exr) read_exr;
};

struct DdsTable {  // kz_dds.so: libsquish (and its OpenMP runtime)
    decltype(&raster::read_dds) read_dds;
};

struct AvifTable {  // kz_avif.so: libavif (and its AV1 codecs)
    decltype(&animation::read_avif_frames) read_avif_frames;
};

struct GifTable {  // kz_gif.so: giflib
    decltype(&raster::read_gif) read_gif;
    decltype(&animation::read_gif_frames) read_gif_frames;
};

struct WebpTable {  // kz_webp.so: libwebp and its demuxer
    decltype(&raster::read_webp) read_webp;
    decltype(&animation::read_webp_frames) read_webp_frames;
};

struct LcmsTable {  // kz_lcms.so: lcms2
    ColorTransform (*from_icc)(std::span<const std::uint8_t> icc);
    ColorTransform (*from_cicp)(std::uint8_t primaries, std::uint8_t transfer, std::uint8_t matrix, bool full_range);
    ColorTransform (*from_profile)(void* lcms_profile);
};

}  // namespace kz::decode::plugins
