#pragma once
// The engine's only window onto the GPU. One implementation draws with OpenGL (GlRenderer). Every
// operation runs on the engine's thread, one at a time; the renderer has no threads of its own.
// Operations that take an image never fail towards the caller except where a result says so:
// refusals answer false or nothing and, where documented, write a "[kz-render]" line to stderr.
//
// Pixel spans are borrowed for the call and copied to the GPU before it returns. `is_float` false
// means decode::PixelFormat::Rgba8 (4 bytes a pixel, encoded as the colour transform says), true means
// decode::PixelFormat::Rgba16F (8 bytes a pixel, half floats, scene-linear, 1.0 = SDR white). `peak`
// is the image's brightest component (1.0 for SDR). Ring slots count from 0 below the ring's
// capacity; stash entries are 0 and 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/resident_ring.h"
#include "core/slot_identity.h"
#include "decode/color_transform.h"
#include "render/gl_host.h"
#include "render/planar_frame_info.h"
#include "render/view_transform.h"

namespace kz::render {

// The only way `render` fails; the engine treats it as fatal.
enum class [[nodiscard]] RenderError : std::uint8_t{OutOfMemory};
// "OutOfMemory".
std::string_view to_string(RenderError error);

// A borrowed RGBA8 bitmap, rows top to bottom without gaps (width * 4 bytes a row).
struct OverlayBitmap {
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What derive_fit made: its size in bytes and pixels.
struct DerivedFit {
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const DerivedFit&) const = default;
};

// OpenGL has no separate device and queue objects: both are the host's context.
using GpuDevice = GlHost;
using GpuQueue = GlHost;
// A texture of the renderer's context, by its GL name.
struct GpuTexture {
    std::uint32_t gl_name = 0;
};

using Size2 = std::pair<std::uint32_t, std::uint32_t>;
// A box of whole pixels, from the top-left corner.
struct PixelBox {
    std::int64_t left = 0, top = 0, width = 0, height = 0;
};

// A piece of the window's own look laid over the frames (a toolbar's band, a toast): premultiplied RGBA8,
// sRGB-encoded as the window shows it, rows top to bottom, its top-left corner at (left, top) in surface
// pixels from the top-left corner.
struct UiPiece {
    OverlayBitmap bitmap;
    std::int64_t left = 0, top = 0;
};

// Pixels read back from the GPU: width x height x 4 bytes.
struct RgbaPicture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A texture of the renderer's context that another player draws into (rows top to bottom, sRGB), and
// the picture's size.
struct VideoTexture {
    GpuTexture texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // What the texels hold: sRGB-encoded pictures (Srgb), or an HDR stream's PQ or HLG signal in its own
    // primaries, which `matrix` (row-major, linear) takes to sRGB's, tone-mapped against `peak` (relative
    // to SDR white) as the stream's frames on the core session are.
    VideoTransfer transfer = VideoTransfer::Srgb;
    std::array<float, 9> matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float peak = 1.0f;
};

// Where a staged upload stands after a step.
enum class StagedUpload { Running, Done, Failed };

class Renderer {
public:
    virtual ~Renderer() = default;

