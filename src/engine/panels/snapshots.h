#pragma once
// What the shell's panels show, as records the tick compares with the last ones it reported: a change
// queues PanelsChanged. The panel-content work fills them in.

#include <cstdint>
#include <string>
#include <vector>

namespace kz::engine::panels {

// The info line of the displayed item.
struct InfoLineSnapshot {
    std::string text;
    std::string codec;
    bool live = false;
    bool animated = false;
    bool video = false;
    friend bool operator==(const InfoLineSnapshot&, const InfoLineSnapshot&) = default;
};

// One row of the inspector's table.
struct DetailRow {
    std::string label;
    std::string value;
    friend bool operator==(const DetailRow&, const DetailRow&) = default;
};

// The inspector's content for the tab that is open.
struct InspectorSnapshot {
    std::uint8_t tab = 0;
    std::vector<DetailRow> rows;
    std::string text;
    friend bool operator==(const InspectorSnapshot&, const InspectorSnapshot&) = default;
};

// The card shown instead of an archive file on disk: its name, "ZIP Archive", and the key that opens it.
struct DoorCard {
    std::string name;
    std::string format;
    std::string shortcut;
    friend bool operator==(const DoorCard&, const DoorCard&) = default;
};

// The media facts of an item (container, streams, duration) for the inspector.
struct ItemDetails {
    std::vector<DetailRow> rows;
    friend bool operator==(const ItemDetails&, const ItemDetails&) = default;
};

}  // namespace kz::engine::panels
