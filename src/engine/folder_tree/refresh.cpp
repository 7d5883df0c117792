// Which row tree is shown and when it is built again: a signature of the opened folder and the current
// folder is compared every frame; on a change the immediate tree (from the playlist's folders, no disk)
// is shown at once and the full tree is walked on a tree worker. While a navigation key races through
// folders the immediate tree follows at most every 100 ms and nothing is listed.

#include <system_error>

#include "common/path_parts.h"
#include "engine/app_core.h"

namespace kz::engine {
namespace {

// Appended to a signature while only the immediate tree is on show, so that refresh_folder_tree
// knows the full one is still due.
constexpr std::string_view kLiteSuffix = "|lite";
constexpr std::chrono::milliseconds kHoldRefresh{100};

}  // namespace

std::string AppCore::current_folder_rel(std::size_t item) const {
    const source::ItemSource& s = *content.source;
    // The item must be within the list. A disk item gives its folder relative to the root; an item
    // without a path is taken as an archive entry and gives its entry folder.
    if (const auto path = s.path(item)) return folder_tree::folder_identity(*path, content.root);
    return std::string(folder_tree::entry_folder(s.name(item)));
}

std::string AppCore::folder_sig() const {
    // With root /pics, the item /pics/A/1.png gives "/pics|A", an item directly in the root gives
    // "/pics|", and no displayed item gives "/pics|@root".
    std::string sig = content.root.native();
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return sig + "|@root";
    sig += "|";
    sig += current_folder_rel(*item);
    return sig;
}

folder_tree::SharedCounts AppCore::folder_counts() {
    auto& cache = content.tree.counts;
    const source::ItemSource& s = *content.source;
    const std::size_t len = s.len();
    // The generation is compared too, because another list can have the same root and length.
    const bool same_list = cache && same_path(cache->root, content.root) && cache->content_gen == content.content_gen;
    if (same_list && cache->items == len) return cache->counts;
    if (same_list && cache->items < len) {
        // The list only grew (a scan appends): count the new items, on a copy when a worker still reads
        // the old map.
        if (cache->counts.use_count() > 1) cache->counts = std::make_shared<folder_tree::FolderCounts>(*cache->counts);
        // When a list grows from 100 to 150 items, only 100 to 149 are counted. A list that became
        // shorter doesn't come here and is counted from the start, since counts can't be taken
        // back.
        for (std::size_t i = cache->items; i < len; ++i)
            if (const auto p = s.path(i)) cache->counts->add_item(*p);
        cache->items = len;
        return cache->counts;
    }
    auto counts = std::make_shared<folder_tree::FolderCounts>(content.root);
    for (std::size_t i = 0; i < len; ++i)
        if (const auto p = s.path(i)) counts->add_item(*p);
    cache = folder_tree::CountsCache{content.root, len, content.content_gen, counts};
    return counts;
}

void AppCore::show_folder_tree_mode(bool lite_only) {
    if (!panels.left_open || panels.panels_hidden) return;
    if (panels.shell_side_panels && current_folder_abs()) return;  // the disk tree is in use
    if (!panels.hud) return;
    const std::string sig = folder_sig();
    const std::string key = sig + std::string(kLiteSuffix);
    const source::ItemSource& s = *content.source;
    const auto item = content.displayed && *content.displayed < s.len() ? content.displayed : std::nullopt;

    // Three cases follow: a disk folder, an archive, or nothing to show. Without a displayed item
    // the opened root serves as the folder, provided it is a directory.
    std::optional<std::filesystem::path> folder;
    bool archive = false;
    if (item) {
        if (const auto p = s.path(*item)) {
            if (auto parent = path_parent(*p); parent && !parent->empty()) folder = std::move(*parent);
        } else {
            archive = true;
        }
    } else if (!content.root.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(content.root, ec)) folder = content.root;
    }

