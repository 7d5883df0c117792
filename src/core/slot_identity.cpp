/*
 * Turns slot identities into diagnostic text; a representation other than Fit prints as Original.
 */
#include "core/slot_identity.h"

namespace kz {

const char* to_string(RepKind rep) { return rep == RepKind::Fit ? "Fit" : "Original"; }

std::string to_string(const SlotIdentity& id) {
    return "SlotIdentity { item: " + std::to_string(id.item) + ", content_gen: " + std::to_string(id.content_gen) +
           ", rep: " + to_string(id.rep) + " }";
}

}  // namespace kz
