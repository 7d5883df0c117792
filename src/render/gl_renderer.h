#pragma once
// The OpenGL renderer. A frame with HUD layers is built in a surface-sized half-float scene texture:
// the scene pass clears it to the letterbox colour and draws the image quad with its colour
// transform, the overlay passes blend HUD layers on top, and the present pass tone-maps it into the
// host's framebuffer. A frame with nothing over the image (a still picture, a video frame) needs no
// scene texture: one pass draws the quad straight into the host's framebuffer, doing the colour
// transform, the blend over the letterbox, the tone map and the encoding per pixel. This desktop has
// no extended-range output, so the surface is always 8-bit and the SDR tone map always applies.
//
// What a GPU layer with explicit queues needed and GL does not is left out: GL copies pixels inside
// glTexImage2D/glTexSubImage2D, so there is no staging ring of mapped buffers and `poll` has nothing
// to run; objects carry no debug labels; the device and queue are the host's context.
//
// Images come from three places, drawn in this order of preference: the presented ring slot, the
// held image (kept on screen while the engine rebuilds its ring), and the single image (set_image or
// the first image). Ring slots, the held image and the two stash entries share slot objects, so a
// texture lives as long as any of them refers to it. When the last of them lets go, nothing can draw
// the texture any more and it joins a short list of spares: the next upload of its size and format
// copies its pixels into it instead of into fresh memory.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/overlay_placement.h"
#include "render/renderer.h"
#include "render/warm_blocks.h"

