#pragma once
// NativeVideoPlayer: the file video player behind the `file_video` port. It plays one video session
// with libmpv (loaded from kz_mpv.so at the first video): a file on disk (PlayVideo) or an archive
// entry read in pieces through its shared reader (PlayVideoBytes, served by ArchiveVideoLoader). mpv draws with its render API in
// the canvas's GL context: the fitted SDR picture with nothing of the core's over it straight into the
// framebuffer the canvas has bound for the frame (the widget's, or its native surface's, as the canvas
// says), else into a texture at the video's display size that the renderer shows as the picture, so
// zoom, pan, rotation, HDR and the core's layers apply as to any picture; the poster stays on screen
// until the first frame (after the start seek) is drawn. Frames on the screen are the canvas's
// framePresented, on either road.
//
// The player reports to the core through the model: opened, state (1 waiting, 2 playing, 3 paused),
// progress, the display size, seek completions with their generation, the end (and, for a file whose
// data stops short of the length its container gives, why), and failures with whether the core may fall
// back to its own session. A player library that cannot load is such a recoverable failure. Sound goes
// to mpv's own output.
//
// What mpv holds of a video stays within what the player is charged (kShellPlayerBytes): once the file's
// tracks are known and before a decoder opens, mpv waits while its decoder threads and packet cache are
// fitted to the largest video track's size (plan_mpv_memory); a video that cannot fit at all fails,
// recoverably, before anything is decoded.
//
// GUI thread only. mpv's wakeup and render-update callbacks come from its threads and only post to the
// GUI thread, where the events are drained. The GUI thread never waits on mpv's core, which a damaged
// file can keep busy: properties come observed or as replies, commands and property writes go
// asynchronously, the library loads on a thread of its own before the first video opens (or while a video's
// poster stands, ready), and a stopped
// player is destroyed on a thread (joined when the player goes, at exit).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>

class QTimer;

#include "common/range_reader.h"

struct mpv_event_property;

#include "shell/ports/media_ports.h"

