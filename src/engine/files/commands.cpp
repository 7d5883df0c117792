// File commands on the displayed item: copy, reveal, delete with undo, save rotation.
//
// Deleting: `do_delete` moves the file to the Trash (or removes it after the question), and
// `finish_delete` leaves the item on screen under the waste-bin toast for 160 ms before
// `flush_pending_delete` rebuilds the list without it. A video whose reader still holds the file is
// retried 6 times, 300 ms apart. The question and the retry remember the file by path and content
// generation, never by index alone, so a list that shifted meanwhile cannot make them delete another
// file. Writes the `pending_delete*`, `pending_removal`, `delete_retry` and `undo` fields of the
// content group.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <variant>

#include "common/errno_text.h"
#include "common/overloaded.h"
#include "common/trace.h"
#include "common/utf8.h"
#include "decode/thumb/jpeg_sof.h"
#include "engine/app_core.h"
#include "engine/clipboard_pixels.h"
#include "engine/decode_item.h"
#include "engine/files/save_rotation.h"
#include "engine/media/track_rows.h"
#include "hud/number_text.h"
#include "source/archive_kind.h"
#include "source/fs_source.h"

namespace kz::engine {

namespace {

// How long finish_delete leaves the deleted item on screen before its removal from the list falls
// due.
constexpr auto kRemovalDelay = std::chrono::milliseconds(160);
constexpr auto kRetryDelay = std::chrono::milliseconds(300);
constexpr std::uint32_t kRetryAttempts = 6;
// The largest picture a copy puts on the clipboard (800 MB of RGBA).
constexpr std::uint64_t kClipboardMaxPixels = 200'000'000;

// The paths of the list's items in order; items without a path are left out.
std::vector<std::filesystem::path> item_paths(const source::ItemSource& source, std::optional<std::size_t> skip) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(source.len());
    for (std::size_t i = 0; i < source.len(); ++i) {
        // An empty skip compares unequal to any index, so nothing is left out then.
        if (i == skip) continue;
        if (auto p = source.path(i)) paths.push_back(std::move(*p));
    }
    return paths;
}

// What the user is told of a failed delete: the system's reason, or that no Trash could be used.
std::string delete_reason(const trash::Error& error) {
    return error.code ? errno_text(error.code) : std::string("no Trash can be used on its drive");
}

// Upper case by ASCII alone, whatever the locale: "ProRes" reads "PRORES".
std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

// Searches from the front and returns the first match. The index holds for the present list alone,
// so callers use it at once instead of storing it.
std::optional<std::size_t> AppCore::item_of_path(const std::filesystem::path& path) const {
    for (std::size_t i = 0; i < content.source->len(); ++i)
        if (auto p = content.source->path(i); p && *p == path) return i;
    return std::nullopt;
}

// Takes the deleted item out of the list at once. Delete and undo call it before they read the
// displayed item or the paths, since the rebuild changes what an index means.
void AppCore::flush_pending_delete() {
    // A removal is armed only while its deadline is: a rebuild since then dropped the deadline.
    const bool armed = std::exchange(content.pending_delete_at, std::nullopt).has_value();
    // Both fields are cleared before any early return, so half of an abandoned removal cannot join
    // up with a later one.
    const auto removed = std::exchange(content.pending_removal, std::nullopt);
    if (!removed || !armed) return;
    const std::size_t count = content.source->len();
    if (*removed >= count) return;
    // A scan still under way may report the file again, so its path is remembered here;
    // undo_delete takes it out once the file is back.
    if (content.dir_scan || content.scan_active) {
        if (auto p = content.source->path(*removed)) content.deleted_during_scan.insert(*p);
    }
    // The last item was removed: there is no list to rebuild, and count - 2 below would wrap
    // around.
    if (count < 2) {
        enter_empty_state();
        return;
    }
    // The cursor stays at the removed index, where the following item now stands, or falls back to
    // the new last one. Of 5 items, removing index 1 gives min(3, 1) = 1 and removing index 4
    // gives min(3, 4) = 3.
    auto source = std::make_shared<const source::FsSource>(item_paths(*content.source, removed));
    rebuild_playlist(std::move(source), content.root, content.scan_root, content.recursive,
                     std::min(count - 2, *removed));
}

void AppCore::delete_to_trash() {
    flush_pending_delete();
    // Read after the flush, because a pending removal may have put another item on screen.
    const auto item = content.displayed;
    if (!item) return;
    auto path = content.source->path(*item);
    if (!path) {
        show_toast_icon("Can't delete this", ToastIcon::None);
        return;
    }
    do_delete(*item, *path, false);
}

// Asks about a permanent delete and deletes nothing itself. The question is stored with path,
// index and generation, and answer_delete_confirm checks these before it acts.
void AppCore::request_delete_confirm(std::string trash_refusal) {
    flush_pending_delete();
    const auto item = content.displayed;
    if (!item) return;
    auto path = content.source->path(*item);
    if (!path) {
        show_toast_icon("Can't delete this", ToastIcon::None);
        return;
    }
    // The path is copied into the record now, because the list may be rebuilt before the answer
    // comes.
    content.pending_delete = DeleteConfirm{std::move(*path), *item, content.content_gen};
    effects.push(CoreEffect::ConfirmDelete{display_file_name(content.source->name(*item)), std::move(trash_refusal)});
}

void AppCore::answer_delete_confirm(const DeleteConfirm& asked) {
    // The list may have shifted under the dialog: the question was about this path, and only it.
    std::optional<std::size_t> item;
    // The stored index is used only if the generation, the range and the path all still agree.
    // Otherwise the path is looked up in the present list, and a file no longer there is left
    // alone.
    if (asked.content_gen == content.content_gen && asked.item < content.source->len() &&
        content.source->path(asked.item) == asked.path)
        item = asked.item;
    else
        item = item_of_path(asked.path);
    if (!item) {
        tracef("delete skipped: %s left the list while the question was open\n", asked.path.c_str());
        return;
    }
    do_delete(*item, asked.path, true);
}

// Tries the delete once and chooses what follows. Success goes to finish_delete, a blocked video
// to poll_delete_retry, and a refused Trash to the question, whose answer comes back here with
// permanent set. A failed permanent delete ends in a toast, so the question cannot repeat itself.
void AppCore::do_delete(std::size_t item, const std::filesystem::path& path, bool permanent) {
    if (media.video && media.video->item() == item) stop_playback();  // its reader holds the file open
    std::optional<trash::RestoreHandle> handle;
    std::optional<trash::Error> error;
    if (permanent) {
        if (auto r = content.deleter.remove(path); !r) error = std::move(r.error());
    } else {
        auto r = content.deleter.recycle(path);
        if (r)
            handle = std::move(*r);
        else
            error = std::move(r.error());
    }
    if (!error) {
        finish_delete(item, path, std::move(handle));
        return;
    }
    // The range is checked before the name is read, and an item outside the list counts as
    // nameless.
    const std::string name = item < content.source->len() ? std::string(content.source->name(item)) : std::string();
    // A missing file is not retried, since waiting does not bring it back. For a video the reader
    // may need a moment to let go of the file after playback stops.
    if (error->code != ENOENT && video_container_of(name)) {
        tracef("delete blocked (retrying while the reader retires): %s: %s\n", path.c_str(), error->message.c_str());
        // The list is left untouched while the retry waits; the generation stored here lets
        // poll_delete_retry discard the record if the list is replaced.
        content.delete_retry =
            DeleteRetry{path, now() + kRetryDelay, item, kRetryAttempts, permanent, content.content_gen};
        return;
    }
    // A file that is already gone has nothing left to delete: no question about it.
    if (permanent || error->code == ENOENT) {
        std::fprintf(stderr, "delete failed: %s: %s\n", path.c_str(), error->message.c_str());
        show_toast_icon("Delete failed: " + delete_reason(*error), ToastIcon::None);
        return;
    }
    // Removing a name takes the same right as moving it to the Trash, the right to write its folder
    // (a read-only mount, a folder of another user's): without it a permanent delete cannot succeed
    // either, so it is not offered.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // AT_EACCESS checks with the effective user and group, the ones the kernel applies to the
    // delete itself, where plain access would use the real ones.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
        // Saved at once, because the printing below may overwrite errno.
        const int code = errno;
        std::fprintf(stderr, "delete failed: %s: %s; %s: %s\n", path.c_str(), error->message.c_str(), folder.c_str(),
                     errno_text(code).c_str());
        show_toast_icon("Delete failed: " + errno_text(code), ToastIcon::None);
        return;
    }
    tracef("trash refused, offering permanent delete: %s: %s\n", path.c_str(), error->message.c_str());
    request_delete_confirm(delete_reason(*error));
}

