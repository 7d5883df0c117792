#pragma once
// The rows the core model copies from the core for the help, inspector and folder tree panels; the
// panels only draw them. Ids are positions: a section's index, an item's running number over the
// core's help rows, an inspector or tree row's index.

#include <cstdint>
#include <string>
#include <vector>

namespace kz::shell {

struct HelpItem {
    std::int64_t id = 0;
    std::string label;
    std::string shortcut;  // " / "-separated alternatives of blank-separated keys
    bool operator==(const HelpItem&) const = default;
};

struct HelpSection {
    std::int64_t id = 0;
    std::string title;
    std::vector<HelpItem> items;
    bool operator==(const HelpSection&) const = default;
};

// Kinds as the core assigns them: 0 heading, 1 label and value, 2 body text, 3 secondary note, 4 a
// line set close under the row above; any other kind is drawn as 2.
struct InspectorRow {
    std::int64_t id = 0;
    std::int64_t kind = 0;
    std::string a;
    std::string b;
    bool operator==(const InspectorRow&) const = default;
};

// One row of the folder tree as the core lists it. `id` is the row's index among the core's cached
// rows, the value handed back to activate or toggle it (a row is never opened by its name, which is
// shown lossy). `count` is the badge, none when negative.
struct FolderTreeRow {
    std::int64_t id = 0;
    std::int64_t depth = 0;
    std::string name;
    bool is_current = false;
    bool is_up = false;
    bool has_children = false;
    bool expanded = false;
    bool loading = false;
    std::int64_t count = -1;
    bool has_target = false;
    bool is_archive = false;
    bool operator==(const FolderTreeRow&) const = default;
};

// One help row as the core lists them: a header opens a section, the rows after it are its items.
struct HelpRowText {
    bool is_header = false;
    std::string text;
    std::string shortcut;
};
// The sections of the core's flat help rows: rows before the first header are dropped but use up
// their item numbers; two headers in a row give a section without items.
std::vector<HelpSection> help_sections_from(const std::vector<HelpRowText>& rows);

}  // namespace kz::shell
