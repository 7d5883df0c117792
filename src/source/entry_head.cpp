/*
 * Judges an entry by name first: one without a still extension passes with its bytes unseen, and
 * for the rest the decoders decide from the head.
 */
#include "source/entry_head.h"

#include "decode/decode_entry.h"
#include "source/entry_name.h"
#include "source/media_names.h"

namespace kz::source {

static_assert(kEntryHeadBytes == decode::kSniffBytes, "a head must be what the decoders look at");

namespace scan {

bool entry_head_decodable(std::string_view name, std::span<const std::uint8_t> head) {
    if (!is_still_extension(entry_ext(name))) return true;
    return decode::claims_head(name, head);
}

}  // namespace scan
}  // namespace kz::source