// Does nothing until the deadline has passed, then makes one attempt in the same way as do_delete.
// It has to be called repeatedly for the retries to go on.
void AppCore::poll_delete_retry() {
    if (!content.delete_retry || now() < content.delete_retry->deadline) return;
    DeleteRetry retry = std::move(*content.delete_retry);
    // The record is cleared before the attempt, so each way out below leaves no retry armed unless
    // it stores a new one.
    content.delete_retry.reset();
    // A record from another list names an index that means another file now.
    if (retry.content_gen != content.content_gen) return;
    std::optional<trash::RestoreHandle> handle;
    std::optional<trash::Error> error;
    if (retry.permanent) {
        if (auto r = content.deleter.remove(retry.path); !r) error = std::move(r.error());
    } else {
        auto r = content.deleter.recycle(retry.path);
        if (r)
            handle = std::move(*r);
        else
            error = std::move(r.error());
    }
    if (!error) {
        finish_delete(retry.item, retry.path, std::move(handle));
        return;
    }
    // The count starts at 6 and drops by one after a failure, so the sixth retry runs with 1 left
    // and its failure is final. With do_delete's own attempt that makes seven tries over at least
    // 1.8 seconds.
    if (retry.attempts_left > 1 && error->code != ENOENT) {
        retry.deadline = now() + kRetryDelay;
        --retry.attempts_left;
        content.delete_retry = std::move(retry);
        return;
    }
    // Giving up here ends in a toast; the question about a permanent delete is not asked on this
    // path.
    std::fprintf(stderr, "delete failed: %s: %s\n", retry.path.c_str(), error->message.c_str());
    show_toast_icon("Delete failed: " + delete_reason(*error), ToastIcon::None);
}

