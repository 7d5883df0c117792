#pragma once
// The rows the bridge keeps for the shell's side panels and pickers. Each list is refreshed whole by
// one handle command and read one value at a time by index; an index past the end reads as false, 0,
// the empty string, or -1 for a tree row's count badge.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/panels/snapshots.h"

namespace kz::bridge {

struct HelpRow {
    std::string text;
    bool header = false;
    std::string shortcut;
};

// Inspector row kinds: 0 heading, 1 label and value, 2 text line, 3 status note, 4 plain detail line.
struct InspectorRow {
    std::string a;
    std::uint8_t kind = 0;
    std::string b;
};

struct TreeRowFfi {
    std::string name;
    std::string path;         // absolute folder path of a file-system row; empty for the up row and archive rows
    std::int64_t count = -1;  // -1: no badge
    std::uint32_t depth = 0;
    bool is_current = false;
    bool has_children = false;
    bool expanded = false;
    bool loading = false;
    bool is_up = false;
    bool has_target = false;
    bool is_archive = false;
    std::filesystem::path native;  // the row's path as the file system has it (bytes); what a click opens
};

using PickerRow = engine::panels::PickerRow;

struct RowCaches {
    std::vector<HelpRow> help;
    std::vector<PickerRow> subtitles;
    std::vector<PickerRow> audio;
    std::vector<InspectorRow> inspector;
    std::vector<TreeRowFfi> tree;
};

}  // namespace kz::bridge
