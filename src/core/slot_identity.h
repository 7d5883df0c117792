#pragma once
// What occupies an image slot: which item, from which item list, in which representation. The
// engine and the renderer both keep one per slot and compare them before uploading into or showing
// a slot, so a slot refilled behind the renderer's back is caught rather than shown.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kz {

// How an item was decoded: to fit the view, or at full resolution.
enum class RepKind : std::uint8_t { Fit = 0, Original = 1 };

struct SlotIdentity {
    std::size_t item = 0;
    std::uint64_t content_gen = 0;  // generation of the item list the item index belongs to
    RepKind rep = RepKind::Fit;

    bool operator==(const SlotIdentity&) const = default;
};

// "Fit" or "Original".
const char* to_string(RepKind rep);
// "SlotIdentity { item: 3, content_gen: 7, rep: Fit }", for diagnostic lines.
std::string to_string(const SlotIdentity& id);

}  // namespace kz
