#include "render/gl_renderer.h"

// Our GL header must come before any other GL header.
#include "render/gl_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "common/ascii_text.h"
#include "common/switches.h"
#include "common/trace.h"
#include "render/fit_derivation.h"
#include "render/gl_derive_fit.h"
#include "render/gl_mip_chain.h"
#include "render/gl_objects.h"
#include "render/gl_overlay_layers.h"
#include "render/gl_shaders.h"
#include "render/gl_video_planes.h"
#include "render/image_texture.h"
#include "render/texture_spares.h"
#include "render/yuv.h"

namespace kz::render {

struct GlRenderer::RingSlot {
    ImageTexture image;
    SlotIdentity identity;
    std::uint32_t width = 0;  // the size to place on screen, as the engine passed it
    std::uint32_t height = 0;
    float peak = 1.0f;
};

// A slot filled in steps: its storage (unless a spare gave it), level 0 row band by row band, then
// each mip level the same way.
struct GlRenderer::Staged {
    std::size_t slot = 0;
    std::shared_ptr<RingSlot> occupant;  // its texture is being filled, once it has one
    ImageSource source;
    TextureKey key;                 // the storage to make at the first step, when no spare had it
    decode::ColorTransform colour;  // for the colour uniform of that storage
    float output_scale = 1.0f;
    std::uint32_t level = 0;  // being filled
    std::uint32_t row = 0;    // the next row of that level
    std::uint64_t context_generation = 0;
    bool reused = false;
    // Its new storage waits for a warm block until then (warm_staged_storage).
    std::optional<std::chrono::steady_clock::time_point> warm_until;
};

struct GlRenderer::State {
    ScenePrograms programs;
    GlVertexArray quad_vao;  // the image quad: 4 vertices (x, y, u, v) and 6 indices
    GlBuffer quad_vbo;
    GlBuffer quad_ibo;
    GlBuffer quad_uv;         // the QuadUv block of the quad as last written
    GlVertexArray empty_vao;  // core profiles draw nothing without a vertex array bound
    GlTexture scene;          // RGBA16F, the configured surface size
    GlFramebuffer scene_fbo;
    std::shared_ptr<ImageTexture> single;  // what DrawSource::Single draws
    std::shared_ptr<ImageTexture> reuse;   // set_image's texture, refilled while size and format repeat
    OverlayLayers overlays;
    MipChain mips;
    DeriveLanczos derive;
    VideoPlanes planes;  // the planar frame's textures; share the single image's place with `reuse`
    std::optional<ImageTexture> video_colour;  // the identity colour uniform of a video texture
    GlSampler texel_sampler;  // nearest: for an image drawn texel for pixel
    // RGBA8 of the surface's size, made at its first use: the pixels a layer box held in the host's
    // framebuffer before the layers were blended over a picture its player drew there.
    GlTexture backdrop;
    GlFramebuffer backdrop_fbo;
    std::uint32_t backdrop_width = 0, backdrop_height = 0;
    // Textures of slot objects that went; slot objects hold it weakly, so it goes first.
    std::shared_ptr<TextureSpares> spares;
};

namespace {

constexpr const char* kBackend = "Gl";

// Whether the image quad puts one texel on each pixel: the image at its own size, turned or not, with
// its corner on a pixel corner. Every pixel centre then falls on a texel centre, where a linear sample
// is that texel alone; a nearest one gives the same at some 40 % less of a software rasteriser's time
// a frame (a fit image is drawn like this whenever it is shown whole).
bool texel_for_pixel(const Placement& p, std::uint32_t image_w, std::uint32_t image_h, Rotation rotation,
                     std::uint32_t top_inset) {
    const bool sideways = rotation == Rotation::R90 || rotation == Rotation::R270;
    const float top = p.y + static_cast<float>(top_inset);
    return p.width == static_cast<float>(sideways ? image_h : image_w) &&
           p.height == static_cast<float>(sideways ? image_w : image_h) && p.x == std::floor(p.x) &&
           top == std::floor(top);
}

bool present_fifo_forced() {
    static const bool forced = is_present_fifo_forced(env_text(process_env("KZ_PRESENT_FIFO")));
    return forced;
}

bool is_software_renderer(std::string_view name) {
    const std::string lower = ascii_lower(name);
    for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "software", "gdi generic"})
        if (lower.find(cpu) != std::string::npos) return true;
    return false;
}

std::string debug_index(std::optional<std::size_t> index) {
    return index ? "Some(" + std::to_string(*index) + ")" : "None";
}

