// CoreModel::refresh_help and CoreModel::refresh_inspector: on every panels change, the help and
// inspector panels' visibility and rows are copied from the core's row caches into the observed
// state. A hidden panel keeps its last rows.

#include "shell/core_model.h"
#include "shell/panels/panel_rows.h"

namespace kz::shell {

std::vector<HelpSection> help_sections_from(const std::vector<HelpRowText>& rows) {
    std::vector<HelpSection> sections;
    std::optional<HelpSection> open;
    std::int64_t next_item = 0;
    for (const HelpRowText& row : rows) {
        if (row.is_header) {
            if (open) sections.push_back(std::move(*open));
            open = HelpSection{static_cast<std::int64_t>(sections.size()), row.text, {}};
            continue;
        }
        const std::int64_t id = next_item++;  // a row dropped before the first header uses its number up
        if (open) open->items.push_back({id, row.text, row.shortcut});
    }
    if (open) sections.push_back(std::move(*open));
    return sections;
}

void CoreModel::refresh_help() {
    core_->help_refresh();
    const bool visible = core_->help_visible();
    state_.help_visible.set(visible);
    if (!visible) return;
    std::vector<HelpRowText> rows;
    const std::size_t count = core_->help_row_count();
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back({core_->help_row_is_header(i), core_->help_row_text(i), core_->help_row_shortcut(i)});
    state_.help_sections.set(help_sections_from(rows));
}

void CoreModel::refresh_inspector() {
    const bool visible = core_->inspector_visible();
    state_.inspector_visible.set(visible);
    if (!visible) return;
    state_.inspector_tab.set(core_->inspector_tab());
    core_->inspector_refresh();
    std::vector<InspectorRow> rows;
    const std::size_t count = core_->inspector_row_count();
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        rows.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(core_->inspector_row_kind(i)),
                        core_->inspector_row_a(i), core_->inspector_row_b(i)});
    }
    state_.inspector_rows.set_always(std::move(rows));
}

}  // namespace kz::shell
