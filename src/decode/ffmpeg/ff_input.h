#pragma once
// Every FFmpeg container the viewer opens goes through FfInput: a file path, a whole file already in
// memory, or an archive entry read in pieces through a shared range reader (common/range_reader.h); the
// last two through a custom I/O context without copying. Each input carries an
// interrupt callback, so any blocking FFmpeg call can be abandoned when a cancel flag rises or a
// millisecond deadline passes; opening and probing run under 20-second deadlines.
//
// Untrusted input stays contained: a RIFF file (WAV, AVI) whose chunks claim more than the file holds is
// refused before FFmpeg reads it (riff_sizes.h); a path may only use FFmpeg's "file" protocol and a memory input no
// protocol at all, and the demuxers that open further files or network addresses (playlists such as
// HLS, DASH and concat lists, IMF compositions, SDP/RTP/RTSP session descriptions) are refused before
// they read a byte of their header. Only regular files are opened (a named pipe would block), a name is
// never a pattern of sibling files, a container may declare at most kMaxTracks streams, and the decoders
// that probing runs are held to the picture size cap of ff_limits.h.
//
// An FfInput is used by one thread at a time but may move between threads. The cancel flags are set by
// other threads and only read here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/range_reader.h"
#include "decode/ffmpeg/av_owners.h"

namespace kz::decode::ffmpeg {

// Immutable file bytes shared between the owner of an archive entry and the inputs reading it.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Where a video's bytes come from.
struct VideoInput {
    struct Path {
        std::filesystem::path path;
    };
    struct Bytes {
        std::string name;  // normally the archive entry's name; shown in messages
        SharedBytes bytes;
    };
    struct Ranged {
        std::string name;  // the archive entry's name; shown in messages
        std::shared_ptr<RangeReader> reader;
    };
    std::variant<Path, Bytes, Ranged> source;

    static VideoInput from_path(std::filesystem::path path) { return {Path{std::move(path)}}; }
    static VideoInput from_bytes(std::string name, SharedBytes bytes) {
        return {Bytes{std::move(name), std::move(bytes)}};
    }
    static VideoInput from_reader(std::string name, std::shared_ptr<RangeReader> reader) {
        return {Ranged{std::move(name), std::move(reader)}};
    }

    // The entry name, or the path with bytes that are not UTF-8 replaced by U+FFFD.
    std::string display_name() const;
};

// One-time process-wide set-up, safe from any thread: FFmpeg prints nothing but fatal messages and allocates
// no block over kMaxAllocBytes (ff_limits.h).
void ff_init();

// FFmpeg's text for an error code.
std::string ff_error_text(int code);

// Milliseconds elapsed from `origin` to `now`: whole seconds times 1000 plus the truncated milliseconds of
// the remainder.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point origin, std::chrono::steady_clock::time_point now);

// The reader behind a memory or ranged input: the shared bytes or the range reader, and the byte offset
// of the next read.
struct MemReader {
    SharedBytes bytes;
    std::uint64_t pos = 0;
    std::shared_ptr<RangeReader> ranged;  // read instead of `bytes` when set
};

// What the interrupt callback reads. Its address stays fixed while FFmpeg holds it.
struct InterruptState {
    const std::atomic<bool>* external_cancel = nullptr;  // borrowed; outlives the input
    std::shared_ptr<const std::atomic<bool>> shared_cancel;
    std::int64_t deadline_ms = -1;  // milliseconds since `origin`; -1: no deadline
    std::chrono::steady_clock::time_point origin;
    std::chrono::steady_clock::time_point (*now)() = &std::chrono::steady_clock::now;  // tests inject a clock
};

// FFmpeg callbacks, plain C-callable functions (public so they can be tested on their own).
// 1 (stop) when a cancel flag is set or the deadline has passed, else 0.
int interrupt_cb(void* interrupt_state);
// Copies up to `size` bytes from the reader's position; AVERROR_EOF at the end, AVERROR(EINVAL) for a null
// buffer or a size of 0 or less, AVERROR(EIO) when the range reader fails (damaged entry, stopped reads).
int mem_read(void* mem_reader, std::uint8_t* buffer, int size);
// Moves the position (SEEK_SET, SEEK_CUR, SEEK_END; AVSEEK_FORCE ignored) or answers the length
// (AVSEEK_SIZE). A target before 0 or past the end, or an unknown `whence`, answers AVERROR(EINVAL) and
// leaves the position.
std::int64_t mem_seek(void* mem_reader, std::int64_t offset, int whence);

// Pictures from this size on (8K UHD, 8-bit 4:2:0) make a large opening: probing and the first frames
// of such a video take hundreds of megabytes, so the openings of large videos (the poster, the details,
// the player, the sound) take turns, one at a time in the process. A turn is waited for at most
// kOpeningTurnWait; a cancel flag raised meanwhile ends the wait.
inline constexpr std::uint64_t kLargePictureBytes = 7680ull * 4320 * 3 / 2;
inline constexpr std::chrono::seconds kOpeningTurnWait{30};

class FfInput {
public:
    // Opens and probes the container. `external_cancel` (the decode job's flag for posters) must outlive the
    // input. Errors: "out of memory (...)", "couldn't open the video ({name}): {FFmpeg text}" (or "not a
    // regular file", or "too many tracks in this video"), "unreadable video container: {name}".
    // The turn of a large opening ends with the probe, or with `keep_turn` when the caller calls
    // end_opening (or lets the input go): a caller that decodes its first frames itself keeps it.
    [[nodiscard]] static std::expected<FfInput, std::string> open(const VideoInput& input,
                                                                  const std::atomic<bool>* external_cancel = nullptr,
                                                                  bool keep_turn = false);
    // Lets the next large opening start; nothing when this input holds no turn.
    void end_opening() { turn_.reset(); }
    bool holds_opening_turn() const { return turn_ != nullptr; }

    FfInput(FfInput&& other) noexcept;
    FfInput& operator=(FfInput&& other) noexcept;
    FfInput(const FfInput&) = delete;
    FfInput& operator=(const FfInput&) = delete;
    ~FfInput();

    // Installs or replaces the shared cancel flag.
    void set_cancel(std::shared_ptr<const std::atomic<bool>> flag);
    // Arms the deadline `window` from now, or clears it.
    void set_op_deadline(std::optional<std::chrono::nanoseconds> window);
    // The deadline field itself, for callers that arm their own windows around reads.
    std::int64_t& deadline_ms() { return interrupt_->deadline_ms; }
    // True when either cancel flag is present and set.
    bool cancelled() const;

    AVFormatContext* ctx() const { return ctx_.get(); }

private:
    FfInput() = default;
    void release();

    FormatContextPtr ctx_;
    IoContextPtr io_;                    // memory inputs only
    std::unique_ptr<MemReader> reader_;  // memory inputs only
    std::unique_ptr<InterruptState> interrupt_;
    std::shared_ptr<void> turn_;  // a large opening's turn, given back when reset
};

}  // namespace kz::decode::ffmpeg