namespace kz::render {

// The white point of the SDR tone map for a picture's peak: at least 1; NaN gives 1.
inline float tone_map_white(float peak) { return std::isnan(peak) ? 1.0f : std::max(peak, 1.0f); }

struct ImageTexture;

// What the scene pass draws.
enum class DrawSource : std::uint8_t { Blank, RingSlot, Held, Single };
// "Blank", "RingSlot", "Held", "Single".
const char* to_string(DrawSource source);

// How frames reach the screen; the host turns it into its swap interval.
enum class PresentMode : std::uint8_t {
    Fifo,     // swap interval 1: wait for vertical blank
    Mailbox,  // swap interval 0: the compositor shows the newest frame without waiting
};
const char* to_string(PresentMode mode);
// Whether a KZ_PRESENT_FIFO value forces FIFO: exactly "1" does, anything else does not. The
// renderer reads the variable once per process.
bool is_present_fifo_forced(std::optional<std::string_view> value);
// FIFO when KZ_PRESENT_FIFO is exactly "1" or the rasteriser is a CPU one (it cannot keep up with
// unthrottled frames), else Mailbox.
PresentMode preferred_present_mode(bool fifo_forced, bool software_renderer);

struct FirstImage {
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    decode::ColorTransform colour;
    float peak = 1.0f;
    bool is_float = false;
};

struct RendererOptions {
    // A largest texture side below the GL's own, for tests and memory caps; none uses the GL's.
    std::optional<std::uint32_t> max_texture_side;
    // A texture-buffer size (in texels) below the GL's own, for tests of the derivation's limits.
    std::optional<std::uint64_t> max_texture_buffer_texels;
    // Behave as a device that cannot sample 16-bit planes (P010 frames then convert on the CPU).
    bool no_16bit_planes = false;
    // How many textures that nothing draws any more are kept for the next images of their size, and
    // how many bytes they may take at most (see TextureSpares); 0 keeps none.
    std::size_t spare_textures = 3;
    std::uint64_t spare_texture_bytes = 256ull << 20;
};

// What tests and diagnostics may look at; none of it is needed to drive the renderer.
struct SlotInfo {
    SlotIdentity identity;
    std::uint32_t width = 0;  // as the engine passed it
    std::uint32_t height = 0;
    std::uint32_t texture_width = 0;  // after shrinking
    std::uint32_t texture_height = 0;
    std::uint32_t levels = 1;
    float peak = 1.0f;
    float mode_code = 0;
    bool clamped = false;
    bool is_float = false;
    std::uint32_t texture = 0;  // GL name
};

class GlRenderer final : public Renderer {
public:
    // Checks the host's context, builds the programs and the scene texture for the host's size and
    // shows the first image (a decoded image or the test pattern). Fails with a readable reason; the
    // caller decides whether that ends the program.
    [[nodiscard]] static std::expected<std::unique_ptr<GlRenderer>, std::string> create(GlHost& host,
                                                                                        const FirstImage& first,
                                                                                        RendererOptions options = {});
    // Releases every GL object with the host's context current, or forgets them when it cannot be.
    ~GlRenderer() override;
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    void resize(std::uint32_t width, std::uint32_t height) override;
    void set_image(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                   const decode::ColorTransform& colour, bool is_float, float peak) override;
    void set_video_planar(std::span<const std::uint8_t> y_plane, std::span<const std::uint8_t> uv_plane,
                          std::uint32_t width, std::uint32_t height, const PlanarFrameInfo& info) override;
    bool supports_p010() const override;
    void clear_image() override;
    void set_view(const ViewTransform& view) override;
    void set_overlay(std::optional<OverlayBitmap> bitmap, std::uint32_t right, std::uint32_t bottom) override;
    void set_info_line(std::optional<OverlayBitmap> bitmap, std::uint32_t margin, std::uint8_t alignment) override;
    void reserve_ring(std::size_t slots, std::uint32_t surface_width, std::uint32_t surface_height) override;
    std::vector<std::size_t> remap_ring(std::size_t slots, std::span<const SlotRemap> remaps) override;
    [[nodiscard]] bool upload_slot(std::size_t slot, std::span<const std::uint8_t> pixels, std::uint32_t width,
                                   std::uint32_t height, const decode::ColorTransform& colour, bool is_float,
                                   float peak, bool build_mips, const SlotIdentity& identity) override;
    [[nodiscard]] bool begin_slot_upload(std::size_t slot, std::span<const std::uint8_t> pixels, std::uint32_t width,
                                         std::uint32_t height, const decode::ColorTransform& colour, bool is_float,
                                         float peak, bool build_mips, const SlotIdentity& identity) override;
    StagedUpload step_slot_upload(std::uint64_t budget_bytes) override;
    void drop_slot_upload() override;
    bool needs_new_storage(std::uint32_t width, std::uint32_t height, bool is_float, bool build_mips,
                           const decode::ColorTransform& colour) const override;
    bool slot_storage_reusable(std::size_t slot, std::uint32_t width, std::uint32_t height, bool is_float,
                               bool build_mips, const decode::ColorTransform& colour) const override;
    void release_slots(std::span<const std::size_t> slots) override;
    void set_spare_room(std::uint64_t bytes) override;
    void set_shared_storage(std::optional<Size2> box) override;
    void expect_new_storage(bool soon) override;
    std::optional<RgbaPicture> read_video_frame(std::uint64_t max_pixels) override;
    std::uint64_t slot_texture_bytes(std::size_t slot) const override;
    std::uint64_t storage_bytes(std::uint32_t width, std::uint32_t height, bool is_float, bool build_mips,
                                const decode::ColorTransform& colour) const override;
    std::optional<DerivedFit> derive_fit(std::optional<std::size_t> source, std::size_t target, std::uint32_t box_width,
                                         std::uint32_t box_height, std::uint32_t lobes, std::int32_t mip_bias,
                                         const SlotIdentity& identity) override;
    [[nodiscard]] bool present_slot(std::size_t slot, const SlotIdentity& expected) override;
    [[nodiscard]] bool stash_fit(std::size_t stash, std::size_t slot) override;
    [[nodiscard]] bool present_stash(std::size_t stash) override;
    void clear_stash(std::size_t stash) override;
    Size2 surface_size() const override;
    void set_letterbox(std::uint8_t r, std::uint8_t g, std::uint8_t b) override;
    void set_content_top_inset(std::uint32_t rows) override;
    void set_toast(std::optional<OverlayBitmap> bitmap, std::uint32_t bottom_margin) override;
    void set_pie(std::optional<OverlayBitmap> bitmap, std::uint32_t margin) override;
    void set_tree(std::optional<OverlayBitmap> bitmap, std::uint32_t margin) override;
    void set_subtitle_overlay(std::optional<OverlayBitmap> bitmap, float x, float y) override;
    GpuDevice& device() override;  // the host; not after detach_host
    GpuQueue& queue() override;
    [[nodiscard]] bool set_ui_overlay(std::span<const UiPiece> pieces) override;
    void set_video_texture(std::optional<VideoTexture> texture) override;
    bool takes_video_in_place() const override;
    void video_drawn_in_place(PixelBox box, InPlaceRedraw redraw = {}) override;
    Size2 image_size() const override;
    void set_edr_headroom(float headroom) override;
    std::optional<bool> hdr_surface_wants_edr() const override;
    void poll() override;
    [[nodiscard]] std::expected<bool, RenderError> render() override;

