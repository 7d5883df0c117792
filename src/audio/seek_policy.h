#pragma once
// The rules of a seek on the sample-buffer video path, as values and pure functions: what asked for a
// seek and which one is current (SeekSource, SeekContext), which frames decoded after a seek are held
// back from display and where the clock starts once the first frame at or after the target arrives
// (SeekFramePolicy). The presenter and the demux reader apply them exactly.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::audio {

enum class SeekSource : std::uint8_t { Initial, Arrow, Scrub, Step, Resume };

// The raw names ("initial", "arrow", "scrub", "step", "resume"); parsing takes exactly these.
std::string_view raw_value(SeekSource source);
std::optional<SeekSource> seek_source_from_raw(std::string_view raw);

struct SeekContext {
    std::uint64_t epoch = 0;      // 0 before the first seek; the caller raises it for every seek
    std::optional<double> target;  // seconds; none before the first seek
    float desired_rate_after_seek = 1.0f;
    SeekSource source = SeekSource::Initial;

    static SeekContext initial(float desired_rate) { return {0, std::nullopt, desired_rate, SeekSource::Initial}; }
    bool is_current(std::uint64_t latest_epoch) const { return epoch == latest_epoch; }
    bool operator==(const SeekContext&) const = default;
};

struct SeekFrameDecision {
    bool do_not_display = false;        // decode the frame, do not show it
    std::optional<double> anchor_secs;  // start the clock at this time now
    bool operator==(const SeekFrameDecision&) const = default;
};

struct SeekFramePolicy {
    static constexpr double kPrerollEpsilon = 0.001;  // seconds

    // Frames more than the epsilon before the target are withheld; the first frame at or after it anchors
    // the clock at the target itself. Without a target (or without a usable pts) the frame shows and the
    // first one anchors at the target when there is one, else at its decode time.
    static SeekFrameDecision decide(std::optional<double> seek_target, double pts_secs, double dts_secs,
                                    bool first_frame_sent);
    // The frame of a packet with this pts would be withheld: the decoder need not make it unless another
    // frame refers to it. False without a target or a usable pts.
    static bool droppable(std::optional<double> seek_target, double pts_secs);
    // Where to anchor when the stream ends before any frame reached the target.
    static std::optional<double> eos_anchor(std::optional<double> seek_target, bool first_frame_sent);
    // Landing on the key frame instead when decoding forward to the target would take longer than the
    // budget. Neither video path uses it: the sample-buffer path always decodes to the target.
    static double effective_target(double requested, double keyframe_secs, std::optional<double> budget_secs);
};

}  // namespace kz::audio
