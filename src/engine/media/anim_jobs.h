#pragma once
// The jobs that bring an animation's frames into the engine, each on its own worker thread: the full
// decode of an animated image (one Animation or one error) and the stream of a motion photo's clip
// (a header, frames, then Done or Failed). Each job carries the generation, decode epoch and item it
// was started for; the engine drops a result whose tags no longer match. The engine holds the
// receiving ends and a shared cancel flag per job; workers touch nothing else of it. The threads are
// joined when the engine goes (their flags raised first).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "decode/animation/animation.h"
#include "decode/decode_error.h"
#include "decode/ffmpeg/motion.h"
#include "decode/fit_box.h"
#include "source/item_source.h"

namespace kz::engine {

// What to do with the frames once they are in: keep them ready, play them, or show one frame.
struct AnimIntent {
    enum class Code : std::uint8_t { Prepare = 0, Play = 1, Step = 2 };
    Code code = Code::Prepare;
    std::int32_t direction = 0;  // Step only

    static AnimIntent prepare() { return {}; }
    static AnimIntent play() { return {Code::Play, 0}; }
    static AnimIntent step(std::int32_t direction) { return {Code::Step, direction}; }
    bool is_prepare() const { return code == Code::Prepare; }
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A running full decode.
struct AnimDecode {
    Receiver<decode::DecodeResult<decode::animation::Animation>> rx;  // carries one value
    AnimIntent intent;
    CancelFlag cancel;
    std::uint64_t generation = 0;
    std::size_t item = 0;
    std::uint64_t epoch = 0;
};

// One message of a motion stream.
struct StreamMsg {
    struct Done {
        std::uint32_t loop_count = 1;
        bool truncated = false;
    };
    struct Failed {
        std::string message;
    };
    using Header = decode::ffmpeg::motion::MotionChunk::Header;
    std::variant<Header, decode::animation::AnimFrame, Done, Failed> value;

    static StreamMsg from_chunk(decode::ffmpeg::motion::MotionChunk chunk);
};

// How far a motion stream may run ahead of playback. A clip streamed ahead (prepare) stops after its
// first frames, so landing on a photo holds a fraction of a second of pictures instead of the whole
// clip decoded to RGBA; play or a frame step opens the gate and the rest streams. The reader's thread
// waits in after_frame; the engine opens or closes the gate from its own thread.
class MotionGate {
public:
    // At most `frames` frames and (past the first) `bytes` bytes of pixels until opened.
    MotionGate(std::size_t frames, std::uint64_t bytes) : frame_limit_(frames), byte_limit_(bytes) {}
    // An open gate: nothing held back.
    static std::shared_ptr<MotionGate> open_gate();

    // No limit from now on.
    void open();
    // Lets a waiting reader go for good and tells it to stop (the stream was dropped).
    void close();
    // The reader, after sending a frame of `frame_bytes`: waits while the frames sent so far reach the
    // limit (or one more such frame would pass the byte limit) and the gate is neither opened nor closed
    // nor `cancel` raised. False when the reader should stop.
    [[nodiscard]] bool after_frame(std::uint64_t frame_bytes, const std::atomic<bool>& cancel);
    // after_frame in two halves, for a reader whose frames may be released as soon as they are sent:
    // count the frame before sending it, then wait.
    void count_frame(std::uint64_t frame_bytes);
    [[nodiscard]] bool wait_for_room(std::uint64_t frame_bytes, const std::atomic<bool>& cancel);

    // Gives back room for `frames` frames of `bytes` in all that were sent: playback has moved past them.
    void release(std::size_t frames, std::uint64_t bytes);
    // New limits from now on (a waiting reader looks again).
    void set_limits(std::size_t frames, std::uint64_t bytes);

    // For a clip kept whole, open or not: the room the engine has for all its frames, and how many bytes
    // of frames the reader may have sent so far (what the engine holds and charges, and what it charges
    // ahead of them). Both unlimited until set.
    void set_room(std::uint64_t bytes);
    void set_grant(std::uint64_t bytes);
    // The reader, before sending a frame of `frame_bytes`: waits while the frames sent with this one would
    // pass the grant (but not the room). False when they would pass the room (the refusal is kept: the
    // clip cannot fit), or the gate was closed or `cancel` raised; the reader then stops.
    [[nodiscard]] bool admit(std::uint64_t frame_bytes, const std::atomic<bool>& cancel);
    struct Refusal {
        std::uint64_t need = 0;  // the bytes sent and the frame refused
        std::uint64_t room = 0;
    };
    std::optional<Refusal> refusal() const;