namespace kz::shell {

class CoreModel;
struct MpvTable;

// Why an open failed, for the fallback decision.
struct [[nodiscard]] PlayerError {
    enum class Domain : std::uint8_t { Posix, Player, Library };
    Domain domain = Domain::Player;
    int code = 0;
    std::string message;
};

// True when another playback path may succeed: anything but a missing or unreadable file (POSIX
// errors 1, 2 and 13), which no other path can play either.
bool is_fallback_eligible(const std::optional<PlayerError>& error);

// A start position above half a second is sought before the first frame shows.
bool start_seeks_first(double start_secs);

// Where a relative seek lands: the current time plus the offset, at most the duration, at least 0.
double relative_seek_target(double current_secs, std::int64_t offset_ms, double duration_secs);

// The state code reported for mpv's flags: paused 3, waiting (buffering or seeking) 1, else playing 2.
std::uint8_t player_state_code(bool paused, bool paused_for_cache, bool seeking);

// The FFmpeg stream index an audio row's identity bytes name (its decimal digits); none otherwise.
std::optional<std::int64_t> identity_stream(const std::vector<std::uint8_t>& identity);

// What mpv may hold of one video, fitted to its size before its decoder opens: each decoder thread
// decodes a picture of its own, mpv keeps a few more (references, frames queued for the output, its
// plane textures), draws into a texture of the display size and reads packets ahead; together they stay
// within `room`, the bytes the player is charged (kShellPlayerBytes).
struct MpvMemoryPlan {
    std::uint32_t threads = 1;      // decoder threads (vd-lavc-threads)
    std::uint64_t cache_bytes = 0;  // packets read ahead (demuxer-max-bytes)
    std::uint64_t need = 0;         // the bytes counted with those
    std::string refusal;            // why the video cannot fit at all; empty when it fits
};

// The plan for a video of `width` x `height` coded pixels (0 x 0: not known, planned as the largest the
// decoder takes) with `pixel_aspect`; `deep` when its samples may take 16 bits and its signal HDR;
// `wanted` the threads mpv would take by itself.
MpvMemoryPlan plan_mpv_memory(std::uint64_t width, std::uint64_t height, double pixel_aspect, bool deep,
                              std::uint32_t wanted, std::uint64_t room);

// The size mpv draws a `video_w` x `video_h` picture at: the size it is shown at on the canvas
// (`shown_w` x `shown_h` pixels, turned by `quarter_turns`), at most its own and at least a pixel, so
// that mpv scales it once, as for its own window, and the renderer draws texel for pixel. A picture not
// placed yet is drawn at its own size.
std::pair<std::int64_t, std::int64_t> mpv_target_size(std::int64_t video_w, std::int64_t video_h, float shown_w,
                                                      float shown_h, std::uint8_t quarter_turns);

// Where mpv draws a `dw` x `dh` picture (its display size) inside a target of `box_w` x `box_h` pixels,
// its aspect kept: mpv's own sums (single floats cut to whole pixels), centred across, and down the rows
// it leaves free as its vertical alignment `align_y` says (mpv's "video-align-y": -1 top, 0 centred, 1
// bottom); pixels from the top-left.
struct MpvBox {
    std::int64_t left = 0, top = 0, width = 0, height = 0;
    bool operator==(const MpvBox&) const = default;
};
MpvBox mpv_picture_box(std::int64_t dw, std::int64_t dh, std::int64_t box_w, std::int64_t box_h, double align_y = 0);

// The vertical alignment (mpv's "video-align-y") that puts a picture whose target leaves `free_rows` rows
// beside it `top` rows below the target's top, by mpv's sums; none when no alignment does.
std::optional<double> mpv_align_for(std::int64_t free_rows, std::int64_t top);
// The one alignment that puts each of several pictures where asked, given as above ({free rows, top}):
// none when no alignment puts them all there.
std::optional<double> mpv_align_for_all(std::span<const std::pair<std::int64_t, std::int64_t>> free_rows_and_tops);

// The alignment that puts a `w` x `h` picture, placed in a canvas `canvas_h` rows high, `top` rows below
// the canvas's top, where `whole` is the picture fitted to the whole canvas: centred when that is of
// another size (mpv centres it below the inset); none when no alignment does.
std::optional<double> mpv_align_placed(std::int64_t w, std::int64_t h, const MpvBox& whole, std::int64_t canvas_h,
                                       std::int64_t top);

// The texture size for a picture shown at about `w` x `h` (mpv_target_size): the nearest that mpv,
// keeping the aspect, fills to its edges, with no border of background.
std::pair<std::int64_t, std::int64_t> mpv_filled_size(std::int64_t dw, std::int64_t dh, std::int64_t w, std::int64_t h);

// mpv's options for a plan, as its option names and values.
std::vector<std::pair<std::string, std::string>> mpv_memory_options(const MpvMemoryPlan& plan);

// How late mpv's frames reach the screen, and the delay of its sound that keeps them together. Each
// measure is how long after the time mpv meant a frame for the canvas's swap that showed it came: mpv
// hands a frame over only shortly before its time, and on a busy machine the paint, the window's
// composition and the swap take longer than that. The sound is delayed by the median of the last few
// measures (mpv then shows each picture that much sooner against it), and the delay changes only when
// that median moves a step or more, so the picture does not shift with every measure.
//
// The way can also change by far at once: a widget laid over the picture (the video line a seek
// shows for two seconds) sends every frame through the window's composition, on a busy machine
// 100-200 ms more, and its going takes that off again. The median of many measures, and a delay that
// follows it by a little at each frame, would leave the picture that far from its sound for seconds.
// When the last few measures lie far from the delay (jump), it goes there at once and the measures of
// the old way are forgotten; mpv is given it at once too: the frames then reach the screen with their
// sound as before, the change of mpv's delay meeting the change of the way. Only a change of the way
// (way_changed: the frames' route changed, a seek, a new play) opens the door to a jump, for the next
// kJumpWindow measures: on a busy machine the measures swing by as much with no change of the way, and
// each rise of mpv's delay passes over that much picture at once.
class PresentDelay {
public:
    // A measure beyond these is a stall (the window hidden, a page of the file read from a slow disk) or a
    // picture held back on purpose: it says nothing of the way to the screen.
    static constexpr std::int64_t kMostUs = 250'000;
    static constexpr std::int64_t kLeastUs = -50'000;
    static constexpr std::int64_t kStepUs = 10'000;
    // The measures the delay waits for before it first moves.
    static constexpr std::size_t kFirstMeasures = 5;
    // A new way: the median of the last kJumpMeasures this far from the delay.
    static constexpr std::int64_t kJumpUs = 60'000;
    static constexpr std::size_t kJumpMeasures = 3;
    // The measures after a change of the way within which a jump may come.
    static constexpr std::size_t kJumpWindow = 30;