    if (folder) {
        folder_tree::SharedCounts counts;
        // When the immediate tree for this folder is already up, it isn't built again; the call
        // then only starts the full walk.
        if (panels.last_folder_sig != key) {
            counts = folder_counts();
            auto model = folder_tree::rows_from_paths(content.root, *folder, *counts);
            push_folder_tree(std::move(model.rows), std::move(model.targets), 0, std::nullopt);
        }
        panels.last_folder_sig = key;
        if (lite_only) return;
        // The counts may not have been fetched above. The worker shares this map, which is why
        // folder_counts copies it before adding items while someone else holds it.
        if (content.recursive && !counts) counts = folder_counts();
        content.tree_io = folder_tree::spawn_full_tree(content.tree.workers(), content.root, *folder,
                                                       content.recursive ? counts : nullptr, sig);
        content.tree_io->asked_at = now();
        return;
    }
    if (archive) {
        // The whole archive is used even when a scope is open, so the folders outside the scope
        // stay in the tree.
        const source::SharedSource whole = content.archive_scope ? content.archive_scope->archive : content.source;
        const std::filesystem::path archive_path = s.container().value_or(content.root);
        auto model = folder_tree::rows_from_names(archive_folder_index(whole), current_folder_rel(*item),
                                                  folder_tree::name_of(archive_path));
        if (const auto up = path_parent(archive_path); up && !up->empty())
            model.push_up(folder_tree::name_of(*up), *up);
        push_folder_tree(std::move(model.rows), std::move(model.targets), 0, std::nullopt);
        // The entry names already give the complete tree, so no worker is needed and the plain
        // signature is stored at once.
        panels.last_folder_sig = sig;
        return;
    }
    if (content.tree_panel) drop_tree_panel();
    // Stored after the drop, which clears it. Without a signature here, refresh_folder_tree would
    // come back to this case every frame.
    panels.last_folder_sig = lite_only ? key : sig;
}

void AppCore::refresh_folder_tree(bool holding) {
    if (!panels.left_open || panels.panels_hidden) return;
    if (panels.shell_side_panels && current_folder_abs()) return;
    if (!panels.hud) return;
    const std::string sig = folder_sig();
    const auto& key = panels.last_folder_sig;
    if (key == sig) return;
    // Tests for sig plus suffix without building that string. The size matters: "/pics|A/B|lite"
    // also starts with "/pics|A" and ends with the suffix, but belongs to another folder.
    if (key && key->size() == sig.size() + kLiteSuffix.size() && key->starts_with(sig) && key->ends_with(kLiteSuffix)) {
        // Once the key is released the full tree is asked for, unless a walk for this same folder
        // is already under way.
        if (!holding && (!content.tree_io || content.tree_io->key != sig)) show_folder_tree_mode(false);
        return;
    }
    // With no tree on show there is nothing to hold back for, so one is built at once; while a key
    // is held it is the immediate one only.
    if (!content.tree_panel || !holding) {
        show_folder_tree_mode(holding);
        return;
    }
    if (now() - content.tree_panel->built_at >= kHoldRefresh) show_folder_tree_mode(true);
}

bool AppCore::fs_tree_driven() const {
    return panels.shell_side_panels && panels.left_open && panels.left_tab == LeftTab::Folders &&
           !panels.panels_hidden;
}

void AppCore::tick_folder_tree(bool holding) {
    if (fs_tree_driven()) drive_fs_tree();
    // Polled before the refresh, so a slot freed by an outdated answer or a lost worker can be
    // filled again in the same tick.
    poll_tree_io();
    refresh_folder_tree(holding);
}

void AppCore::toggle_folder_tree() {
    if (panels.panels_hidden) {
        // The flags are set before the tree is asked for, because show_folder_tree_mode returns at
        // once while the panel is hidden or closed.
        panels.panels_hidden = false;
        panels.left_open = true;
        panels.left_tab = LeftTab::Folders;
        show_folder_tree_mode(false);
        if (panels.help || panels.inspector != InspectorTab::None)
            show_overlay();
        else
            clear_overlay();
        refresh_info_line_visibility();
    } else if (!panels.left_open) {
        panels.left_open = true;
        panels.left_tab = LeftTab::Folders;
        show_folder_tree_mode(false);
    } else if (panels.left_tab == LeftTab::Thumbnails) {
        // An open panel on the thumbnails switches to the folders; only one that already shows the
        // folders is closed.
        panels.left_tab = LeftTab::Folders;
        show_folder_tree_mode(false);
    } else {
        panels.left_open = false;
        drop_tree_panel();
    }
    effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::refresh_tree_visibility() {
    if (!panels.left_open || panels.panels_hidden) {
        drop_tree_panel();
        return;
    }
    // The tree on show stays; the missing signature makes the next refresh build a new one.
    panels.last_folder_sig.reset();
}

}  // namespace kz::engine