void AppCore::finish_delete(std::size_t item, const std::filesystem::path& path,
                            std::optional<trash::RestoreHandle> handle) {
    stop_playback();
    // A handle exists only after a move to the Trash. A permanent delete has none, so it adds
    // nothing to the undo stack and shows the other icon.
    if (handle) {
        // The index is kept beside the path so that undo_delete can put the file back where it
        // stood.
        content.undo.push_back(
            UndoAction{UndoAction::Delete{path, undo::file_label(path), std::move(*handle), item}});
        show_toast_icon("", ToastIcon::Trashed);
    } else {
        show_toast_icon("", ToastIcon::Deleted);
    }
    // Index and deadline are set together because flush_pending_delete needs both. The list still
    // holds the item until then, which keeps the picture under the toast.
    content.pending_removal = item;
    content.pending_delete_at = now() + kRemovalDelay;
}

void AppCore::undo() {
    if (content.undo.empty()) {
        show_toast_icon("Nothing to undo", ToastIcon::None);
        return;
    }
    // The newest action is undone first. It leaves the stack before it runs, so a failed undo is
    // gone unless its handler puts it back, as undo_rotate may do.
    UndoAction action = std::move(content.undo.back());
    content.undo.pop_back();
    std::visit(Overloaded{
                   [&](UndoAction::Delete& d) { undo_delete(d); },
                   [&](UndoAction::Rotate& r) { undo_rotate(r); },
               },
               action.what);
}

void AppCore::undo_delete(UndoAction::Delete& d) {
    // The removal still pending would rebuild from the list as it was before the file came back.
    flush_pending_delete();
    // Restoring comes before any change to the list, so a failure leaves the list as it was.
    if (auto r = content.deleter.restore(d.handle); !r) {
        std::fprintf(stderr, "undo delete failed: %s: %s\n", d.path.c_str(), r.error().message.c_str());
        show_toast_icon("Couldn't restore", ToastIcon::None);
        return;
    }
    std::vector<std::filesystem::path> paths = item_paths(*content.source, std::nullopt);
    // The list may have become shorter since the delete. With index 5 and 2 paths left, the file
    // goes in at 2, the end, which is still a valid place to insert.
    const std::size_t at = std::min(d.item, paths.size());
    paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(at), d.path);
    // The file exists again, so it must no longer count as deleted while a scan runs.
    content.deleted_during_scan.erase(d.path);
    rebuild_playlist(std::make_shared<const source::FsSource>(std::move(paths)), content.root, content.scan_root,
                     content.recursive, at);
    show_toast_icon("Restored " + d.name, ToastIcon::Restored);
}