    // Before the first measure: the delay the canvas's own way to the screen suggests (`us`), when it
    // differs from the delay by a step or more; none otherwise.
    std::optional<std::int64_t> seed(std::int64_t us);
    // A frame reached the screen `late_us` after its time (negative: before it).
    void measured(std::int64_t late_us);
    // The sound's new delay in microseconds when it is to change; none while it stays.
    std::optional<std::int64_t> change();
    // The way to the screen may have changed: the next kJumpWindow measures may jump.
    void way_changed() { jump_window_ = kJumpWindow; }
    // The new delay, to be given at once, when the way to the screen has changed by far; only the last
    // few measures are kept then. None while it has not, or when no change of the way came shortly before.
    std::optional<std::int64_t> jump();
    std::int64_t delay_us() const { return delay_us_; }

private:
    std::array<std::int64_t, 15> kept_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    std::int64_t delay_us_ = 0;
    std::size_t jump_window_ = kJumpWindow;  // the first play's measures may meet a seed far off
};

// mpv's sound delay as it follows the delay wanted (`target_us`) from the one it has (`given_us`) after
// `elapsed_us` more of the play: a change of mpv's delay moves its picture at once by as much (a longer
// delay passes frames over, a shorter one holds the picture still), so the delay moves by at most a
// tenth and a bit of the time played, a few milliseconds a frame, which shows as frames coming a little
// sooner or later. A gap in the play (a stall, the window hidden) counts as no more than kMostUs.
struct SoundDelayFollow {
    static constexpr std::int64_t kPerSecondUs = 120'000;
    static constexpr std::int64_t kMostUs = 250'000;
    // A step smaller than this waits for more of the play, unless it reaches the delay wanted.
    static constexpr std::int64_t kLeastStepUs = 1'000;
};
// The delay to give mpv now; `given_us` itself while the step would be too small.
std::int64_t followed_sound_delay(std::int64_t given_us, std::int64_t target_us, std::int64_t elapsed_us);

// The start of a play begun from a restart with no sound delay (mpv starts its sound after its picture
// when such a play begins delayed, and the picture then stands for as long as the delay): the delay
// comes back whole, and only then. While the play's first frame stands, mpv waits for its sound to come
// out of the output, and the delay given back (up to kMostUs, less than the outputs' own latency) only
// brings the next frame sooner; the sound has surely started once the play has run kSoundStartsUs. The
// start ends with that frame: a frame replacing it does not say the sound has started (mpv may set its
// picture off first), and the delay given then passed over a few frames at once and held the picture a
// delay's time after (0@0 1@31 5@58 6@86 7@230, frames @ ms on the screen). From then on the delay only
// follows (followed_sound_delay).
struct SoundDelayStart {
    static constexpr std::int64_t kSoundStartsUs = 30'000;
    static constexpr std::int64_t kMostUs = 120'000;