    // New surface size; zero or unchanged sizes do nothing.
    virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
    // Shows one image directly, leaving the ring alone.
    virtual void set_image(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                           const decode::ColorTransform& colour, bool is_float, float peak) = 0;
    // Shows one planar video frame directly.
    virtual void set_video_planar(std::span<const std::uint8_t> y_plane, std::span<const std::uint8_t> uv_plane,
                                  std::uint32_t width, std::uint32_t height, const PlanarFrameInfo& info) = 0;
    // Whether 16-bit planes (P010) can be sampled.
    virtual bool supports_p010() const = 0;
    // set_video_planar with peak 1.0, the transfer the transform's mode names (video_transfer_of)
    // and 8-bit samples.
    void set_video_nv12(std::span<const std::uint8_t> y_plane, std::span<const std::uint8_t> uv_plane,
                        std::uint32_t width, std::uint32_t height, bool full_range, std::uint8_t matrix,
                        const decode::ColorTransform& colour);
    // Blank scene: the next frame shows only the letterbox colour and the overlays.
    virtual void clear_image() = 0;
    // Stores the view and places the image with it.
    virtual void set_view(const ViewTransform& view) = 0;
    // Bottom-right overlay layer; no bitmap removes it.
    virtual void set_overlay(std::optional<OverlayBitmap> bitmap, std::uint32_t right, std::uint32_t bottom) = 0;
    // Info line layer; alignment 0 left, 1 centre, else right.
    virtual void set_info_line(std::optional<OverlayBitmap> bitmap, std::uint32_t margin, std::uint8_t alignment) = 0;
    // A new ring of empty slots; the shown slot stays on screen as the held image. The surface
    // size is accepted for callers' sake and not used.
    virtual void reserve_ring(std::size_t slots, std::uint32_t surface_width, std::uint32_t surface_height) = 0;
    // A ring of `slots` keeping the moved slots; answers the new indices that received one.
    virtual std::vector<std::size_t> remap_ring(std::size_t slots, std::span<const SlotRemap> remaps) = 0;
    // Uploads one decoded image into a ring slot.
    [[nodiscard]] virtual bool upload_slot(std::size_t slot, std::span<const std::uint8_t> pixels, std::uint32_t width,
                                           std::uint32_t height, const decode::ColorTransform& colour, bool is_float,
                                           float peak, bool build_mips, const SlotIdentity& identity) = 0;
    // A fitted copy of a resident image (the held image when `source` is none) made on the GPU
    // into slot `target`.
    virtual std::optional<DerivedFit> derive_fit(std::optional<std::size_t> source, std::size_t target,
                                                 std::uint32_t box_width, std::uint32_t box_height, std::uint32_t lobes,
                                                 std::int32_t mip_bias, const SlotIdentity& identity) = 0;
    // Shows a ring slot if it holds the expected image.
    [[nodiscard]] virtual bool present_slot(std::size_t slot, const SlotIdentity& expected) = 0;
    // Keeps the presented ring slot in stash entry 0 or 1.
    [[nodiscard]] virtual bool stash_fit(std::size_t stash, std::size_t slot) = 0;
    // Shows a stash entry.
    [[nodiscard]] virtual bool present_stash(std::size_t stash) = 0;
    // Drops a stash entry; other indices do nothing.
    virtual void clear_stash(std::size_t stash) = 0;
    // The configured surface size.
    virtual Size2 surface_size() const = 0;
    // The colour behind and around the image (sRGB bytes).
    virtual void set_letterbox(std::uint8_t r, std::uint8_t g, std::uint8_t b) = 0;
    // Rows at the top the image keeps clear of; applies at the next placement.
    virtual void set_content_top_inset(std::uint32_t rows) = 0;
    // Toast layer.
    virtual void set_toast(std::optional<OverlayBitmap> bitmap, std::uint32_t bottom_margin) = 0;
    // Progress pie layer.
    virtual void set_pie(std::optional<OverlayBitmap> bitmap, std::uint32_t margin) = 0;
    // Folder-tree panel layer.
    virtual void set_tree(std::optional<OverlayBitmap> bitmap, std::uint32_t margin) = 0;
    // Subtitle layer (premultiplied pixels) at a pixel position.
    virtual void set_subtitle_overlay(std::optional<OverlayBitmap> bitmap, float x, float y) = 0;
    // Shared access for a UI layer that draws its own texture.
    virtual GpuDevice& device() = 0;
    virtual GpuQueue& queue() = 0;
    // The UI layer: the pieces, drawn over each whole frame last, into the host's framebuffer as the frame
    // left it (blended over its encoded pixels, as a window system composes a window over another), each
    // over its own box alone: the picture elsewhere, a video drawn in place included, stays as it is.
    // Replaces the pieces; none removes the layer. False, with a "[kz-render]" line in the trace and the
    // layer removed, when the pieces cannot be drawn.
    [[nodiscard]] virtual bool set_ui_overlay(std::span<const UiPiece> pieces) = 0;
    // Size of the image being shown.
    virtual Size2 image_size() const = 0;
    // The display's extended-range headroom.
    virtual void set_edr_headroom(float headroom) = 0;
    // None on an 8-bit surface; on a floating-point one, whether the display has extended range.
    virtual std::optional<bool> hdr_surface_wants_edr() const = 0;
    // Lets finished GPU work complete without waiting; called after every render.
    virtual void poll() = 0;
    // Draws one frame into the host's framebuffer; true when a frame was drawn for the host to
    // present, false when it was dropped.
    [[nodiscard]] virtual std::expected<bool, RenderError> render() = 0;
    // Draws the texture as the picture, at its own size, in place of the image (the image stays
    // and comes back with none); the view, overlays and subtitles apply as to an image.
    virtual void set_video_texture(std::optional<VideoTexture> /*texture*/) {}
    // Whether the video's frame, drawn by its player straight into the host's framebuffer just
    // before render, would show as from its texture: an SDR picture on its letterbox, the renderer's
    // layers (a subtitle) over no more of the frame than one pass allows; render blends them over it
    // there. The player then spares the texture and its quad, a whole pass over the picture.
    virtual bool takes_video_in_place() const { return false; }
    // The frame is in the host's framebuffer, in `box` (pixels from the top-left corner): the next
    // render clears only the letterbox around it. Not heeded unless takes_video_in_place is true then.
    // `redraw`, given when that framebuffer is a window's own (its pixels are not kept once it is
    // swapped), draws the same frame again the same way into the framebuffer it is given, of the host's
    // size and bound, for read_video_frame; false when it cannot.
    using InPlaceRedraw = std::function<bool(std::uint32_t framebuffer)>;
    virtual void video_drawn_in_place(PixelBox /*box*/, InPlaceRedraw /*redraw*/ = {}) {}
    // The engine keeps nothing in these ring slots any more: what they hold may be dropped or its
    // texture reused for the next upload. The slot on screen stays as it is.
    virtual void release_slots(std::span<const std::size_t> /*slots*/) {}
    // The bytes of the engine's image budget that no ring slot or stash entry uses: textures kept
    // for reuse never take more.
    virtual void set_spare_room(std::uint64_t /*bytes*/) {}
    // upload_slot in steps, for an image whose upload at once would hold up frames and input:
    // begin keeps `pixels`, which must stay alive and unchanged until the upload ends or is dropped;
    // each step does about `budget_bytes` of the work: new texture storage (counted at its size, made
    // alone in a step when it takes the whole budget; a texture kept for reuse costs nothing), the copy
    // and the mip levels. The step that finishes puts the image in the slot, as upload_slot would.
    // Until then the slot keeps what it had. One staged upload at a time: begin drops one still
    // running, and so do a new ring and a lost context (the step then fails), and so does storage the
    // GL cannot make. Here the whole upload is done by begin.
    [[nodiscard]] virtual bool begin_slot_upload(std::size_t slot, std::span<const std::uint8_t> pixels,
                                                 std::uint32_t width, std::uint32_t height,
                                                 const decode::ColorTransform& colour, bool is_float, float peak,
                                                 bool build_mips, const SlotIdentity& identity) {
        return upload_slot(slot, pixels, width, height, colour, is_float, peak, build_mips, identity);
    }
    virtual StagedUpload step_slot_upload(std::uint64_t /*budget_bytes*/) { return StagedUpload::Done; }
    virtual void drop_slot_upload() {}
    // Whether an upload of an image of this kind would have to make new texture storage (no texture
    // kept for reuse has its size and format). False where new storage costs nothing worth avoiding.
    virtual bool needs_new_storage(std::uint32_t /*width*/, std::uint32_t /*height*/, bool /*is_float*/,
                                   bool /*build_mips*/, const decode::ColorTransform& /*colour*/) const {
        return false;
    }
    // Whether letting go of ring slot `slot` (release_slots) would keep its texture for reuse by an
    // image of this kind: it is of that storage and nothing else draws or keeps it.
    virtual bool slot_storage_reusable(std::size_t /*slot*/, std::uint32_t /*width*/, std::uint32_t /*height*/,
                                       bool /*is_float*/, bool /*build_mips*/,
                                       const decode::ColorTransform& /*colour*/) const {
        return false;
    }
    // While set (during a navigation hold), one-level images no larger than `box` (the fit box)
    // share their textures whatever their shape: one goes into any texture kept for reuse, or let go
    // of by a slot, whose storage holds every such image since the box was set and those the ring held
    // then (the smallest such storage), and new storage for one is made at the smallest size that does,
    // so that a picture left behind can take the pictures ahead. needs_new_storage and
    // slot_storage_reusable answer the same way. None: each image has storage of its own size.
    virtual void set_shared_storage(std::optional<Size2> /*box*/) {}
    // The bytes the texture of ring slot `slot` takes (its storage, which a shared one makes larger
    // than the image); 0 for an empty slot or where not known.
    virtual std::uint64_t slot_texture_bytes(std::size_t /*slot*/) const { return 0; }
    // The bytes the storage an upload of an image of this kind goes into now takes at least (shared
    // storage is larger than the image); 0 where not known.
    virtual std::uint64_t storage_bytes(std::uint32_t /*width*/, std::uint32_t /*height*/, bool /*is_float*/,
                                        bool /*build_mips*/, const decode::ColorTransform& /*colour*/) const {
        return 0;
    }
    // Whether new storage is to be expected picture after picture (a navigation hold that repeats,
    // with the pictures sharing storage): a renderer whose new storage is slow to make may prepare it.
    virtual void expect_new_storage(bool /*soon*/) {}
    // The video frame drawn now (a video texture or a planar frame; none for a still image, the
    // poster included), at its own size and upright as drawn with no view of its own, in the colours
    // the screen shows: straight sRGB RGBA8, rows top to bottom. A frame its player drew in place
    // (video_drawn_in_place) is read from the framebuffer (or drawn again offscreen by its `redraw`),
    // scaled back to its own size. None above
    // `max_pixels` or when it cannot be read.
    virtual std::optional<RgbaPicture> read_video_frame(std::uint64_t /*max_pixels*/) { return std::nullopt; }
};

}  // namespace kz::render
