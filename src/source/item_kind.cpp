/*
 * Classifies an item as video, archive or other; the video test runs first, so it wins if both
 * would match.
 */
#include "source/item_kind.h"

namespace kz::source::video {

ItemKind item_kind(const ItemSource& source, std::size_t index) {
    const std::string_view name = source.name(index);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        if (auto c = video_container_from_extension(name.substr(dot + 1))) return ItemKind::of_video(*c);
    }
    // An item without a path is never taken for an archive.
    if (auto p = source.path(index)) {
        if (auto k = kind::archive_kind(*p)) return ItemKind::of_archive(*k);
    }
    return ItemKind::other();
}

}  // namespace kz::source::video
