#pragma once
// The rules of an audio-track switch in the session audio player, as pure functions: whether to start a
// switch, how to commit the decoder's answer, and how to roll back when the output cannot take the new
// track's format. The player applies them exactly; nothing here touches a player.

#include <cstdint>
#include <optional>

namespace kz::audio {

// What to do once the decoder has answered a switch (or a switch back).
struct AudioSwitchDecision {
    bool seek_to_playhead = false;                 // re-seek to the playhead captured when the switch began
    std::optional<std::int64_t> new_active_stream;  // the stream to record as playing; none keeps the record
    bool latch_failed = false;                     // the player fails
    bool roll_back = false;                        // switch back to the previous stream
    std::optional<bool> report_ok;                 // the switch's answer now; none: the rollback answers

    bool operator==(const AudioSwitchDecision&) const = default;
};

struct AudioSwitchPolicy {
    AudioSwitchPolicy() = delete;

    enum class Entry { Refuse, ConfirmNoOp, Proceed };

    // Refused unless the player is open, not failed and not already switching; a switch to the stream
    // already playing is confirmed without doing anything.
    static Entry entry(bool opened, bool failed, bool switching, std::optional<std::int64_t> active_stream,
                       std::int64_t requested);
    // `set_track_ok`: the decoder took the new track; `reconciled`: the output took its format;
    // `gen_current`: no seek began since the switch started; `actual_stream`: what the decoder now plays.
    static AudioSwitchDecision commit(bool set_track_ok, bool reconciled, bool gen_current,
                                      std::optional<std::int64_t> actual_stream);
    // The switch back after a commit asked for it; `can_roll_back`: there is a previous stream.
    static AudioSwitchDecision rollback(bool can_roll_back, bool set_track_ok, bool reconciled, bool gen_current,
                                        std::optional<std::int64_t> actual_stream);
};

}  // namespace kz::audio
