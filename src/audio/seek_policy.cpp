/*
 * Stateless seek rules: decide judges each decoded frame, droppable puts the same test to a
 * packet's pts, and the caller carries first_frame_sent from call to call.
 */
#include "audio/seek_policy.h"

#include <cmath>

namespace kz::audio {
namespace {

// Indexed by SeekSource's numeric value, so the order must match the enum.
constexpr std::string_view kRaw[] = {"initial", "arrow", "scrub", "step", "resume"};

}  // namespace

std::string_view raw_value(SeekSource source) { return kRaw[static_cast<std::size_t>(source)]; }

std::optional<SeekSource> seek_source_from_raw(std::string_view raw) {
    for (std::size_t i = 0; i < std::size(kRaw); ++i)
        if (kRaw[i] == raw) return static_cast<SeekSource>(i);
    return std::nullopt;
}

SeekFrameDecision SeekFramePolicy::decide(std::optional<double> seek_target, double pts_secs, double dts_secs,
                                          bool first_frame_sent) {
    if (!seek_target || !std::isfinite(pts_secs)) {
        if (first_frame_sent) return {false, std::nullopt};
        return {false, seek_target ? *seek_target : dts_secs};
    }
    // With a target of 10.0, a pts of 9.998 is withheld, while 9.9995 passes and anchors at 10.0.
    if (pts_secs < *seek_target - kPrerollEpsilon) return {true, std::nullopt};
    if (first_frame_sent) return {false, std::nullopt};
    return {false, *seek_target};
}

bool SeekFramePolicy::droppable(std::optional<double> seek_target, double pts_secs) {
    // Only the display flag is read, so the pts passed as dts has no effect.
    return std::isfinite(pts_secs) && decide(seek_target, pts_secs, pts_secs, false).do_not_display;
}

std::optional<double> SeekFramePolicy::eos_anchor(std::optional<double> seek_target, bool first_frame_sent) {
    if (seek_target && !first_frame_sent) return seek_target;
    return std::nullopt;
}

double SeekFramePolicy::effective_target(double requested, double keyframe_secs, std::optional<double> budget_secs) {
    if (!budget_secs || !std::isfinite(keyframe_secs) || *budget_secs < 0) return requested;
    // For request 12 and key frame 4, a budget of 5 gives 4; a budget of 8 keeps 12.
    return requested - keyframe_secs > *budget_secs ? keyframe_secs : requested;
}

}  // namespace kz::audio