    // Lets go of the host before it goes: releases every GL object as the destructor does and keeps
    // no reference to the host. Afterwards every operation is refused as with a lost context.
    void detach_host();
    // Counts the contexts the renderer moved to after the first (see GlHost::context_id). When it
    // changes, every image, ring slot and overlay was dropped and the renderer draws blank: the
    // engine uploads again what it wants shown.
    std::uint64_t context_generation() const { return context_generation_; }

    // Whether a frame with nothing over the image may skip the scene texture and be drawn straight
    // into the host's framebuffer in one pass (the default). Tests that read the scene texture turn
    // it off; the pixels on screen are the same either way, within one 8-bit step.
    void set_one_pass(bool allowed) { one_pass_ = allowed; }
    // Whether the last frame was drawn in one pass everywhere (no part of it through the scene texture).
    bool last_frame_one_pass() const { return last_frame_one_pass_; }
    // Whether the last frame drew its image texel for pixel, sampled nearest (the same pixels as
    // linear sampling there, for less work).
    bool last_frame_texel_for_pixel() const { return last_frame_texel_for_pixel_; }
    // The box of whole surface pixels (top-left origin) that the HUD layers may touch, which frames
    // draw through the scene texture; none without them. The UI layer's pieces are drawn over the finished
    // frame and take no part in it.
    struct LayerBox {
        std::uint32_t left = 0, top = 0, width = 0, height = 0;
    };
    std::optional<LayerBox> layer_box() const;
    void clear_around(const PixelBox& box) const;
    std::optional<RgbaPicture> read_video_in_place(std::uint64_t max_pixels);
    // Whether the last render left a picture drawn in place by the video's player.
    bool last_frame_video_in_place() const { return last_frame_video_in_place_; }

    // Diagnostics.
    PresentMode present_mode() const { return present_mode_; }
    std::uint32_t max_texture_side() const { return max_texture_side_; }
    std::uint32_t scene_texture() const;
    std::uint32_t single_texture() const;
    std::size_t ring_capacity() const { return ring_.size(); }
    std::optional<std::size_t> present_index() const { return present_idx_; }
    std::optional<SlotInfo> slot_info(std::size_t slot) const;
    std::optional<SlotInfo> held_info() const;
    std::optional<SlotInfo> stash_info(std::size_t stash) const;
    DrawSource draw_source() const;
    // The image texture a frame draws now; none for a video, a planar frame or a blank scene.
    const ImageTexture* drawn_texture() const;
    // The present pass's uniform: tone-map white, headroom, surface kind, reserved.
    // A video texture shown in the image's place brings its own white.
    std::array<float, 4> present_params() const {
        auto params = present_params_;
        if (video_texture_) params[0] = tone_map_white(video_texture_->peak);
        return params;
    }
    const ViewTransform& view() const { return view_; }
    // Where an overlay layer was last placed; none when the layer is absent.
    std::optional<OverlayRect> overlay_rect(OverlayLayer layer) const;
    // Whether the single image is a planar video frame, and the GL names of its Y and UV textures
    // (0 when there is none).
    bool planar_active() const { return planar_active_; }
    std::pair<std::uint32_t, std::uint32_t> plane_textures() const;
    // The textures kept for reuse: how many, and their bytes.
    std::size_t spare_count() const;
    std::uint64_t spare_bytes() const;
    // Slot uploads since creation that filled a texture already there (the slot's own or a spare),
    // and those that made a new one; and the bytes they copied into level 0 and made anew (every
    // level of a new texture), at once or in steps.
    struct UploadCounts {
        std::uint64_t reused = 0;
        std::uint64_t fresh = 0;
        std::uint64_t bytes_copied = 0;
        std::uint64_t bytes_made = 0;
        // The time the calls that made new storage took: fresh texture memory is zero-filled by the
        // driver inside the call. An upload at once fills the storage in the same call, so its copy is
        // counted with it.
        std::chrono::nanoseconds making{0};
        // The page faults the calling thread took in those calls: a software rasteriser's new storage
        // is process memory, a fault a page when the pages are new to the process.
        std::uint64_t making_faults = 0;
    };
    UploadCounts upload_counts() const { return upload_counts_; }
    // Whether a staged upload is under way.
    bool slot_upload_running() const { return staged_ != nullptr; }
    // Heap blocks kept warm for the next new storage (see keep_storage_warm), warm or on their way.
    std::size_t warm_block_count() const { return warm_blocks_.count(); }
    // Of those, the blocks whose pages the worker has written (blocks it has finished are taken first).
    std::size_t warm_blocks_ready() { return warm_blocks_.warm_count(); }
    // Whether blocks are kept warm for new storage at all (on by default); off, for comparison, every
    // new storage takes the pages the C library finds.
    void set_storage_warming(bool on) {
        storage_warming_ = on;
        keep_storage_warm();
    }

private:
    struct State;
    struct RingSlot;
    struct Staged;
    explicit GlRenderer(GlHost& host, std::unique_ptr<State> state);

