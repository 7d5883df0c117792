// CoreModel::refresh_tree, CoreModel::refresh_thumbs and the thumbnail image cache: on every panels
// change the left pane's visibility and content are copied from the core into the observed state,
// and the strip's cells get their images through a cache keyed by the core's thumbnail generation.
// Also the left pane's commands: each calls the core and wakes the pump; the next frame drains the
// effects. Paths go to and from the core as native bytes.

#include "shell/core_model.h"
#include "shell/look/symbols.h"
#include "shell/ports/cursor_port.h"

namespace kz::shell {
namespace {

class BridgePixels final : public ThumbPixelSource {
public:
    explicit BridgePixels(bridge::AppCoreHandle& core) : core_(core) {}
    std::uint64_t thumb_gen(std::size_t i) override { return core_.thumb_gen(i); }
    std::uint32_t thumb_width(std::size_t i) override { return core_.thumb_width(i); }
    std::uint32_t thumb_height(std::size_t i) override { return core_.thumb_height(i); }
    std::vector<std::uint8_t> thumb_rgba(std::size_t i) override { return core_.thumb_rgba(i); }

private:
    bridge::AppCoreHandle& core_;
};

class ModelLeftPane final : public LeftPaneActions {
public:
    explicit ModelLeftPane(CoreModel& model) : model_(model) {}

    void menu_action(std::string_view id) override { model_.menu_action(id); }
    void resize_cursor(bool on) override {
        if (CursorPort* cursor = model_.cursor()) cursor->set_panel_resize_cursor(on);
    }
    void tree_activate(std::size_t row) override {
        model_.core().tree_activate(row);
        model_.wake();
    }
    void tree_toggle(std::size_t row) override {
        model_.core().tree_toggle(row);
        model_.wake();
    }
    void open_tree_folder(std::string_view path) override {
        model_.core().open_tree_folder(path);
        model_.wake();
    }
    ThumbCellInfo thumb_cell(std::size_t i) override {
        bridge::AppCoreHandle& core = model_.core();
        return {core.thumb_name(i), core.thumb_badge(i), core.thumb_rotation(i), core.thumb_failed(i),
                core.thumb_archive(i)};
    }
    QImage thumb_image(std::size_t i) override { return model_.thumb_image(i); }
    QImage door_artwork() override { return shell::door_artwork(); }
    void thumb_click(std::size_t i) override {
        model_.core().thumb_click(i);
        model_.wake();
    }
    void thumbs_set_viewport(std::size_t first_visible, std::size_t last_visible, std::size_t first_prefetch,
                             std::size_t last_prefetch) override {
        model_.core().thumbs_set_viewport(first_visible, last_visible, first_prefetch, last_prefetch);
        model_.wake();
    }
    void thumbs_user_scrolled() override { model_.core().thumbs_user_scrolled(); }
    void thumbs_scroll_done(std::uint64_t generation) override { model_.core().thumbs_scroll_done(generation); }

private:
    CoreModel& model_;
};

}  // namespace

LeftPaneActions& CoreModel::left_pane_actions() {
    if (!left_pane_) left_pane_ = std::make_unique<ModelLeftPane>(*this);
    return *left_pane_;
}

void CoreModel::refresh_tree() {
    const bool visible = core_->tree_visible();
    state_.tree_visible.set(visible);
    if (!visible) return;  // a hidden tree keeps its last rows
    state_.tree_uses_fs.set(core_->tree_uses_fs());
    state_.current_tree_path.set(core_->tree_current_path());
    core_->tree_refresh();
    const std::size_t count = core_->tree_row_count();
    std::vector<FolderTreeRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        rows.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(core_->tree_row_depth(i)),
                        core_->tree_row_name(i), core_->tree_row_is_current(i), core_->tree_row_is_up(i),
                        core_->tree_row_has_children(i), core_->tree_row_expanded(i), core_->tree_row_loading(i),
                        core_->tree_row_count_badge(i), core_->tree_row_has_target(i), core_->tree_row_is_archive(i)});
    }
    state_.tree_rows.set(std::move(rows));  // unchanged rows repaint nothing
}

void CoreModel::refresh_thumbs() {
    const bool visible = core_->thumbs_visible();
    state_.left_tab.set(core_->left_tab());
    const bool was_visible = state_.thumbs_visible.get();
    state_.thumbs_visible.set(visible);
    if (!visible) {
        if (was_visible) thumb_images_.clear();  // a hidden strip holds no images
        return;
    }
    const std::size_t count = core_->thumb_count();
    state_.thumb_count.set(static_cast<std::int64_t>(std::min<std::size_t>(count, INT64_MAX)));
    state_.thumb_current.set(core_->thumb_current());
    state_.thumb_dirty.set(core_->thumb_dirty());
    state_.breadcrumb_path.set(core_->tree_uses_fs() ? core_->tree_current_path() : std::string());
    const std::int64_t item = core_->thumb_scroll_item();
    if (item < 0) return;
    // The request's item and generation first: the strip reads them when the sequence moves.
    state_.thumb_scroll_item.set(item);
    state_.thumb_scroll_gen.set(core_->thumb_scroll_gen());
    core_->take_thumb_scroll();
    state_.thumb_scroll_seq.set(state_.thumb_scroll_seq.get() + 1);
}

QImage CoreModel::thumb_image(std::size_t item) {
    BridgePixels pixels(*core_);
    return thumb_images_.image(item, pixels);
}

}  // namespace kz::shell