float srgb_to_linear(std::uint8_t byte) {
    const double v = byte / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

// The letterbox as the present pass would write it: decoded, tone-mapped against `white` and
// encoded again, so that a one-pass frame's letterbox is the two-pass frame's.
std::array<float, 3> direct_letterbox_colour(const std::array<std::uint8_t, 3>& bytes, float white) {
    std::array<float, 3> out{};
    const double lw = white;
    for (std::size_t k = 0; k < 3; ++k) {
        const double x = srgb_to_linear(bytes[k]);
        const double mapped = std::clamp(x * (1.0 + x / (lw * lw)) / (1.0 + x), 0.0, 1.0);
        out[k] = static_cast<float>(mapped <= 0.0031308 ? 12.92 * mapped : 1.055 * std::pow(mapped, 1.0 / 2.4) - 0.055);
    }
    return out;
}

// The storage an upload of an image of this kind fills: its size once shrunk to the largest side, its
// format and its mip levels.
TextureKey storage_key(std::uint32_t width, std::uint32_t height, bool is_float, bool build_mips,
                       const decode::ColorTransform& colour, std::uint32_t max_side) {
    const Extent extent = clamped_extent(width, height, max_side);
    return {extent.width, extent.height, is_float,
            mip_level_count(extent.width, extent.height, build_mips, shader_mode_code(is_float, colour))};
}

// The part of a texture's storage its image takes, along each axis: the texture coordinates that reach
// the image's far edges (1 but in shared storage, where the image fills the top-left corner).
std::array<float, 2> share_of_storage(const ImageTexture* image) {
    if (!image) return {1.0f, 1.0f};
    const Extent storage = storage_extent(*image);
    return {static_cast<float>(image->tex_width) / static_cast<float>(std::max(storage.width, 1u)),
            static_cast<float>(image->tex_height) / static_cast<float>(std::max(storage.height, 1u))};
}

SlotInfo info_of(const auto& slot) {
    SlotInfo info;
    info.identity = slot.identity;
    info.width = slot.width;
    info.height = slot.height;
    info.texture_width = slot.image.tex_width;
    info.texture_height = slot.image.tex_height;
    info.levels = slot.image.levels;
    info.peak = slot.peak;
    info.mode_code = slot.image.mode_code;
    info.clamped = slot.image.clamped;
    info.is_float = slot.image.is_float;
    info.texture = slot.image.texture.get();
    return info;
}

// The QuadUv block of a quad over [left, right) x [top, bottom) of a `width` x `height` target (rows
// from the top), with texture coordinates `uv` at its top-left, top-right, bottom-right and bottom-left
// corners, each scaled by `scale`. The corners are snapped to 1/256 of a pixel, as the rasteriser snaps
// the vertices it decides coverage from.
QuadUv quad_uv_block(float left, float top, float right, float bottom, float width, float height,
                     const std::array<TexCoord, 4>& uv, std::array<float, 2> scale) {
    const auto snap = [](float v) { return std::round(v * 256.0f) / 256.0f; };
    const float x0 = snap(left), x1 = snap(right), y0 = snap(top), y1 = snap(bottom);
    const float w = x1 - x0, h = y1 - y0;
    const auto step = [](float from, float to, float s, float across) {
        return across > 0 ? (to - from) * s / across : 0.0f;
    };
    return QuadUv{
        .origin = {uv[0].u * scale[0], uv[0].v * scale[1], x0, y0},
        .steps = {step(uv[0].u, uv[1].u, scale[0], w), step(uv[0].v, uv[1].v, scale[1], w),
                  step(uv[0].u, uv[3].u, scale[0], h), step(uv[0].v, uv[3].v, scale[1], h)},
        .target = {width, height, 0, 0},
    };
}

void write_quad_uv(GLuint buffer, const QuadUv& block) {
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof block, &block);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

// A picture of w x h for a frame read back into it; none when its memory cannot be had.
std::optional<RgbaPicture> picture_to_read_into(std::uint32_t w, std::uint32_t h) {
    RgbaPicture picture;
    try {
        picture.pixels.resize(std::size_t{w} * h * 4);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    picture.width = w;
    picture.height = h;
    return picture;
}

}  // namespace

const char* to_string(DrawSource source) {
    switch (source) {
        case DrawSource::Blank:
            return "Blank";
        case DrawSource::RingSlot:
            return "RingSlot";
        case DrawSource::Held:
            return "Held";
        case DrawSource::Single:
            return "Single";
    }
    return "Single";
}

const char* to_string(PresentMode mode) { return mode == PresentMode::Fifo ? "Fifo" : "Mailbox"; }

bool is_present_fifo_forced(std::optional<std::string_view> value) { return value && *value == "1"; }

PresentMode preferred_present_mode(bool fifo_forced, bool software_renderer) {
    if (fifo_forced || software_renderer) return PresentMode::Fifo;
    return PresentMode::Mailbox;
}

std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create(GlHost& host, const FirstImage& first,
                                                                           RendererOptions options) {
    if (!host.make_current()) return std::unexpected(std::string("the host's GL context cannot be made current"));
    std::unique_ptr<GlRenderer> r(new GlRenderer(host, std::make_unique<State>()));
    r->options_ = options;
    if (auto built = r->build_objects(); !built) return std::unexpected(built.error());

    // The first image is drawn as the single image without filling the reuse slot.
    auto image = create_image_texture({first.pixels, first.width, first.height, first.is_float}, first.colour, false,
                                      1.0f, r->max_texture_side_);
    if (!image) return std::unexpected("first image: " + image.error());
    r->gl_->single = std::make_shared<ImageTexture>(std::move(*image));
    r->image_width_ = first.width;
    r->image_height_ = first.height;
    r->write_present_params(first.peak);
    r->rewrite_quad();
    return r;
}

std::expected<void, std::string> GlRenderer::build_objects() {
    if (!gl_is_desktop()) return std::unexpected(std::string("the host's context is OpenGL ES, not OpenGL"));
    if (const int version = gl_version(); version < 33)
        return std::unexpected("OpenGL 3.3 is needed; the context offers " + std::to_string(version / 10) + "." +
                               std::to_string(version % 10));

    auto state = std::make_unique<State>();
    auto programs = build_scene_programs();
    if (!programs) return std::unexpected(programs.error());
    state->programs = std::move(*programs);
    auto overlays = OverlayLayers::create();
    if (!overlays) return std::unexpected(overlays.error());
    state->overlays = std::move(*overlays);
    auto mips = MipChain::create();
    if (!mips) return std::unexpected(mips.error());
    state->mips = std::move(*mips);
    auto derive = DeriveLanczos::create();
    if (!derive) return std::unexpected(derive.error());
    state->derive = std::move(*derive);
    auto planes = VideoPlanes::create();
    if (!planes) return std::unexpected(planes.error());
    state->planes = std::move(*planes);
    if (options_.no_16bit_planes) state->planes.disable_16bit();
    if (options_.max_texture_buffer_texels)
        state->derive.set_max_buffer_texels(
            std::min(*options_.max_texture_buffer_texels, state->derive.max_buffer_texels()));

    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    max_texture_side_ = static_cast<std::uint32_t>(std::max(max_side, 1));
    if (options_.max_texture_side) max_texture_side_ = std::clamp(*options_.max_texture_side, 1u, max_texture_side_);

    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const bool software = is_software_renderer(name ? name : "");
    present_mode_ = preferred_present_mode(present_fifo_forced(), software);
    // A CPU rasteriser's textures live in process memory; otherwise the first new storage tells.
    storage_faults_ = storage_faults_ || software;
    host_->set_swap_interval(present_mode_ == PresentMode::Fifo ? 1 : 0);

    const auto [w, h] = host_->size_px();
    width_ = std::max(w, 1u);
    height_ = std::max(h, 1u);

    state->empty_vao = make_vertex_array();
    state->quad_vao = make_vertex_array();
    state->quad_vbo = make_buffer();
    state->quad_ibo = make_quad_index_buffer();
    setup_quad_vertex_array(state->quad_vao.get(), state->quad_vbo.get(), state->quad_ibo.get());
    state->quad_uv = make_buffer();
    glBindBuffer(GL_UNIFORM_BUFFER, state->quad_uv.get());
    glBufferData(GL_UNIFORM_BUFFER, sizeof(QuadUv), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    state->texel_sampler = make_sampler();
    const GLuint texel_sampler = state->texel_sampler.get();
    glSamplerParameteri(texel_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(texel_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(texel_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(texel_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    state->spares = std::make_shared<TextureSpares>(
        SpareLimits{.count = options_.spare_textures, .bytes = options_.spare_texture_bytes});
    gl_ = std::move(state);
    context_id_ = host_->context_id();
    if (!rebuild_scene_target()) return std::unexpected(std::string("the RGBA16F scene texture is not renderable"));
    return {};
}

GlRenderer::GlRenderer(GlHost& host, std::unique_ptr<State> state) : host_(&host), gl_(std::move(state)) {}

GlRenderer::~GlRenderer() {
    if (!host_) return;
    // Every texture and buffer goes while the context that made them is current; when it cannot be
    // made current, the names are forgotten rather than deleted in some other context.
    const ForgetGlNames forget(!owns_context());
    gl_->spares.reset();  // what goes below is deleted, not kept
    ring_.clear();
    held_.reset();
    stash_ = {};
    gl_.reset();
}

bool GlRenderer::owns_context() {
    return host_ && context_id_ != 0 && host_->make_current() && host_->context_id() == context_id_;
}

void GlRenderer::detach_host() {
    if (!host_) return;
    {
        const ForgetGlNames forget(!owns_context());
        drop_gl_objects();
    }
    host_ = nullptr;
    context_id_ = 0;
}

void GlRenderer::drop_gl_objects() {
    end_staged();
    gl_->spares.reset();
    ring_.assign(ring_.size(), nullptr);
    held_.reset();
    stash_ = {};
    present_idx_.reset();
    gl_ = std::make_unique<State>();
    scene_width_ = 0;
    scene_height_ = 0;
    blank_ = true;
    planar_active_ = false;
}

bool GlRenderer::current() {
    if (!host_ || !host_->make_current()) return false;
    if (host_->context_id() == context_id_ && context_id_ != 0) return true;
    // The host made a new context: the old one took every object with it, so the names are forgotten.
    // Everything is built anew in the new context, and the engine uploads its images again.
    {
        const ForgetGlNames forget;
        drop_gl_objects();
    }
    context_id_ = 0;
    if (auto built = build_objects(); !built) {
        tracef("[kz-render] the new GL context cannot be used: %s\n", built.error().c_str());
        gl_ = std::make_unique<State>();  // in the new context, which is current; the next call tries again
        context_id_ = 0;
        return false;
    }
    ++context_generation_;
    backdrop_broken_ = false;  // a new context may make one
    quad_stale_ = true;
    rewrite_quad();
    return true;
}

bool GlRenderer::rebuild_scene_target() {
    gl_->scene_fbo.reset();
    gl_->scene = make_texture();
    glBindTexture(GL_TEXTURE_2D, gl_->scene.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), 0, GL_RGBA,
                 GL_HALF_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);

    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    gl_->scene_fbo = make_framebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, gl_->scene_fbo.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl_->scene.get(), 0);
    scene_width_ = width_;
    scene_height_ = height_;
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return complete;
}

void GlRenderer::rewrite_quad() {
    const std::uint32_t area = std::max(height_ > content_top_inset_ ? height_ - content_top_inset_ : 0u, 1u);
    const auto [image_w, image_h] = image_size();
    const Placement p = view_.placement(image_w, image_h, width_, area);
    const float w = static_cast<float>(width_);
    const float h = static_cast<float>(height_);
    const float inset = static_cast<float>(content_top_inset_);
    quad_uv_scale_ = share_of_storage(drawn_texture());
    quad_texel_for_pixel_ = texel_for_pixel(p, image_w, image_h, view_.rotation, content_top_inset_);
    const float su = quad_uv_scale_[0], sv = quad_uv_scale_[1];
    const float left = 2.0f * p.x / w - 1.0f;
    const float right = 2.0f * (p.x + p.width) / w - 1.0f;
    const float top = 1.0f - 2.0f * (p.y + inset) / h;
    const float bottom = 1.0f - 2.0f * (p.y + inset + p.height) / h;
    const float vertices[16] = {
        left,  top,    p.uv[0].u * su, p.uv[0].v * sv, right, top,    p.uv[1].u * su, p.uv[1].v * sv,
        right, bottom, p.uv[2].u * su, p.uv[2].v * sv, left,  bottom, p.uv[3].u * su, p.uv[3].v * sv,
    };
    quad_stale_ = true;
    if (!current()) return;
    quad_stale_ = false;
    glBindBuffer(GL_ARRAY_BUFFER, gl_->quad_vbo.get());
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    write_quad_uv(gl_->quad_uv.get(),
                  quad_uv_block(p.x, p.y + inset, p.x + p.width, p.y + inset + p.height, w, h, p.uv, quad_uv_scale_));
}

void GlRenderer::write_present_params(float peak) {
    present_params_ = {tone_map_white(peak), edr_headroom_, hdr_surface_ ? 1.0f : 0.0f, 0.0f};
}

// ---- Surface ----

void GlRenderer::resize(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return;
    width_ = width;
    height_ = height;
    // The host sizes its own drawable; only the scene texture and the quad follow here. Without the
    // context they follow at the next frame.
    if (!current()) return;
    follow_surface_size();
}

void GlRenderer::follow_surface_size() {
    if (scene_width_ != width_ || scene_height_ != height_) {
        if (!rebuild_scene_target())
            tracef("[kz-render] resize: the %ux%u scene texture is not renderable\n", width_, height_);
        quad_stale_ = true;
        gl_->overlays.relayout(width_, height_);
    }
    if (quad_stale_) rewrite_quad();
}

Size2 GlRenderer::surface_size() const { return {width_, height_}; }

bool GlRenderer::supports_p010() const { return gl_->planes.supports_16bit(); }

void GlRenderer::set_edr_headroom(float headroom) {
    edr_headroom_ = std::isnan(headroom) ? 1.0f : std::max(headroom, 1.0f);
    present_params_ = {1.0f, edr_headroom_, hdr_surface_ ? 1.0f : 0.0f, 0.0f};
}

std::optional<bool> GlRenderer::hdr_surface_wants_edr() const {
    if (!hdr_surface_) return std::nullopt;
    return display_edr_;
}

GpuDevice& GlRenderer::device() { return *host_; }
GpuQueue& GlRenderer::queue() { return *host_; }

void GlRenderer::poll() {
    // Nothing to do: GL copies pixels during glTexImage2D/glTexSubImage2D, so there is no staging
    // ring whose buffers come back through mapping callbacks.
}

// ---- Single image ----

void GlRenderer::set_image(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                           const decode::ColorTransform& colour, bool is_float, float peak) {
    const ImageSource source{pixels, width, height, is_float};
    if (auto ok = check_image_source(source); !ok) {
        tracef("[kz-render] set_image refused: %s\n", ok.error().c_str());
        return;
    }
    if (!current()) {
        tracef("[kz-render] set_image refused: the GL context cannot be made current\n");
        return;
    }
    const float scale = hdr_surface_ && !is_float ? sdr_white_scale_ : 1.0f;
    auto& reuse = gl_->reuse;
    // Refilled only at its own size: a larger texture would stay on for every smaller image after it.
    if (!reuse || storage_extent(*reuse) != clamped_extent(width, height, max_texture_side_) ||
        !refill_image_texture(*reuse, source, colour, scale, max_texture_side_)) {
        auto image = create_image_texture(source, colour, false, scale, max_texture_side_);
        if (!image) {
            tracef("[kz-render] set_image refused: %s\n", image.error().c_str());
            return;
        }
        reuse = std::make_shared<ImageTexture>(std::move(*image));
    }
    gl_->single = reuse;
    gl_->planes.release();  // the planar frame's textures held the single image's place
    blank_ = false;
    planar_active_ = false;
    held_.reset();
    present_idx_.reset();
    write_present_params(peak);
    image_width_ = width;
    image_height_ = height;
    rewrite_quad();
}

void GlRenderer::set_video_planar(std::span<const std::uint8_t> y_plane, std::span<const std::uint8_t> uv_plane,
                                  std::uint32_t width, std::uint32_t height, const PlanarFrameInfo& info) {
    // Decoders round the chroma plane of an odd size up; a frame whose planes are shorter than that
    // would be read past its end, so it is dropped and the last frame stays.
    if (auto ok = yuv::check_planes(y_plane, uv_plane, width, height, info.ten_bit); !ok) {
        tracef("[kz-render] set_video_planar dropped a frame: %s\n", ok.error().c_str());
        return;
    }
    // Read at every frame, so that it can be turned on while a video plays.
    const auto forced = process_env("KZ_VIDEO_CPU_CONVERT");
    const auto forced_text = env_text(forced);
    const bool too_large = width > max_texture_side_ || height > max_texture_side_;
    if ((forced_text && *forced_text == "1") || (info.ten_bit && !supports_p010()) || too_large) {
        const yuv::SceneImage scene = yuv::planar_to_scene(y_plane, uv_plane, width, height, info);
        set_image(scene.pixels, width, height, info.color, scene.is_float, scene.peak);
        return;
    }
    if (!current()) {
        tracef("[kz-render] set_video_planar refused: the GL context cannot be made current\n");
        return;
    }
    const bool hdr = yuv::is_hdr_transfer(info.transfer);
    const float scale = hdr_surface_ && !hdr ? sdr_white_scale_ : 1.0f;
    if (auto ok = gl_->planes.upload(y_plane, uv_plane, width, height, info, scale); !ok) {
        tracef("[kz-render] set_video_planar refused: %s\n", ok.error().c_str());
        return;
    }
    gl_->reuse.reset();
    gl_->single.reset();
    blank_ = false;
    planar_active_ = true;
    held_.reset();
    present_idx_.reset();
    write_present_params(hdr ? info.peak : 1.0f);
    image_width_ = width;
    image_height_ = height;
    rewrite_quad();
}

void GlRenderer::clear_image() {
    const ForgetGlNames forget(!current());  // what is let go of here may be the last reference to a texture
    blank_ = true;
    present_idx_.reset();
    held_.reset();
}

void GlRenderer::set_view(const ViewTransform& view) {
    view_ = view;
    rewrite_quad();
}

void GlRenderer::set_letterbox(std::uint8_t r, std::uint8_t g, std::uint8_t b) { letterbox_ = {r, g, b}; }

void GlRenderer::set_content_top_inset(std::uint32_t rows) { content_top_inset_ = rows; }

Size2 GlRenderer::image_size() const {
    if (video_texture_) return {video_texture_->width, video_texture_->height};
    return {image_width_, image_height_};
}

void GlRenderer::set_video_texture(std::optional<VideoTexture> texture) {
    if (texture && (!texture->texture.gl_name || !texture->width || !texture->height)) texture.reset();
    if (texture && !gl_->video_colour) {
        if (!current()) return;
        const std::uint8_t pixel[4] = {0, 0, 0, 255};
        auto colour = create_image_texture(ImageSource{pixel, 1, 1, false}, decode::ColorTransform::identity(), false,
                                           1.0f, max_texture_side_);
        if (!colour) {
            tracef("[kz-render] set_video_texture refused: %s\n", colour.error().c_str());
            return;
        }
        gl_->video_colour.emplace(std::move(*colour));
    }
    // The colour uniform follows the texels' signal; it is rewritten only when that changes.
    if (texture && (!video_texture_ || video_texture_->transfer != texture->transfer ||
                    video_texture_->matrix != texture->matrix)) {
        if (!current()) return;
        decode::ColorTransform colour;
        float mode = kModeSrgb;
        if (texture->transfer == VideoTransfer::Pq || texture->transfer == VideoTransfer::Hlg) {
            colour.matrix = texture->matrix;
            mode = texture->transfer == VideoTransfer::Pq ? kModePq : kModeHlg;
        }
        const ColorXf uniform = color_uniform(colour, mode, 1.0f);
        glBindBuffer(GL_UNIFORM_BUFFER, gl_->video_colour->color.get());
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uniform, &uniform);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        gl_->video_colour->mode_code = mode;
    }
    const bool resized = !texture != !video_texture_ ||
                         (texture && (texture->width != video_texture_->width || texture->height != video_texture_->height));
    video_texture_ = texture;
    if (resized) rewrite_quad();
}

// ---- Overlay layers ----

// The layers over the picture do not forbid it: they go over the picture in the framebuffer as they go
// over a still drawn there in one pass (render).
bool GlRenderer::takes_video_in_place() const {
    if (!gl_ || !video_texture_ || video_texture_->transfer != VideoTransfer::Srgb || present_params()[0] != 1.0f)
        return false;
    const std::optional<LayerBox> layers = layer_box();
    return one_pass_with(layers) && !(layers && backdrop_broken_);
}

void GlRenderer::video_drawn_in_place(PixelBox box, InPlaceRedraw redraw) {
    video_in_place_ = box;
    in_place_redraw_next_ = std::move(redraw);
}

void GlRenderer::set_layer(const OverlayAnchor& anchor, const std::optional<OverlayBitmap>& bitmap) {
    const char* name = to_string(anchor.layer);
    if (!current()) {
        tracef("[kz-render] %s layer refused: the GL context cannot be made current\n", name);
        return;
    }
    const float scale = hdr_surface_ ? sdr_white_scale_ : 1.0f;
    if (auto ok = gl_->overlays.set(anchor, bitmap, width_, height_, max_texture_side_, scale); !ok)
        tracef("[kz-render] %s layer refused: %s\n", name, ok.error().c_str());
}

void GlRenderer::set_overlay(std::optional<OverlayBitmap> bitmap, std::uint32_t right, std::uint32_t bottom) {
    set_layer({.layer = OverlayLayer::Overlay, .right = right, .bottom = bottom}, bitmap);
}

void GlRenderer::set_info_line(std::optional<OverlayBitmap> bitmap, std::uint32_t margin, std::uint8_t alignment) {
    set_layer({.layer = OverlayLayer::InfoLine, .margin = margin, .alignment = alignment}, bitmap);
}

void GlRenderer::set_toast(std::optional<OverlayBitmap> bitmap, std::uint32_t bottom_margin) {
    set_layer({.layer = OverlayLayer::Toast, .margin = bottom_margin}, bitmap);
}

void GlRenderer::set_pie(std::optional<OverlayBitmap> bitmap, std::uint32_t margin) {
    set_layer({.layer = OverlayLayer::Pie, .margin = margin}, bitmap);
}

void GlRenderer::set_tree(std::optional<OverlayBitmap> bitmap, std::uint32_t margin) {
    set_layer({.layer = OverlayLayer::Tree, .margin = margin}, bitmap);
}

void GlRenderer::set_subtitle_overlay(std::optional<OverlayBitmap> bitmap, float x, float y) {
    set_layer({.layer = OverlayLayer::Subtitle, .x = x, .y = y}, bitmap);
}

bool GlRenderer::set_ui_overlay(std::span<const UiPiece> pieces) {
    if (!current()) {
        tracef("[kz-render] ui layer refused: the GL context cannot be made current\n");
        return false;
    }
    if (auto ok = gl_->overlays.set_ui(pieces, max_texture_side_); !ok) {
        tracef("[kz-render] ui layer refused: %s\n", ok.error().c_str());
        return false;
    }
    return true;
}

std::optional<OverlayRect> GlRenderer::overlay_rect(OverlayLayer layer) const { return gl_->overlays.rect(layer); }

std::pair<std::uint32_t, std::uint32_t> GlRenderer::plane_textures() const {
    return {gl_->planes.y_texture(), gl_->planes.uv_texture()};
}

// ---- Resident ring ----

std::shared_ptr<GlRenderer::RingSlot> GlRenderer::new_slot() {
    std::weak_ptr<TextureSpares> spares = gl_->spares;
    return std::shared_ptr<RingSlot>(new RingSlot, [spares = std::move(spares)](RingSlot* slot) {
        // The last reference went: nothing can draw this texture any more. Names being forgotten
        // (their context is gone) and the renderer's own end keep nothing.
        if (auto pool = spares.lock(); pool && !gl_names_forgotten()) pool->offer(std::move(slot->image));
        delete slot;
    });
}

void GlRenderer::release_slots(std::span<const std::size_t> slots) {
    // Without the context the slots stay as they are, until they are overwritten.
    if (!current()) return;
    for (const std::size_t s : slots)
        if (s < ring_.size() && present_idx_ != s) ring_[s].reset();
}

void GlRenderer::set_spare_room(std::uint64_t bytes) {
    const ForgetGlNames forget(!current());  // the spares let go of here are deleted in their context
    if (gl_->spares) gl_->spares->set_room(bytes);
}

std::size_t GlRenderer::spare_count() const { return gl_->spares ? gl_->spares->count() : 0; }
std::uint64_t GlRenderer::spare_bytes() const { return gl_->spares ? gl_->spares->bytes() : 0; }

void GlRenderer::keep_shown_slot(std::vector<std::shared_ptr<RingSlot>>& old_ring) {
    if (!present_idx_ || *present_idx_ >= old_ring.size() || !old_ring[*present_idx_]) return;
    held_ = std::move(old_ring[*present_idx_]);
    image_width_ = held_->width;
    image_height_ = held_->height;
}

void GlRenderer::reserve_ring(std::size_t slots, std::uint32_t, std::uint32_t) {
    const ForgetGlNames forget(!current());  // what is let go of here may be the last reference to a texture
    end_staged();
    keep_shown_slot(ring_);
    ring_.assign(slots, nullptr);
    present_idx_.reset();
}

std::vector<std::size_t> GlRenderer::remap_ring(std::size_t slots, std::span<const SlotRemap> remaps) {
    std::vector<std::size_t> moved;
    const ForgetGlNames forget(!current());  // what is let go of here may be the last reference to a texture
    end_staged();
    std::vector<std::shared_ptr<RingSlot>> old = std::move(ring_);
    ring_.assign(slots, nullptr);
    std::optional<std::size_t> shown_now;
    for (const SlotRemap& r : remaps) {
        const std::size_t o = r.old_slot;
        const std::size_t t = r.new_slot;
        if (t >= slots || ring_[t] || o >= old.size() || !old[o]) continue;
        ring_[t] = std::move(old[o]);
        moved.push_back(t);
        if (present_idx_ == o) shown_now = t;
    }
    keep_shown_slot(old);
    // The shown slot moved into the new ring: keep drawing it as the held image until the next
    // present, rather than falling back to whatever single image was set long ago.
    if (shown_now) {
        held_ = ring_[*shown_now];
        image_width_ = held_->width;
        image_height_ = held_->height;
    }
    present_idx_.reset();
    return moved;
}

bool GlRenderer::upload_slot(std::size_t slot, std::span<const std::uint8_t> pixels, std::uint32_t width,
                             std::uint32_t height, const decode::ColorTransform& colour, bool is_float, float peak,
                             bool build_mips, const SlotIdentity& identity) {
    if (slot >= ring_.size()) {
        tracef("[kz-render] upload_slot refused: slot %zu >= ring capacity %zu\n", slot, ring_.size());
        return false;
    }
    if (!current()) {
        tracef("[kz-render] upload_slot refused: slot %zu: the GL context cannot be made current\n", slot);
        return false;
    }
    const float scale = hdr_surface_ && !is_float ? sdr_white_scale_ : 1.0f;
    const ImageSource source{pixels, width, height, is_float};
    const TextureKey key = storage_key(width, height, is_float, build_mips, colour, max_texture_side_);
    auto occupant = new_slot();
    // Storage that is already there is filled rather than allocated anew: first the slot's own
    // occupant when nothing else refers to it (not held, not stashed), then a spare of that storage.
    // The occupant's texture is refilled in place, so a failed upload leaves the slot as it was.
    std::shared_ptr<RingSlot>& previous = ring_[slot];
    // Shared storage takes any texture that holds the pictures so far, and new storage is made at that size.
    const bool shared = shares_storage(width, height, key.levels);
    if (shared) (void)grow_shared_extent(width, height);
    const auto fits = [&](const ImageTexture& image) {
        const TextureKey has = key_of(image);
        if (!shared) return has == key;
        // Storage smaller than what the pictures so far need (an image's own, from before) is let go:
        // kept going round, it would hold only the smaller pictures.
        return has.levels == 1 && has.is_float == is_float && has.width >= shared_extent_.first &&
               has.height >= shared_extent_.second;
    };
    const auto make = [&]() -> std::expected<ImageTexture, std::string> {
        if (!shared) return create_image_texture(source, colour, build_mips, scale, max_texture_side_, &gl_->mips);
        auto made = allocate_image_texture({shared_extent_.first, shared_extent_.second}, is_float, 1, colour, scale);
        if (made && !refill_image_texture(*made, source, colour, scale, max_texture_side_, build_mips, &gl_->mips))
            return std::unexpected("a GL error filling a " + std::to_string(width) + "x" + std::to_string(height) +
                                   " image into shared storage");
        return made;
    };
    if (previous && previous.use_count() == 1 && fits(previous->image) &&
        refill_image_texture(previous->image, source, colour, scale, max_texture_side_, build_mips, &gl_->mips)) {
        occupant->image = std::move(previous->image);
        ++upload_counts_.reused;
    } else if (auto spare = shared ? gl_->spares->take_holding(shared_extent_.first, shared_extent_.second, is_float)
                                   : gl_->spares->take(key);
               spare &&
               refill_image_texture(*spare, source, colour, scale, max_texture_side_, build_mips, &gl_->mips)) {
        occupant->image = std::move(*spare);
        ++upload_counts_.reused;
    } else {
        spare.reset();  // taken but not filled: of no use
        const Making making =
            begin_making(shared ? texture_bytes({shared_extent_.first, shared_extent_.second, is_float, 1})
                                : texture_bytes(key),
                         warm_blocks_);
        auto image = make();
        if (!image && gl_->spares->count() > 0) {
            // Short of memory, perhaps: the spares go before the upload is given up.
            gl_->spares->clear();
            image = make();
        }
        note_making(making);
        if (!image) {
            tracef("[kz-render] upload_slot refused: slot %zu: %s\n", slot, image.error().c_str());
            return false;
        }
        occupant->image = std::move(*image);
        ++upload_counts_.fresh;
        upload_counts_.bytes_made += texture_bytes(key_of(occupant->image));
    }
    upload_counts_.bytes_copied += std::uint64_t{key.width} * key.height * (is_float ? 8 : 4);
    occupant->identity = identity;
    occupant->width = width;
    occupant->height = height;
    occupant->peak = peak;
    ring_[slot] = std::move(occupant);
    return true;
}

bool GlRenderer::begin_slot_upload(std::size_t slot, std::span<const std::uint8_t> pixels, std::uint32_t width,
                                   std::uint32_t height, const decode::ColorTransform& colour, bool is_float, float peak,
                                   bool build_mips, const SlotIdentity& identity) {
    drop_slot_upload();
    if (slot >= ring_.size()) {
        tracef("[kz-render] begin_slot_upload refused: slot %zu >= ring capacity %zu\n", slot, ring_.size());
        return false;
    }
    const ImageSource source{pixels, width, height, is_float};
    if (auto ok = check_image_source(source); !ok) {
        tracef("[kz-render] begin_slot_upload refused: %s\n", ok.error().c_str());
        return false;
    }
    // An image beyond the largest texture side is shrunk first, which takes a copy anyway.
    if (clamped_extent(width, height, max_texture_side_) != Extent{width, height})
        return upload_slot(slot, pixels, width, height, colour, is_float, peak, build_mips, identity);
    if (!current()) {
        tracef("[kz-render] begin_slot_upload refused: slot %zu: the GL context cannot be made current\n", slot);
        return false;
    }
    const float scale = hdr_surface_ && !is_float ? sdr_white_scale_ : 1.0f;
    const float mode = shader_mode_code(is_float, colour);
    TextureKey key = storage_key(width, height, is_float, build_mips, colour, max_texture_side_);
    const bool shared = shares_storage(width, height, key.levels);
    if (shared) (void)grow_shared_extent(width, height);
    auto spare =
        shared ? gl_->spares->take_holding(shared_extent_.first, shared_extent_.second, is_float) : gl_->spares->take(key);
    if (shared) key = {shared_extent_.first, shared_extent_.second, is_float, 1};
    auto staged = std::make_unique<Staged>();
    staged->slot = slot;
    staged->source = source;
    staged->key = key;
    staged->colour = colour;
    staged->output_scale = scale;
    staged->context_generation = context_generation_;
    staged->occupant = new_slot();
    // The slot's own texture stays on screen meanwhile: a spare or new storage (made by the first
    // step) is filled.
    if (spare && place_in_corner(*spare, width, height)) {
        rewrite_color_uniform(*spare, colour, mode, scale);
        spare->opaque = !is_float;  // until a translucent row is uploaded
        spare->clamped = false;
        staged->occupant->image = std::move(*spare);
        staged->reused = true;
    } else if (!shared && warm_staged_storage(texture_bytes(key))) {
        // Long enough for the worker on a loaded machine; after that the storage is made as it comes.
        staged->warm_until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    }
    staged->occupant->identity = identity;
    staged->occupant->width = width;
    staged->occupant->height = height;
    staged->occupant->peak = peak;
    staged_ = std::move(staged);
    return true;
}

StagedUpload GlRenderer::step_slot_upload(std::uint64_t budget_bytes) {
    // A new context drops the staged upload with everything else.
    if (!staged_ || !current()) return StagedUpload::Failed;
    if (staged_->context_generation != context_generation_) {
        end_staged();
        return StagedUpload::Failed;
    }
    Staged& st = *staged_;
    ImageTexture& image = st.occupant->image;
    std::uint64_t budget = std::max<std::uint64_t>(budget_bytes, 1);
    if (!image.texture) {
        // New storage: the driver clears it page by page, which on pages new to the process costs
        // about what copying as many bytes does; when that is the whole step, the copy starts at the
        // next. On pages the process has written before (a warm block's) it costs next to nothing: a
        // large one waits for its block, doing nothing meanwhile.
        if (st.warm_until && staged_warm_.warm_count() == 0 && staged_warm_.count() > 0 &&
            std::chrono::steady_clock::now() < *st.warm_until)
            return StagedUpload::Running;
        const std::uint64_t size = texture_bytes(st.key);
        const Making making = begin_making(size, st.warm_until ? staged_warm_ : warm_blocks_);
        auto made = allocate_image_texture({st.key.width, st.key.height}, st.key.is_float, st.key.levels, st.colour,
                                           st.output_scale);
        if (!made && gl_->spares->count() > 0) {
            gl_->spares->clear();
            made = allocate_image_texture({st.key.width, st.key.height}, st.key.is_float, st.key.levels, st.colour,
                                          st.output_scale);
        }
        const bool fresh = note_making(making);
        staged_warm_.keep(0, 0);
        if (!made) {
            tracef("[kz-render] staged upload refused: slot %zu: %s\n", st.slot, made.error().c_str());
            end_staged();
            return StagedUpload::Failed;
        }
        image = std::move(*made);
        // Shared storage is larger than the image, which fills its corner.
        (void)place_in_corner(image, st.source.width, st.source.height);
        upload_counts_.bytes_made += size;
        const std::uint64_t cost = making.warm_block && !fresh ? 0 : size;
        if (cost >= budget) return StagedUpload::Running;
        budget -= cost;
    }
    const std::uint64_t bpp = image.is_float ? 8 : 4;
    drain_gl_errors();
    if (st.level == 0) {
        // Level 0: rows copied from the decoded pixels.
        const std::uint64_t row_bytes = std::uint64_t{image.tex_width} * bpp;
        const auto rows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(budget / row_bytes, 1, image.tex_height));
        const std::uint32_t last = std::min(image.tex_height, st.row + rows);
        upload_image_rows(image, st.source, st.row, last);
        upload_counts_.bytes_copied += std::uint64_t{last - st.row} * row_bytes;
        st.row = last;
        if (st.row >= image.tex_height) {
            seal_corner_edges(image, st.source);
            st.level = 1;
            st.row = 0;
        }
    } else if (st.level < image.levels) {
        // A mip level: each texel reads four of the level above, so a row counts four times its bytes.
        const std::uint32_t level_width = std::max(image.tex_width >> st.level, 1u);
        const std::uint32_t level_height = std::max(image.tex_height >> st.level, 1u);
        const std::uint64_t row_cost = std::uint64_t{level_width} * bpp * 4;
        const auto rows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(budget / row_cost, 1, level_height));
        const std::uint32_t last = std::min(level_height, st.row + rows);
        gl_->mips.generate_rows(image.texture.get(), image.is_float, image.tex_width, image.tex_height, st.level,
                                st.row, last);
        st.row = last;
        if (st.row >= level_height) {
            ++st.level;
            st.row = 0;
        }
    }
    if (glGetError() == GL_OUT_OF_MEMORY) {
        end_staged();
        return StagedUpload::Failed;
    }
    if (st.level < image.levels) return StagedUpload::Running;
    if (image.levels > 1) MipChain::finish(image.texture.get(), image.levels);
    if (st.reused)
        ++upload_counts_.reused;
    else
        ++upload_counts_.fresh;
    ring_[st.slot] = std::move(st.occupant);
    end_staged();
    return StagedUpload::Done;
}

GlRenderer::Making GlRenderer::begin_making(std::uint64_t bytes, WarmBlocks& blocks) {
    Making making;
    making.bytes = bytes;
    making.blocks = &blocks;
    if (bytes <= SIZE_MAX) making.warm_block = blocks.release_for(static_cast<std::size_t>(bytes));
    making.faults = thread_minor_faults();
    making.since = std::chrono::steady_clock::now();
    return making;
}

bool GlRenderer::note_making(const Making& making) {
    if (making.blocks) making.blocks->made();
    upload_counts_.making +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - making.since);
    const std::uint64_t faults = thread_minor_faults() - making.faults;
    upload_counts_.making_faults += faults;
    // A fault on a quarter of the pages or more: the storage was fresh process memory.
    constexpr std::uint64_t kPage = 4096;
    const bool fresh = making.bytes >= 16 * kPage && faults >= making.bytes / kPage / 4;
    if (fresh && !making.warm_block) storage_faults_ = true;
    if (fresh && making.warm_block) warm_ceiling_ = std::min<std::uint64_t>(warm_ceiling_, *making.warm_block);
    keep_storage_warm();
    return fresh;
}

