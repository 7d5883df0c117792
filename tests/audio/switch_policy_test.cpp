/*
 * Checks the decisions around changing the audio stream, each as a function of plain flags and
 * stream numbers. Entry decides whether a switch may start at all, commit judges the attempt to
 * take the new track, and rollback judges the return to the old one when the new format does not
 * fit. Commit and rollback answer with the same decision type, so their expected rows read alike.
 */
#include "audio/switch_policy.h"

#include <gtest/gtest.h>

namespace kz::audio {
namespace {

using Entry = AudioSwitchPolicy::Entry;
using S = std::optional<std::int64_t>;

TEST(AudioSwitchPolicy, EntryRefusesUnlessOpenHealthyAndIdleAndConfirmsTheActiveStream) {
    const struct {
        const char* what;
        bool opened, failed, switching;
        // Empty means no active stream, which must stay distinct from stream 0: a request for 0
        // then proceeds instead of being confirmed as a no-op.
        S active;
        std::int64_t requested;
        Entry want;
    } cases[] = {
        {"not open", false, false, false, 1, 2, Entry::Refuse},
        {"failed", true, true, false, 1, 2, Entry::Refuse},
        {"a switch under way", true, false, true, 1, 2, Entry::Refuse},
        {"switching to the active stream still refuses", true, false, true, 2, 2, Entry::Refuse},
        {"the active stream", true, false, false, 2, 2, Entry::ConfirmNoOp},
        {"another stream", true, false, false, 1, 2, Entry::Proceed},
        {"no active stream", true, false, false, std::nullopt, 0, Entry::Proceed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order of the checks shows when 2 is requested while 2 is active: idle, it is
        // confirmed, but during a switch the refusal wins.
        EXPECT_EQ(AudioSwitchPolicy::entry(c.opened, c.failed, c.switching, c.active, c.requested), c.want);
    }
}

TEST(AudioSwitchPolicy, CommitKeepsTheOldTrackOnRefusalAndRollsBackWhenTheFormatDoesNotFit) {
    const struct {
        const char* what;
        bool set_track_ok, reconciled, gen_current;
        S actual;
        // In order: a flag that follows the generation check unless the format misfits, the stream
        // now active, the failure latch, the call for a rollback, and the result to report. The
        // last is empty while a rollback is still to come, because the outcome is not settled yet.
        AudioSwitchDecision want;
    } cases[] = {
        {"refused, generation current", false, true, true, 3, {true, std::nullopt, false, false, false}},
        {"refused, a seek came since", false, false, false, 3, {false, std::nullopt, false, false, false}},
        {"taken and reconciled", true, true, true, 3, {true, 3, false, false, true}},
        {"taken, reconciled, a seek came since", true, true, false, 4, {false, 4, false, false, true}},
        {"taken without a reported stream", true, true, true, std::nullopt, {true, std::nullopt, false, false, true}},
        {"taken, format does not fit", true, false, true, 3, {false, std::nullopt, false, true, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AudioSwitchPolicy::commit(c.set_track_ok, c.reconciled, c.gen_current, c.actual), c.want);
    }
}

TEST(AudioSwitchPolicy, RollbackRestoresTheOldStreamButReportsFailureAndLatchesWhenItCannot) {
    const struct {
        const char* what;
        bool can, set_track_ok, reconciled, gen_current;
        S actual;
        // The reported result is false even when the old stream is back, since the requested
        // switch did not happen. The third field latches if any of the first three inputs is
        // false; a seek in between clears only the first field.
        AudioSwitchDecision want;
    } cases[] = {
        {"back on the old stream", true, true, true, true, 1, {true, 1, false, false, false}},
        {"back, but a seek came since", true, true, true, false, 1, {false, 1, false, false, false}},
        {"no old stream", false, true, true, true, 1, {false, std::nullopt, true, false, false}},
        {"the old track refused", true, false, true, true, 1, {false, std::nullopt, true, false, false}},
        {"the old format does not fit", true, true, false, true, 1, {false, std::nullopt, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AudioSwitchPolicy::rollback(c.can, c.set_track_ok, c.reconciled, c.gen_current, c.actual), c.want);
    }
}

}  // namespace
}  // namespace kz::audio
