// The row caches of the shell's side panels and pickers: each refresh command rebuilds one list whole
// from the engine, and the getters read one value of one row. Past the end a getter answers false, 0,
// "" or, for a tree row's count badge, -1.

#include "bridge/app_core_handle.h"

namespace kz::bridge {

namespace {

// The bounds check shared by the row getters: `get` runs only for an index below the size, and any
// other index yields `none`. The decltype operand is never evaluated, so an empty list is fine
// there, and it gives the fallback the getter's own type. The result is returned by value, so a
// string handed out stays valid after the next refresh replaces the rows.
template <class Rows, class F>
auto row_value(const Rows& rows, std::size_t i, F get, decltype(get(rows[0])) none) {
    return i < rows.size() ? get(rows[i]) : none;
}

}  // namespace

// Flattens the sections into one list, a header row with an empty shortcut followed by the
// section's label and shortcut pairs. Two sections with 3 and 2 pairs give 7 rows with headers at
// 0 and 4. A section without pairs still leaves its header.
std::vector<HelpRow> AppCoreHandle::help_rows_of(const std::vector<engine::panels::HelpSection>& sections) {
    std::vector<HelpRow> rows;
    for (const auto& section : sections) {
        rows.push_back({section.title, true, {}});
        for (const auto& [label, shortcut] : section.rows) rows.push_back({label, false, shortcut});
    }
    return rows;
}

// Builds the rows of the file system tree. With a parent name, an "up" row comes first and the
// entries sit one level below it, so an entry of depth 0 gets depth 1; without one the depths stay
// as the engine gave them.
std::vector<TreeRowFfi> AppCoreHandle::tree_rows_of(const std::optional<std::string>& parent_name,
                                                    const std::vector<engine::fs_tree::FsTreeRow>& entries) {
    std::vector<TreeRowFfi> rows;
    const std::uint32_t shift = parent_name ? 1 : 0;
    if (parent_name) {
        // This row gets neither path nor native, so tree_activate has to test is_up before it uses
        // native.
        TreeRowFfi up;
        up.name = *parent_name;
        up.is_up = true;
        up.has_target = true;
        rows.push_back(std::move(up));
    }
    for (const auto& e : entries) {
        TreeRowFfi row;
        row.name = e.name;
        // The path is lossy text for the shell, while native keeps the exact name. Activating and
        // toggling hand native to the engine, because a name with replaced bytes would no longer
        // find its folder.
        row.path = path_text(e.path);
        row.native = e.path;
        // -1 stands for "no count", which keeps it apart from a real count of 0.
        row.count = e.count ? static_cast<std::int64_t>(*e.count) : -1;
        row.depth = e.depth + shift;
        row.is_current = e.current;
        row.has_children = e.has_children;
        row.expanded = e.expanded;
        row.loading = e.loading;
        row.is_archive = e.is_archive;
        row.has_target = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

void AppCoreHandle::help_refresh() { rows_.help = help_rows_of(core_->help_panel()); }

// Builds the rows of the current inspector tab in a local list and moves it into the cache at the
// end. A case that breaks early therefore still replaces the previous tab's rows. The kinds are 0
// for a heading, 1 for a label with a value, 2 for content text, 3 for a hint, progress or failure
// note, and 4 for the remaining detail rows.
void AppCoreHandle::inspector_refresh() {
    std::vector<InspectorRow> rows;
    const engine::AppCore& c = *core_;
    switch (inspector_tab()) {
        case 1: {  // text in the image
            const auto panel = c.text_panel();
            using State = engine::panels::TextPanel::State;
            // Leaves the switch with no rows, so the tab becomes empty.
            if (panel.state == State::NoItem) break;
            if (panel.state == State::Reading) {
                rows.push_back({"Reading text\u2026", 3, {}});
                break;
            }
            for (const auto& code : panel.result.codes) rows.push_back({"QR code \u2192 " + code, 2, {}});
            for (const auto& line : panel.result.lines) rows.push_back({line, 2, {}});
            // The note matters only when no line was read, and "No text found" only when there is
            // neither a note nor a code. One QR code without lines or note gives just the code's
            // row; with a note it gives two rows.
            if (panel.result.lines.empty()) {
                if (panel.result.note)
                    rows.push_back({*panel.result.note, 3, {}});
                else if (panel.result.codes.empty())
                    rows.push_back({"No text found", 3, {}});
            }
            break;
        }
        case 2: {  // description
            // Pushed before the state is looked at, so the heading stands alone when there is no
            // item.
            rows.push_back({"Description", 0, {}});
            const auto panel = c.describe_panel();
            using State = engine::panels::DescribePanel::State;
            switch (panel.state) {
                case State::NoItem:
                    break;
                case State::Idle:
                    rows.push_back({panel.hint(), 3, {}});
                    break;
                case State::Describing:
                    rows.push_back({"Describing\u2026", 3, {}});
                    break;
                case State::Ready:
                    rows.push_back({panel.text, 2, {}});
                    break;
                // A failure uses the same text field as a finished description; only kind 3
                // instead of 2 tells the shell which it is.
                case State::Failed:
                    rows.push_back({panel.text, 3, {}});
                    break;
            }
            break;
        }
        // Takes every tab number other than 1 and 2, so an unknown tab shows the details.
        default: {  // details
            using Kind = engine::panels::DetailRow::Kind;
            for (auto& r : c.exif_rows()) {
                const std::uint8_t kind = r.kind == Kind::Pair ? 1 : r.kind == Kind::Heading ? 0 : 4;
                rows.push_back({std::move(r.label), kind, std::move(r.value)});
            }
            break;
        }
    }
    rows_.inspector = std::move(rows);
}

// Fills the tree cache from one of two sources, chosen by tree_is_fs. tree_activate and
// tree_toggle ask tree_is_fs again when called, so the tree must be refreshed after that answer
// changes, or the cached rows belong to the other source.
void AppCoreHandle::tree_refresh() {
    if (!core_->tree_is_fs()) {
        // The engine's row tree (an archive's folders, or the opened folder without a current item).
        rows_.tree.clear();
        const auto& shown = core_->content.tree_panel;
        // The cache is already cleared here, so a missing panel leaves an empty tree.
        if (!shown) return;
        // No panel row is skipped, which keeps cache index and engine index equal; tree_activate
        // relies on that when it passes its index straight on.
        for (std::size_t i = 0; i < shown->rows.size(); ++i) {
            const hud::TreeRow& r = shown->rows[i];
            // The target is null both when the list of targets is shorter than the rows and when
            // the entry is empty. With 5 rows and 3 targets, rows 3 and 4 have none.
            const auto* target = i < shown->targets.size() && shown->targets[i] ? &*shown->targets[i] : nullptr;
            TreeRowFfi row;
            row.name = r.name;
            row.count = r.count ? static_cast<std::int64_t>(*r.count) : -1;
            row.depth = r.depth;
            row.is_current = r.current;
            row.expanded = r.open != 0;
            row.is_up = r.up;
            row.has_target = target != nullptr;
            // Only folder targets carry a path. A row with another kind of target still reports
            // has_target, but its path is not set.
            if (target && target->kind == engine::folder_tree::TreeTarget::Kind::Folder) {
                row.path = path_text(target->folder);
                row.native = target->folder;
            }
            rows_.tree.push_back(std::move(row));
        }
        return;
    }
    rows_.tree = tree_rows_of(core_->fs_tree_parent_name(), core_->fs_tree_rows());
}

void AppCoreHandle::subtitle_picker_refresh() { rows_.subtitles = core_->subtitle_picker_rows(); }
void AppCoreHandle::audio_picker_refresh() { rows_.audio = core_->audio_picker_rows(); }

std::size_t AppCoreHandle::help_row_count() const { return rows_.help.size(); }
std::string AppCoreHandle::help_row_text(std::size_t i) const {
    return row_value(
        rows_.help, i, [](const HelpRow& r) { return r.text; }, std::string());
}
std::string AppCoreHandle::help_row_shortcut(std::size_t i) const {
    return row_value(
        rows_.help, i, [](const HelpRow& r) { return r.shortcut; }, std::string());
}
bool AppCoreHandle::help_row_is_header(std::size_t i) const {
    return row_value(
        rows_.help, i, [](const HelpRow& r) { return r.header; }, false);
}

std::size_t AppCoreHandle::inspector_row_count() const { return rows_.inspector.size(); }
// Past the end this gives 0, which is also the kind of a heading, so the caller has to go by
// inspector_row_count.
std::uint8_t AppCoreHandle::inspector_row_kind(std::size_t i) const {
    return row_value(
        rows_.inspector, i, [](const InspectorRow& r) { return r.kind; }, std::uint8_t{0});
}
std::string AppCoreHandle::inspector_row_a(std::size_t i) const {
    return row_value(
        rows_.inspector, i, [](const InspectorRow& r) { return r.a; }, std::string());
}
std::string AppCoreHandle::inspector_row_b(std::size_t i) const {
    return row_value(
        rows_.inspector, i, [](const InspectorRow& r) { return r.b; }, std::string());
}

std::size_t AppCoreHandle::tree_row_count() const { return rows_.tree.size(); }
std::string AppCoreHandle::tree_row_name(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.name; }, std::string());
}
std::uint32_t AppCoreHandle::tree_row_depth(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.depth; }, std::uint32_t{0});
}
std::int64_t AppCoreHandle::tree_row_count_badge(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.count; }, std::int64_t{-1});
}
bool AppCoreHandle::tree_row_is_current(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.is_current; }, false);
}
bool AppCoreHandle::tree_row_has_children(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.has_children; }, false);
}
bool AppCoreHandle::tree_row_expanded(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.expanded; }, false);
}
bool AppCoreHandle::tree_row_loading(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.loading; }, false);
}
bool AppCoreHandle::tree_row_is_up(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.is_up; }, false);
}
bool AppCoreHandle::tree_row_has_target(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.has_target; }, false);
}
bool AppCoreHandle::tree_row_is_archive(std::size_t i) const {
    return row_value(
        rows_.tree, i, [](const TreeRowFfi& r) { return r.is_archive; }, false);
}