void GlRenderer::keep_storage_warm() {
    // Two blocks: new storage comes at most a tick apart, and the worker warms a block in about one.
    constexpr std::size_t kBlocks = 2;
    // Room beyond the texels: the driver rounds its storage up (llvmpipe: to whole rows of tiles), and
    // small allocations between the block's release and the storage may be cut from it.
    constexpr std::uint64_t kSlack = 1ull << 20;
    if (!storage_warming_ || !storage_expected_ || !shared_storage_box_ || !storage_faults_) {
        warm_blocks_.keep(0, 0);
        return;
    }
    const Size2 extent = shared_extent_.first && shared_extent_.second ? shared_extent_ : *shared_storage_box_;
    const std::uint64_t bytes = texture_bytes({extent.first, extent.second, false, 1}) + kSlack;
    if (bytes >= warm_ceiling_ || bytes > SIZE_MAX) {
        warm_blocks_.keep(0, 0);
        return;
    }
    warm_blocks_.keep(static_cast<std::size_t>(bytes), kBlocks);
}

void GlRenderer::end_staged() {
    staged_.reset();
    staged_warm_.keep(0, 0);  // a block still warming for it goes
}

bool GlRenderer::warm_staged_storage(std::uint64_t bytes) {
    // Smaller storage is made within a step's time even in fresh pages.
    constexpr std::uint64_t kFrom = 16ull << 20;
    constexpr std::uint64_t kSlack = 1ull << 20;  // as keep_storage_warm's
    if (!storage_warming_ || !storage_faults_ || bytes < kFrom || bytes + kSlack >= warm_ceiling_ ||
        bytes + kSlack > SIZE_MAX) {
        staged_warm_.keep(0, 0);
        return false;
    }
    staged_warm_.keep(static_cast<std::size_t>(bytes + kSlack), 1);
    return staged_warm_.count() > 0;
}