    std::int64_t wanted_us = 0;  // the delay wanted (PresentDelay)
    std::int64_t given_us = 0;   // mpv's delay now
    bool first_frame_stands = true;
    bool held = false;            // paused, or a restart asked for and not heard: mpv's sound not started
    std::int64_t running_us = 0;  // since the play began running, its restart heard

    // The delay to give mpv now; none while it waits or once the start is over.
    std::optional<std::int64_t> delay_now() const;
    // The first frame replaced, or the delay given already: from now on it follows.
    bool over() const;
};

class NativeVideoPlayer final : public QObject, public VideoPort {
public:
    using Loader = std::function<std::expected<const MpvTable*, std::string>()>;
    struct Options {
        std::string audio_output;  // mpv's `ao`; empty: its default (tests: "null")
        Loader load;               // empty: kz_mpv.so
        // mpv options set after the player's own (tests and benchmarks: its IPC socket, its log).
        std::vector<std::pair<std::string, std::string>> extra;
    };

    explicit NativeVideoPlayer(Options options = {});
    ~NativeVideoPlayer() override;

    // The model whose core hears the reports and whose canvas the player draws on.
    void bind(CoreModel& model);

    bool active() const override;
    std::uint64_t session() const override;
    void play_file(const std::string& path, std::uint64_t session, bool muted, double start) override;
    void play_bytes(const std::string& name, std::uint64_t session, bool muted, double start) override;
    void stop() override;
    void pause() override;
    void resume() override;
    void seek_by(std::uint64_t generation, std::int64_t milliseconds) override;
    void step(bool forward) override;
    void set_muted(bool muted) override;
    void relayout() override {}
    void draw() override;
    void select_audio_track(std::size_t row) override;
    double duration() const override;
    void seek_to(double seconds, double tolerance) override;
    std::optional<std::int64_t> active_audio_stream() const override;
    void ready() override;

