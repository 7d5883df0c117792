/*
 * Pictures are reduced to a size and one byte, and they move between three places: the ring's
 * slots, two stashes and what is on screen. Uploads, staged or direct, and derive_fit fill slots;
 * present_slot and present_stash copy a slot or a stash to `shown`, while set_image and
 * set_video_planar write `shown` directly. As these are copies, changing the ring later does not
 * alter what is on screen. A test sets the switches `staged_steps` and `render_fails`, lets the
 * engine run, then reads the public state or the texts in `calls`.
 */
#pragma once
// A Renderer that keeps the bookkeeping of a real one without a GPU and logs every call, for tests of
// the engine's pipeline. It enforces the rules the engine relies on: a slot shows only when it holds
// the expected SlotIdentity, uploads stay below the ring's capacity, stashes copy an occupied slot,
// and derive_fit needs an occupied source (or an image on screen).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/renderer.h"

namespace kz::engine::testing {

// No member is locked, so a test may read this state only while no other thread is calling the
// renderer.
class RecordingRenderer final : public render::Renderer {
public:
    struct Slot {
        SlotIdentity identity;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint8_t first_byte = 0;  // the first pixel's red, to tell images apart
    };
    // A copy rather than a slot number, so the picture outlives the slot it came from being
    // overwritten or dropped.
    struct Shown {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint8_t first_byte = 0;
    };

    // Everything the engine did, in order ("present_slot(3) ok", "upload_slot(0) ok", ...).
    std::vector<std::string> calls;
    // An empty entry is a slot that nothing has filled yet; present_slot, stash_fit and derive_fit
    // refuse it.
    std::vector<std::optional<Slot>> slots;
    // Separate from the ring: reserve_ring and remap_ring leave both entries alone.
    std::array<std::optional<Slot>, 2> stash;
    std::optional<Shown> shown;  // what the next frame shows
    // Empty whenever the picture did not come from a slot of the present ring: after set_image, a
    // video frame, present_stash, or a reserve or remap. Uploading into this slot changes neither
    // it nor `shown` until the next present_slot.
    std::optional<std::size_t> shown_slot;
    std::uint32_t surface_w = 0, surface_h = 0;
    render::ViewTransform view;
    // Counts direct uploads and staged ones that reached their last step; refused uploads and
    // derive_fit do not raise it.
    std::size_t uploads = 0;
    std::size_t presents = 0;
    std::size_t renders = 0;
    bool render_fails = false;

    // Matches by prefix, so "present_slot(1" also counts slot 12, and "present_slot(3)" counts the
    // refused presents along with the successful ones.
    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c.starts_with(prefix);
        return n;
    }