bool GlRenderer::shares_storage(std::uint32_t width, std::uint32_t height, std::uint32_t levels) const {
    if (!shared_storage_box_ || levels != 1) return false;
    // An image shrunk to the largest texture side keeps storage of its own.
    if (clamped_extent(width, height, max_texture_side_) != Extent{width, height}) return false;
    return width <= shared_storage_box_->first && height <= shared_storage_box_->second;
}

void GlRenderer::set_shared_storage(std::optional<Size2> box) {
    if (box && (box->first == 0 || box->second == 0)) box.reset();
    // Storage larger than the largest texture side could not be made.
    if (box) box = Size2{std::min(box->first, max_texture_side_), std::min(box->second, max_texture_side_)};
    if (box && (!shared_storage_box_ || *shared_storage_box_ != *box)) {
        // Pictures of one size (a camera's) keep storage of that size; mixed ones grow it to what
        // holds them all.
        shared_extent_ = {0, 0};
        for (const auto& slot : ring_) {
            if (!slot || !slot->image.texture || slot->image.levels != 1) continue;
            const Extent storage = storage_extent(slot->image);
            if (storage.width > box->first || storage.height > box->second) continue;
            shared_extent_ = {std::max(shared_extent_.first, storage.width),
                              std::max(shared_extent_.second, storage.height)};
        }
    }
    shared_storage_box_ = box;
    keep_storage_warm();
}