void AppCore::undo_rotate(UndoAction::Rotate& r) {
    if (auto ok = save_rotation::set_orientation(r.path, r.old); !ok) {
        std::fprintf(stderr, "undo rotation failed: %s: %s\n", r.path.c_str(), ok.error().message.c_str());
        show_toast_icon("Undo failed: " + ok.error().reason, ToastIcon::None);
        std::error_code ec;
        // The action goes back on the stack if the name still exists, so the user can try again.
        // symlink_status looks at the name itself, so a link with a missing target still counts as
        // there.
        if (std::filesystem::exists(std::filesystem::symlink_status(r.path, ec))) content.undo.push_back(UndoAction{r});
        return;
    }
    // The file may have left the list since; its orientation is restored all the same, and there
    // is just nothing to reload.
    if (auto item = item_of_path(r.path)) reload_changed_file(*item);
    show_toast_icon("Rotation undone", ToastIcon::Restored);
}

// Tells without a toast whether there is a rotation worth saving: the item needs a turn other than
// R0 and a path whose orientation can be written.
bool AppCore::can_save_rotation() const {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return false;
    const auto rot = pipeline.rotations.find(*item);
    if (rot == pipeline.rotations.end() || rot->second == render::Rotation::R0) return false;
    const auto path = content.source->path(*item);
    return path && save_rotation::is_orientation_writable(*path);
}

bool AppCore::can_reveal() const {
    const auto item = content.displayed;
    return item && *item < content.source->len() && content.source->path(*item).has_value();
}

// Drops what was remembered about the item under its index and loads it anew after its file was
// rewritten. The entries are keyed by index, not by content, so one left behind would go on
// describing the old file.
void AppCore::reload_changed_file(std::size_t item) {
    PipelineState& p = pipeline;
    // The turn now lives in the file's orientation; keeping it here as well would turn the picture
    // twice.
    p.rotations.erase(item);
    p.photo_meta.erase(item);
    p.item_details.erase(item);
    if (p.exif_read && p.exif_read->item == item) p.exif_read.reset();
    p.text_cache.erase(item);
    p.describe_cache.erase(item);
    p.decode_failed.erase(item);
    p.decode_errors.erase(item);
    media.open_errors.erase(item);
    p.preview_resident.erase(item);
    p.upgrade_done.erase(item);
    p.full_requested.erase(item);
    if (p.showing_original_for == item) p.showing_original_for.reset();
    effects.push(CoreEffect::PanelsChanged{});
    invalidate_content();
    // Loaded before returning if it is on screen, so the user does not see the old picture.
    if (content.displayed == item) load_current_sync();
    // An empty playlist has no cursor to aim at, so the target is then left as it is.
    if (content.playlist.len) content.nav_target = static_cast<std::size_t>(content.playlist.cursor);
    request_prefetch();
}

