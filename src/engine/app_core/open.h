#pragma once
// The content being shown (owned by open control, open.cpp, nav.cpp, dir_scan.cpp and
// archive_open.cpp): the source and its playlist, what is displayed and wanted, the generations that
// tag all image work, and the open machinery's bookkeeping. The image pipeline reads and writes
// `displayed`, `presented_epoch`, `nav_target`, `epoch` and `content_gen`.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/playlist.h"
#include "engine/app_core/archive_open.h"
#include "engine/app_core/dir_scan.h"
#include "engine/contract.h"
#include "engine/files/file_state.h"
#include "engine/files/undo_action.h"
#include "engine/folder_tree/fs_tree.h"
#include "engine/folder_tree/tree_state.h"
#include "engine/secret_string.h"
#include "hud/tree_panel.h"
#include "source/item_source.h"

namespace kz::engine {

// A subfolder view inside an open archive: the entry-path prefix shown and the whole archive's source.
struct ArchiveScope {
    std::string prefix;
    source::SharedSource archive;
};

inline constexpr std::size_t kMaxRememberedPasswords = 8;

struct ContentState {
    source::SharedSource source;  // shared with running decode jobs
    std::filesystem::path root;
    std::optional<std::filesystem::path> scan_root;
    // The file the user opened with its folder, until the scan's first snapshot says whether it is
    // among the items (open.cpp sets it, events.cpp takes it; a rescan clears it).
    std::optional<std::filesystem::path> opened_file;
    bool recursive = false;
    Playlist playlist;
    std::optional<ArchiveScope> archive_scope;
    std::optional<std::size_t> displayed;          // the item on screen
    std::optional<std::uint64_t> presented_epoch;  // `epoch` when `displayed` was presented
    std::optional<std::size_t> nav_target;         // the item navigation wants on screen
    std::uint64_t epoch = 1;                       // fit generation, bumped by a ring rebuild
    std::uint64_t content_gen = 1;                 // bumped when the items behind the indices change
    std::optional<std::size_t> compare_pin;
    std::optional<std::size_t> compare_return;        // the item the compare toggle goes back to
    std::optional<std::string> compare_pin_identity;  // finds the pin again after a rebuild
    std::optional<DeleteConfirm> pending_delete;   // what the permanent-delete question is about
    std::optional<Instant> pending_delete_at;      // when the deleted item leaves the list
    std::optional<std::size_t> pending_removal;    // that item
    std::optional<DeleteRetry> delete_retry;
    Deleter deleter;
    std::vector<UndoAction> undo;
    std::vector<SecretString> remembered_passwords;  // newest first, at most kMaxRememberedPasswords
    std::optional<std::string> password_archive;     // the archive a password prompt is for
    std::optional<ArchiveOpenState> archive_open;
    std::optional<DirScanState> dir_scan;
    std::optional<PendingOpen> pending_open;  // the folder scan or archive open in progress
    std::uint64_t open_tokens = 0;            // the last PendingOpen id handed out
    std::uint64_t scan_generations = 0;       // the last folder-scan generation
    std::uint64_t archive_generations = 0;    // the last archive-load generation
    bool scan_active = false;
    bool scan_bootstrapped = false;
    std::set<std::filesystem::path> deleted_during_scan;
    folder_tree::TreeState tree;  // its workers outlive the jobs below, which are dropped first
    std::optional<folder_tree::TreeIo> tree_io;  // sibling-folder search or HUD tree walk
    std::optional<fs_tree::FsTreeIo> fs_tree_io;
    std::optional<fs_tree::FsTree> fs_tree;
    std::optional<folder_tree::ShownTree> tree_panel;  // the row tree on show
};

// Where the open panels start, the first that applies: the picker setting, the folder of the open
// archive (`container`; the fallback when it has no folder), the scanned folder, the playlist root,
// the last folder opened, the fallback.
std::filesystem::path picker_start_dir(const std::optional<std::filesystem::path>& picker_dir,
                                       const std::optional<std::filesystem::path>& container,
                                       const std::optional<std::filesystem::path>& scan_root,
                                       const std::filesystem::path& root,
                                       const std::optional<std::filesystem::path>& last_folder,
                                       const std::filesystem::path& fallback);
// $HOME/Pictures, else $HOME, else the current folder, else ".": never fails.
std::filesystem::path default_picker_dir();

}  // namespace kz::engine
