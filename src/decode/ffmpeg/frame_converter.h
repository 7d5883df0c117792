#pragma once
// Decoded FFmpeg video frames (in system memory) to tightly packed pixels at a fixed output size, with
// the colour description that goes with them. The output format is chosen once, on the first frame:
// - Nv12 / P010 planes for 4:2:0 sources the renderer takes as they are (only without rotation and only
//   when both output sides are even, since the chroma plane covers pairs of rows and columns);
// - Rgba16F, scene-linear half floats with BT.709 primaries (1.0 = SDR white), for PQ and HLG video,
//   through a 65,536-entry transfer table and a gamut matrix on worker threads;
// - Rgba8 through libswscale for everything else.
// Packed outputs are turned by the stream's clockwise display rotation.
//
// One converter serves one decoding session on one thread. Frames are borrowed; the returned pixels
// belong to the caller, who may hand an earlier buffer back to be refilled.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode/pixel_buffer.h"
#include "decode/pixel_format.h"

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace kz::decode::ffmpeg {

enum class HdrKind : std::uint8_t { None, Pq, Hlg };

// The HDR kind of a CICP transfer code: 16 PQ, 18 HLG.
HdrKind hdr_kind(std::uint8_t transfer);

// The colour of the converted frames, as CICP code points.
struct SourceColor {
    bool full_range = false;
    HdrKind hdr = HdrKind::None;
    std::uint8_t primaries = 1;
    std::uint8_t transfer = 1;
    std::uint8_t matrix = 1;
    bool operator==(const SourceColor&) const = default;
};

// The stream's own colour fields (FFmpeg numbers them as CICP does; range 0 unspecified, 1 limited, 2 full).
struct StreamColor {
    std::uint8_t primaries = 2;
    std::uint8_t transfer = 2;
    std::uint8_t matrix = 2;
    std::uint8_t range = 0;
};

struct ConvertedFrame {
    PixelBuffer pixels;
    std::uint32_t width = 0;  // after rotation
    std::uint32_t height = 0;
};

// Rows [first, last) of each band of a frame of `rows` rows packed on `cores` reported cores: one band
// below three cores, else all but two cores, never more bands than rows.
std::vector<std::pair<std::uint32_t, std::uint32_t>> band_split(std::uint32_t rows, unsigned cores);

// The 16-bit codes a scaler writes for black and for white. libswscale does not reach 65535 at white from
// YUV (10-bit limited white 940 comes out as 65283, 255/256 short), so the table is laid over what it
// really writes.
struct CodeLevels {
    std::uint16_t black = 0;
    std::uint16_t white = 65535;
    bool operator==(const CodeLevels&) const = default;
};

// The 65,536-entry transfer table of a PQ or HLG stream: 16-bit code to linear light, 1.0 = 203 cd/m². The
// signal runs from `levels.black` (0.0) to `levels.white` (1.0); codes outside are held at the ends.
std::vector<float> build_hdr_lut(HdrKind kind, CodeLevels levels = {});

class FrameConverter {
public:
    // `decoder` is the opened video decoder whose context gives the stream's colour fields. An output side of
    // 0 becomes 1. `planar` asks for Nv12 / P010 where possible; `p010` says the caller can take P010.
    FrameConverter(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t out_width,
                   std::uint32_t out_height, std::int32_t rotation, const AVCodecContext& decoder, bool planar,
                   bool p010);
    FrameConverter(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t out_width,
                   std::uint32_t out_height, std::int32_t rotation, StreamColor stream, bool planar, bool p010);
    FrameConverter(FrameConverter&&) noexcept;
    FrameConverter& operator=(FrameConverter&&) noexcept;
    ~FrameConverter();

    // Whether the frame has the size the converter was made for; `convert` refuses any other.
    bool takes(const AVFrame& frame) const;

    // Converts one frame. `reuse` may be an earlier result's buffer, refilled instead of a fresh one.
    // Errors: "video changed size mid-stream" (see `takes`), "FFmpeg scaler: ...", "FFmpeg scale: ...",
    // "video frame of ... is too large".
    [[nodiscard]] std::expected<ConvertedFrame, std::string> convert(const AVFrame& frame, PixelBuffer reuse = {});

    // The colour resolved on the first frame, or until then the one the stream fields alone resolve to.
    SourceColor source_color() const;

    // Sets the YUV coefficients and ranges of a scaler: planar output keeps the YUV as it came, RGBA output
    // becomes full-range RGB.
    static void apply_scaler_colorspace(int source_pixel_format, SwsContext* scaler, const SourceColor& color,
                                        bool planar_output);

    // What the RGBA64 scaler writes for black and white from `source_pixel_format` with the colour details
    // of `color`, found by converting a small flat frame of each. Nominal levels for formats it cannot
    // fill (hardware, palette, float).
    static CodeLevels measure_code_levels(int source_pixel_format, const SourceColor& color);

    // Converts rows of RGBA64LE codes (non-linear PQ/HLG, full range, source primaries) into half-float
    // RGBA with A = 1.0, on the band threads; raises `peak`.
    void pack_scrgb_f16(const std::uint16_t* source, std::uint8_t* out, std::uint32_t width, std::uint32_t height);

    std::optional<PixelFormat> output_format() const { return output_format_; }
    float peak() const { return peak_; }
    CodeLevels code_levels() const { return code_levels_; }
    std::uint8_t stream_primaries() const { return stream_.primaries; }
    std::uint8_t stream_transfer() const { return stream_.transfer; }
    std::uint8_t stream_matrix() const { return stream_.matrix; }
    std::uint8_t stream_range() const { return stream_.range; }
    HdrKind stream_hdr() const { return stream_hdr_; }
    const std::array<float, 9>& gamut_matrix() const { return gamut_matrix_; }

    // The colour a frame's own fields resolve to, with the stream's where the frame says "unspecified".
    SourceColor resolve_color(const StreamColor& frame) const;

private:
    PixelFormat choose_format(int source_pixel_format) const;
    [[nodiscard]] std::expected<void, std::string> ensure_scaler(int source_pixel_format);
    int scale_threaded(const AVFrame& frame, std::uint8_t* plane, int stride);

    struct Scaler;
    std::unique_ptr<Scaler> scaler_;
    std::vector<float> hdr_lut_;
    std::vector<std::uint16_t> wide_;  // RGBA64 scaler output of the Rgba16F path, kept between frames
    CodeLevels code_levels_;           // what `hdr_lut_` is laid over
    int levels_format_ = -1;           // the source pixel format `code_levels_` was measured for
    std::uint32_t source_width_ = 0;
    std::uint32_t source_height_ = 0;
    std::uint32_t out_width_ = 1;
    std::uint32_t out_height_ = 1;
    std::int32_t rotation_ = 0;
    std::array<float, 9> gamut_matrix_{1, 0, 0, 0, 1, 0, 0, 0, 1};
    float peak_ = 1.0f;
    bool planar_allowed_ = false;
    bool p010_allowed_ = false;
    HdrKind stream_hdr_ = HdrKind::None;
    StreamColor stream_;
    std::optional<SourceColor> resolved_color_;
    std::optional<PixelFormat> output_format_;
};

}  // namespace kz::decode::ffmpeg
