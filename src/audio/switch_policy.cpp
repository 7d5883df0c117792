#include "audio/switch_policy.h"

namespace kz::audio {

AudioSwitchPolicy::Entry AudioSwitchPolicy::entry(bool opened, bool failed, bool switching,
                                                  std::optional<std::int64_t> active_stream, std::int64_t requested) {
    if (!opened || failed || switching) return Entry::Refuse;
    if (active_stream == requested) return Entry::ConfirmNoOp;
    return Entry::Proceed;
}

AudioSwitchDecision AudioSwitchPolicy::commit(bool set_track_ok, bool reconciled, bool gen_current,
                                              std::optional<std::int64_t> actual_stream) {
    // A refused track keeps the old one playing from the playhead, unless a newer seek moved on.
    if (!set_track_ok) return {gen_current, std::nullopt, false, false, false};
    if (reconciled) return {gen_current, actual_stream, false, false, true};
    // The output cannot take the new format: the rollback decides and reports.
    return {false, std::nullopt, false, true, std::nullopt};
}

AudioSwitchDecision AudioSwitchPolicy::rollback(bool can_roll_back, bool set_track_ok, bool reconciled,
                                                bool gen_current, std::optional<std::int64_t> actual_stream) {
    // Back on the old stream, the switch itself still failed.
    if (can_roll_back && set_track_ok && reconciled) return {gen_current, actual_stream, false, false, false};
    return {false, std::nullopt, true, false, false};
}

}  // namespace kz::audio
