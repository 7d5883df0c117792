#pragma once
// Which badge an item deserves, from its name and path alone: a video, an archive on disk, or neither.

#include <cstddef>

#include "source/archive_kind.h"
#include "source/item_source.h"
#include "source/video_container.h"

namespace kz::source {

struct ItemKind {
    enum class Kind : std::uint8_t { Other, Video, Archive };
    Kind kind = Kind::Other;
    VideoContainer video{};    // meaningful when kind is Video
    ArchiveKind archive{};     // meaningful when kind is Archive

    static ItemKind other() { return {}; }
    static ItemKind of_video(VideoContainer c) { return {Kind::Video, c, {}}; }
    static ItemKind of_archive(ArchiveKind a) { return {Kind::Archive, {}, a}; }
    bool operator==(const ItemKind& o) const {
        if (kind != o.kind) return false;
        if (kind == Kind::Video) return video == o.video;
        if (kind == Kind::Archive) return archive == o.archive;
        return true;
    }
};

namespace video {

// A name whose text after its last dot (a leading dot counts) is a video container is a Video; otherwise an
// item with a path on disk that is an archive name is an Archive (archive entries have no path, so an archive
// inside an archive is Other).
ItemKind item_kind(const ItemSource& source, std::size_t index);

}  // namespace video
}  // namespace kz::source
