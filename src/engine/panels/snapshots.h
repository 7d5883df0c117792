#pragma once
// What the shell's panels show, as records the tick compares with the last ones it reported: a change
// queues PanelsChanged. The panel-content work fills them in.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "decode/exif/metadata.h"
#include "decode/ffmpeg/track_catalog.h"

namespace kz::engine::panels {

// The info line of the displayed item.
struct InfoLineSnapshot {
    std::string text;
    std::string codec;
    bool live = false;
    bool animated = false;
    bool video = false;
    bool visible = false;
    friend bool operator==(const InfoLineSnapshot&, const InfoLineSnapshot&) = default;
};

// One row of the inspector's table: a label and its value, or a line of text (the title is a heading).
struct DetailRow {
    enum class Kind : std::uint8_t { Pair, Heading, Text };
    std::string label;  // the label, or the text of a heading or text row
    std::string value;
    Kind kind = Kind::Pair;

    static DetailRow heading(std::string text) { return {std::move(text), {}, Kind::Heading}; }
    static DetailRow text(std::string text) { return {std::move(text), {}, Kind::Text}; }
    friend bool operator==(const DetailRow&, const DetailRow&) = default;
    // "label: value", "# heading" or "text": for test failures and logs.
    friend std::ostream& operator<<(std::ostream& out, const DetailRow& row) {
        if (row.kind == Kind::Heading) return out << "# " << row.label;
        if (row.kind == Kind::Text) return out << row.label;
        return out << row.label << ": " << row.value;
    }
};

// One row of a track picker: its label and whether it is the track in use.
struct PickerRow {
    std::string label;
    bool active = false;
    friend bool operator==(const PickerRow&, const PickerRow&) = default;
    friend std::ostream& operator<<(std::ostream& out, const PickerRow& row) {
        return out << row.label << (row.active ? " (active)" : "");
    }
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

// What the engine keeps per item for the details tab, the copy-details command and the track pickers:
// the EXIF fields of a picture, the probe's facts of a video, the "Format" row of an archive file.
struct ItemDetails {
    enum State : std::uint8_t {
        kProbing = 0,   // a placeholder: the probe or the read of the whole file is still running
        kComplete = 1,  // rows, tracks and size are final
        kNoResult = 2,  // the probe ended without a result; shown like a complete entry
        kFacts = 3,     // an archive video's quick facts, shown like a complete entry until the full
                        // probe, started when its tracks are first wanted, replaces them
    };
    std::vector<decode::metadata::MetadataRow> rows;      // label, value
    std::optional<decode::ffmpeg::MediaTrackCatalog> tracks;  // a video's audio and subtitle tracks
    std::uint64_t size = 0;                               // bytes; 0 when nothing tells the size
    bool dv_no_base_layer = false;                        // Dolby Vision without a base layer
    std::uint8_t audio = 2;                               // 0 none, 1 present, 2 not known yet
    std::uint8_t state = kComplete;
};

}  // namespace kz::engine::panels