    void resize(std::uint32_t w, std::uint32_t h) override {
        surface_w = w;
        surface_h = h;
        log("resize(" + std::to_string(w) + "x" + std::to_string(h) + ")");
    }
    void set_image(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, const decode::ColorTransform&,
                   bool, float) override {
        // The empty check comes first because indexing an empty span is undefined; such an image
        // reads as 0.
        shown = Shown{w, h, px.empty() ? std::uint8_t{0} : px[0]};
        shown_slot.reset();
        log("set_image(" + std::to_string(w) + "x" + std::to_string(h) + ")");
    }
    void set_video_planar(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv, std::uint32_t w,
                          std::uint32_t h, const render::PlanarFrameInfo& info) override {
        // Here the byte is the first luma sample, not a red value.
        shown = Shown{w, h, y.empty() ? std::uint8_t{0} : y[0]};
        shown_slot.reset();
        log("set_video_planar(" + std::to_string(w) + "x" + std::to_string(h) + " y=" + std::to_string(y.size()) +
            " uv=" + std::to_string(uv.size()) + (info.ten_bit ? " p010)" : ")"));
    }
    bool supports_p010() const override { return true; }
    // Slots and stashes keep their images, so one can be presented again without another upload.
    void clear_image() override {
        shown.reset();
        shown_slot.reset();
        log("clear_image");
    }
    void set_view(const render::ViewTransform& v) override {
        view = v;
        log("set_view");
    }
    // The last overlay and info line: bitmap size and where they were placed.
    struct Placed {
        // `a` and `b` hold right and bottom for the overlay, margin and alignment for the info
        // line.
        std::uint32_t width = 0, height = 0, a = 0, b = 0;
    };
    std::optional<Placed> overlay_placed, info_line_placed;
    void set_overlay(std::optional<render::OverlayBitmap> b, std::uint32_t right, std::uint32_t bottom) override {
        overlay_placed = b ? std::optional<Placed>(Placed{b->width, b->height, right, bottom}) : std::nullopt;
        log(b ? "set_overlay" : "set_overlay(none)");
    }
    void set_info_line(std::optional<render::OverlayBitmap> b, std::uint32_t margin, std::uint8_t align) override {
        info_line_placed = b ? std::optional<Placed>(Placed{b->width, b->height, margin, align}) : std::nullopt;
        log(b ? "set_info_line" : "set_info_line(none)");
    }
    void reserve_ring(std::size_t n, std::uint32_t, std::uint32_t) override {
        staging.reset();
        slots.assign(n, std::nullopt);
        shown_slot.reset();  // the shown image stays on screen as the held image
        log("reserve_ring(" + std::to_string(n) + ")");
    }
    std::vector<std::size_t> remap_ring(std::size_t n, std::span<const SlotRemap> remaps) override {
        staging.reset();
        // The new ring is built beside the old one, so remaps that swap slots 0 and 1 both read
        // the old images.
        std::vector<std::optional<Slot>> next(n);
        std::vector<std::size_t> filled;
        for (const auto& m : remaps) {
            // The first remap to fill a slot wins. Going from four occupied slots to three, old 3
            // to new 0 is taken, then old 2 to new 0 is skipped as occupied and old 1 to new 3 as
            // out of range.
            if (m.new_slot >= n || next[m.new_slot] || m.old_slot >= slots.size()) continue;
            next[m.new_slot] = slots[m.old_slot];
            filled.push_back(m.new_slot);
        }
        slots = std::move(next);
        shown_slot.reset();
        log("remap_ring(" + std::to_string(n) + ")");
        return filled;
    }
    bool upload_slot(std::size_t slot, std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                     const decode::ColorTransform&, bool, float, bool, const SlotIdentity& id) override {
        if (slot >= slots.size()) {
            log("upload_slot(" + std::to_string(slot) + ") refused");
            return false;
        }
        slots[slot] = Slot{id, w, h, px.empty() ? std::uint8_t{0} : px[0]};
        ++uploads;
        log("upload_slot(" + std::to_string(slot) + ") " + to_string(id));
        return true;
    }
    // Staged uploads: with `staged_steps` at 0 begin uploads at once (the interface's own way);
    // otherwise the slot gets the image at the step that number of steps after begin.
    std::size_t staged_steps = 0;
    // The image waits here, and the target slot keeps its former content until the last step.
    struct Staging {
        std::size_t slot = 0;
        Slot image;
        std::size_t steps_left = 0;
    };
    std::optional<Staging> staging;
    bool begin_slot_upload(std::size_t slot, std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                           const decode::ColorTransform& colour, bool is_float, float peak, bool mips,
                           const SlotIdentity& id) override {
        // One staged upload at a time: a new begin gives up an unfinished one without logging a
        // drop, even if the new one is then refused.
        staging.reset();
        if (staged_steps == 0) return Renderer::begin_slot_upload(slot, px, w, h, colour, is_float, peak, mips, id);
        if (slot >= slots.size()) {
            log("begin_slot_upload(" + std::to_string(slot) + ") refused");
            return false;
        }
        staging = Staging{slot, Slot{id, w, h, px.empty() ? std::uint8_t{0} : px[0]}, staged_steps};
        log("begin_slot_upload(" + std::to_string(slot) + ") " + to_string(id));
        return true;
    }
    // With `staged_steps` at 3, the first two calls return Running with 2 and 1 left; the third
    // reaches 0, fills the slot and returns Done. A further call finds nothing staged and returns
    // Failed.
    render::StagedUpload step_slot_upload(std::uint64_t) override {
        if (staged_steps == 0) return render::StagedUpload::Done;
        if (!staging) return render::StagedUpload::Failed;
        log("step_slot_upload(" + std::to_string(staging->slot) + ")");
        if (--staging->steps_left > 0) return render::StagedUpload::Running;
        // The index was checked at begin and still holds, because reserve_ring and remap_ring drop
        // the staged upload when they change the ring.
        slots[staging->slot] = staging->image;
        ++uploads;
        staging.reset();
        return render::StagedUpload::Done;
    }
    void drop_slot_upload() override {
        if (staging) log("drop_slot_upload(" + std::to_string(staging->slot) + ")");
        staging.reset();
    }
    // Without a source it scales what is on screen. `from` is a copy, so the target may be the
    // source slot itself.
    std::optional<render::DerivedFit> derive_fit(std::optional<std::size_t> source, std::size_t target,
                                                 std::uint32_t bw, std::uint32_t bh, std::uint32_t, std::int32_t,
                                                 const SlotIdentity& id) override {
        std::optional<Shown> from;
        if (source) {
            if (*source < slots.size() && slots[*source])
                from = Shown{slots[*source]->width, slots[*source]->height, slots[*source]->first_byte};
        } else {
            from = shown;
        }
        if (!from || target >= slots.size() || from->width == 0) {
            log("derive_fit refused");
            return std::nullopt;
        }
        // The 1.0 keeps small images from being enlarged. 4000x3000 in a 1920x1080 box gives
        // min(1, 0.48, 0.36) = 0.36, so 1440x1080.
        const double s = std::min({1.0, double(bw) / from->width, double(bh) / from->height});
        const auto w = std::max<std::uint32_t>(1, std::uint32_t(from->width * s + 0.5));
        // At least one pixel: 5000x1 scaled by 0.2 would otherwise round to a height of 0.
        const auto h = std::max<std::uint32_t>(1, std::uint32_t(from->height * s + 0.5));
        slots[target] = Slot{id, w, h, from->first_byte};
        log("derive_fit(" + std::to_string(target) + ")");
        return render::DerivedFit{std::uint64_t{w} * h * 8, w, h};
    }
    bool present_slot(std::size_t slot, const SlotIdentity& expected) override {
        // The order matters: range before indexing, occupancy before reading the identity. A
        // refusal leaves the screen as it was.
        if (slot >= slots.size() || !slots[slot] || !(slots[slot]->identity == expected)) {
            log("present_slot(" + std::to_string(slot) + ") REFUSED " + to_string(expected));
            return false;
        }
        shown = Shown{slots[slot]->width, slots[slot]->height, slots[slot]->first_byte};
        shown_slot = slot;
        ++presents;
        log("present_slot(" + std::to_string(slot) + ") " + to_string(expected));
        return true;
    }
    bool stash_fit(std::size_t which, std::size_t slot) override {
        if (which > 1 || slot >= slots.size() || !slots[slot]) {
            log("stash_fit refused");
            return false;
        }
        stash[which] = slots[slot];
        log("stash_fit(" + std::to_string(which) + ")");
        return true;
    }
    // Unlike present_slot, it checks no identity, does not raise `presents`, and logs nothing when
    // it refuses.
    bool present_stash(std::size_t which) override {
        if (which > 1 || !stash[which]) return false;
        shown = Shown{stash[which]->width, stash[which]->height, stash[which]->first_byte};
        shown_slot.reset();
        log("present_stash(" + std::to_string(which) + ")");
        return true;
    }
    void clear_stash(std::size_t which) override {
        if (which > 1) return;
        stash[which].reset();
        log("clear_stash(" + std::to_string(which) + ")");
    }
    render::Size2 surface_size() const override { return {surface_w, surface_h}; }
    void set_letterbox(std::uint8_t, std::uint8_t, std::uint8_t) override { log("set_letterbox"); }
    void set_content_top_inset(std::uint32_t) override { log("set_content_top_inset"); }
    void set_toast(std::optional<render::OverlayBitmap> b, std::uint32_t margin) override {
        log(b ? "set_toast(" + overlay(*b) + " @" + std::to_string(margin) + ")" : "set_toast(none)");
    }
    void set_pie(std::optional<render::OverlayBitmap> b, std::uint32_t inset) override {
        log(b ? "set_pie(" + overlay(*b) + " @" + std::to_string(inset) + ")" : "set_pie(none)");
    }
    // "WxH a=N": the size and the alpha byte of the middle pixel.
    static std::string overlay(const render::OverlayBitmap& b) {
        // Byte offset of the middle pixel's alpha at four bytes a pixel: for 4x2 it is (1 * 4 + 2)
        // * 4 + 3 = 27 of 32 bytes. A buffer too short for it gives a=-1.
        const std::size_t mid = (std::size_t{b.height / 2} * b.width + b.width / 2) * 4 + 3;
        const int a = mid < b.pixels.size() ? b.pixels[mid] : -1;
        return std::to_string(b.width) + "x" + std::to_string(b.height) + " a=" + std::to_string(a);
    }
    void set_tree(std::optional<render::OverlayBitmap>, std::uint32_t) override { log("set_tree"); }
    void set_subtitle_overlay(std::optional<render::OverlayBitmap>, float, float) override {
        log("set_subtitle_overlay");
    }
    // There is no GPU to hand out, so code that asks for the device or queue ends the test
    // process.
    render::GpuDevice& device() override { std::abort(); }
    render::GpuQueue& queue() override { std::abort(); }
    bool set_ui_overlay(std::span<const render::UiPiece>) override {
        log("set_ui_overlay");
        return true;
    }
    render::Size2 image_size() const override {
        return shown ? render::Size2{shown->width, shown->height} : render::Size2{0, 0};
    }
    void set_edr_headroom(float) override {}
    std::optional<bool> hdr_surface_wants_edr() const override { return std::nullopt; }
    void poll() override {}
    // Counted and logged before the failure is returned, so a test sees failed frames too.
    std::expected<bool, render::RenderError> render() override {
        ++renders;
        log("render");
        if (render_fails) return std::unexpected(render::RenderError::OutOfMemory);
        return true;
    }

private:
    void log(std::string s) { calls.push_back(std::move(s)); }
};

}  // namespace kz::engine::testing
