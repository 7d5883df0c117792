#include "decode/jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>  // message codes, to tell libjpeg's own faults from bad files
#include <jpeglib.h>

#include "common/try.h"
#include "decode/cancel.h"
#include "decode/color_transform.h"
#include "decode/decoder_fault.h"
#include "decode/downscale.h"
#include "decode/exif_orientation.h"
#include "decode/finalize.h"
#include "decode/orientation.h"
#include "decode/pixel_budget.h"
#include "decode/pixel_recycler.h"

namespace kz::decode {
namespace {

// libjpeg reports errors by calling error_exit, which must not return. Ours longjmps back into one of the
// small run_* functions below; they hold only trivially destructible locals, so no C++ destructor is
// skipped. Everything owning memory lives in their caller.
struct ErrorState {
    jpeg_error_mgr pub;  // first, so a j_common_ptr's err converts back to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 64];
    bool strict = true;
    bool failed_on_warning = false;  // the strict rule, not the data, ended the pass
    std::uint32_t max_scans = 0;
    CancelRef cancel = nullptr;
    jpeg_progress_mgr progress;
};

ErrorState& state_of(j_common_ptr cinfo) { return *reinterpret_cast<ErrorState*>(cinfo->err); }

// Codes by which libjpeg says it broke its own invariants (a bug, not a bad file): reported as a fault.
bool is_internal_error(int code) {
    return code == JERR_BAD_STATE || code == JERR_BAD_POOL_ID || code == JERR_BAD_VIRTUAL_ACCESS ||
           code == JERR_VIRTUAL_BUG || code == JERR_BAD_BUFFER_MODE;
}

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
    ErrorState& s = state_of(cinfo);
    (*cinfo->err->format_message)(cinfo, s.message);
    if (is_internal_error(cinfo->err->msg_code)) raise_decoder_fault(std::string("libjpeg: ") + s.message);
    std::longjmp(s.jump, 1);
}

void on_emit_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    ErrorState& s = state_of(cinfo);
    ++cinfo->err->num_warnings;
    if (!s.strict) return;
    s.failed_on_warning = true;
    on_error_exit(cinfo);  // the warning's text is the failure
}

void on_progress(j_common_ptr cinfo) {
    ErrorState& s = state_of(cinfo);
    if (cancel_raised(s.cancel)) {
        std::snprintf(s.message, sizeof s.message, "%s", kCancelledText);
        std::longjmp(s.jump, 1);
    }
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > static_cast<int>(s.max_scans)) {
            std::snprintf(s.message, sizeof s.message, "too many scans: more than %u", s.max_scans);
            std::longjmp(s.jump, 1);
        }
    }
}

// How many scans (SOS segments) the first image of the file holds, found by walking the marker segments
// by their lengths and the entropy-coded data to its next marker, as the decoder would meet them. Bounded
// by the file's length; what follows the first end-of-image marker (a second picture) is not counted.
std::size_t count_scans(std::span<const std::uint8_t> b) {
    std::size_t scans = 0;
    std::size_t pos = 2;  // past the start-of-image marker
    while (pos + 1 < b.size()) {
        if (b[pos] != 0xFF || b[pos + 1] == 0xFF) {  // stray bytes and fill bytes
            ++pos;
            continue;
        }
        const std::uint8_t marker = b[pos + 1];
        pos += 2;
        if (marker == 0xD9) break;                                         // end of image
        if (marker == 0x00 || marker == 0x01 || (marker & 0xF8) == 0xD0) continue;  // no length follows
        if (pos + 2 > b.size()) break;
        const std::size_t length = std::size_t{b[pos]} << 8 | b[pos + 1];
        if (length < 2) break;
        pos += length;
        if (marker != 0xDA) continue;
        ++scans;
        // Entropy-coded data ends at the first marker that is neither a stuffed zero nor a restart.
        while (pos + 1 < b.size()) {
            const void* ff = std::memchr(b.data() + pos, 0xFF, b.size() - pos - 1);
            if (!ff) {
                pos = b.size();
                break;
            }
            pos = static_cast<const std::uint8_t*>(ff) - b.data();
            const std::uint8_t next = b[pos + 1];
            if (next != 0x00 && next != 0xFF && (next & 0xF8) != 0xD0) break;
            pos += next == 0xFF ? 1 : 2;
        }
    }
    return scans;
}