std::size_t AppCoreHandle::subtitle_track_count() const { return rows_.subtitles.size(); }
std::string AppCoreHandle::subtitle_track_label(std::size_t i) const {
    return row_value(
        rows_.subtitles, i, [](const PickerRow& r) { return r.label; }, std::string());
}
bool AppCoreHandle::subtitle_track_active(std::size_t i) const {
    return row_value(
        rows_.subtitles, i, [](const PickerRow& r) { return r.active; }, false);
}
std::size_t AppCoreHandle::audio_track_count() const { return rows_.audio.size(); }
std::string AppCoreHandle::audio_track_label(std::size_t i) const {
    return row_value(
        rows_.audio, i, [](const PickerRow& r) { return r.label; }, std::string());
}
bool AppCoreHandle::audio_track_active(std::size_t i) const {
    return row_value(
        rows_.audio, i, [](const PickerRow& r) { return r.active; }, false);
}
// Asks the engine directly instead of reading the cached rows. An index above INT64_MAX would turn
// negative in the cast, so it is answered with -1 before the engine sees it; the two getters below
// guard the same way.
std::int64_t AppCoreHandle::audio_track_ff_stream(std::size_t i) const {
    return i > static_cast<std::size_t>(INT64_MAX) ? -1 : core_->audio_row_ff_stream(static_cast<std::int64_t>(i));
}
std::vector<std::uint8_t> AppCoreHandle::audio_track_av_plist(std::size_t i) const {
    return i > static_cast<std::size_t>(INT64_MAX) ? std::vector<std::uint8_t>{}
                                                   : core_->audio_row_av_plist(static_cast<std::int64_t>(i));
}
std::int64_t AppCoreHandle::audio_track_stream(std::size_t i) const {
    return i > static_cast<std::size_t>(INT64_MAX) ? -1 : core_->audio_row_stream(static_cast<std::int64_t>(i));
}