    // Makes the host's context current; when the host has a new context, drops everything and builds
    // the renderer's objects in it. False when there is no usable context.
    [[nodiscard]] bool current();
    // Makes the context current only when it is the one the objects were made in.
    bool owns_context();
    [[nodiscard]] std::expected<void, std::string> build_objects();
    void drop_gl_objects();
    void follow_surface_size();
    // A slot object whose texture becomes a spare when the last reference to it goes.
    std::shared_ptr<RingSlot> new_slot();
    void keep_shown_slot(std::vector<std::shared_ptr<RingSlot>>& old_ring);
    void show_slot(const std::shared_ptr<RingSlot>& slot);
    void set_layer(const OverlayAnchor& anchor, const std::optional<OverlayBitmap>& bitmap);
    void write_present_params(float peak);
    void rewrite_quad();
    [[nodiscard]] bool rebuild_scene_target();
    bool one_pass_with(const std::optional<LayerBox>& layers) const;
    std::optional<LayerBox> surface_part(const PixelBox& box) const;
    [[nodiscard]] bool copy_backdrop(std::uint32_t target, const LayerBox& box);
    // A call that makes new texture storage of `bytes`, from its start: a warm block for it from
    // `blocks` is freed just before (keep_storage_warm, warm_staged_storage).
    struct Making {
        std::chrono::steady_clock::time_point since;
        std::uint64_t faults = 0;
        std::uint64_t bytes = 0;
        std::optional<std::size_t> warm_block;  // the size of the block freed for it
        WarmBlocks* blocks = nullptr;
    };
    Making begin_making(std::uint64_t bytes, WarmBlocks& blocks);
    // Counts the call (UploadCounts::making, making_faults), learns from its faults whether new
    // storage takes fresh process memory here and whether warm blocks spare that, and keeps blocks warm
    // for the next one. True when the storage took fresh pages (a fault on a quarter of them or more).
    bool note_making(const Making& making);
    // While pictures share storage, the engine expects new storage picture after picture and new
    // storage takes fresh process memory here, keeps a few heap blocks of the size the next new storage
    // takes with their pages already written by a worker thread; otherwise none.
    void keep_storage_warm();
    // A staged upload's new storage of `bytes` (a full-resolution image's), where new storage takes fresh
    // process memory: a heap block of its size is warmed first, and the first step waits for it. True
    // when one is on its way.
    [[nodiscard]] bool warm_staged_storage(std::uint64_t bytes);
    // The staged upload is over, done or not.
    void end_staged();
    // Whether an image of this kind goes into shared storage now (set_shared_storage).
    bool shares_storage(std::uint32_t width, std::uint32_t height, std::uint32_t levels) const;
    // The size of new shared storage for an image of this size: what holds it and every one before.
    Size2 grow_shared_extent(std::uint32_t width, std::uint32_t height);
    // The storage an image of this size takes in shared storage now: it and every one before fit.
    Size2 shared_need(std::uint32_t width, std::uint32_t height) const;

