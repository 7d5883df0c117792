// The compare pin: pin one item and flip between it and the item being looked at, keeping zoom and
// pan when both images have the same size and rotation. The pin survives a rebuild of the item list
// through its identity (the path, or the entry name inside an archive).
//
// Writes: compare_pin, compare_return, compare_pin_identity and the one-shot pending view.

#include "common/utf8.h"
#include "engine/app_core.h"

namespace kz::engine {

std::string AppCore::compare_identity(std::size_t item) const {
    if (auto path = content.source->path(item)) return utf8_lossy(path->native());
    return std::string(content.source->name(item));
}

void AppCore::pin_displayed() {
    content.compare_pin = content.displayed;
    content.compare_pin_identity = compare_identity(*content.displayed);
    content.compare_return.reset();
    show_toast_icon("Pinned for compare", ToastIcon::Pinned);
    request_prefetch();
}

void AppCore::compare_pin_cmd() {
    if (!content.displayed) return;
    if (content.compare_pin == content.displayed) {
        content.compare_pin.reset();
        content.compare_return.reset();
        content.compare_pin_identity.reset();
        show_toast_icon("Unpinned", ToastIcon::Unpinned);
        return;
    }
    pin_displayed();
}

void AppCore::compare_toggle_cmd() {
    const auto shown = content.displayed;
    if (!shown) return;
    if (!content.compare_pin) {
        pin_displayed();
        return;
    }
    if (*shown != *content.compare_pin) {
        content.compare_return = shown;
        compare_jump(*content.compare_pin);
        return;
    }
    if (auto back = content.compare_return; back && *back != *shown && *back < content.source->len())
        compare_jump(*back);
}

void AppCore::compare_jump(std::size_t target) {
    flush_pending_delete();
    if (content.displayed != content.nav_target) return;  // the last move is not settled
    bool keep = false;
    if (content.displayed && !(view.zoom == 1.0f && view.pan_x == 0 && view.pan_y == 0)) {
        const auto a = pipeline.photo_meta.find(*content.displayed);
        const auto b = pipeline.photo_meta.find(target);
        auto rotation = [&](std::size_t item) {
            auto it = pipeline.rotations.find(item);
            return it == pipeline.rotations.end() ? render::Rotation::R0 : it->second;
        };
        keep = a != pipeline.photo_meta.end() && b != pipeline.photo_meta.end() && a->second.width == b->second.width &&
               a->second.height == b->second.height && rotation(*content.displayed) == rotation(target);
    }
    view.pending = keep ? std::optional(PendingView{view.zoom, view.pan_x, view.pan_y}) : std::nullopt;
    stop_playback();
    if (target < content.playlist.len) content.playlist = std::move(content.playlist).with_cursor(target);
    content.nav_target =
        content.playlist.len ? std::optional(static_cast<std::size_t>(content.playlist.cursor)) : std::nullopt;
    try_present_target();
    view.pending.reset();  // a presentation that did not happen now carries nothing later
    request_prefetch();
}

void AppCore::refind_compare_pin() {
    content.compare_return.reset();
    content.compare_pin.reset();
    if (!content.compare_pin_identity) return;
    for (std::size_t i = 0; i < content.source->len(); ++i) {
        if (compare_identity(i) == *content.compare_pin_identity) {
            content.compare_pin = i;
            return;
        }
    }
    content.compare_pin_identity.reset();
}

}  // namespace kz::engine
