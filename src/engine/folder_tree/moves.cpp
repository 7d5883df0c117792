// Folder moves: the parent folder, the previous and the next folder, on disk and between the subfolders
// of an open archive, and the tree worker's answers (a full tree, a sibling found or not).

#include <set>
#include <system_error>

#include "common/path_parts.h"
#include "engine/app_core.h"
#include "source/scoped_source.h"

namespace kz::engine {
namespace {

constexpr std::string_view kNoMoreFoldersWithImages = "No more folders with images";

// The text before the last "/", and the text after it (the whole text when there is none).
std::pair<std::string, std::string> split_last(std::string_view prefix) {
    // "comics/vol1" gives ("comics", "vol1") and "comics" gives ("", "comics"). The empty first
    // part stands for the archive's top level, which rescope_archive turns back into the whole
    // archive.
    const std::size_t slash = prefix.rfind('/');
    if (slash == std::string_view::npos) return {std::string(), std::string(prefix)};
    return {std::string(prefix.substr(0, slash)), std::string(prefix.substr(slash + 1))};
}

// The error_code overload keeps a failed lookup from throwing; the path then comes back unchanged,
// so callers still have something to compare or list from.
std::filesystem::path absolute_or_same(const std::filesystem::path& p) {
    std::error_code ec;
    auto a = std::filesystem::absolute(p, ec);
    return ec ? p : a;
}

// The first item of the next (step +1) or previous (step -1) run of items whose folder differs from
// item n's; `folder_of` gives an item's folder as bytes.
template <class FolderOf>
std::optional<std::size_t> folder_run_target(std::size_t n, std::size_t len, std::int32_t step, FolderOf folder_of) {
    // Runs are neighbours in list order, so a folder that turns up again later counts as a new
    // run. With the folders A A B B C and n = 3, step +1 gives 4 and step -1 gives 0. `n` must be
    // below `len`.
    const auto here = folder_of(n);
    if (step > 0) {
        for (std::size_t i = n + 1; i < len; ++i)
            if (folder_of(i) != here) return i;
        return std::nullopt;
    }
    // Going back takes two walks: to the start of the own run, then to the start of the run before
    // it. Stopping after the first walk would land on the last item of the previous folder instead
    // of its first.
    std::size_t i = n;
    while (i > 0 && folder_of(i - 1) == here) --i;
    if (i == 0) return std::nullopt;
    const auto other = folder_of(i - 1);
    std::size_t first = i - 1;
    while (first > 0 && folder_of(first - 1) == other) --first;
    return first;
}

// An item's folder by components, for comparing.
std::optional<std::string> disk_folder_key(const source::ItemSource& s, std::size_t i) {
    // An item without a path or a parent gives none. folder_run_target compares these optionals
    // directly, so none differs from every real key and ends a run.
    const auto p = s.path(i);
    if (!p) return std::nullopt;
    const auto parent = path_parent(*p);
    if (!parent) return std::nullopt;
    return folder_tree::FolderCounts::key_of(*parent);
}

}  // namespace

const folder_tree::ArchiveFolderIndex& AppCore::archive_folder_index(const source::SharedSource& whole) {
    // The cache holds the source weakly, so it doesn't keep a closed archive alive; an expired
    // pointer locks to null and fails the comparison, which forces a rebuild. The returned
    // reference points into the cache and is good only until a call with another source.
    auto& cache = content.tree.archive_index;
    if (!cache || cache->source.lock() != whole) {
        cache = folder_tree::ArchiveIndexCache{
            whole, folder_tree::ArchiveFolderIndex::build(whole->len(), [&](std::size_t i) { return whole->name(i); })};
    }
    return cache->index;
}

void AppCore::rescope_archive(std::string prefix) {
    if (!content.archive_scope) return;
    source::SharedSource whole = content.archive_scope->archive;
    // The scope is always cut from the whole archive, not from the current scope, so a move can
    // widen the view as well as narrow it. A scope without items leaves playlist and scope as they
    // were.
    source::SharedSource scoped = prefix.empty() ? whole : std::make_shared<const source::ScopedSource>(whole, prefix);
    if (scoped->is_empty()) return;
    rebuild_playlist(std::move(scoped), std::filesystem::path(content.root), std::nullopt, false, 0);
    // Written after the rebuild, so the scope names the new prefix whatever the rebuild did to it;
    // the local `whole` keeps the archive alive in between.
    content.archive_scope = ArchiveScope{std::move(prefix), std::move(whole)};
}

void AppCore::open_parent_cmd() {
    ContentState& c = content;
    if (c.archive_scope && !c.archive_scope->prefix.empty()) {
        rescope_archive(split_last(c.archive_scope->prefix).first);
        return;
    }
    // The first source that has an answer wins: the container, the folder the last parent step
    // opened, the displayed item's folder, the opened root. parent_walk comes before the item
    // because the item may lie deeper: with /a/b open and /a/b/c/1.png displayed, the item alone
    // would lead to /a/b again instead of /a.
    std::optional<std::filesystem::path> base = c.source->container();
    if (!base) base = c.tree.parent_walk;
    if (!base && c.displayed && *c.displayed < c.source->len())
        if (const auto p = c.source->path(*c.displayed))
            if (auto parent = path_parent(*p); parent && !parent->empty()) base = std::move(*parent);
    if (!base && !c.root.empty()) base = c.root;
    if (!base) return;
    const auto target = path_parent(absolute_or_same(*base));
    // At the top of the file system the parent is empty or the folder itself, and the command does
    // nothing.
    if (!target || target->empty() || same_path(*target, absolute_or_same(*base))) return;
    std::optional<std::filesystem::path> cursor;
    if (c.archive_scope && prefs.settings.show_archives) cursor = c.root;
    open_dir_at(*target, std::move(cursor));
    // Set once the folder has been opened, so the next parent step continues from here whatever
    // opening did to this field.
    c.tree.parent_walk = *target;
}

std::filesystem::path AppCore::sibling_origin() const {
    // Used both when a sibling is asked for and when the answer arrives; poll_tree_io compares the
    // two to notice that the user has moved on.
    if (auto folder = current_folder_abs()) return std::move(*folder);
    return content.root.empty() ? std::filesystem::path() : absolute_or_same(content.root);
}

void AppCore::go_to_item(std::size_t item) {
    stop_playback();
    // Cursor, target and time are set before the attempt to present, which needs them in place.
    content.playlist = std::move(content.playlist).with_cursor(item);
    content.nav_target = item;
    input.nav_target_since = now();
    try_present_target();
    request_prefetch();
}

void AppCore::open_sibling_cmd(std::int32_t step) {
    // A deleted item still waiting to leave the list goes first, as before any move: the target is
    // an index of the list without it, and a removal applied after the move would move back.
    flush_pending_delete();
    ContentState& c = content;
    // A sideways step ends the walk upwards, so the next parent step starts from the displayed
    // item again.
    c.tree.parent_walk.reset();
    const source::ItemSource& s = *c.source;
    const std::size_t len = s.len();
    const auto n = c.displayed && *c.displayed < len ? c.displayed : std::nullopt;

    if (c.archive_scope && !c.archive_scope->prefix.empty()) {
        const auto [parent, current] = split_last(c.archive_scope->prefix);
        // The views point into the cached index's strings, which stay put during the loop.
        // child_segment also finds a sibling that holds only deeper folders: "comics/vol2/a" below
        // "comics" gives "vol2".
        std::set<std::string_view> seen;
        std::vector<std::string> names;
        for (const auto& [dir, count] : archive_folder_index(c.archive_scope->archive).dirs)
            if (const auto child = folder_tree::child_segment(dir, parent); child && seen.insert(*child).second)
                names.emplace_back(*child);
        folder_tree::sort_names(names);
        const auto at = std::find(names.begin(), names.end(), current);
        // Signed, so a step back from the first name shows as -1 instead of wrapping to a huge
        // index.
        const auto pos = at - names.begin() + step;
        if (at == names.end() || pos < 0 || pos >= static_cast<std::ptrdiff_t>(names.size())) {
            show_toast_icon(kNoMoreFoldersWithImages, ToastIcon::None);
            return;
        }
        const std::string& next = names[static_cast<std::size_t>(pos)];
        rescope_archive(parent.empty() ? next : parent + "/" + next);
        return;
    }

    // At the archive's top level the whole list is in view, so a step first looks for another
    // entry folder in the list and only then, if archives are shown, asks a worker for a neighbour
    // on disk.
    if (c.archive_scope) {
        std::optional<std::size_t> target;
        if (n)
            target = folder_run_target(*n, len, step, [&](std::size_t i) { return folder_tree::entry_folder(s.name(i)); });
        if (target) {
            go_to_item(*target);
            return;
        }
        if (!prefs.settings.show_archives) {
            show_toast_icon(kNoMoreFoldersWithImages, ToastIcon::None);
            return;
        }
        // There is one slot for a pending question: a new one replaces the old, whose answer is
        // then no longer polled.
        c.tree_io = folder_tree::spawn_sibling(c.tree.workers(), sibling_origin(), step, true, true);
        c.tree_io->asked_at = now();
        return;
    }
    if (s.container()) return;

    if (n && disk_folder_key(s, *n)) {
        if (const auto target = folder_run_target(*n, len, step, [&](std::size_t i) { return disk_folder_key(s, i); })) {
            go_to_item(*target);
            return;
        }
    }
    // The disk is searched only when all items with a path share one folder. A list of A A B that
    // is stepped forward from B ends with the message, while a list of A alone goes on to A's
    // neighbour on disk.
    std::optional<std::string> first;
    for (std::size_t i = 0; i < len; ++i) {
        auto folder = disk_folder_key(s, i);
        if (!folder) continue;
        if (!first) {
            first = std::move(folder);
        } else if (*folder != *first) {
            show_toast_icon("No more folders", ToastIcon::None);
            return;
        }
    }
    auto origin = sibling_origin();
    if (origin.empty()) return;
    c.tree_io = folder_tree::spawn_sibling(c.tree.workers(), std::move(origin), step, prefs.settings.show_archives, false);
    c.tree_io->asked_at = now();
}

void AppCore::poll_tree_io() {
    if (!content.tree_io) return;
    auto message = content.tree_io->receiver.try_recv();
    if (!message) {
        // The worker is gone without an answer; clearing the slot lets refresh_folder_tree ask
        // again.
        if (message.error() == TryRecvError::Disconnected) content.tree_io.reset();
        return;
    }
    // Cleared before the answer is acted on, since opening a folder below may start a new question
    // that a later reset would throw away.
    content.tree_io.reset();
    if (auto* tree = std::get_if<folder_tree::TreeIoResult::Tree>(&message->what)) {
        if (!panels.left_open || panels.panels_hidden || folder_sig() != tree->key || !panels.hud) return;
        push_folder_tree(std::move(tree->model.rows), std::move(tree->model.targets), 0, std::nullopt);
        // This is the signature without the lite suffix, which tells refresh_folder_tree that the
        // full tree is on show.
        panels.last_folder_sig = std::move(tree->key);
        update_tree_hover();
        return;
    }
    auto& sibling = std::get<folder_tree::TreeIoResult::Sibling>(message->what);
    if (!same_path(sibling.origin, sibling_origin())) return;  // the user has moved on
    if (!sibling.found) {
        show_toast_icon(kNoMoreFoldersWithImages, ToastIcon::None);
        return;
    }
    if (sibling.found->kind == folder_tree::DiskTarget::Kind::Archive) {
        open_plan(open::OpenPlan{open::OpenPlan::Archive{sibling.found->path}}, std::nullopt);
        return;
    }
    open_dir_at(sibling.found->path, std::nullopt);
}

}  // namespace kz::engine