// Acts on a row by its index in the cached list. stamp() runs even when the row does not exist.
void AppCoreHandle::tree_activate(std::size_t i) {
    stamp();
    if (i >= rows_.tree.size()) return;
    if (!core_->tree_is_fs()) {
        core_->tree_activate(i);
        return;
    }
    // The reference points into the cache, so a tree_refresh before its last use would leave it
    // dangling.
    const TreeRowFfi& row = rows_.tree[i];
    if (row.is_up) {
        core_->fs_tree_extend_up();
        return;
    }
    core_->fs_tree_open(row.native);
}

// Has an effect only in the file system tree; for the engine's own row tree it does nothing beyond
// stamp().
void AppCoreHandle::tree_toggle(std::size_t i) {
    stamp();
    if (i >= rows_.tree.size() || !core_->tree_is_fs()) return;
    core_->fs_tree_toggle(rows_.tree[i].native);
}

// Opens a folder by its path bytes instead of by row, so it needs no refreshed list. It is ignored
// when the file system tree is not in use.
void AppCoreHandle::open_tree_folder(std::string_view path) {
    stamp();
    if (!core_->tree_is_fs()) return;
    core_->fs_tree_open(std::filesystem::path(path));
}

// The index goes to the engine without a check against the cached rows. The refresh has to come
// after the selection, so that the active flags show the new state.
void AppCoreHandle::select_subtitle_track(std::size_t i) {
    stamp();
    core_->select_subtitle_row(i);
    subtitle_picker_refresh();
}
void AppCoreHandle::set_active_audio_row(std::int64_t row) {
    stamp();
    core_->set_active_audio_row(row);
    audio_picker_refresh();
}
void AppCoreHandle::set_active_audio_stream(std::int64_t stream) {
    stamp();
    core_->set_active_audio_stream(stream);
    audio_picker_refresh();
}
// Passes the outcome of a switch to the engine, with -1 for a row that does not fit the signed
// type. The rows are rebuilt whether or not the switch succeeded, so the active mark follows what
// the engine decided.
void AppCoreHandle::audio_track_switched(std::size_t row, bool ok) {
    stamp();
    core_->audio_track_switched(row > static_cast<std::size_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(row), ok);
    audio_picker_refresh();
}

bool AppCoreHandle::tree_uses_fs() const { return core_->tree_is_fs(); }

// Empty when there is no current folder.
std::string AppCoreHandle::tree_current_path() const {
    const auto folder = core_->current_folder_abs();
    return folder ? folder->native() : std::string();  // bytes: handed back to open_tree_folder as they are
}

}  // namespace kz::bridge
