#include "decode/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

namespace kz::decode {
namespace {

struct ErrorState {
    jpeg_error_mgr pub;  // first, so cinfo->err converts back to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
    auto* s = reinterpret_cast<ErrorState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, s->message);
    std::longjmp(s->jump, 1);
}

void on_emit_message(j_common_ptr, int) {}

// Owns the compressor and libjpeg's output buffer; outlives every longjmp into run_encode.
struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorState err{};
    unsigned char* out = nullptr;  // malloc'ed by jpeg_mem_dest
    unsigned long out_size = 0;
    bool created = false;
    ~Compressor() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
};

// All libjpeg calls that can fail; its locals need no destructors, so error_exit may longjmp here.
bool run_encode(Compressor* c, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int quality) {
    j_compress_ptr cinfo = &c->cinfo;
    if (setjmp(c->err.jump)) return false;
    jpeg_create_compress(cinfo);
    c->created = true;
    jpeg_mem_dest(cinfo, &c->out, &c->out_size);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_RGBA;  // libjpeg-turbo reads R, G, B and skips the alpha byte
    jpeg_set_defaults(cinfo);              // JFIF APP0 with density 1:1, standard Huffman tables, YCbCr
    jpeg_set_quality(cinfo, quality, TRUE);
    for (int i = 0; i < cinfo->num_components; ++i) {
        cinfo->comp_info[i].h_samp_factor = 1;  // no chroma subsampling
        cinfo->comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(cinfo, TRUE);
    const std::size_t stride = std::size_t{width} * 4;
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t{cinfo->next_scanline} * stride);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgba8(std::span<const std::uint8_t> pixels,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint8_t quality) {
    const std::uint64_t need = std::uint64_t{width} * height * 4;
    if (width == 0 || height == 0 || pixels.size() != need) {
        return std::unexpected("encode_jpeg_rgba8: " + std::to_string(width) + "x" + std::to_string(height) +
                               " needs " + std::to_string(need) + " bytes, got " + std::to_string(pixels.size()));
    }
    auto c = std::make_unique<Compressor>();
    c->cinfo.err = jpeg_std_error(&c->err.pub);
    c->err.pub.error_exit = on_error_exit;
    c->err.pub.emit_message = on_emit_message;
    if (!run_encode(c.get(), pixels.data(), width, height, std::clamp<int>(quality, 1, 100)))
        return std::unexpected(std::string("jpeg encode failed: ") + c->err.message);
    return std::vector<std::uint8_t>(c->out, c->out + c->out_size);
}

}  // namespace kz::decode