void GlRenderer::expect_new_storage(bool soon) {
    storage_expected_ = soon;
    keep_storage_warm();
}

Size2 GlRenderer::shared_need(std::uint32_t width, std::uint32_t height) const {
    return {std::max(shared_extent_.first, width), std::max(shared_extent_.second, height)};
}

Size2 GlRenderer::grow_shared_extent(std::uint32_t width, std::uint32_t height) {
    shared_extent_ = {std::max(shared_extent_.first, width), std::max(shared_extent_.second, height)};
    return shared_extent_;
}

std::uint64_t GlRenderer::slot_texture_bytes(std::size_t slot) const {
    if (slot >= ring_.size() || !ring_[slot] || !ring_[slot]->image.texture) return 0;
    return texture_bytes(key_of(ring_[slot]->image));
}

std::uint64_t GlRenderer::storage_bytes(std::uint32_t width, std::uint32_t height, bool is_float, bool build_mips,
                                        const decode::ColorTransform& colour) const {
    const TextureKey key = storage_key(width, height, is_float, build_mips, colour, max_texture_side_);
    if (!shares_storage(width, height, key.levels)) return texture_bytes(key);
    const Size2 need = shared_need(width, height);
    return texture_bytes({need.first, need.second, is_float, 1});
}

bool GlRenderer::needs_new_storage(std::uint32_t width, std::uint32_t height, bool is_float, bool build_mips,
                                   const decode::ColorTransform& colour) const {
    if (!gl_->spares) return false;
    const TextureKey key = storage_key(width, height, is_float, build_mips, colour, max_texture_side_);
    if (shares_storage(width, height, key.levels)) {
        const Size2 need = shared_need(width, height);
        return !gl_->spares->has_holding(need.first, need.second, is_float);
    }
    return !gl_->spares->has(key);
}

bool GlRenderer::slot_storage_reusable(std::size_t slot, std::uint32_t width, std::uint32_t height, bool is_float,
                                       bool build_mips, const decode::ColorTransform& colour) const {
    // Another reference (the held image, a stash entry) would keep the texture where it is.
    if (slot >= ring_.size() || !ring_[slot] || ring_[slot].use_count() != 1 || present_idx_ == slot) return false;
    const ImageTexture& image = ring_[slot]->image;
    if (!image.texture) return false;
    const TextureKey key = storage_key(width, height, is_float, build_mips, colour, max_texture_side_);
    const TextureKey has = key_of(image);
    if (shares_storage(width, height, key.levels)) {
        const Size2 need = shared_need(width, height);
        return has.levels == 1 && has.is_float == is_float && has.width >= need.first && has.height >= need.second;
    }
    return has == key;
}