    // What tests look at.
    bool revealed() const;
    bool ended() const;
    std::uint64_t frames_drawn() const;
    // Of them, the frames mpv drew straight into the canvas's framebuffer (no texture, no quad of ours).
    std::uint64_t frames_in_place() const;
    double position_secs() const;
    // How many times the library was readied ahead of a play (ready).
    std::uint64_t readied() const { return readied_; }
    // How much mpv's sound is to be delayed against its pictures, in seconds (PresentDelay); kept for the
    // next video. mpv's own delay starts each play at none and follows it while the play runs.
    double sound_delay_secs() const;

private:
    struct Session;
    // What to open once the library has loaded.
    struct Start {
        std::string target;
        std::shared_ptr<RangeReader> entry;  // an archive entry's shared reader; none for a file
        std::string name;
        std::uint64_t session = 0;
        bool muted = false;
        double start_secs = 0;
        std::optional<std::size_t> audio_row;  // an audio track asked for meanwhile
        bool held = false;                     // paused meanwhile: it starts paused
    };
    // A thread of the player's own (a handle being destroyed, a cut file's probe), joined once done or
    // when the player goes.
    struct Reaper {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void start(Start what);
    void load_library();
    void open(Start what);
    void library_loaded(std::expected<const MpvTable*, std::string> table);
    void ask_open_facts();
    void take_reply(std::uint64_t mark, int error, const mpv_event_property* property);
    void fit_to_size(const mpv_event_property* tracks);
    // Tells the core the picture's size as shown, once known and at each change.
    void report_display_size();
    void continue_open();
    void set_flag(const char* name, bool value);
    void fail(std::uint64_t session, const PlayerError& error);
    void drain_events();
    void handle_property(const char* name, const void* data, int format);
    void report_state();
    void report_progress(bool force);
    void note_seek(double target);
    void report_opened();
    void reveal();
    void start_playing();
    void ready_texture(std::int64_t w, std::int64_t h, bool nearest);
    void render_frame(std::int64_t w, std::int64_t h, bool nearest);
    void show_texture(std::int64_t w, std::int64_t h);
    // Where the core placed a `w` x `h` picture on the canvas when mpv can draw it there straight (the
    // fitted picture of an SDR video, the core's layers over it blended there): the canvas's size, the
    // rows at its top the picture lies below, and the picture's box from the canvas's top; none otherwise.
    struct InPlace {
        std::int64_t canvas_w = 0, canvas_h = 0, inset = 0;
        MpvBox box;
    };
    std::optional<InPlace> in_place(std::int64_t w, std::int64_t h) const;
    // mpv's target straight in the canvas: its size (the bottom rows of the canvas's framebuffer), and the
    // picture's box in it from the canvas's top.
    struct InPlaceTarget {
        std::int64_t width = 0, height = 0;
        MpvBox box;
    };
    std::optional<InPlaceTarget> in_place_target(std::int64_t w, std::int64_t h) const;
    // Asks mpv for the vertical alignment that lets it draw the picture in place with the whole framebuffer
    // as its target, when it holds another.
    void align_for_in_place(std::int64_t w, std::int64_t h);
    std::optional<double> align_at_open() const;
    bool render_in_place(const InPlaceTarget& target);
    bool redraw_in_place(std::uint32_t framebuffer);
    void mpv_render_into(std::uint32_t framebuffer, std::int64_t w, std::int64_t h, bool flip);
    void frame_offered();
    std::int64_t frame_wait_us() const;
    std::optional<std::int64_t> next_frame_target_us() const;
    void frame_swapped();
    void delay_sound(std::int64_t us);
    void follow_sound_delay();
    void arm_sound_delay();
    bool start_sound_delay();
    void undelay_sound_before_restart();
    bool signal_ready() const;
    void take_signal(const std::string& gamma, const std::string& primaries_name, double sig_peak);
    void signal_settled();
    void read_white();
    [[nodiscard]] bool make_render_context();
    void teardown();
    void check_cut();
    void cut_probed(std::uint64_t session, std::string reason);
    void join_finished();
    void wake_and_drain();
    // A new play asked for `session`: its stages start over, timed from now.
    void begin_stages(std::uint64_t session);
    // A stage of the start reached (its bit in stages_), with its time since the play was asked for, on
    // the trace: once per play.
    void mark_stage(unsigned stage, std::string_view what);

    Options options_;
    CoreModel* model_ = nullptr;
    std::unique_ptr<Session> s_;
    const MpvTable* table_ = nullptr;        // the library, once loaded
    std::optional<std::string> load_error_;  // why it could not be
    std::optional<Start> pending_;           // asked for while the library loads
    std::thread loader_;
    std::vector<Reaper> reapers_;
    // The paint of the next frame, due when its time is as near as a paint takes to reach the screen
    // (lead_ms_, followed from the canvas's swaps).
    std::unique_ptr<QTimer> frame_timer_;
    static constexpr double kLeastLeadMs = 2, kMostLeadMs = 40;
    // The longest the first frame stands before the play starts when no paint comes to ready it.
    static constexpr std::chrono::milliseconds kStartWait{2000};
    double lead_ms_ = 10;
    // How long after a play without a sound delay runs mpv has surely started its sound (SoundDelayStart).
    static constexpr std::chrono::milliseconds kSoundStartWait{SoundDelayStart::kSoundStartsUs / 1000};
    // The sound's delay for the pictures' way to the screen: the canvas's, kept from one video to the next.
    PresentDelay present_delay_;
    QPointer<QObject> swap_watch_;  // the canvas whose swaps are followed
    // When the play now starting was asked for, and the stages of its start marked so far.
    std::chrono::steady_clock::time_point asked_at_{};
    std::uint64_t asked_session_ = 0;
    std::uint32_t stages_ = 0;
    std::uint64_t readied_ = 0;
};

}  // namespace kz::shell
