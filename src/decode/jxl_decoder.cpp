#include "decode/jxl_decoder.h"

#include <jxl/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/try.h"
#include "decode/finalize.h"
#include "decode/pixel_budget.h"
#include "decode/pixel_recycler.h"

namespace kz::decode::jxl {
namespace {

struct DecoderFree {
    void operator()(::JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
// ::JxlDecoder is libjxl's handle, not our class of the same name.
using DecoderPtr = std::unique_ptr<::JxlDecoder, DecoderFree>;

std::uint8_t to_8bit(float sample) {
    // NaN compares false and lands on 0; values above 1 (extended range) saturate.
    const float clamped = sample > 0.0f ? std::min(sample, 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

bool has_black_channel(const ::JxlDecoder* dec, const JxlBasicInfo& info) {
    for (std::uint32_t i = 0; i < info.num_extra_channels; ++i) {
        JxlExtraChannelInfo extra;
        if (JxlDecoderGetExtraChannelInfo(dec, i, &extra) == JXL_DEC_SUCCESS && extra.type == JXL_CHANNEL_BLACK)
            return true;
    }
    return false;
}

// Where libjxl hands each decoded stretch of a row: converted straight into the RGBA8 output, so no
// float copy of the whole image is ever held.
struct RowSink {
    std::uint8_t* rgba = nullptr;
    std::size_t width = 0;
    std::uint32_t channels = 0;  // floats per pixel in the stretches
    bool gray = false;
    bool alpha = false;
};

void take_row(void* opaque, std::size_t x, std::size_t y, std::size_t num_pixels, const void* pixels) {
    const auto& sink = *static_cast<const RowSink*>(opaque);
    const auto* in = static_cast<const float*>(pixels);
    std::uint8_t* out = sink.rgba + (y * sink.width + x) * 4;
    for (std::size_t i = 0; i < num_pixels; ++i, in += sink.channels, out += 4) {
        if (sink.gray) {
            out[0] = out[1] = out[2] = to_8bit(in[0]);
            out[3] = sink.alpha ? to_8bit(in[1]) : 255;
        } else {
            out[0] = to_8bit(in[0]);
            out[1] = to_8bit(in[1]);
            out[2] = to_8bit(in[2]);
            out[3] = sink.alpha ? to_8bit(in[3]) : 255;
        }
    }
}

// What libjxl itself holds while it decodes a frame, per pixel: three float planes for the colour
// whatever the channel count (a grey 13000 x 13000 file peaked at 12 bytes a pixel inside the library,
// an RGB one at 13 to 16), and a plane of 4 bytes for each extra channel.
constexpr std::uint64_t kLibraryBytesPerPixel = 16;
constexpr std::uint64_t kExtraChannelBytes = 4;

// The input libjxl gets at a time. It decodes every section that has fully arrived and asks for more,
// which is where the cancel flag is read; a section longer than this takes several pieces.
constexpr std::size_t kBytesPerLook = std::size_t{64} << 10;

}  // namespace

DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit, CancelRef cancel) {
    DecoderPtr dec(JxlDecoderCreate(nullptr));
    if (!dec) return fail("jxl: cannot create a decoder");
    if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
        JXL_DEC_SUCCESS)
        return fail("jxl: cannot subscribe to decoder events");
    // Files may store associated (premultiplied) alpha; our RGBA8 images always carry straight alpha.
    if (JxlDecoderSetUnpremultiplyAlpha(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS)
        return fail("jxl: cannot ask for straight alpha");
    // The input goes in piece by piece; once the last piece is in, the input is closed, which turns a
    // truncated file into an error, not a wait.
    std::size_t given_end = std::min(bytes.size(), kBytesPerLook);
    if (JxlDecoderSetInput(dec.get(), bytes.data(), given_end) != JXL_DEC_SUCCESS)
        return fail("jxl: cannot set the input");
    if (given_end == bytes.size()) JxlDecoderCloseInput(dec.get());

    JxlBasicInfo info{};
    JxlPixelFormat format{0, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
    std::uint32_t wanted_channels = 0;  // channels of the image's own pixel format (1 to 4)
    PixelBuffer rgba;
    RowSink rows;
    std::vector<std::uint8_t> icc;
    bool have_frame = false;

    while (!have_frame) {
        switch (JxlDecoderProcessInput(dec.get())) {
            case JXL_DEC_ERROR:
                return fail("jxl: the file is corrupt or uses features this decoder lacks");
            case JXL_DEC_NEED_MORE_INPUT: {
                if (given_end == bytes.size()) return fail("jxl: the file ends before the image is complete");
                if (cancel_raised(cancel)) return cancelled();
                // What libjxl has not taken yet is given again, followed by the next piece.
                const std::size_t unprocessed = std::min(JxlDecoderReleaseInput(dec.get()), given_end);
                const std::size_t start = given_end - unprocessed;
                given_end = std::min(bytes.size(), given_end + kBytesPerLook);
                if (JxlDecoderSetInput(dec.get(), bytes.data() + start, given_end - start) != JXL_DEC_SUCCESS)
                    return fail("jxl: cannot set the input");
                if (given_end == bytes.size()) JxlDecoderCloseInput(dec.get());
                break;
            }
            case JXL_DEC_SUCCESS:
                return fail("jxl: the file holds no frame");
            case JXL_DEC_BASIC_INFO: {
                if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
                    return fail("jxl: unreadable image header");
                if (has_black_channel(dec.get(), info)) return fail("JXL CMYK unsupported");
                wanted_channels = info.num_color_channels + (info.alpha_bits > 0 ? 1 : 0);
                // Header sizes are untrusted: check them against the shared cap before the decoder
                // allocates anything of that size. Held at once: libjxl's own planes and our RGBA8
                // output, which the rows are converted into as they come.
                KZ_TRY(checked_pixel_bytes(info.xsize, info.ysize,
                                           kLibraryBytesPerPixel + kExtraChannelBytes * info.num_extra_channels + 4));
                format.num_channels = wanted_channels;
                break;
            }
            case JXL_DEC_COLOR_ENCODING: {
                std::size_t size = 0;
                if (JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
                        JXL_DEC_SUCCESS &&
                    size > 0) {
                    icc.resize(size);
                    if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                                       icc.size()) != JXL_DEC_SUCCESS)
                        icc.clear();
                }
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                // Every pixel of the frame passes through the callback before the full image is
                // reported, so the output needs no clearing.
                rgba = take_pixel_buffer(KZ_TRY(checked_pixel_bytes(info.xsize, info.ysize, 4)), false);
                rows = {rgba.data(), info.xsize, format.num_channels, info.num_color_channels == 1,
                        info.alpha_bits > 0};
                if (JxlDecoderSetImageOutCallback(dec.get(), &format, take_row, &rows) != JXL_DEC_SUCCESS)
                    return fail("jxl: the decoder refused the output");
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                // The first frame is all a still needs; the rest of an animation is never decoded.
                have_frame = true;
                break;
            default:
                break;
        }
    }

    const std::uint32_t width = info.xsize;
    const std::uint32_t height = info.ysize;
    dec.reset();  // the library's planes go before the image is finished

    // The decoder already turned the frame into display orientation (xsize/ysize are the displayed size).
    if (cancel_raised(cancel)) return cancelled();
    DecodedImage image =
        KZ_TRY(common::finalize_oriented(std::move(rgba), width, height, 1, "JXL", fit, false, cancel));
    image.color = icc.empty() ? ColorTransform::identity() : ColorTransform::from_icc(icc);
    return image;
}

}  // namespace kz::decode::jxl

namespace kz::decode {

const JxlDecoder& JxlDecoder::instance() {
    static const JxlDecoder decoder;
    return decoder;
}

}  // namespace kz::decode