void GlRenderer::drop_slot_upload() {
    if (!staged_) return;
    const ForgetGlNames forget(!current());
    end_staged();
}

std::optional<DerivedFit> GlRenderer::derive_fit(std::optional<std::size_t> source, std::size_t target,
                                                 std::uint32_t box_width, std::uint32_t box_height, std::uint32_t lobes,
                                                 std::int32_t mip_bias, const SlotIdentity& identity) {
    // Refusals answer none, say nothing and change nothing: the engine decodes the fit instead.
    if (target >= ring_.size() || box_width == 0 || box_height == 0) return std::nullopt;
    // The context first: a new one empties the ring, and a slot taken before would outlive its names.
    if (!current()) return std::nullopt;
    std::shared_ptr<RingSlot> from = held_;
    if (source) {
        if (*source == target || *source >= ring_.size() || !ring_[*source]) return std::nullopt;
        from = ring_[*source];
    }
    if (!from) return std::nullopt;
    const ImageTexture& image = from->image;
    if (image.clamped || image.mode_code == kModeParametric || image.levels < 2) return std::nullopt;

    const auto [fw, fh] = contain_dims(image.tex_width, image.tex_height, box_width, box_height);
    const bool srgb = image.mode_code == kModeSrgb;
    DeriveRequest request;
    request.source = image.texture.get();
    request.source_width = image.tex_width;
    request.source_height = image.tex_height;
    request.level = select_derive_mip(image.tex_width, image.tex_height, image.levels, fw, fh, mip_bias);
    request.srgb = srgb;
    request.fit_width = fw;
    request.fit_height = fh;
    request.lobes = lobes;
    // Spares of the fit's size and of the horizontal pass's serve as the two targets: fresh texture
    // memory is what a derivation would spend most of its time on.
    const std::uint32_t level_height = std::max(image.tex_height >> request.level, 1u);
    auto result_spare = gl_->spares->take({fw, fh, !srgb, 1});
    auto scratch = gl_->spares->take({fw, level_height, true, 1});
    DeriveStorage storage;
    if (result_spare) storage.result = std::move(result_spare->texture);
    if (scratch) storage.intermediate = std::move(scratch->texture);
    auto texture = gl_->derive.derive(request, &storage);
    if (storage.intermediate) {
        // Kept like a slot's texture (with a colour uniform of its own, as every spare has one).
        ImageTexture kept = scratch ? std::move(*scratch) : ImageTexture{};
        if (!kept.color)
            kept.color = make_color_uniform(color_uniform(decode::ColorTransform::identity(), kModeLinear, 1.0f));
        kept.texture = std::move(storage.intermediate);
        kept.tex_width = fw;
        kept.tex_height = level_height;
        kept.levels = 1;
        kept.is_float = true;
        kept.mode_code = kModeLinear;
        kept.clamped = false;
        gl_->spares->offer(std::move(kept));
    }
    if (!texture) return std::nullopt;

    auto occupant = new_slot();
    ImageTexture& fitted = occupant->image;
    if (result_spare) fitted = std::move(*result_spare);  // its colour uniform is rewritten below
    fitted.texture = std::move(*texture);
    fitted.tex_width = fw;
    fitted.tex_height = fh;
    fitted.levels = 1;
    fitted.is_float = image.is_float;
    fitted.mode_code = srgb ? kModeSrgb : kModeLinear;
    fitted.clamped = false;
    fitted.opaque = image.opaque && !image.is_float;  // weights that sum to 1 keep alpha 1
    const float scale = hdr_surface_ && !image.is_float ? sdr_white_scale_ : 1.0f;
    const ColorXf uniform = color_uniform(decode::ColorTransform::identity(), fitted.mode_code, scale);
    if (fitted.color) {
        glBindBuffer(GL_UNIFORM_BUFFER, fitted.color.get());
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uniform, &uniform);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    } else {
        fitted.color = make_color_uniform(uniform);
    }
    occupant->identity = identity;
    occupant->width = fw;
    occupant->height = fh;
    occupant->peak = from->peak;
    ring_[target] = std::move(occupant);
    return DerivedFit{std::uint64_t{fw} * fh * (srgb ? 4 : 8), fw, fh};
}

void GlRenderer::show_slot(const std::shared_ptr<RingSlot>& slot) {
    blank_ = false;
    write_present_params(slot->peak);
    image_width_ = slot->width;
    image_height_ = slot->height;
    rewrite_quad();
}

bool GlRenderer::present_slot(std::size_t slot, const SlotIdentity& expected) {
    if (slot >= ring_.size() || !ring_[slot]) return false;
    const ForgetGlNames forget(!current());  // what is let go of here may be the last reference to a texture
    const SlotIdentity& held_id = ring_[slot]->identity;
    if (!(held_id == expected)) {
        tracef("[kz-render] present_slot(%zu) REFUSED — wrong occupant: slot holds %s, core expected %s\n", slot,
               to_string(held_id).c_str(), to_string(expected).c_str());
        return false;
    }
    held_.reset();
    present_idx_ = slot;
    show_slot(ring_[slot]);
    return true;
}

bool GlRenderer::stash_fit(std::size_t stash, std::size_t slot) {
    if (stash > 1) return false;
    if (present_idx_ != slot) {
        tracef("[kz-render] stash_fit refused: ring slot %zu is not presented (present_idx=%s)\n", slot,
               debug_index(present_idx_).c_str());
        return false;
    }
    if (slot >= ring_.size() || !ring_[slot]) {
        tracef("[kz-render] stash_fit refused: ring slot %zu is empty\n", slot);
        return false;
    }
    const ForgetGlNames forget(!current());  // what is let go of here may be the last reference to a texture
    stash_[stash] = ring_[slot];
    return true;
}

bool GlRenderer::present_stash(std::size_t stash) {
    if (stash > 1 || !stash_[stash]) return false;
    const ForgetGlNames forget(!current());  // what is let go of here may be the last reference to a texture
    held_ = stash_[stash];
    present_idx_.reset();
    show_slot(held_);
    return true;
}

void GlRenderer::clear_stash(std::size_t stash) {
    if (stash > 1 || !stash_[stash]) return;
    const ForgetGlNames forget(!current());  // what is let go of here may be the last reference to a texture
    stash_[stash].reset();
}

// ---- Frames ----