void AppCore::save_rotation() {
    const auto item = content.displayed;
    if (!item) return;
    const auto rot = pipeline.rotations.find(*item);
    // The enum's value is used as the number of clockwise quarter turns, and a missing entry means
    // none.
    const int turns = rot == pipeline.rotations.end() ? 0 : static_cast<int>(rot->second);
    if (turns == 0) return show_toast_icon("No rotation to save", ToastIcon::None);
    const auto path = content.source->path(*item);
    if (!path) return show_toast_icon("Can't save rotation here", ToastIcon::None);
    // Videos and archives are sorted out before the general test, so that the user gets the more
    // exact reason.
    if (video_container_of(content.source->name(*item)))
        return show_toast_icon("Can't save rotation for video", ToastIcon::None);
    if (source::kind::archive_kind(*path))
        return show_toast_icon("Can't save rotation for an archive", ToastIcon::None);
    if (!save_rotation::is_orientation_writable(*path))
        return show_toast_icon("Save rotation: JPEG only", ToastIcon::None);
    const std::uint8_t old = save_rotation::read_orientation(*path);
    // A value outside EXIF's 1 to 8 is treated as upright. The value as read stays in old, because
    // undo writes that one back.
    std::uint8_t turned = old >= 1 && old <= 8 ? old : 1;
    // The turns add to the orientation the file already has. In EXIF's numbering, 1 turned once is
    // 6 and turned twice is 3.
    for (int i = 0; i < turns; ++i) turned = save_rotation::turn_clockwise(turned);
    if (auto ok = save_rotation::set_orientation(*path, turned); !ok) {
        std::fprintf(stderr, "save rotation failed: %s: %s\n", path->c_str(), ok.error().message.c_str());
        return show_toast_icon("Save failed: " + ok.error().reason, ToastIcon::None);
    }
    // Runs only after the write succeeded; a failed save leaves the on-screen rotation and the
    // undo stack as they were.
    reload_changed_file(*item);
    content.undo.push_back(UndoAction{UndoAction::Rotate{*path, old}});
    show_toast_icon("Saved rotation", ToastIcon::SavedRotation);
}

void AppCore::reveal_in_file_manager() {
    const auto item = content.displayed;
    auto path = item && *item < content.source->len() ? content.source->path(*item) : std::nullopt;
    if (!path) return show_toast_icon("Nothing to reveal", ToastIcon::None);
    effects.push(CoreEffect::RevealPath{std::move(*path)});
}

void AppCore::copy_path() {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return;
    auto path = content.source->path(*item);
    // A path is raw bytes on Linux and may not be valid UTF-8, which clipboard text needs. An item
    // without a path gives its name instead.
    std::string text = path ? utf8_lossy(path->native()) : std::string(content.source->name(*item));
    // The path travels beside the text in its original bytes; it is moved here, after the text was
    // made from it.
    effects.push(CoreEffect::WriteClipboard{
        ClipboardPayload{ClipboardPayload::Text{std::move(text), std::string("Copied file path"), std::move(path)}}});
}

// Copies the picture as shown, with the on-screen rotation applied. A video frame from the
// renderer comes first; otherwise the item is decoded afresh from its source. The size limit is
// checked before decoding where the header allows it, and again afterwards.
void AppCore::copy_image() {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return;
    const std::string name(content.source->name(*item));
    const auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "copy: decode failed: %s: %s\n", name.c_str(), why.c_str());
        show_toast_icon("Copy failed", ToastIcon::None);
    };
    // Exactly the limit still passes: 20000 x 10000 is 200,000,000 pixels, or 800 MB at four bytes
    // each.
    const auto too_large = [](std::uint64_t w, std::uint64_t h) { return w * h > kClipboardMaxPixels; };
    const auto rot = pipeline.rotations.find(*item);
    const render::Rotation rotation = rot == pipeline.rotations.end() ? render::Rotation::R0 : rot->second;
    // A video on screen: the frame it shows, as the screen shows it, not its first picture. Its file
    // is no copy of the frame, so none goes with it.
    if (video_showing() && surface.renderer)
        if (auto frame = surface.renderer->read_video_frame(kClipboardMaxPixels)) {
            Rgba8Image upright = rotate_rgba8(std::move(frame->pixels), frame->width, frame->height, rotation);
            // A frame that comes out empty does not end the copy; the file is decoded below
            // instead.
            if (!upright.pixels.empty()) {
                effects.push(CoreEffect::WriteClipboard{ClipboardPayload{ClipboardPayload::Image{
                    std::move(upright.pixels), std::nullopt, upright.width, upright.height}}});
                return;
            }
        }
    // A JPEG says its size before any pixel is decoded: a huge one is refused without allocating it.
    if (auto bytes = content.source->bytes_prefix(*item, std::size_t{1} << 20)) {
        // Only the first MiB is read for this. If no size is found in it, the check is left to the
        // one after decoding.
        if (auto dims = decode::thumb::jpeg_sof_dims(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
            dims && too_large(dims->first, dims->second))
            return fail(std::to_string(dims->first) + " x " + std::to_string(dims->second) +
                        " pixels is more than the clipboard takes");
    }
    // Nothing sets this flag: the decoder asks for one, but a copy runs to its end.
    const std::atomic<bool> cancel{false};
    auto image = decode_item_cancellable(content.source, *item, std::nullopt, false, cancel);
    if (!image) return fail(decode_error_text(image.error()));
    // Catches the pictures whose size was not known beforehand, before the conversion to RGBA
    // makes another large buffer.
    if (too_large(image->width, image->height))
        return fail(std::to_string(image->width) + " x " + std::to_string(image->height) +
                    " pixels is more than the clipboard takes");
    auto rgba = upright_rgba8(std::move(*image), rotation);
    if (!rgba || rgba->pixels.empty()) return fail(rgba ? std::string("no pixels") : rgba.error());
    // Here the pixels are the file's own picture, so its path goes along if it has one.
    effects.push(CoreEffect::WriteClipboard{ClipboardPayload{ClipboardPayload::Image{
        std::move(rgba->pixels), content.source->path(*item), rgba->width, rgba->height}}});
}