    GlHost* host_;               // none after detach_host
    std::unique_ptr<State> gl_;  // every GL object, released with the host's context current
    RendererOptions options_;
    std::uint64_t context_id_ = 0;  // the host's context the objects in gl_ belong to
    std::uint64_t context_generation_ = 0;
    std::uint32_t scene_width_ = 0;  // the scene texture's size; follows the surface at the next frame
    std::uint32_t scene_height_ = 0;
    bool quad_stale_ = false;        // the quad's vertices changed while the context was away
    // The share of the drawn texture's storage its image takes, as the quad's texture coordinates
    // were last written for (a shared storage is larger than its image).
    std::array<float, 2> quad_uv_scale_ = {1.0f, 1.0f};
    std::optional<Size2> shared_storage_box_;  // set_shared_storage
    Size2 shared_extent_{0, 0};                // the size new shared storage is made at, so far
    UploadCounts upload_counts_;
    std::unique_ptr<Staged> staged_;  // the staged upload under way
    WarmBlocks warm_blocks_;
    WarmBlocks staged_warm_;  // the block for the staged upload's new storage (warm_staged_storage)
    bool storage_warming_ = true;
    bool storage_expected_ = false;  // expect_new_storage
    // New storage takes pages new to the process here: the rasteriser is a CPU one, or storage made
    // without a warm block took a fault on a quarter of its pages or more.
    bool storage_faults_ = false;
    // Blocks this large or larger are not kept warm: one of that size did not spare the faults (a C
    // library that gives blocks that large mappings of their own, whatever it is asked, or storage made
    // on another thread's heap).
    std::uint64_t warm_ceiling_ = UINT64_MAX;

    std::uint32_t width_ = 1;  // configured surface size
    std::uint32_t height_ = 1;
    PresentMode present_mode_ = PresentMode::Fifo;
    std::uint32_t max_texture_side_ = 0;

    ViewTransform view_;
    std::uint32_t image_width_ = 0;
    std::uint32_t image_height_ = 0;
    std::optional<VideoTexture> video_texture_;  // drawn in place of the image while set
    std::optional<PixelBox> video_in_place_;     // the next render's picture, already in the framebuffer
    InPlaceRedraw in_place_redraw_next_;         // and how to draw it again, when the framebuffer forgets it
    InPlaceRedraw in_place_redraw_;              // the last frame's
    std::uint32_t content_top_inset_ = 0;
    std::array<std::uint8_t, 3> letterbox_{10, 10, 12};
    std::array<float, 4> present_params_{1, 1, 0, 0};
    bool blank_ = false;
    bool planar_active_ = false;
    bool one_pass_ = true;
    bool last_frame_one_pass_ = false;
    bool last_frame_video_in_place_ = false;
    // Where the last frame drawn in place is: the framebuffer it went into and its box.
    std::uint32_t in_place_framebuffer_ = 0;
    PixelBox in_place_box_;
    // The layer box blended over that frame, the pixels it held before in the backdrop; none without layers.
    std::optional<LayerBox> in_place_covered_;
    // The UI pieces' boxes over that frame, their pixels before them in the backdrop too, when the frame is to be
    // read from the framebuffer (its player gave no redraw); ui_unsaved_ when they could not be kept.
    std::vector<LayerBox> in_place_ui_saved_;
    bool in_place_ui_unsaved_ = false;
    // No backdrop could be made in this context: layers forbid drawing in place.
    bool backdrop_broken_ = false;
    bool quad_texel_for_pixel_ = false;  // the quad as last written puts one texel on each pixel
    bool last_frame_texel_for_pixel_ = false;

    std::vector<std::shared_ptr<RingSlot>> ring_;
    std::optional<std::size_t> present_idx_;
    std::shared_ptr<RingSlot> held_;
    std::array<std::shared_ptr<RingSlot>, 2> stash_;

    // No extended-range output on this desktop: an 8-bit surface, headroom 1, SDR white at 80 nits.
    float edr_headroom_ = 1.0f;
    float sdr_white_scale_ = 1.0f;
    bool hdr_surface_ = false;
    bool display_edr_ = false;
};

}  // namespace kz::render