std::optional<GlRenderer::LayerBox> GlRenderer::layer_box() const {
    std::optional<LayerBox> box;
    for (std::size_t i = 0; i < kOverlayLayerCount; ++i) {
        const auto rect = gl_->overlays.rect(static_cast<OverlayLayer>(i));
        if (!rect || !(rect->width > 0) || !(rect->height > 0)) continue;
        // Whole pixels around the quad, one more on each side: a quad's edge pixel is drawn when its
        // centre is inside, and a layer placed partly off the surface is cut at its edges.
        const double left = std::clamp(std::floor(double{rect->left}) - 1, 0.0, static_cast<double>(width_));
        const double top = std::clamp(std::floor(double{rect->top}) - 1, 0.0, static_cast<double>(height_));
        const double right = std::clamp(std::ceil(double{rect->left} + rect->width) + 1, 0.0, static_cast<double>(width_));
        const double bottom = std::clamp(std::ceil(double{rect->top} + rect->height) + 1, 0.0, static_cast<double>(height_));
        if (right <= left || bottom <= top) continue;
        LayerBox b{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                   static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
        if (box) {
            const std::uint32_t l = std::min(box->left, b.left), t = std::min(box->top, b.top);
            const std::uint32_t r = std::max(box->left + box->width, b.left + b.width);
            const std::uint32_t btm = std::max(box->top + box->height, b.top + b.height);
            b = {l, t, r - l, btm - t};
        }
        box = b;
    }
    return box;
}

// The part of `box` on the surface, in whole pixels; none when it lies off the surface.
std::optional<GlRenderer::LayerBox> GlRenderer::surface_part(const PixelBox& box) const {
    const auto w = static_cast<std::int64_t>(width_), h = static_cast<std::int64_t>(height_);
    const std::int64_t left = std::clamp<std::int64_t>(box.left, 0, w), top = std::clamp<std::int64_t>(box.top, 0, h);
    const std::int64_t right = std::clamp<std::int64_t>(box.left + box.width, left, w);
    const std::int64_t bottom = std::clamp<std::int64_t>(box.top + box.height, top, h);
    if (right <= left || bottom <= top) return std::nullopt;
    return LayerBox{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                    static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

// Whether a frame is drawn straight into the host's framebuffer, only the layers' box (if any) through
// the scene texture: not when that box is most of the frame.
bool GlRenderer::one_pass_with(const std::optional<LayerBox>& layers) const {
    return one_pass_ && !hdr_surface_ &&
           (!layers || std::uint64_t{layers->width} * layers->height * 2 <= std::uint64_t{width_} * height_);
}

// Copies `box` of the host's framebuffer `target` (bound for drawing) into the backdrop, at the same
// place; false when the backdrop cannot be made. Leaves `target` bound.
bool GlRenderer::copy_backdrop(std::uint32_t target, const LayerBox& box) {
    if (!gl_->backdrop_fbo || gl_->backdrop_width != width_ || gl_->backdrop_height != height_) {
        gl_->backdrop_fbo.reset();
        gl_->backdrop = make_single_level_texture(GL_RGBA8, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_),
                                                  GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_->backdrop_fbo = make_framebuffer();
        glBindFramebuffer(GL_FRAMEBUFFER, gl_->backdrop_fbo.get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl_->backdrop.get(), 0);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
        if (!complete) {
            gl_->backdrop_fbo.reset();
            gl_->backdrop.reset();
            return false;
        }
        gl_->backdrop_width = width_, gl_->backdrop_height = height_;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(target));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl_->backdrop_fbo.get());
    const auto x0 = static_cast<GLint>(box.left), y0 = static_cast<GLint>(height_ - box.top - box.height);
    const auto x1 = x0 + static_cast<GLint>(box.width), y1 = y0 + static_cast<GLint>(box.height);
    glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    return true;
}

DrawSource GlRenderer::draw_source() const {
    if (blank_) return DrawSource::Blank;
    if (present_idx_ && *present_idx_ < ring_.size() && ring_[*present_idx_]) return DrawSource::RingSlot;
    if (held_) return DrawSource::Held;
    return DrawSource::Single;
}

const ImageTexture* GlRenderer::drawn_texture() const {
    if (video_texture_) return nullptr;
    switch (draw_source()) {
        case DrawSource::Blank: return nullptr;
        case DrawSource::RingSlot: return &ring_[*present_idx_]->image;
        case DrawSource::Held: return &held_->image;
        case DrawSource::Single: return planar_active_ ? nullptr : gl_->single.get();
    }
    return nullptr;
}

// Clears the bound framebuffer around `box` (pixels from the top-left; GL counts rows from the bottom):
// up to four bands, the box itself left as it is.
void GlRenderer::clear_around(const PixelBox& box) const {
    const auto w = static_cast<std::int64_t>(width_), h = static_cast<std::int64_t>(height_);
    const std::int64_t left = std::clamp<std::int64_t>(box.left, 0, w), top = std::clamp<std::int64_t>(box.top, 0, h);
    const std::int64_t right = std::clamp<std::int64_t>(box.left + box.width, left, w);
    const std::int64_t bottom = std::clamp<std::int64_t>(box.top + box.height, top, h);
    const auto band = [&](std::int64_t x, std::int64_t y, std::int64_t bw, std::int64_t bh) {
        if (bw <= 0 || bh <= 0) return;
        glScissor(static_cast<GLint>(x), static_cast<GLint>(h - y - bh), static_cast<GLsizei>(bw), static_cast<GLsizei>(bh));
        glClear(GL_COLOR_BUFFER_BIT);
    };
    glEnable(GL_SCISSOR_TEST);
    band(0, 0, w, top);                           // above
    band(0, bottom, w, h - bottom);               // below
    band(0, top, left, bottom - top);             // left
    band(right, top, w - right, bottom - top);    // right
    glDisable(GL_SCISSOR_TEST);
}

std::expected<bool, RenderError> GlRenderer::render() {
    if (!current()) {
        // GL has no surface to reconfigure: the context itself is lost. Try once more to get it back
        // so that the message says whether the next frame can work.
        const bool back = current();
        tracef("render: surface Lost — backend=%s config=%ux%u present_mode=%s — %s, frame dropped\n", kBackend, width_,
               height_, to_string(present_mode_),
               back ? "reconfigured" : "NOT reconfigured (surface reported no usable caps)");
        return false;
    }
    follow_surface_size();
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    while (glGetError() != GL_NO_ERROR) {
    }

    const GLsizei w = static_cast<GLsizei>(width_);
    const GLsizei h = static_cast<GLsizei>(height_);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glActiveTexture(GL_TEXTURE0);

    // Away from the HUD layers each pixel of the frame is the image on its letterbox, one texel lookup
    // away from its 8-bit value: it is drawn straight into the host's framebuffer. Only the box the
    // layers cover goes through the scene texture (scene pass, layers, present pass, all scissored to
    // it), and the whole frame when that box is most of it or the UI layer covers the surface.
    const std::optional<LayerBox> layers = layer_box();
    const bool one_pass = one_pass_with(layers);
    last_frame_one_pass_ = one_pass && !layers;
    last_frame_texel_for_pixel_ = false;
    // A picture its player drew into the framebuffer for this render alone, the layers (if any) then
    // blended over it there.
    const std::optional<PixelBox> in_place = std::exchange(video_in_place_, std::nullopt);
    InPlaceRedraw redraw = std::exchange(in_place_redraw_next_, {});
    last_frame_video_in_place_ = in_place && one_pass && takes_video_in_place();
    in_place_covered_.reset();
    in_place_ui_saved_.clear();
    in_place_ui_unsaved_ = false;
    in_place_redraw_ = last_frame_video_in_place_ ? std::move(redraw) : InPlaceRedraw{};
    if (last_frame_video_in_place_) in_place_framebuffer_ = static_cast<std::uint32_t>(target), in_place_box_ = *in_place;
    const std::array<float, 3> letterbox{srgb_to_linear(letterbox_[0]), srgb_to_linear(letterbox_[1]),
                                         srgb_to_linear(letterbox_[2])};
    const std::array<float, 4> params = present_params();
    const DirectValues direct_values{.params = {params[0], 0, 0, 0}, .letterbox = letterbox};
    const DrawSource source = draw_source();
    const ImageTexture* image = gl_->single.get();
    if (source == DrawSource::RingSlot) image = &ring_[*present_idx_]->image;
    if (source == DrawSource::Held) image = &held_->image;
    // A slot filled anew while on screen may have storage of another size than the quad was placed for.
    if (share_of_storage(drawn_texture()) != quad_uv_scale_) rewrite_quad();
    if (source != DrawSource::Blank && switches().door_diag)
        std::fprintf(stderr,
                     "[door-diag] render source=%s present_idx=%s ring_live=%s held=%s blank=%s backend=%s "
                     "present_mode=%s img=%ux%u\n",
                     to_string(source), debug_index(present_idx_).c_str(),
                     source == DrawSource::RingSlot ? "true" : "false", held_ ? "true" : "false", "false", kBackend,
                     to_string(present_mode_), image_width_, image_height_);

    glBindBufferBase(GL_UNIFORM_BUFFER, kQuadUvBinding, gl_->quad_uv.get());

    // The image quad into the bound framebuffer: the host's (one pass) or the scene texture.
    const auto draw_image = [&](bool direct) {
        // A player's picture is drawn with or without a still beneath it (its poster may never have come).
        if (source == DrawSource::Blank && !video_texture_) return;
        if (!direct) {
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        }
        // Opaque sRGB texels under a white of 1 come out as they went in: their programs skip the
        // curves, for every texel of an opaque texture.
        const auto use_image_program = [&](const ImageTexture& texture, bool opaque) {
            if (!direct)
                glUseProgram(gl_->programs.scene.get());
            else if (texture.mode_code == kModeSrgb && params[0] == 1.0f)
                (opaque ? gl_->programs.direct_opaque : gl_->programs.direct_srgb).use(direct_values);
            else
                gl_->programs.direct.use(direct_values);
        };
        if (video_texture_ && gl_->video_colour) {
            use_image_program(*gl_->video_colour, false);  // another's texture: its alpha is not known
            glBindTexture(GL_TEXTURE_2D, video_texture_->texture.gl_name);
            glBindBufferBase(GL_UNIFORM_BUFFER, kColorXfBinding, gl_->video_colour->color.get());
            glBindVertexArray(gl_->quad_vao.get());
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        } else if (source == DrawSource::Single && planar_active_ && gl_->planes.has_frame()) {
            gl_->planes.draw(gl_->quad_vao.get(), direct ? &direct_values : nullptr);
        } else if (image) {
            use_image_program(*image, image->opaque);
            glBindTexture(GL_TEXTURE_2D, image->texture.get());
            glBindBufferBase(GL_UNIFORM_BUFFER, kColorXfBinding, image->color.get());
            glBindVertexArray(gl_->quad_vao.get());
            if (quad_texel_for_pixel_) glBindSampler(0, gl_->texel_sampler.get());
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
            if (quad_texel_for_pixel_) glBindSampler(0, 0);
            last_frame_texel_for_pixel_ = quad_texel_for_pixel_;
        }
        glDisable(GL_BLEND);
    };

    if (one_pass && last_frame_video_in_place_) {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
        glViewport(0, 0, w, h);
        glDisable(GL_BLEND);
        const auto clear = direct_letterbox_colour(letterbox_, params[0]);
        glClearColor(clear[0], clear[1], clear[2], 1.0f);
        clear_around(*in_place);
        // The layers' box goes through the scene texture as for a still, the picture beneath taken from
        // the framebuffer: the layers blend over it in linear light, as over the picture's texture.
        if (layers && copy_backdrop(static_cast<std::uint32_t>(target), *layers)) {
            in_place_covered_ = *layers;
        } else if (layers) {
            tracef(
                "[kz-render] no backdrop for the layers over a video drawn in place: the picture goes "
                "through its texture from the next frame\n");
            backdrop_broken_ = true;  // this frame shows the picture without them: it is the current one
        }
        // The UI pieces go over the frame where it stands; a copy of it read from this framebuffer later takes
        // their boxes as they were before them.
        if (!in_place_redraw_)
            for (const PixelBox& piece : gl_->overlays.ui_boxes()) {
                const std::optional<LayerBox> box = surface_part(piece);
                if (!box) continue;
                if (!copy_backdrop(static_cast<std::uint32_t>(target), *box)) {
                    in_place_ui_unsaved_ = true;
                    break;
                }
                in_place_ui_saved_.push_back(*box);
            }
    } else if (one_pass) {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
        glViewport(0, 0, w, h);
        glDisable(GL_BLEND);
        const auto clear = direct_letterbox_colour(letterbox_, params[0]);
        glClearColor(clear[0], clear[1], clear[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        draw_image(true);
    }
    if (!one_pass || (layers && (!last_frame_video_in_place_ || in_place_covered_))) {
        if (one_pass) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(static_cast<GLint>(layers->left), static_cast<GLint>(height_ - layers->top - layers->height),
                      static_cast<GLsizei>(layers->width), static_cast<GLsizei>(layers->height));
        }
        // Scene pass: letterbox in linear light, then the image quad with straight-alpha blending.
        glBindFramebuffer(GL_FRAMEBUFFER, gl_->scene_fbo.get());
        glViewport(0, 0, w, h);
        if (in_place_covered_) {  // opaque over the whole box: no letterbox beneath
            glDisable(GL_BLEND);
            glUseProgram(gl_->programs.backdrop.get());
            glBindTexture(GL_TEXTURE_2D, gl_->backdrop.get());
            glBindVertexArray(gl_->empty_vao.get());
            glDrawArrays(GL_TRIANGLES, 0, 3);
        } else {
            glClearColor(letterbox[0], letterbox[1], letterbox[2], 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            draw_image(false);
        }
        gl_->overlays.draw(gl_->programs.overlay.get());

        // Present pass: tone map and encode into the host's framebuffer.
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
        glViewport(0, 0, w, h);
        glDisable(GL_BLEND);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(gl_->programs.present.get());
        glUniform4fv(gl_->programs.present_params, 1, params.data());
        glBindTexture(GL_TEXTURE_2D, gl_->scene.get());
        glBindVertexArray(gl_->empty_vao.get());
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glDisable(GL_SCISSOR_TEST);
    }
    // The window's own pieces over the finished frame, each over its box alone.
    if (gl_->overlays.has_ui()) {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
        gl_->overlays.draw_ui(height_);
        glViewport(0, 0, w, h);
    }

    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, kColorXfBinding, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, kQuadUvBinding, 0);
    glUseProgram(0);
    if (glGetError() == GL_OUT_OF_MEMORY) {
        gl_->spares->clear();  // memory that helps more elsewhere than in textures kept for later
        return std::unexpected(RenderError::OutOfMemory);
    }
    return true;
}

// The frame its player drew into the framebuffer, as it shows there: its box scaled to the frame's own
// size and read back, rows turned top to bottom on the way.
std::optional<RgbaPicture> GlRenderer::read_video_in_place(std::uint64_t max_pixels) {
    const PixelBox box = in_place_box_;
    const auto [w, h] = image_size();
    if (box.width <= 0 || box.height <= 0 || box.left < 0 || box.top < 0 || box.left + box.width > width_ ||
        box.top + box.height > height_ || w == 0 || h == 0 || w > max_texture_side_ || h > max_texture_side_ ||
        std::uint64_t{w} * h > max_pixels)
        return std::nullopt;
    if (!current()) return std::nullopt;
    auto made = picture_to_read_into(w, h);
    if (!made) return std::nullopt;
    RgbaPicture& picture = *made;
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous_draw = 0, previous_read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous_draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous_read);
    // A frame drawn into a window's own framebuffer is gone from there once swapped: its player draws it
    // again, as it drew it there, into a framebuffer of the same size.
    GLuint source = in_place_framebuffer_;
    GlTexture whole;
    GlFramebuffer whole_fbo;
    if (in_place_redraw_) {
        GLint previous_viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, previous_viewport);
        whole = make_texture();
        glBindTexture(GL_TEXTURE_2D, whole.get());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        whole_fbo = make_framebuffer();
        glBindFramebuffer(GL_FRAMEBUFFER, whole_fbo.get());
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, whole.get(), 0);
        bool drawn = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                     in_place_redraw_(whole_fbo.get()) && glGetError() == GL_NO_ERROR;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous_draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous_read));
        glViewport(previous_viewport[0], previous_viewport[1], previous_viewport[2], previous_viewport[3]);
        if (!drawn) return std::nullopt;
        source = whole_fbo.get();
    } else if (in_place_ui_unsaved_) {
        return std::nullopt;  // the UI pieces lie over it there, and what they cover was not kept
    } else if (in_place_covered_ || !in_place_ui_saved_.empty()) {
        // Layers went over it there: the framebuffer as it is, their boxes as they were before them.
        whole = make_single_level_texture(GL_RGBA8, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_),
                                          GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        whole_fbo = make_framebuffer();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, whole_fbo.get());
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, whole.get(), 0);
        std::vector<LayerBox> under = in_place_ui_saved_;
        if (in_place_covered_) under.push_back(*in_place_covered_);
        const bool copied = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                            gl_->backdrop_fbo && gl_->backdrop_width == width_ && gl_->backdrop_height == height_;
        if (copied) {
            glDisable(GL_SCISSOR_TEST);
            const auto w_all = static_cast<GLint>(width_), h_all = static_cast<GLint>(height_);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, in_place_framebuffer_);
            glBlitFramebuffer(0, 0, w_all, h_all, 0, 0, w_all, h_all, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_->backdrop_fbo.get());
            for (const LayerBox& box : under) {
                const auto x0 = static_cast<GLint>(box.left), y0 = static_cast<GLint>(height_ - box.top - box.height);
                const auto x1 = x0 + static_cast<GLint>(box.width), y1 = y0 + static_cast<GLint>(box.height);
                glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous_draw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous_read));
        if (!copied) return std::nullopt;
        source = whole_fbo.get();
    }
    const GlTexture target = make_texture();
    glBindTexture(GL_TEXTURE_2D, target.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    const GlFramebuffer fbo = make_framebuffer();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo.get());
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.get(), 0);
    bool ok = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        // GL's rows go up from the bottom: the box's top row lands in the target's first.
        const auto bottom = static_cast<GLint>(height_ - box.top - box.height);
        glBlitFramebuffer(static_cast<GLint>(box.left), bottom, static_cast<GLint>(box.left + box.width),
                          bottom + static_cast<GLint>(box.height), 0, static_cast<GLint>(h), static_cast<GLint>(w), 0,
                          GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo.get());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE,
                     picture.pixels.data());
        ok = glGetError() == GL_NO_ERROR;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous_draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous_read));
    if (!ok) return std::nullopt;
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;  // opaque, as shown
    return made;
}