void AppCore::copy_image_details() {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return show_toast_icon("Nothing to copy", ToastIcon::None);
    // Fills the details entry first, since both the probing test and the lines below read from it.
    ensure_exif_cached(*item);
    // A video still being probed: copied when the probe answers.
    if (const auto e = pipeline.item_details.find(*item); e != pipeline.item_details.end() &&
                                                          e->second.state == panels::ItemDetails::kProbing &&
                                                          media.details_probe && media.details_probe->item == *item) {
        // The request is left with the running probe, so this call copies nothing and the user
        // need not ask again.
        media.details_probe->copy_when_ready = true;
        return show_toast_icon("Reading video details\u2026", ToastIcon::None);
    }
    const std::string_view name = content.source->name(*item);
    std::vector<std::string> lines{display_file_name(name)};
    // The record may still belong to another item, whose dimensions and codec would be wrong here.
    if (media.record && media.record->item == *item) {
        lines.push_back("Dimensions: " + std::to_string(media.record->width) + " \u00d7 " +
                        std::to_string(media.record->height));
        lines.push_back("Codec: " + upper_ascii(media.record->codec));
    }
    // The item's details entry when it holds anything beyond its size.
    const auto d = pipeline.item_details.find(*item);
    if (d != pipeline.item_details.end() && (!d->second.rows.empty() || d->second.tracks)) {
        const auto& rows = d->second.rows;
        lines.push_back("File Size: " + hud::format_thousands(d->second.size) + " bytes");
        for (const auto& r : rows) {
            // Values longer than 256 bytes and these two labels are left out, to keep the pasted
            // text readable.
            if (r.label == "Padding" || r.label == "MakerNote" || r.value.size() > 256) continue;
            lines.push_back(r.label + ": " + r.value);
        }
        if (d->second.tracks)
            for (const auto& r : tracks::track_rows(*d->second.tracks, d->second.audio))
                lines.push_back(r.kind == panels::DetailRow::Kind::Pair ? r.label + ": " + r.value : r.label);
    }
    // The file name is the first line in any case, so a single line means that no details were
    // found.
    if (lines.size() < 2) return show_toast_icon("No EXIF data", ToastIcon::None);
    std::string text;
    // Joined with newlines between the lines and none at the end.
    for (const auto& l : lines) {
        if (!text.empty()) text += '\n';
        text += l;
    }
    effects.push(CoreEffect::WriteClipboard{
        ClipboardPayload{ClipboardPayload::Text{std::move(text), std::string("Copied details"), std::nullopt}}});
}

void AppCore::open_picker(bool folders) {
    const std::optional<std::filesystem::path> container = content.source->container();  // an archive's path
    const std::filesystem::path fallback = default_picker_dir();
    std::filesystem::path start = picker_start_dir(prefs.settings.picker_dir, container, content.scan_root, content.root,
                                                   prefs.settings.last_folder, fallback);
    std::error_code ec;
    // The remembered folder may be gone or its drive unplugged. The overload with an error code
    // returns false then instead of throwing, and the picker opens in the default folder.
    if (!std::filesystem::is_directory(start, ec)) start = fallback;
    if (folders)
        effects.push(CoreEffect::OpenFolderPanel{std::move(start)});
    else
        effects.push(CoreEffect::OpenFilePanel{std::move(start)});
}

}  // namespace kz::engine