    bool is_open() const;
    // Whether the reader is held at the gate now.
    bool waiting() const;
    // Frames and bytes that went through (less those released).
    std::size_t frames_sent() const;
    // Every frame that went through, released or not.
    std::size_t frames_passed() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::size_t frame_limit_;    // guarded by mu_
    std::uint64_t byte_limit_;   // guarded by mu_
    std::size_t frames_ = 0;     // guarded by mu_
    std::size_t passed_ = 0;     // guarded by mu_
    std::uint64_t bytes_ = 0;    // guarded by mu_
    bool open_ = false;          // guarded by mu_
    bool closed_ = false;        // guarded by mu_
    bool waiting_ = false;       // guarded by mu_
    std::uint64_t room_ = UINT64_MAX;   // guarded by mu_
    std::uint64_t grant_ = UINT64_MAX;  // guarded by mu_
    std::optional<Refusal> refusal_;  // guarded by mu_
};

// The first frames a prepare stream decodes before it waits for play: about half a second of a phone
// clip, and never more than this many bytes (past the first frame).
inline constexpr std::size_t kPreparedMotionFrames = 15;
inline constexpr std::uint64_t kPreparedMotionBytes = 64ull << 20;
// How many frames of a clip its reader may send past those the engine has taken in: charged before they
// come, and taken in on the next tick.
inline constexpr std::uint64_t kMotionAheadFrames = 4;

// A running motion stream.
struct AnimStream {
    Receiver<StreamMsg> rx;
    std::vector<decode::animation::AnimFrame> frames;  // received before a playback took them
    AnimIntent intent;
    std::optional<StreamMsg::Header> header;
    CancelFlag cancel;
    std::uint64_t generation = 0;
    std::size_t item = 0;
    std::uint64_t epoch = 0;
    bool installed = false;  // its frames went to a Playback; later frames go straight there
    std::shared_ptr<MotionGate> gate;  // shared with the reader; held shut while only prepared
    std::uint64_t ahead = 0;  // bytes the reader may send past the frames taken in, charged with them

    // Raises the cancel flag and lets a reader waiting at the gate go.
    void stop();

    // The frames so far as a whole motion animation; none without a header or a frame. The receiver
    // and the flag are released.
    std::optional<decode::animation::Animation> into_animation(std::uint32_t loop_count, bool truncated) &&;
};

// How many decoded frames of an animated image may be held. Read ahead of play, the reader stops after
// `ahead_frames` frames and `ahead_bytes` bytes. Once it plays, every frame is kept while all of them
// fit in `keep_bytes`, so that a short animation is read once and loops from memory; one that does not
// fit keeps only `history_frames` behind the frame on screen (for steps back) and at most the window
// ahead of it, and each loop reads the file again from its start.
struct AnimBudget {
    std::size_t ahead_frames = 24;
    std::uint64_t ahead_bytes = 64ull << 20;
    std::uint64_t keep_bytes = 256ull << 20;
    std::size_t history_frames = 8;
};

// One message of an animated image's reader.
struct ImageMsg {
    // The end of a pass over the file; the reader then starts again from frame 0.
    struct PassEnd {
        decode::animation::StreamedPass pass;
    };
    struct Failed {
        std::string message;
    };
    std::variant<decode::animation::AnimFrame, PassEnd, Failed> value;
};

// A running reader of an animated image (GIF, APNG, animated WebP), sending its frames one by one from
// frame `start` on, over and over, never more than the budget's window ahead of playback.
struct ImageStream {
    Receiver<ImageMsg> rx;
    AnimIntent intent;
    CancelFlag cancel;
    std::shared_ptr<MotionGate> gate;  // shared with the reader; the playhead releases room in it
    std::uint64_t generation = 0;
    std::size_t item = 0;
    std::uint64_t epoch = 0;
    decode::AnimKind kind = decode::AnimKind::Gif;
    std::size_t start = 0;  // the frame the reader started at
    // Before a playback took them: the frames received, the first of them at position `first` (frames
    // counted from frame 0 of the first pass, one pass after another).
    std::vector<decode::animation::AnimFrame> frames;
    std::uint64_t first = 0;
    std::optional<decode::animation::StreamedPass> pass;  // the first pass's facts, once read to its end
    bool installed = false;  // a Playback shows its frames; later ones go there

    // Raises the cancel flag and lets a reader waiting at the gate go.
    void stop();
};

// An animation decoded ahead for an item, waiting for play or a frame step.
struct Prepared {
    decode::animation::Animation anim;
    std::size_t item = 0;
};

// The full decode a worker runs (decode_motion_job unless a test puts another in).
using AnimDecodeFn = std::function<decode::DecodeResult<decode::animation::Animation>(
    const std::optional<std::filesystem::path>& motion_path, const source::SharedSource& source, std::size_t item,
    const std::optional<decode::FitBox>& fit, const std::atomic<bool>& cancel)>;
// The motion stream a worker runs (the FFmpeg motion reader unless a test puts another in).
using MotionStreamFn =
    std::function<void(const std::filesystem::path& path, std::uint32_t max_side, const std::atomic<bool>& cancel,
                       const decode::ffmpeg::motion::MotionSink& sink)>;

// The longest side a motion stream is decoded to: the larger side of the fit box when that is below
// 1440, else 1440.
std::uint32_t motion_max_side(const std::optional<decode::FitBox>& fit);

// The worker's full decode: the motion clip when a path is given, else the item's bytes through the
// animation decoders. A read error becomes "read error: {text}".
[[nodiscard]] decode::DecodeResult<decode::animation::Animation> decode_motion_job(
    const std::optional<std::filesystem::path>& motion_path, const source::SharedSource& source, std::size_t item,
    const std::optional<decode::FitBox>& fit, const std::atomic<bool>& cancel);

}  // namespace kz::engine