// The frame is drawn as the one-pass frame draws it (the same programs, so the same colours) into a
// texture of its own size with a quad over the whole of it, and read back.
std::optional<RgbaPicture> GlRenderer::read_video_frame(std::uint64_t max_pixels) {
    const bool texture_frame = video_texture_.has_value() && gl_->video_colour.has_value();
    const bool planar_frame = !texture_frame && !blank_ && planar_active_ && draw_source() == DrawSource::Single &&
                              gl_->planes.has_frame();
    if (!texture_frame && !planar_frame) return std::nullopt;
    if (texture_frame && last_frame_video_in_place_) return read_video_in_place(max_pixels);
    const auto [w, h] = image_size();
    if (w == 0 || h == 0 || w > max_texture_side_ || h > max_texture_side_ || std::uint64_t{w} * h > max_pixels)
        return std::nullopt;
    if (!current()) return std::nullopt;
    auto made = picture_to_read_into(w, h);
    if (!made) return std::nullopt;
    RgbaPicture& picture = *made;
    while (glGetError() != GL_NO_ERROR) {
    }

    GLint previous_draw = 0, previous_read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous_draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous_read);
    GLint previous_viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, previous_viewport);
    const GlTexture target = make_texture();
    glBindTexture(GL_TEXTURE_2D, target.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    const GlFramebuffer fbo = make_framebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.get(), 0);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        // The picture fills the target, as placed with no view of its own.
        const Placement p = ViewTransform{}.placement(w, h, w, h);
        const float vertices[16] = {-1.0f, 1.0f,  p.uv[0].u, p.uv[0].v, 1.0f,  1.0f,  p.uv[1].u, p.uv[1].v,
                                    1.0f,  -1.0f, p.uv[2].u, p.uv[2].v, -1.0f, -1.0f, p.uv[3].u, p.uv[3].v};
        glBindBuffer(GL_ARRAY_BUFFER, gl_->quad_vbo.get());
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
        write_quad_uv(gl_->quad_uv.get(), quad_uv_block(0, 0, fw, fh, fw, fh, p.uv, {1.0f, 1.0f}));
        glBindBufferBase(GL_UNIFORM_BUFFER, kQuadUvBinding, gl_->quad_uv.get());
        glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glActiveTexture(GL_TEXTURE0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const std::array<float, 4> params = present_params();
        const DirectValues values{.params = {params[0], 0, 0, 0}, .letterbox = {0, 0, 0}};
        if (texture_frame) {
            gl_->programs.direct.use(values);
            glBindTexture(GL_TEXTURE_2D, video_texture_->texture.gl_name);
            glBindBufferBase(GL_UNIFORM_BUFFER, kColorXfBinding, gl_->video_colour->color.get());
            glBindVertexArray(gl_->quad_vao.get());
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        } else {
            gl_->planes.draw(gl_->quad_vao.get(), &values);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo.get());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE,
                     picture.pixels.data());
        ok = glGetError() == GL_NO_ERROR;
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, kColorXfBinding, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, kQuadUvBinding, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous_draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous_read));
    glViewport(previous_viewport[0], previous_viewport[1], previous_viewport[2], previous_viewport[3]);
    rewrite_quad();  // the view's quad again
    if (!ok) return std::nullopt;
    // GL's rows run bottom to top; the picture's top is the quad's top.
    const std::size_t row = std::size_t{w} * 4;
    for (std::uint32_t y = 0; y < h / 2; ++y)
        std::swap_ranges(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                         picture.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                         picture.pixels.begin() + static_cast<std::ptrdiff_t>((h - 1 - y) * row));
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    return made;
}

// ---- Diagnostics ----

std::uint32_t GlRenderer::scene_texture() const { return gl_->scene.get(); }
std::uint32_t GlRenderer::single_texture() const { return gl_->single ? gl_->single->texture.get() : 0; }

std::optional<SlotInfo> GlRenderer::slot_info(std::size_t slot) const {
    if (slot >= ring_.size() || !ring_[slot]) return std::nullopt;
    return info_of(*ring_[slot]);
}

std::optional<SlotInfo> GlRenderer::held_info() const {
    if (!held_) return std::nullopt;
    return info_of(*held_);
}

std::optional<SlotInfo> GlRenderer::stash_info(std::size_t stash) const {
    if (stash > 1 || !stash_[stash]) return std::nullopt;
    return info_of(*stash_[stash]);
}

}  // namespace kz::render