// Owns the decompressor and the buffers libjpeg hands out; destroyed after every longjmp has landed.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorState err{};
    JOCTET* icc = nullptr;  // malloc'ed by jpeg_read_icc_profile
    unsigned icc_size = 0;
    bool created = false;
    ~Decompressor() {
        std::free(icc);
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Reads the headers and settles the output format and scale. False on a library error (text in err.message).
bool run_header(Decompressor* d, const std::uint8_t* data, unsigned long size, const std::optional<FitBox>& fit) {
    j_decompress_ptr cinfo = &d->cinfo;
    if (setjmp(d->err.jump)) return false;
    jpeg_create_decompress(cinfo);
    d->created = true;
    // libjpeg's own buffers (a progressive file keeps every coefficient of the image) obey the same cap as
    // pixel buffers: past it, the library fails with "insufficient memory" instead of allocating.
    cinfo->mem->max_memory_to_use = static_cast<long>(kMaxPixelBufferBytes);
    cinfo->progress = &d->err.progress;
    jpeg_mem_src(cinfo, data, size);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
    jpeg_read_header(cinfo, TRUE);
    // Inconsistent ICC segments only mean "no profile"; libjpeg warns about them, which must not fail the
    // strict pass.
    const bool strict = d->err.strict;
    d->err.strict = false;
    if (!jpeg_read_icc_profile(cinfo, &d->icc, &d->icc_size)) d->icc = nullptr;
    d->err.strict = strict;
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (fit) {
        const auto target = common::fit_size(cinfo->image_width, cinfo->image_height, fit->max_width, fit->max_height);
        if (target) {
            // The smallest n/8 whose scaled size (libjpeg rounds up) still covers the target on both axes.
            unsigned n = 1;
            const auto scaled = [](JDIMENSION side, unsigned num) { return (std::uint64_t{side} * num + 7) / 8; };
            while (n < 8 &&
                   (scaled(cinfo->image_width, n) < target->width || scaled(cinfo->image_height, n) < target->height))
                ++n;
            cinfo->scale_num = n;
            cinfo->scale_denom = 8;
        }
    }
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

// Decodes every row into `out` (output_width x output_height x 4 bytes). False on a library error.
bool run_decode(Decompressor* d, std::uint8_t* out) {
    j_decompress_ptr cinfo = &d->cinfo;
    if (setjmp(d->err.jump)) return false;
    jpeg_start_decompress(cinfo);
    const std::size_t stride = std::size_t{cinfo->output_width} * 4;
    JSAMPROW rows[16];
    while (cinfo->output_scanline < cinfo->output_height) {
        if (cancel_raised(d->err.cancel)) {
            std::snprintf(d->err.message, sizeof d->err.message, "%s", kCancelledText);
            return false;
        }
        const JDIMENSION at = cinfo->output_scanline;
        const int want = std::min<int>(16, static_cast<int>(cinfo->output_height - at));
        for (int i = 0; i < want; ++i) rows[i] = out + (std::size_t{at} + i) * stride;
        jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(want));
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// CMYK as libjpeg delivers it (Adobe files store the inks inverted) to RGBA, in place.
void cmyk_to_rgba(std::uint8_t* p, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // With inverted inks, each value is already "how much light passes": R = (1 - C)(1 - K).
        p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[3] = 255;
    }
}

std::string_view trim(std::string_view s, std::string_view chars) {
    const auto first = s.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

// One pass; `retry_may_help` tells whether the failure came from the strict rule, so that a lenient pass
// could get further. Any other failure would come back the same from a second pass.
[[nodiscard]] DecodeResult<JpegPixels> decode_pass(std::span<const std::uint8_t> bytes, const JpegOptions& options,
                                                   bool& retry_may_help) {
    retry_may_help = false;
    auto d = std::make_unique<Decompressor>();
    jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = on_error_exit;
    d->err.pub.emit_message = on_emit_message;
    d->err.strict = options.strict;
    d->err.max_scans = options.max_scans;
    d->err.cancel = options.cancel;
    d->err.progress.progress_monitor = on_progress;
    d->cinfo.err = &d->err.pub;

    const auto failed = [&] {
        retry_may_help = d->err.failed_on_warning;
        return fail_or_cancelled(d->err.message, options.cancel);
    };
    if (!run_header(d.get(), bytes.data(), bytes.size(), options.reduce_for)) return failed();

    const jpeg_decompress_struct& ci = d->cinfo;
    if (ci.image_width == 0 || ci.image_height == 0) return fail("zero-size image");
    if (ci.image_width > options.max_width || ci.image_height > options.max_height) {
        return fail("image is " + std::to_string(ci.image_width) + "x" + std::to_string(ci.image_height) +
                    ", larger than the " + std::to_string(options.max_width) + "x" +
                    std::to_string(options.max_height) + " limit");
    }
    if (ci.output_components != 4) return fail("unexpected " + std::to_string(ci.output_components) + " channels");
    // Huffman coding spends at least one bit on each 8x8 block of the first component, and a lenient pass
    // fills whatever the data lacks: a tiny file claiming a huge image would be decoded in full. (An
    // arithmetic-coded flat image can be smaller, so those are not bounded.)
    if (!ci.arith_code && std::uint64_t{ci.image_width} * ci.image_height > std::uint64_t{bytes.size()} * 8 * 64)
        return fail(std::to_string(bytes.size()) + " bytes cannot hold a " + std::to_string(ci.image_width) + "x" +
                    std::to_string(ci.image_height) + " image");
    // Each scan of a progressive file passes over the whole image again: a few kilobytes can hold
    // thousands. Counted from the segments before any is decoded (the progress monitor stays as the
    // backstop).
    if (ci.progressive_mode) {
        if (const std::size_t scans = count_scans(bytes); scans > options.max_scans)
            return fail("too many scans: " + std::to_string(scans) + ", more than " +
                        std::to_string(options.max_scans));
    }
    const std::size_t bytes_needed = KZ_TRY(checked_pixel_bytes(ci.output_width, ci.output_height, 4));

    JpegPixels out;
    out.pixels = take_pixel_buffer(bytes_needed, false);  // libjpeg writes every row before it succeeds
    if (!run_decode(d.get(), out.pixels.data())) {
        give_back_pixel_buffer(std::move(out.pixels));  // the lenient pass that may follow takes it again
        return failed();
    }
    out.width = ci.output_width;
    out.height = ci.output_height;
    out.full_width = ci.image_width;
    out.full_height = ci.image_height;
    if (ci.out_color_space == JCS_CMYK)
        cmyk_to_rgba(out.pixels.data(), std::size_t{out.width} * out.height, ci.saw_Adobe_marker);
    if (d->icc && d->icc_size > 0) out.icc.emplace(d->icc, d->icc + d->icc_size);
    return out;
}

}  // namespace

DecodeResult<JpegPixels> decode_rgba_with_opts(std::span<const std::uint8_t> bytes, const JpegOptions& options) {
    bool retry_may_help = false;
    return decode_pass(bytes, options, retry_may_help);
}

std::string strict_failure_note(const DecodeError& error) {
    if (error.kind == DecodeError::Kind::Unsupported) return "unsupported format";
    constexpr std::string_view blanks = " \t\n\r\f\v";
    std::string_view s = trim(trim(trim(error.message, blanks), "\""), blanks);
    constexpr std::string_view tag = "[strict-mode]:";
    while (s.starts_with(tag)) s.remove_prefix(tag.size());
    return std::string(trim(s, blanks));
}

DecodeResult<JpegPixels> decode_rgba_with_icc(std::span<const std::uint8_t> bytes, JpegOptions options) {
    options.strict = true;
    bool retry_may_help = false;
    auto strict = decode_pass(bytes, options, retry_may_help);
    if (strict || !retry_may_help) return strict;  // a refusal (size, scans) or a hard error stands
    std::string note = strict_failure_note(strict.error());
    options.strict = false;
    auto lenient = KZ_TRY(decode_rgba_with_opts(bytes, options));
    lenient.note = std::move(note);
    return lenient;
}

const JpegDecoder& JpegDecoder::instance() {
    static const JpegDecoder decoder;
    return decoder;
}

bool JpegDecoder::can_decode(std::span<const std::uint8_t> bytes) const {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

DecodeResult<DecodedImage> JpegDecoder::decode(const DecodeRequest& request) const {
    const std::uint32_t orientation = common::read_orientation(request.bytes);
    JpegOptions options;
    options.cancel = request.cancel;
    if (request.fit) {
        // Ask libjpeg for no more than the box needs; the exact size comes from the resampler afterwards.
        // The box applies to the image as shown, so a quarter turn swaps it onto the stored axes.
        const bool swap = orientation::swaps_axes(orientation);
        options.reduce_for = swap ? FitBox{request.fit->max_height, request.fit->max_width} : *request.fit;
    }
    auto jpeg = KZ_TRY(decode_rgba_with_icc(request.bytes, options));
    auto image =
        KZ_TRY(common::finalize_reduced(std::move(jpeg.pixels), jpeg.width, jpeg.height, jpeg.full_width,
                                        jpeg.full_height, orientation, "JPEG", request.fit, false, request.cancel));
    if (jpeg.icc) image.color = ColorTransform::from_icc(*jpeg.icc);
    image.note = std::move(jpeg.note);
    return image;
}

}  // namespace kz::decode
