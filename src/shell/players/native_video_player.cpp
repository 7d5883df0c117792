#include "shell/players/native_video_player.h"

// Our GL header first: it declares the functions, and Qt's GL headers then add nothing.
#include "render/gl_api.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <utility>

#include <QMetaObject>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>

#include "common/cpu_count.h"
#include "common/plugin_loader.h"
#include "common/saturating.h"
#include "common/spawn.h"
#include "common/trace.h"
#include "decode/color_transform.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "decode/ffmpeg/video_decoder.h"
#include "decode/ffmpeg/video_producer.h"
#include "shell/canvas_widget.h"
#include "shell/catch_exception.h"
#include "shell/core_model.h"
#include "shell/players/archive_video_loader.h"
#include "shell/players/mpv_table.h"

namespace kz::shell {

bool is_fallback_eligible(const std::optional<PlayerError>& error) {
    if (!error) return true;
    if (error->domain == PlayerError::Domain::Posix) return error->code != EPERM && error->code != ENOENT && error->code != EACCES;
    return true;
}

bool start_seeks_first(double start_secs) { return start_secs > 0.5; }

double relative_seek_target(double current_secs, std::int64_t offset_ms, double duration_secs) {
    double target = current_secs + static_cast<double>(offset_ms) / 1000.0;
    target = std::min(target, duration_secs);
    return target < 0 || !std::isfinite(target) ? 0.0 : target;
}

std::uint8_t player_state_code(bool paused, bool paused_for_cache, bool seeking) {
    if (paused) return 3;
    if (paused_for_cache || seeking) return 1;
    return 2;
}

std::optional<std::int64_t> identity_stream(const std::vector<std::uint8_t>& identity) {
    if (identity.empty() || identity.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const std::uint8_t c : identity) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

namespace {

// Pictures of the video's size mpv holds (as measured with H.264 under a software GL): three for each
// decoder thread (its own, and the frames its pipeline holds back), and three beside them (references,
// the frames queued for its video output, its plane textures), besides the texture it draws into.
constexpr std::uint64_t kPicturesPerThread = 3;
constexpr std::uint64_t kKeptPictures = 3;
// mpv's packets read ahead: its own limit when there is room, never below what a large key frame takes.
constexpr std::uint64_t kMostCache = 150ull << 20;
constexpr std::uint64_t kLeastCache = 16ull << 20;

}  // namespace

MpvMemoryPlan plan_mpv_memory(std::uint64_t width, std::uint64_t height, double pixel_aspect, bool deep,
                              std::uint32_t wanted, std::uint64_t room) {
    MpvMemoryPlan plan;
    wanted = std::max<std::uint32_t>(wanted, 1);
    if (width == 0 || height == 0) {  // no pictures: the packets alone
        plan.threads = wanted;
        plan.cache_bytes = std::max(kLeastCache, std::min(kMostCache, room));
        plan.need = plan.cache_bytes;
        return plan;
    }
    // The decoder takes no picture larger than kMaxVideoPixels: that, not memory, is why such a video
    // cannot play, as its poster already said.
    plan.refusal = decode::ffmpeg::too_large_refusal(width, height);
    if (!plan.refusal.empty()) return plan;
    // mpv shows the picture stretched by its pixel aspect.
    const std::uint64_t pixels = std::min(saturating_mul(width, height), decode::ffmpeg::kMaxVideoPixels);
    const double aspect = std::isfinite(pixel_aspect) && pixel_aspect > 0 ? pixel_aspect : 1.0;
    const double stretch = std::clamp(std::max(aspect, 1.0 / aspect), 1.0, 1e6);
    const auto shown = static_cast<std::uint64_t>(std::min(static_cast<double>(pixels) * stretch, 1e18));
    const std::uint64_t picture = deep ? pixels * 3 : pixels * 3 / 2;  // 4:2:0, 8 or 16 bits a sample
    const std::uint64_t texture = saturating_mul(shown, deep ? 8 : 4);           // RGBA, half floats for HDR
    const std::uint64_t kept = saturating_add(saturating_mul(picture, kKeptPictures), texture);
    const std::uint64_t per_thread = picture * kPicturesPerThread;
    const std::uint64_t least = saturating_add(saturating_add(kept, per_thread), kLeastCache);
    if (least > room) {
        plan.cache_bytes = kLeastCache;
        plan.need = least;
        plan.refusal = decode::ffmpeg::memory_refusal(least, room);
        return plan;
    }
    const std::uint64_t fit = (room - kept - kLeastCache) / per_thread;
    plan.threads = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fit, 1, wanted));
    const std::uint64_t pictures = kept + per_thread * plan.threads;
    plan.cache_bytes = std::clamp<std::uint64_t>(room - pictures, kLeastCache, kMostCache);
    plan.need = pictures + plan.cache_bytes;
    return plan;
}

std::pair<std::int64_t, std::int64_t> mpv_target_size(std::int64_t video_w, std::int64_t video_h, float shown_w,
                                                      float shown_h, std::uint8_t quarter_turns) {
    if (quarter_turns % 2 == 1) std::swap(shown_w, shown_h);
    const auto placed = [](float shown) { return shown >= 0.5f && std::isfinite(shown); };
    if (video_w <= 0 || video_h <= 0 || !placed(shown_w) || !placed(shown_h)) return {video_w, video_h};
    return {std::clamp<std::int64_t>(std::llround(shown_w), 1, video_w),
            std::clamp<std::int64_t>(std::llround(shown_h), 1, video_h)};
}

MpvBox mpv_picture_box(std::int64_t dw, std::int64_t dh, std::int64_t box_w, std::int64_t box_h, double align_y) {
    if (dw <= 0 || dh <= 0 || box_w <= 0 || box_h <= 0) return {};
    // As mpv's aspect sums: the target's width first, its height when the picture would not fit; the
    // products in single floats, cut toward zero. (mpv also tries the height when the width gives less
    // than the picture's own height.)
    std::int64_t width = box_w;
    auto height = static_cast<std::int64_t>(static_cast<float>(box_w) / static_cast<float>(dw) * static_cast<float>(dh));
    if (height > box_h || height < dh) {
        const auto tall_w =
            static_cast<std::int64_t>(static_cast<float>(box_h) / static_cast<float>(dh) * static_cast<float>(dw));
        if (tall_w <= box_w) height = box_h, width = tall_w;
    }
    width = std::max<std::int64_t>(width, 1), height = std::max<std::int64_t>(height, 1);
    // mpv keeps its alignment as a single float and takes the share of the free rows above the picture as
    // (align + 1) / 2.
    const float above = (static_cast<float>(std::clamp(align_y, -1.0, 1.0)) + 1.0f) / 2.0f;
    return {static_cast<std::int64_t>(static_cast<float>(box_w - width) * 0.5f),
            static_cast<std::int64_t>(static_cast<float>(box_h - height) * above), width, height};
}

std::optional<double> mpv_align_for(std::int64_t free_rows, std::int64_t top) {
    const std::pair<std::int64_t, std::int64_t> one[] = {{free_rows, top}};
    return mpv_align_for_all(one);
}

std::optional<double> mpv_align_for_all(std::span<const std::pair<std::int64_t, std::int64_t>> free_rows_and_tops) {
    // The shares of the free rows above each picture that land it on its top, [top, top + 1) / free rows:
    // the middle of what they have in common, away from the edges where a float's rounding could tip it.
    double least = 0, most = 1;
    bool at_bottom = false;  // a picture wanted below all its free rows: only the whole share lands it
    for (const auto& [free_rows, top] : free_rows_and_tops) {
        if (free_rows <= 0) {
            if (top != 0) return std::nullopt;
            continue;
        }
        if (top < 0 || top > free_rows) return std::nullopt;
        at_bottom = at_bottom || top == free_rows;
        least = std::max(least, static_cast<double>(top) / static_cast<double>(free_rows));
        most = std::min(most, static_cast<double>(top + 1) / static_cast<double>(free_rows));
    }
    const double above = at_bottom ? 1.0 : (least + most) / 2.0;
    if (!at_bottom && !(least < most)) return std::nullopt;
    const double align = above * 2.0 - 1.0;
    const float share = (static_cast<float>(align) + 1.0f) / 2.0f;
    for (const auto& [free_rows, top] : free_rows_and_tops)
        if (free_rows > 0 && static_cast<std::int64_t>(static_cast<float>(free_rows) * share) != top) return std::nullopt;
    return align;
}

std::optional<double> mpv_align_placed(std::int64_t w, std::int64_t h, const MpvBox& whole, std::int64_t canvas_h,
                                       std::int64_t top) {
    // Fitted to the whole canvas the picture would take another size (its height is what limits it): mpv
    // draws it centred below the inset, which its centring does.
    if (whole.width != w || whole.height != h) return 0.0;
    return mpv_align_for(canvas_h - h, top);
}

std::pair<std::int64_t, std::int64_t> mpv_filled_size(std::int64_t dw, std::int64_t dh, std::int64_t w, std::int64_t h) {
    // Each step only shrinks a side, so a few reach the size mpv fills.
    for (int i = 0; i < 8 && w > 0 && h > 0; ++i) {
        const MpvBox box = mpv_picture_box(dw, dh, w, h);
        if (box.width == w && box.height == h) break;
        w = box.width, h = box.height;
    }
    return {w, h};
}

std::vector<std::pair<std::string, std::string>> mpv_memory_options(const MpvMemoryPlan& plan) {
    // Packets are read a second ahead (mpv's way with files), within the limit; none are kept behind.
    return {{"vd-lavc-threads", std::to_string(plan.threads)},
            {"demuxer-max-bytes", std::to_string(plan.cache_bytes)},
            {"demuxer-max-back-bytes", "0"},
            {"cache", "no"}};
}

void PresentDelay::measured(std::int64_t late_us) {
    if (late_us < kLeastUs || late_us > kMostUs) return;
    kept_[next_] = late_us;
    next_ = (next_ + 1) % kept_.size();
    count_ = std::min(count_ + 1, kept_.size());
    if (jump_window_ > 0) --jump_window_;
}

std::optional<std::int64_t> PresentDelay::seed(std::int64_t us) {
    us = std::clamp(us, kLeastUs, kMostUs);
    if (count_ > 0 || std::abs(us - delay_us_) < kStepUs) return std::nullopt;
    delay_us_ = us;
    return us;
}

std::optional<std::int64_t> PresentDelay::change() {
    if (count_ < kFirstMeasures) return std::nullopt;
    std::array<std::int64_t, 15> sorted{};
    std::copy_n(kept_.begin(), count_, sorted.begin());
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count_));
    if (std::abs(*middle - delay_us_) < kStepUs) return std::nullopt;
    delay_us_ = *middle;
    return delay_us_;
}

std::optional<std::int64_t> PresentDelay::jump() {
    if (count_ < kFirstMeasures || jump_window_ == 0) return std::nullopt;
    std::array<std::int64_t, kJumpMeasures> last{};  // newest first
    for (std::size_t i = 0; i < last.size(); ++i) last[i] = kept_[(next_ + kept_.size() - 1 - i) % kept_.size()];
    std::array<std::int64_t, kJumpMeasures> sorted = last;
    std::sort(sorted.begin(), sorted.end());
    const std::int64_t middle = sorted[sorted.size() / 2];
    if (std::abs(middle - delay_us_) < kJumpUs) return std::nullopt;
    kept_ = {};
    for (std::size_t i = 0; i < last.size(); ++i) kept_[i] = last[last.size() - 1 - i];
    next_ = count_ = last.size();
    delay_us_ = middle;
    return middle;
}

std::int64_t followed_sound_delay(std::int64_t given_us, std::int64_t target_us, std::int64_t elapsed_us) {
    const std::int64_t gap = target_us - given_us;
    const std::int64_t most =
        std::clamp<std::int64_t>(elapsed_us, 0, SoundDelayFollow::kMostUs) * SoundDelayFollow::kPerSecondUs / 1'000'000;
    if (std::abs(gap) <= most) return target_us;
    if (most < SoundDelayFollow::kLeastStepUs) return given_us;
    return given_us + (gap > 0 ? most : -most);
}

std::optional<std::int64_t> SoundDelayStart::delay_now() const {
    if (held || over() || running_us < kSoundStartsUs) return std::nullopt;
    const std::int64_t us = std::clamp(wanted_us, -kMostUs, kMostUs);
    if (us == given_us) return std::nullopt;
    return us;
}

bool SoundDelayStart::over() const { return given_us != 0 || !first_frame_stands; }

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressEvery = std::chrono::milliseconds(50);
constexpr auto kFreshFrameWait = std::chrono::milliseconds(250);
// How long after a seek mpv's reports of another place are taken for the place it is leaving.
constexpr auto kSeekLanding = std::chrono::seconds(2);
// Replies are told apart by marks in their user data: seeks (with their generation), the facts asked for
// when the file has loaded, and audio track switches (with the row).
constexpr std::uint64_t kSeekMark = std::uint64_t{1} << 63;
constexpr std::uint64_t kOpenMark = std::uint64_t{1} << 62;
constexpr std::uint64_t kAidMark = std::uint64_t{1} << 61;
constexpr std::uint64_t kDurationReply = kOpenMark | 1;
constexpr std::uint64_t kTracksReply = kOpenMark | 2;
constexpr std::uint64_t kSignalReply = kOpenMark | 3;
constexpr std::uint64_t kPreloadHook = kOpenMark | 4;   // mpv waits before its decoder opens
constexpr std::uint64_t kSizeReply = kOpenMark | 5;     // the tracks' sizes, asked for then
constexpr std::uint64_t kPlanReply = kOpenMark | 6;     // the plan's writes
constexpr std::uint64_t kAlignReply = kOpenMark | 7;    // the picture's vertical alignment written
// The largest side of the texture mpv draws into.
constexpr std::int64_t kMostSide = 16384;
// The stages of a start marked on the trace (NativeVideoPlayer::mark_stage), in the order they come.
enum Stage : unsigned {
    kLibraryReady,
    kInitialized,
    kRenderContext,
    kFileLoaded,
    kTracksKnown,
    kDecoderOpens,
    kSignalKnown,
    kFirstOffered,
    kRestarted,
    kFirstDrawn,
    kAligned,
    kWarmPaint,
    kStarted,
    kFirstMoving,
    kFirstMovingShown,
};
// At most this many tracks are read from mpv's list.
constexpr std::size_t kMaxTracks = 4096;

[[nodiscard]] std::expected<const MpvTable*, std::string> load_plugin() { return plugin::load<MpvTable>("mpv"); }

void trace_line(std::uint64_t session, std::string_view text) {
    if (trace_enabled()) trace("native video " + std::to_string(session) + std::string(text));
}

// A render node: VA-API decoding may be tried.
bool has_render_node() { return ::access("/dev/dri/renderD128", R_OK | W_OK) == 0; }

// The errno of opening the file for reading; 0 when it opens.
int open_errno(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// A track of mpv's list: its id, its kind, its demuxer stream, and for a picture what its demuxer gives
// before one is chosen and decoded: coded size (0 when not given), pixel aspect and codec.
struct Track {
    std::int64_t id = -1;
    std::int64_t ff_index = -1;
    bool audio = false;
    bool video = false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double pixel_aspect = 1;
    std::string codec;
};

// The signal mpv's "video-params" name: its transfer ("gamma"), primaries and peak (relative to SDR white).
struct VideoParams {
    std::string gamma;
    std::string primaries;
    double sig_peak = 0;
    std::int64_t rotate = 0;  // degrees clockwise
};

VideoParams video_params_of(const mpv_node& map) {
    VideoParams out;
    if (map.format != MPV_FORMAT_NODE_MAP || !map.u.list) return out;
    for (int k = 0; k < map.u.list->num; ++k) {
        const std::string_view key = map.u.list->keys[k] ? map.u.list->keys[k] : "";
        const mpv_node& v = map.u.list->values[k];
        if (key == "gamma" && v.format == MPV_FORMAT_STRING && v.u.string) out.gamma = v.u.string;
        else if (key == "primaries" && v.format == MPV_FORMAT_STRING && v.u.string) out.primaries = v.u.string;
        else if (key == "sig-peak" && v.format == MPV_FORMAT_DOUBLE) out.sig_peak = v.u.double_;
        else if (key == "rotate" && v.format == MPV_FORMAT_INT64) out.rotate = v.u.int64;
    }
    return out;
}

// The ITU-T H.273 code of mpv's name for a set of primaries; BT.2020 (what HDR streams use) for any other.
std::uint8_t cicp_primaries(std::string_view name) {
    if (name == "bt.709") return 1;
    if (name == "bt.601-625") return 5;
    if (name == "bt.601-525") return 6;
    if (name == "dci-p3") return 11;
    if (name == "display-p3") return 12;
    return 9;
}

// mpv's "track-list" node: an array of maps.
std::vector<Track> tracks_of(const mpv_node& list) {
    std::vector<Track> out;
    if (list.format != MPV_FORMAT_NODE_ARRAY || !list.u.list) return out;
    const int n = std::clamp(list.u.list->num, 0, static_cast<int>(kMaxTracks));
    for (int i = 0; i < n; ++i) {
        const mpv_node& entry = list.u.list->values[i];
        if (entry.format != MPV_FORMAT_NODE_MAP || !entry.u.list) continue;
        Track t;
        std::string_view type;
        for (int k = 0; k < entry.u.list->num; ++k) {
            const std::string_view key = entry.u.list->keys[k] ? entry.u.list->keys[k] : "";
            const mpv_node& v = entry.u.list->values[k];
            const auto side = [&] {
                return v.format == MPV_FORMAT_INT64 && v.u.int64 > 0 ? std::min<std::uint64_t>(v.u.int64, 1u << 20) : 0;
            };
            if (key == "id" && v.format == MPV_FORMAT_INT64) t.id = v.u.int64;
            else if (key == "ff-index" && v.format == MPV_FORMAT_INT64) t.ff_index = v.u.int64;
            else if (key == "type" && v.format == MPV_FORMAT_STRING && v.u.string) type = v.u.string;
            else if (key == "demux-w") t.width = side();
            else if (key == "demux-h") t.height = side();
            else if (key == "demux-par" && v.format == MPV_FORMAT_DOUBLE) t.pixel_aspect = v.u.double_;
            else if (key == "codec" && v.format == MPV_FORMAT_STRING && v.u.string) t.codec = v.u.string;
        }
        t.audio = type == "audio";
        t.video = type == "video";
        out.push_back(std::move(t));
    }
    return out;
}

// The largest picture among the video tracks of mpv's "track-list" as its demuxer gives them: coded
// size, pixel aspect, and whether the codec may carry more than 8 bits a sample (and so an HDR signal).
// A video track without a size counts as the largest the decoder takes.
struct TrackSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double pixel_aspect = 1;
    bool deep = false;
};

bool codec_is_8bit(std::string_view codec) {
    static constexpr std::string_view kEightBit[] = {"h264", "mpeg1video", "mpeg2video", "mpeg4", "h263",
                                                     "mjpeg", "vp8", "msmpeg4v2", "msmpeg4v3", "wmv3",
                                                     "vc1", "theora", "flv1", "svq3"};
    return std::ranges::find(kEightBit, codec) != std::end(kEightBit);
}

TrackSize largest_video(const std::vector<Track>& tracks) {
    TrackSize out;
    for (const Track& track : tracks) {
        if (!track.video) continue;
        TrackSize t{track.width, track.height, track.pixel_aspect, !codec_is_8bit(track.codec)};
        if (t.width == 0 || t.height == 0) t.width = t.height = 8192;
        const auto area = [](const TrackSize& a) {
            const double aspect = std::isfinite(a.pixel_aspect) && a.pixel_aspect > 0 ? a.pixel_aspect : 1.0;
            return static_cast<double>(a.width) * static_cast<double>(a.height) * std::max(aspect, 1.0 / aspect) *
                   (a.deep ? 2 : 1);
        };
        if (area(t) > area(out)) out = t;
    }
    return out;
}

// Seconds to the millisecond as mpv reads them, whatever the process's locale.
std::string seconds_text(double seconds) {
    char text[40];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    return ec == std::errc{} ? std::string(text, end) : std::string("0");
}

void* gl_proc(void*, const char* name) {
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    return ctx ? reinterpret_cast<void*>(ctx->getProcAddress(name)) : nullptr;
}

// mpv turns GL's dithering off in the context as it makes its render context (it dithers in its own
// shaders), and draws with it off. The renderer's programs were made with GL's default, on, and a
// software rasteriser makes each program anew for a change of that state: every program of the poster's
// frame again after P, a tenth of a second and more on a cold shader cache, with mpv waiting on the GUI
// thread meanwhile. So mpv has it off for its own calls, and the context keeps what it had around them.
class KeptDither {
public:
    KeptDither() : was_on_(glIsEnabled(GL_DITHER) == GL_TRUE) {}
    ~KeptDither() {
        if (was_on_) glEnable(GL_DITHER);
        else glDisable(GL_DITHER);
    }
    KeptDither(const KeptDither&) = delete;
    KeptDither& operator=(const KeptDither&) = delete;

private:
    bool was_on_;
};

}  // namespace

// One video session: the mpv handle, its render context and the texture it draws into.
struct NativeVideoPlayer::Session {
    const MpvTable* mpv = nullptr;
    mpv_handle* handle = nullptr;
    mpv_render_context* render = nullptr;
    std::optional<ArchiveVideoLoader> loader;  // served under kzarchive://; lives as long as the handle
    std::string file;                          // the absolute path played; empty for an archive entry
    std::string name;
    std::uint64_t id = 0;
    double start_secs = 0;
    bool muted = false;
    bool from_bytes = false;
    // What mpv said.
    bool paused = true;
    bool paused_for_cache = false;
    bool seeking = false;
    double time_pos = 0;
    // Where the seeks asked for land, until mpv says it is there (or, should it land elsewhere, a while
    // after the last): the position shown meanwhile and the one a relative seek goes from, whatever mpv
    // says of the place it is leaving.
    std::optional<double> seek_target;
    Clock::time_point seek_asked{};
    bool seek_restarted = false;  // mpv restarted playback after the last seek asked for
    double duration = -1;  // seconds; negative: unknown
    std::optional<std::int64_t> audio_stream;  // the selected audio track's demuxer stream
    std::vector<Track> tracks;
    std::optional<std::int64_t> switching_to;  // the stream an audio switch asked for, until mpv answers
    std::optional<std::size_t> wanted_audio_row;  // a switch asked for before the tracks were listed
    std::int64_t dwidth = 0;
    std::int64_t dheight = 0;
    bool quarter_turn = false;  // the stream is turned by 90 or 270 degrees
    // mpv's display size is the stream's before its turn, and mpv draws a turned stream upright within
    // its target: the target, and the picture the core places, take the turned size.
    std::pair<std::int64_t, std::int64_t> shown_size() const {
        return quarter_turn ? std::pair{dheight, dwidth} : std::pair{dwidth, dheight};
    }
    // Our progress through the start.
    bool reported_opened = false;
    bool duration_answered = false;  // the facts asked for when the file loaded
    bool tracks_answered = false;
    bool restarted = false;  // the first playback restart (after the start seek) came
    bool revealed = false;
    // mpv stays paused on its first frame until the canvas has shown it and painted once more the way
    // the play goes on: a software rasteriser readies the draws of a new picture for hundreds of
    // milliseconds, and mpv's clock, once running, would pass the frames shown meanwhile over.
    bool warm_paint = false;  // a paint after the first frame's came
    bool started = false;     // mpv was let run (or, held, its state reported)
    bool held = false;        // paused or stepped before the start: it starts paused
    bool ended = false;
    bool failed = false;
    // Whether the data stops short of the container's length: why, or empty for a whole file; none until
    // the first end's probe answers.
    std::optional<std::string> cut;
    bool cut_probing = false;
    std::shared_ptr<std::atomic<bool>> cut_cancel = std::make_shared<std::atomic<bool>>(false);
    std::optional<Clock::time_point> progress_at;
    std::optional<std::uint8_t> last_state;
    std::pair<std::int64_t, std::int64_t> reported_size{0, 0};
    // The picture's signal, from mpv's video parameters. mpv's own tone map is not ours: an HDR stream's
    // PQ or HLG signal is drawn as it is (mpv's target set to the stream's own transfer, primaries and
    // peak) and the renderer tone-maps it against the stream's white, as the poster and the core's
    // session do. Nothing is drawn before the signal is known, mpv has taken the settings and the white
    // has been read.
    enum class Signal : std::uint8_t { Unknown, Sdr, Pq, Hlg };
    Signal signal = Signal::Unknown;
    std::array<float, 9> matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // the stream's primaries to sRGB's
    int settings_pending = 0;      // mpv setting writes not answered yet
    // mpv's wait before it opens the decoder (its id; none once it goes on), and the memory plan's writes
    // not answered yet.
    std::optional<std::uint64_t> preload;
    int plan_pending = 0;
    bool fresh_frame = false;      // a frame was offered after mpv took them
    std::optional<float> white;    // the stream's white, read from its container on a thread
    std::shared_ptr<std::atomic<bool>> white_cancel = std::make_shared<std::atomic<bool>>(false);
    // The texture mpv draws into, at the display size: half floats for an HDR signal.
    GLuint texture = 0;
    GLuint fbo = 0;
    bool float_texture = false;
    std::int64_t tex_w = 0;
    std::int64_t tex_h = 0;
    bool nearest = false;  // sampled texel for pixel
    bool texture_stale = false;  // frames went straight to the canvas since the texture was drawn
    std::uint64_t frames = 0;
    std::uint64_t frames_in_place = 0;
    // The target mpv last drew into in place (its rows at the framebuffer's bottom), the alignment it drew
    // with, and whether that was a window's own framebuffer, which forgets the frame at its swap.
    std::int64_t in_place_w = 0;
    std::int64_t in_place_h = 0;
    double in_place_align = 0;
    bool in_place_on_window = false;
    // mpv's vertical alignment of the picture in its target ("video-align-y"): as mpv holds it, and the
    // value of a write not answered yet (while one is on its way, mpv may draw with either).
    double align_y = 0;
    std::optional<double> align_asked;
    std::optional<Clock::time_point> drawn_at;  // a new frame drawn, until the canvas's swap
    // The time mpv meant the frame drawn last for (mpv's clock, microseconds), until the canvas's swap;
    // how late the swaps come, and the sound's delay that follows from it.
    std::optional<std::int64_t> drawn_target_us;
    // The sound's delay mpv has (audio-delay), in microseconds, and when it last followed the one
    // wanted (none while the play does not run). mpv starts its sound after its picture when a play
    // begins from a restart with the sound delayed, and the picture then stands still for as long as
    // the delay once the sound starts: each play begins from its restart with none, and the delay
    // comes back a little at each frame while the play runs (follow_sound_delay).
    std::int64_t sound_delay_us = 0;
    std::optional<Clock::time_point> sound_delay_at;
    // While the first frame of such a play still stands, mpv waits for its sound to come out of the
    // output: the delay may then come back at once, and only brings the next frame sooner
    // (SoundDelayStart). The new frames drawn when the play began, with its first frame (a restart's is
    // drawn after it was asked for), until its start is over; when it was heard running; and a restart
    // asked for and not heard.
    std::optional<std::uint64_t> undelayed_play;
    std::optional<Clock::time_point> undelayed_running;
    bool restart_due = false;
    std::uint64_t timed_frames = 0;  // new frames drawn with the time mpv meant them for
    bool pause_asked = true;  // the last pause flag written: mpv may not have said it yet
    // What mpv's callbacks get: the player, weakly. Freed after the handle and the render context.
    std::unique_ptr<QPointer<NativeVideoPlayer>> wake_target;
    std::unique_ptr<QPointer<NativeVideoPlayer>> update_target;
};

NativeVideoPlayer::NativeVideoPlayer(Options options)
    : options_(std::move(options)), frame_timer_(std::make_unique<QTimer>()) {
    if (!options_.load) options_.load = load_plugin;
    frame_timer_->setSingleShot(true);
    frame_timer_->setTimerType(Qt::PreciseTimer);
    connect(frame_timer_.get(), &QTimer::timeout, this, [this] {
        if (s_ && model_ && model_->canvas()) model_->canvas()->request_frame();
    });
}

NativeVideoPlayer::~NativeVideoPlayer() {
    pending_.reset();
    teardown();
    // At exit: the handles being destroyed and a library still loading are waited for.
    for (auto& r : reapers_) r.thread.join();
    if (loader_.joinable()) loader_.join();
}

void NativeVideoPlayer::bind(CoreModel& model) { model_ = &model; }

bool NativeVideoPlayer::active() const { return s_ != nullptr || pending_.has_value(); }
std::uint64_t NativeVideoPlayer::session() const { return s_ ? s_->id : pending_ ? pending_->session : 0; }
bool NativeVideoPlayer::revealed() const { return s_ && s_->revealed; }
bool NativeVideoPlayer::ended() const { return s_ && s_->ended; }
std::uint64_t NativeVideoPlayer::frames_drawn() const { return s_ ? s_->frames : 0; }
std::uint64_t NativeVideoPlayer::frames_in_place() const { return s_ ? s_->frames_in_place : 0; }
double NativeVideoPlayer::position_secs() const { return s_ ? s_->time_pos : 0.0; }
double NativeVideoPlayer::sound_delay_secs() const {
    return static_cast<double>(present_delay_.delay_us()) / 1e6;
}

void NativeVideoPlayer::mark_stage(unsigned stage, std::string_view what) {
    if (!trace_enabled() || (stages_ >> stage & 1u)) return;
    stages_ |= 1u << stage;
    char ms[32];
    const double since = std::chrono::duration<double, std::milli>(Clock::now() - asked_at_).count();
    std::snprintf(ms, sizeof ms, "+%.0f ms ", since);
    trace_line(asked_session_, std::string(": start ") + ms + std::string(what));
}

void NativeVideoPlayer::begin_stages(std::uint64_t session) {
    asked_at_ = Clock::now();
    asked_session_ = session;
    stages_ = 0;
}

void NativeVideoPlayer::play_file(const std::string& path, std::uint64_t session, bool muted, double start) {
    stop();
    begin_stages(session);
    // mpv reads a name as a URL or an option when it could be one: only absolute paths go to it.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec || path.empty()) return fail(session, PlayerError{PlayerError::Domain::Posix, ENOENT, "No such file"});
    if (const int err = open_errno(absolute.string()))
        return fail(session, PlayerError{PlayerError::Domain::Posix, err, std::strerror(err)});
    this->start(Start{absolute.lexically_normal().string(), nullptr, path, session, muted, start});
}

void NativeVideoPlayer::play_bytes(const std::string& name, std::uint64_t session, bool muted, double start) {
    stop();
    begin_stages(session);
    if (!model_) return;
    auto entry = model_->core().take_pending_video_entry();
    if (!entry)
        return fail(session, PlayerError{PlayerError::Domain::Player, 0, "couldn't read the video from the archive"});
    this->start(Start{{}, std::move(entry), name, session, muted, start});
}

// The library (fifty-odd shared objects) loads on a thread at the first video, or before it while a video's
// poster stands (ready); the open waits for it.
void NativeVideoPlayer::start(Start what) {
    if (table_ || load_error_) return open(std::move(what));
    pending_ = std::move(what);
    load_library();
}

void NativeVideoPlayer::ready() {
    if (table_ || load_error_ || loader_.joinable()) return;
    ++readied_;
    trace("native video: the player's library readied while a poster stands");
    load_library();
}

void NativeVideoPlayer::load_library() {
    if (loader_.joinable()) return;  // already loading: the newest start is the one opened
    auto load = options_.load;
    auto loader = spawn([this, load = std::move(load)] {
        std::expected<const MpvTable*, std::string> table = std::unexpected(std::string("the library did not load"));
        try {
            table = load();
        } catch (...) {
        }
        // The player joins this thread before it goes, so it is there to post to.
        QMetaObject::invokeMethod(
            this, [this, table = std::move(table)]() mutable { library_loaded(std::move(table)); },
            Qt::QueuedConnection);
    });
    if (loader) loader_ = std::move(*loader);
    else library_loaded(options_.load());  // no thread to be had: load here
}

void NativeVideoPlayer::library_loaded(std::expected<const MpvTable*, std::string> table) {
    if (table && *table) table_ = *table;
    else load_error_ = table ? std::string("the library gave no table") : std::move(table.error());
    if (pending_) mark_stage(kLibraryReady, "library loaded");
    if (auto what = std::exchange(pending_, std::nullopt)) open(std::move(*what));
}

void NativeVideoPlayer::open(Start what) {
    std::string target = std::move(what.target);
    auto entry = std::move(what.entry);
    const std::string& name = what.name;
    const std::uint64_t session = what.session;
    const bool muted = what.muted;
    const double start_secs = what.start_secs;
    if (!table_)
        return fail(session, PlayerError{PlayerError::Domain::Library, 0,
                                         plugin::unavailable("Video", load_error_.value_or("unknown error"))});
    const MpvTable& mpv = *table_;
    auto s = std::make_unique<Session>();
    s->mpv = &mpv;
    s->id = session;
    s->muted = muted;
    s->start_secs = start_secs;
    s->from_bytes = entry != nullptr;
    s->name = name;
    s->wanted_audio_row = what.audio_row;
    s->held = what.held;
    if (!entry) s->file = target;
    s->handle = mpv.create();
    if (!s->handle) return fail(session, PlayerError{PlayerError::Domain::Library, 0, "the video player could not start"});
    auto opt = [&](const char* key, const std::string& value) { mpv.set_option_string(s->handle, key, value.c_str()); };
    opt("vo", "libmpv");
    opt("config", "no");
    opt("load-scripts", "no");
    // mpv's own built-in scripts and overlays have no business in the viewer.
    opt("load-stats-overlay", "no");
    opt("load-osd-console", "no");
    opt("load-auto-profiles", "no");
    opt("osc", "no");
    opt("ytdl", "no");
    opt("sid", "no");
    opt("sub-auto", "no");
    opt("osd-level", "0");
    opt("audio-file-auto", "no");
    opt("load-unsafe-playlists", "no");
    opt("keep-open", "yes");
    // mpv keeps the picture's aspect, centred on the letterbox's colour: its texture has the picture's own
    // shape to the pixel (mpv_filled_size), and the canvas, where mpv draws straight into it, the fitted
    // picture's place (draw).
    opt("keepaspect", "yes");
    if (model_) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06X", model_->core().effective_letterbox_rgb() & 0xFFFFFFu);
        opt("background", colour);
    }
    // The alignment for drawing the picture straight into the canvas where the poster stands placed: given
    // at the open, it costs no write, and no round trip, while the first frame stands.
    if (const std::optional<double> align = align_at_open()) {
        char text[40];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, *align, std::chars_format::general, 17);
        if (ec == std::errc{}) {
            opt("video-align-y", std::string(text, end));
            s->align_y = *align;
        }
    }
    // With the trace switch on, mpv's own warnings reach standard error too.
    opt("terminal", trace_enabled() ? "yes" : "no");
    if (trace_enabled()) opt("msg-level", "all=warn");
    opt("input-default-bindings", "no");
    // Terminal input would take SIGINT and SIGTERM for itself: they must end the viewer.
    opt("input-terminal", "no");
    opt("pause", "yes");  // shown and started once the first frame (after the start seek) is drawn
    opt("mute", muted ? "yes" : "no");
    opt("vd-lavc-o", "max_pixels=" + std::to_string(decode::ffmpeg::kMaxVideoPixels));
    const bool hw = has_render_node() && std::getenv("KZ_NO_HWACCEL") == nullptr;
    opt("hwdec", hw ? "vaapi-copy" : "no");
    opt("gpu-hwdec-interop", "no");  // copies only: no interop probing (CUDA, VA-API EGL)
    if (!options_.audio_output.empty()) opt("ao", options_.audio_output);
    // Until mpv knows the video's size: one decoder thread and the least cache (fit_to_size).
    MpvMemoryPlan first;
    first.cache_bytes = kLeastCache;
    for (const auto& [key, value] : mpv_memory_options(first)) opt(key.c_str(), value);
    if (start_seeks_first(start_secs)) {
        char text[40];
        std::snprintf(text, sizeof text, "%.3f", start_secs);  // C locale: the process sets none
        opt("start", text);  // a precise seek (mpv's default for a start): the key frame before may be a GOP early
    }
    // The pictures' way to the screen as the last video measured it, or before any frame was measured the
    // canvas's own way to the screen: the sound's delay goes there from none as the play starts.
    if (model_) (void)present_delay_.seed(std::llround(std::clamp(model_->present_latency_secs(), 0.0, 1.0) * 1e6));
    present_delay_.way_changed();  // another video's frames may take another way
    for (const auto& [key, value] : options_.extra) opt(key.c_str(), value);
    if (mpv.initialize(s->handle) < 0) {
        mpv.terminate_destroy(s->handle);
        return fail(session, PlayerError{PlayerError::Domain::Library, 0, "the video player could not start"});
    }
    mark_stage(kInitialized, "mpv initialized");
    if (entry) {
        s->loader.emplace(std::move(entry), name);
        target = s->loader->url();
        auto open = [](void* user, char*, mpv_stream_cb_info* info) -> int {
            const auto* loader = static_cast<const ArchiveVideoLoader*>(user);
            auto* cursor = new ArchiveVideoLoader::Cursor(loader->open());
            info->cookie = cursor;
            info->read_fn = [](void* c, char* buf, std::uint64_t n) -> std::int64_t {
                return static_cast<ArchiveVideoLoader::Cursor*>(c)->read(reinterpret_cast<std::uint8_t*>(buf),
                                                                          static_cast<std::size_t>(n));
            };
            info->seek_fn = [](void* c, std::int64_t offset) -> std::int64_t {
                return static_cast<ArchiveVideoLoader::Cursor*>(c)->seek(offset) ? offset : MPV_ERROR_GENERIC;
            };
            info->size_fn = [](void* c) -> std::int64_t {
                return static_cast<std::int64_t>(static_cast<ArchiveVideoLoader::Cursor*>(c)->size());
            };
            info->close_fn = [](void* c) { delete static_cast<ArchiveVideoLoader::Cursor*>(c); };
            return 0;
        };
        mpv.stream_cb_add_ro(s->handle, ArchiveVideoLoader::kScheme.data(), &*s->loader, open);
    }
    // Once the file's tracks are known, mpv waits for the plan before it opens a decoder.
    mpv.hook_add(s->handle, kPreloadHook, "on_preloaded", 0);
    mpv.observe_property(s->handle, 0, "pause", MPV_FORMAT_FLAG);
    mpv.observe_property(s->handle, 0, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv.observe_property(s->handle, 0, "seeking", MPV_FORMAT_FLAG);
    mpv.observe_property(s->handle, 0, "eof-reached", MPV_FORMAT_FLAG);
    mpv.observe_property(s->handle, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv.observe_property(s->handle, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv.observe_property(s->handle, 0, "current-tracks/audio/ff-index", MPV_FORMAT_INT64);
    mpv.observe_property(s->handle, 0, "dwidth", MPV_FORMAT_INT64);
    mpv.observe_property(s->handle, 0, "dheight", MPV_FORMAT_INT64);
    mpv.observe_property(s->handle, 0, "video-params", MPV_FORMAT_NODE);
    mpv.observe_property(s->handle, 0, "track-list", MPV_FORMAT_NODE);
    // mpv's threads only post to the GUI thread; a post that finds the player gone does nothing.
    s->wake_target = std::make_unique<QPointer<NativeVideoPlayer>>(this);
    mpv.set_wakeup_callback(
        s->handle,
        [](void* w) {
            QPointer<NativeVideoPlayer> p = *static_cast<QPointer<NativeVideoPlayer>*>(w);
            if (p) QMetaObject::invokeMethod(p, [p] { if (p) p->drain_events(); }, Qt::QueuedConnection);
        },
        s->wake_target.get());

    trace_line(session, std::string(": opening (") + (s->from_bytes ? "archive-bytes" : "file") +
                            ") muted=" + (muted ? "true" : "false"));
    const char* cmd[] = {"loadfile", target.c_str(), nullptr};
    s_ = std::move(s);
    if (!make_render_context()) {
        fail(session, PlayerError{PlayerError::Domain::Player, 0, "the video cannot be drawn"});
        return;
    }
    mark_stage(kRenderContext, "render context made");
    // The play's frames soon go to the canvas's native surface: it is readied while the poster stands,
    // not as the frames move.
    if (CanvasWidget* canvas = model_ ? model_->canvas() : nullptr) canvas->ready_surface();
    if (mpv.command_async(s_->handle, 0, cmd) < 0) {
        fail(session, PlayerError{PlayerError::Domain::Player, 0, "Video playback failed"});
        return;
    }
}

void NativeVideoPlayer::fail(std::uint64_t session, const PlayerError& error) {
    if (s_ && s_->id == session) s_->failed = true;
    trace_line(session, ": FAILED " + error.message);
    if (!model_) return;
    const bool recoverable = is_fallback_eligible(error);
    const std::string message = error.message.empty() ? "Video playback failed" : error.message;
    // Reported after the effect being performed is over: the core may queue a fallback at once.
    QPointer<NativeVideoPlayer> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, session, message, recoverable] {
            if (!self || !self->model_) return;
            self->model_->native_video_failed(session, message, recoverable);
        },
        Qt::QueuedConnection);
}

void NativeVideoPlayer::wake_and_drain() {
    if (!model_) return;
    model_->wake();
    model_->drain();
    model_->assert_window_chrome();
}

void NativeVideoPlayer::drain_events() {
    while (s_ && s_->handle) {
        const std::uint64_t id = s_->id;
        mpv_event* ev = s_->mpv->wait_event(s_->handle, 0);
        if (!ev || ev->event_id == MPV_EVENT_NONE) break;
        switch (ev->event_id) {
            case MPV_EVENT_FILE_LOADED:
                mark_stage(kFileLoaded, "file loaded");
                ask_open_facts();
                break;
            case MPV_EVENT_HOOK:
                if (ev->reply_userdata == kPreloadHook && ev->data) {
                    mark_stage(kTracksKnown, "tracks known");
                    s_->preload = static_cast<const mpv_event_hook*>(ev->data)->id;
                    if (s_->mpv->get_property_async(s_->handle, kSizeReply, "track-list", MPV_FORMAT_NODE) < 0)
                        fit_to_size(nullptr);
                }
                break;
            case MPV_EVENT_GET_PROPERTY_REPLY:
            case MPV_EVENT_SET_PROPERTY_REPLY:
                take_reply(ev->reply_userdata, ev->error,
                           ev->event_id == MPV_EVENT_GET_PROPERTY_REPLY ? static_cast<const mpv_event_property*>(ev->data)
                                                                       : nullptr);
                break;
            case MPV_EVENT_PROPERTY_CHANGE: {
                const auto* p = static_cast<const mpv_event_property*>(ev->data);
                handle_property(p->name, p->data, p->format);
                break;
            }
            case MPV_EVENT_PLAYBACK_RESTART:
                mark_stage(kRestarted, "playback restart");
                s_->restarted = true;
                s_->seek_restarted = true;
                s_->restart_due = false;
                arm_sound_delay();
                if (model_ && model_->canvas()) model_->canvas()->request_frame();
                report_progress(true);
                break;
            case MPV_EVENT_END_FILE: {
                const auto* end = static_cast<const mpv_event_end_file*>(ev->data);
                if (end->reason == MPV_END_FILE_REASON_ERROR && !s_->failed) {
                    PlayerError error{PlayerError::Domain::Player, end->error, s_->mpv->error_string(end->error)};
                    fail(id, error);
                }
                break;
            }
            case MPV_EVENT_COMMAND_REPLY:
                if (ev->reply_userdata & kSeekMark) {
                    if (model_) {
                        model_->core().native_video_seek_completed(id, ev->reply_userdata & ~kSeekMark, ev->error >= 0);
                        wake_and_drain();
                    }
                    report_progress(true);
                }
                break;
            default:
                break;
        }
        if (!s_ || s_->id != id) break;  // the reports stopped this player
    }
}

void NativeVideoPlayer::handle_property(const char* name, const void* data, int format) {
    const std::string_view n(name);
    const bool has = data != nullptr;
    auto flag = [&] { return has && format == MPV_FORMAT_FLAG && *static_cast<const int*>(data) != 0; };
    auto number = [&](double fallback) { return has && format == MPV_FORMAT_DOUBLE ? *static_cast<const double*>(data) : fallback; };
    auto integer = [&] { return has && format == MPV_FORMAT_INT64 ? *static_cast<const std::int64_t*>(data) : 0; };
    if (n == "pause") {
        s_->paused = flag();
        report_state();
        if (s_ && !s_->paused) arm_sound_delay();
    } else if (n == "paused-for-cache") {
        s_->paused_for_cache = flag();
        report_state();
    } else if (n == "seeking") {
        s_->seeking = flag();
        report_state();
    } else if (n == "eof-reached") {
        if (flag() && !s_->ended && s_->reported_opened) {
            s_->ended = true;
            // mpv pauses at the end by itself: that pause is the end's, and reported it would take the end
            // back. The first state after the next resume, seek or step is reported whatever it is.
            s_->last_state.reset();
            trace_line(s_->id, ": EOS \u2014 parking last frame");
            if (model_) model_->native_video_ended(s_->id);
            check_cut();
        }
    } else if (n == "time-pos") {
        const double t = number(0.0);
        if (s_->seek_target) {
            const bool there = s_->seek_restarted && std::abs(t - *s_->seek_target) < 0.5;
            if (!there && Clock::now() - s_->seek_asked < kSeekLanding) return;
            s_->seek_target.reset();
        }
        s_->time_pos = std::isfinite(t) && t > 0 ? t : 0.0;
        report_progress(false);
    } else if (n == "current-tracks/audio/ff-index") {
        // Unavailable (no audio track selected) comes without data. The core hears of every change at
        // once: the pump may be asleep while mpv plays.
        const auto stream = has && format == MPV_FORMAT_INT64 ? std::optional(integer()) : std::nullopt;
        if (std::exchange(s_->audio_stream, stream) != stream && s_->reported_opened && model_)
            model_->core().set_active_audio_stream(stream.value_or(-1));
    } else if (n == "video-params") {
        if (!has || format != MPV_FORMAT_NODE) return;
        const VideoParams params = video_params_of(*static_cast<const mpv_node*>(data));
        s_->quarter_turn = params.rotate % 180 != 0;
        report_display_size();
        if (s_ && s_->signal == Session::Signal::Unknown) take_signal(params.gamma, params.primaries, params.sig_peak);
    } else if (n == "track-list") {
        if (has && format == MPV_FORMAT_NODE && s_->signal == Session::Signal::Unknown) s_->tracks = tracks_of(*static_cast<const mpv_node*>(data));
    } else if (n == "duration") {
        const double d = number(-1.0);
        s_->duration = std::isfinite(d) && d >= 0 ? d : -1.0;
    } else if (n == "dwidth" || n == "dheight") {
        (n == "dwidth" ? s_->dwidth : s_->dheight) = integer();
        report_display_size();
    }
}

void NativeVideoPlayer::report_display_size() {
    const auto size = s_->shown_size();
    if (size.first <= 0 || size.second <= 0 || s_->reported_size == size || !model_) return;
    s_->reported_size = size;
    model_->core().native_video_display_size(s_->id, static_cast<std::uint32_t>(size.first),
                                             static_cast<std::uint32_t>(size.second));
    wake_and_drain();
    if (s_ && model_->canvas()) model_->canvas()->request_frame();  // a frame offered before may be drawn now
}

// The file has loaded: its duration and tracks are asked for, and the open is reported with both answers.
void NativeVideoPlayer::ask_open_facts() {
    if (!s_ || s_->reported_opened) return;
    const MpvTable& mpv = *s_->mpv;
    s_->duration_answered = mpv.get_property_async(s_->handle, kDurationReply, "duration", MPV_FORMAT_DOUBLE) < 0;
    s_->tracks_answered = mpv.get_property_async(s_->handle, kTracksReply, "track-list", MPV_FORMAT_NODE) < 0;
    if (s_->duration_answered && s_->tracks_answered) report_opened();
}

// The decoder's threads and the packet cache, fitted to the size of the largest video track before mpv
// opens a decoder: a video that cannot fit even with one thread and the least cache is not decoded here,
// and the failure lets the core's session, which fits its frames to the window, take it.
void NativeVideoPlayer::fit_to_size(const mpv_event_property* tracks) {
    // Unread, the tracks leave the plan mpv started with.
    if (!tracks || tracks->format != MPV_FORMAT_NODE || !tracks->data) return continue_open();
    const TrackSize size = largest_video(tracks_of(*static_cast<const mpv_node*>(tracks->data)));
    // mpv's own count: the cores and one, at most 16.
    const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(available_cores().value_or(1) + 1, 16));
    const MpvMemoryPlan plan = plan_mpv_memory(size.width, size.height, size.pixel_aspect, size.deep, wanted,
                                               decode::ffmpeg::kShellPlayerBytes);
    trace_line(s_->id, ": " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                           (size.deep ? " (deep)" : "") + ": " + std::to_string(plan.threads) + " decoder threads, cache " +
                           std::to_string(plan.cache_bytes >> 20) + " MiB, " + std::to_string(plan.need >> 20) +
                           " MiB in all");
    if (!plan.refusal.empty()) {
        // mpv waits on until its handle goes, and then stops: nothing is decoded.
        s_->preload.reset();
        fail(s_->id, PlayerError{PlayerError::Domain::Player, 0, plan.refusal});
        return;
    }
    for (const auto& [key, value] : mpv_memory_options(plan)) {
        const char* text = value.c_str();  // copied by mpv before the call returns
        if (s_->mpv->set_property_async(s_->handle, kPlanReply, key.c_str(), MPV_FORMAT_STRING, &text) >= 0)
            ++s_->plan_pending;
    }
    if (s_->plan_pending == 0) continue_open();
}

// Takes mpv's lock, which its core, waiting for this answer, gives at once.
void NativeVideoPlayer::continue_open() {
    if (const auto id = std::exchange(s_->preload, std::nullopt)) {
        mark_stage(kDecoderOpens, "decoder opens");
        s_->mpv->hook_continue(s_->handle, *id);
    }
}

void NativeVideoPlayer::take_reply(std::uint64_t mark, int error, const mpv_event_property* property) {
    if (!s_) return;
    if (mark == kSizeReply) {
        fit_to_size(error >= 0 ? property : nullptr);
        return;
    }
    if (mark == kPlanReply) {
        if (error < 0) trace_line(s_->id, std::string(": a memory setting was refused: ") + s_->mpv->error_string(error));
        if (s_->plan_pending > 0 && --s_->plan_pending == 0) continue_open();
        return;
    }
    if (mark == kAlignReply) {
        mark_stage(kAligned, "alignment answered");
        const auto asked = std::exchange(s_->align_asked, std::nullopt);
        if (error >= 0 && asked) s_->align_y = *asked;
        // The next frame drawn in place takes the whole framebuffer as its target.
        if (model_ && model_->canvas()) model_->canvas()->request_frame();
        return;
    }
    if (mark == kSignalReply) {
        if (error < 0) trace_line(s_->id, std::string(": an HDR setting was refused: ") + s_->mpv->error_string(error));
        if (s_->settings_pending > 0 && --s_->settings_pending == 0) signal_settled();
        return;
    }
    if (mark == kDurationReply || mark == kTracksReply) {
        const bool has = error >= 0 && property && property->data;
        if (mark == kDurationReply) {
            s_->duration_answered = true;
            const double d = has && property->format == MPV_FORMAT_DOUBLE ? *static_cast<const double*>(property->data) : -1;
            s_->duration = std::isfinite(d) && d >= 0 ? d : -1.0;
        } else {
            s_->tracks_answered = true;
            if (has && property->format == MPV_FORMAT_NODE) s_->tracks = tracks_of(*static_cast<const mpv_node*>(property->data));
        }
        if (s_->duration_answered && s_->tracks_answered) report_opened();
        return;
    }
    if ((mark & kAidMark) && !(mark & kSeekMark)) {
        const auto row = static_cast<std::size_t>(mark & ~kAidMark);
        const auto stream = std::exchange(s_->switching_to, std::nullopt);
        const bool ok = error >= 0 && stream.has_value();
        if (!model_) return;
        auto& core = model_->core();
        if (ok) {
            s_->audio_stream = stream;
            core.set_active_audio_stream(*stream);
        }
        core.audio_track_switched(row, ok);
        model_->wake();
    }
}

void NativeVideoPlayer::report_opened() {
    if (!s_ || s_->reported_opened) return;
    s_->reported_opened = true;
    const double duration = s_->duration;
    const bool has_audio = std::ranges::any_of(s_->tracks, [](const Track& t) { return t.audio; });
    if (!model_) return;
    const std::int64_t ms = duration < 0 ? -1 : static_cast<std::int64_t>(std::llround(duration * 1000.0));
    const std::uint64_t id = s_->id;
    model_->core().native_video_opened(id, ms, has_audio);
    wake_and_drain();
    if (!s_ || s_->id != id) return;
    // The observed selection, once mpv has said it (before, its first track is taken to play); each later
    // change reaches the core as it comes.
    if (s_->audio_stream) model_->core().set_active_audio_stream(*s_->audio_stream);
    if (const auto row = std::exchange(s_->wanted_audio_row, std::nullopt)) select_audio_track(*row);
}

void NativeVideoPlayer::set_flag(const char* name, bool value) {
    if (!s_) return;
    if (std::string_view(name) == "pause") s_->pause_asked = value;
    int flag = value ? 1 : 0;  // copied by mpv before the call returns
    s_->mpv->set_property_async(s_->handle, 0, name, MPV_FORMAT_FLAG, &flag);
}

void NativeVideoPlayer::report_state() {
    // Changes before the start are the start's own; at the end the core holds the end.
    if (!s_ || !s_->started || !model_ || s_->ended) return;
    const std::uint8_t code = player_state_code(s_->paused, s_->paused_for_cache, s_->seeking);
    if (s_->last_state == code) return;
    s_->last_state = code;
    const std::uint64_t id = s_->id;
    model_->core().native_video_state_changed(id, code);
    wake_and_drain();
    if (s_ && s_->id == id) report_progress(true);  // the bar's play button follows at once
}

void NativeVideoPlayer::report_progress(bool force) {
    if (!s_ || !model_) return;
    const auto now = Clock::now();
    if (!force && s_->progress_at && now - *s_->progress_at < kProgressEvery) return;
    s_->progress_at = now;
    const double total = s_->duration > 0 ? s_->duration : 0.0;
    // Through the model: the video bar shows it too.
    model_->update_video_progress(s_->id, s_->time_pos, total, !s_->paused);
}

void NativeVideoPlayer::reveal() {
    mark_stage(kFirstDrawn, "first frame drawn");
    s_->revealed = true;
    trace_line(s_->id, ": revealed");
    // The paint the play goes on with, where the frames go (straight onto the surface while it takes them);
    // should none come (the window hidden meanwhile), the play starts all the same.
    if (model_ && model_->canvas()) model_->canvas()->request_frame();
    const std::uint64_t id = s_->id;
    QTimer::singleShot(kStartWait, this, [this, id] {
        if (s_ && s_->id == id) start_playing();
    });
}

// The first frame is on the screen and the way on is ready: mpv plays from it, unless it was paused
// meanwhile.
void NativeVideoPlayer::start_playing() {
    if (!s_ || s_->started) return;
    s_->started = true;
    // While the first frame stands, mpv draws it once more into the canvas's surface out of sight, where
    // its frames go straight: the first of them then costs no more than the others. Not when the paint
    // that stands drew it straight there already (the surface took the frames, full screen).
    if (CanvasWidget* canvas = model_ ? model_->canvas() : nullptr;
        canvas && !s_->held && s_->in_place_w > 0 && !s_->in_place_on_window)
        canvas->ready_straight([this](std::uint32_t framebuffer) { return redraw_in_place(framebuffer); });
    trace_line(s_->id, s_->held ? ": started paused" : ": playing");
    mark_stage(kStarted, "started");
    if (!s_->held) {
        s_->undelayed_play = s_->timed_frames;
        s_->undelayed_running.reset();
        set_flag("pause", false);
    } else {
        report_state();
    }
}

// The render context, made with the canvas's GL context current before the file loads: mpv's video
// output needs it when it starts.
bool NativeVideoPlayer::make_render_context() {
    CanvasWidget* canvas = model_ ? model_->canvas() : nullptr;
    if (!canvas || !canvas->make_current()) return false;
    const MpvTable& mpv = *s_->mpv;
    mpv_opengl_init_params gl{gl_proc, nullptr};
    int advanced = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    {
        const KeptDither kept;
        if (mpv.render_context_create(&s_->render, s_->handle, params) < 0) {
            s_->render = nullptr;
            return false;
        }
    }
    // A new frame: the canvas paints, and the paint draws it (draw).
    s_->update_target = std::make_unique<QPointer<NativeVideoPlayer>>(this);
    mpv.render_context_set_update_callback(
        s_->render,
        [](void* u) {
            QPointer<NativeVideoPlayer> p = *static_cast<QPointer<NativeVideoPlayer>*>(u);
            if (!p) return;
            QMetaObject::invokeMethod(p, [p] { if (p) p->frame_offered(); }, Qt::QueuedConnection);
        },
        s_->update_target.get());
    // How long a paint takes to reach the screen, from each new frame drawn to the canvas's swap.
    if (swap_watch_ != canvas) {
        swap_watch_ = canvas;
        connect(canvas, &CanvasWidget::framePresented, this, [this] { frame_swapped(); });
        connect(canvas, &CanvasWidget::routeChanged, this, [this] { present_delay_.way_changed(); });
    }
    return true;
}

void NativeVideoPlayer::delay_sound(std::int64_t us) {
    if (us == s_->sound_delay_us) return;
    s_->sound_delay_us = us;
    double seconds = static_cast<double>(us) / 1e6;  // copied by mpv before the call returns
    s_->mpv->set_property_async(s_->handle, 0, "audio-delay", MPV_FORMAT_DOUBLE, &seconds);
    if (us == present_delay_.delay_us())
        trace_line(s_->id, ": sound delayed " + std::to_string(us / 1000) + " ms for the pictures' way");
}

// While the play runs, at each picture on the screen: mpv's sound delay a step nearer the one wanted.
void NativeVideoPlayer::follow_sound_delay() {
    const auto now = Clock::now();
    if (!s_->sound_delay_at) {
        s_->sound_delay_at = now;
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - *s_->sound_delay_at).count();
    const std::int64_t next = followed_sound_delay(s_->sound_delay_us, present_delay_.delay_us(), elapsed);
    if (next == s_->sound_delay_us) {
        if (next == present_delay_.delay_us()) s_->sound_delay_at = now;
        return;
    }
    s_->sound_delay_at = now;
    delay_sound(next);
}

// A play begun with no sound delay runs, its restart heard: a moment later (mpv's sound has started by
// then), while its first frame still stands, the delay comes back at once (Session::undelayed_play).
// Should the moment come late (a busy GUI thread), a swap after it while that frame stands gives it back.
void NativeVideoPlayer::arm_sound_delay() {
    if (!s_ || !s_->undelayed_play || s_->paused || !s_->seek_restarted || s_->restart_due) return;
    if (!s_->undelayed_running) s_->undelayed_running = Clock::now();
    const std::uint64_t id = s_->id;
    QTimer::singleShot(kSoundStartWait, this, [this, id] {
        if (s_ && s_->id == id) (void)start_sound_delay();
    });
}

// The start of a play begun with no sound delay: the delay given back whole when SoundDelayStart says so.
// True while the start lasts (the delay is not followed then), false once it is over.
bool NativeVideoPlayer::start_sound_delay() {
    if (!s_->undelayed_play) return false;
    SoundDelayStart start;
    start.wanted_us = present_delay_.delay_us();
    start.given_us = s_->sound_delay_us;
    start.first_frame_stands = s_->timed_frames <= *s_->undelayed_play;
    start.held = s_->paused || !s_->seek_restarted || s_->restart_due;
    if (start.over()) {
        s_->undelayed_play.reset();
        s_->undelayed_running.reset();
        return false;
    }
    if (start.held) {
        s_->undelayed_running.reset();  // armed again when it runs
        return true;
    }
    if (!s_->undelayed_running) s_->undelayed_running = Clock::now();  // the first heard of it running
    start.running_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *s_->undelayed_running).count();
    const auto us = start.delay_now();
    if (!us) return true;
    if (trace_enabled())
        trace_line(s_->id, ": sound delay back at the start, " + std::to_string(*us / 1000) + " ms, " +
                               std::to_string(start.running_us / 1000) + " ms in");
    delay_sound(*us);
    s_->sound_delay_at.reset();
    s_->undelayed_play.reset();
    s_->undelayed_running.reset();
    return false;
}

// Before mpv restarts its playback while paused (a seek, the play again from the end): the sound's delay
// goes, so that the play that follows begins with its sound (see Session::sound_delay_us). A restart
// while the play runs keeps it: mpv starts its sound there at once.
void NativeVideoPlayer::undelay_sound_before_restart() {
    if (!s_ || s_->sound_delay_us == 0) return;
    if (!(s_->pause_asked || s_->paused || s_->ended || !s_->started)) return;
    delay_sound(0);
    s_->sound_delay_at.reset();
}

// The canvas's picture reached the screen: how long its paint took, and, for a frame drawn while the play
// runs, how late it came against the time mpv meant it for. The sound's delay follows the latter.
void NativeVideoPlayer::frame_swapped() {
    if (s_ && s_->warm_paint && !s_->started) start_playing();
    if (!s_) return;
    if (s_->drawn_at && (stages_ >> kFirstMoving & 1u)) mark_stage(kFirstMovingShown, "first moving frame swapped");
    const bool running = s_->started && !s_->paused && !s_->seeking && !s_->ended;
    if (const auto target = std::exchange(s_->drawn_target_us, std::nullopt); target && running) {
        present_delay_.measured(s_->mpv->get_time_us(s_->handle) - *target);
        // A new way to the screen is met at once, unless the play's first frame still stands (the delay
        // comes back then by arm_sound_delay).
        const bool first_stands = s_->undelayed_play && s_->timed_frames <= *s_->undelayed_play;
        if (const auto at_once = first_stands ? std::nullopt : present_delay_.jump()) {
            delay_sound(*at_once);
            s_->sound_delay_at = Clock::now();
        } else {
            (void)present_delay_.change();
        }
    }
    if (running && !start_sound_delay()) follow_sound_delay();
    else if (!running) s_->sound_delay_at.reset();
    if (!s_->drawn_at) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - *s_->drawn_at).count();
    s_->drawn_at.reset();
    lead_ms_ = std::clamp(lead_ms_ * 0.8 + ms * 0.2, kLeastLeadMs, kMostLeadMs);
}

// mpv has a new frame for the canvas (or something to draw again). mpv hands a frame over up to 50 ms
// before its time (video-timing-offset) and would hold the paint until then: the paint comes instead when
// the frame's time is as near as a paint takes to reach the screen, so the GUI thread never waits and the
// picture shows on time.
void NativeVideoPlayer::frame_offered() {
    if (!s_ || !s_->render || !model_ || !model_->canvas()) return;
    mark_stage(kFirstOffered, "first frame offered");
    // mpv's threads may wait for work of theirs that runs only here (its render thread): it runs now,
    // whenever the frame is to be drawn.
    if (model_->canvas()->make_current() &&
        (s_->mpv->render_context_update(s_->render) & MPV_RENDER_UPDATE_FRAME) == 0)
        return;
    const std::int64_t wait_us = frame_wait_us();
    if (wait_us <= 1000) {
        frame_timer_->stop();
        model_->canvas()->request_frame();
        return;
    }
    frame_timer_->start(static_cast<int>(wait_us / 1000));
}

// The time mpv means its next frame for, on its clock in microseconds; none for a redraw, a paused
// picture or no frame.
std::optional<std::int64_t> NativeVideoPlayer::next_frame_target_us() const {
    mpv_render_frame_info info{};
    mpv_render_param param{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info};
    if (s_->mpv->render_context_get_info(s_->render, param) < 0) return std::nullopt;
    if (!(info.flags & MPV_RENDER_FRAME_INFO_PRESENT) || (info.flags & MPV_RENDER_FRAME_INFO_REDRAW) ||
        info.target_time <= 0)
        return std::nullopt;
    return info.target_time;
}

// How long before the next frame's paint is due, less the time a paint takes: 0 when it is due now, or
// when mpv gives no time for it (a redraw, a paused picture).
std::int64_t NativeVideoPlayer::frame_wait_us() const {
    const auto target = next_frame_target_us();
    if (!target) return 0;
    const auto lead_us = static_cast<std::int64_t>(lead_ms_ * 1000);
    return std::clamp<std::int64_t>(*target - s_->mpv->get_time_us(s_->handle) - lead_us, 0, 1'000'000);
}

// On the canvas's paint, its context current: the newest frame into the texture, which the renderer
// then shows.
//
// mpv's video output and its core report apart, and the output waits only 200 ms for a frame to be
// drawn before it gives up and keeps the frame as its last one. So the first frame may be offered
// before the video's size is known, drawn before the playback restart is heard, or given up on before
// the paint comes. Once the restart is heard, the first picture is drawn whether or not a new frame is
// offered: a draw without one draws mpv's last frame again.
void NativeVideoPlayer::draw() {
    if (!s_ || !s_->handle || s_->failed || !QOpenGLContext::currentContext()) return;
    const MpvTable& mpv = *s_->mpv;
    if (!s_->render) return;
    bool offered = (mpv.render_context_update(s_->render) & MPV_RENDER_UPDATE_FRAME) != 0;
    if (!signal_ready()) return;
    // The first frame after mpv took the HDR settings is drawn with them: one offered before may not be.
    if (s_->signal != Session::Signal::Sdr && !s_->fresh_frame) {
        if (!offered) return;
        s_->fresh_frame = true;
    }
    const bool first = s_->restarted && !s_->revealed;
    const std::int64_t w = std::clamp<std::int64_t>(s_->shown_size().first, 0, kMostSide);
    const std::int64_t h = std::clamp<std::int64_t>(s_->shown_size().second, 0, kMostSide);
    if (w <= 0 || h <= 0) return;
    // The paint the play goes on with draws the way the frames will: not while mpv's alignment for drawing
    // in place is on its way (its answer asks for a paint).
    if (s_->revealed && !s_->started && !s_->align_asked) {
        s_->warm_paint = true;
        mark_stage(kWarmPaint, "warm paint");
    }
    if (offered && s_->started && !s_->held) mark_stage(kFirstMoving, "first moving frame drawn");
    // A frame whose time has not come is left for the paint due then (this one came for something else).
    if (offered && s_->revealed && frame_timer_->isActive() && frame_wait_us() > 2000) offered = false;
    const std::optional<std::int64_t> target = offered ? next_frame_target_us() : std::nullopt;
    // Drawn at the size it is shown at: a new size (the window or the zoom changed) draws mpv's frame
    // again, offered or not.
    const bridge::VideoPlacementFfi placed = model_ ? model_->core().video_placement() : bridge::VideoPlacementFfi{};
    const auto [tw, th] = [&] {
        if (!placed.valid) return std::pair<std::int64_t, std::int64_t>{w, h};
        const auto [sw, sh] = mpv_target_size(w, h, placed.w, placed.h, placed.rotation);
        return mpv_filled_size(w, h, sw, sh);
    }();
    // Shown at most at its own size, the texture has the shown size (to the pixel mpv's aspect sums
    // leave): a texel for each pixel.
    const auto [shown_w, shown_h] = mpv_target_size(kMostSide, kMostSide, placed.w, placed.h, placed.rotation);
    const bool texel_for_pixel = placed.valid && std::abs(tw - shown_w) <= 1 && std::abs(th - shown_h) <= 1;
    // The first frame goes where the frames after it will: the renderer, given the texture (nothing
    // drawn in it yet), says whether it takes the picture in place, and mpv draws it there. So mpv makes
    // its programs once, for that target: a software rasteriser makes them anew for each kind of target,
    // a fifth of a second on a cold shader cache, and the texture's would serve this frame alone.
    if (first && s_->signal == Session::Signal::Sdr && model_) {
        ready_texture(tw, th, texel_for_pixel);
        show_texture(w, h);
    }
    // The fitted picture of an SDR video: mpv draws straight into the canvas, its own box there the
    // picture's place (centred below the canvas's top inset), sparing the texture and the renderer's pass
    // over it; the renderer then blends its layers (a subtitle) over it there. Every paint then draws (a
    // paint without a new frame draws mpv's last one again).
    align_for_in_place(w, h);
    if (const auto place = in_place_target(w, h); place && render_in_place(*place)) {
        const MpvBox& box = place->box;
        render::Renderer::InPlaceRedraw redraw;
        if (s_->in_place_on_window) redraw = [this](std::uint32_t framebuffer) { return redraw_in_place(framebuffer); };
        model_->core().video_drawn_in_place(box.left, box.top, box.width, box.height, std::move(redraw));
        if (offered) s_->drawn_at = Clock::now(), s_->drawn_target_us = target, s_->timed_frames += target.has_value();
        if (first) {
            // Drawn as the frames after it will be, this paint is the one the play goes on with.
            s_->warm_paint = true;
            mark_stage(kWarmPaint, "warm paint (the first frame's)");
            reveal();
        }
        return;
    }
    const bool resized = s_->revealed && (tw != s_->tex_w || th != s_->tex_h);
    if (!(offered || first || resized || s_->texture_stale)) return;
    render_frame(tw, th, texel_for_pixel);
    if (offered) s_->drawn_at = Clock::now(), s_->drawn_target_us = target, s_->timed_frames += target.has_value();
    if (!s_->restarted) return;
    if (!s_->revealed) reveal();
    if (!model_) return;
    show_texture(w, h);
    // With its texture the renderer may take the picture in place: mpv's alignment for that is asked now,
    // while the first frame stands.
    align_for_in_place(w, h);
}

// The texture, a `w` x `h` picture, handed to the renderer as the picture with the stream's signal.
void NativeVideoPlayer::show_texture(std::int64_t w, std::int64_t h) {
    const bool hdr = s_->signal == Session::Signal::Pq || s_->signal == Session::Signal::Hlg;
    const auto transfer = !hdr ? render::VideoTransfer::Srgb
                          : s_->signal == Session::Signal::Pq ? render::VideoTransfer::Pq
                                                              : render::VideoTransfer::Hlg;
    model_->core().set_video_texture(s_->texture, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                     transfer, s_->matrix, s_->white.value_or(1.0f));
}

// Where the core placed a `w` x `h` picture when mpv can draw it there straight into the canvas: mpv's own
// centred box in the canvas below its top inset; none when the picture goes through the texture (an HDR
// signal, turned, zoomed or moved off that box, or the core's layers over most of the canvas).
std::optional<NativeVideoPlayer::InPlace> NativeVideoPlayer::in_place(std::int64_t w, std::int64_t h) const {
    if (s_->signal != Session::Signal::Sdr || !model_ || !model_->canvas()) return std::nullopt;
    const bridge::VideoPlacementFfi placed = model_->core().video_placement();
    if (!placed.valid || placed.rotation != 0) return std::nullopt;
    const auto [cw, ch] = model_->canvas()->size_px();
    const std::optional<std::uint32_t> top = model_->core().video_takes_in_place();
    if (!top || *top >= ch) return std::nullopt;
    const std::int64_t inset = *top;
    MpvBox box = mpv_picture_box(w, h, cw, ch - inset);
    box.top += inset;
    const auto near = [](std::int64_t a, float b) { return std::abs(static_cast<double>(a) - b) <= 1.0; };
    if (box.width <= 0 || !near(box.left, placed.x) || !near(box.top, placed.y) ||
        !near(box.left + box.width, placed.x + placed.w) || !near(box.top + box.height, placed.y + placed.h))
        return std::nullopt;
    return InPlace{static_cast<std::int64_t>(cw), static_cast<std::int64_t>(ch), inset, box};
}

// mpv's target for drawing the picture in place now. mpv clears the whole of its target before it draws,
// and a clear of less than the whole framebuffer costs a software rasteriser a pass over every pixel of
// it (a full one is nearly free): the target is the whole framebuffer when mpv's alignment puts the picture
// in its place there, and only the rows below the inset, where mpv centres it, otherwise. None while a new
// alignment is on its way to mpv (it may draw with either), or before the playback's restart (the frames
// before it are not shown): the picture goes through the texture meanwhile.
std::optional<NativeVideoPlayer::InPlaceTarget> NativeVideoPlayer::in_place_target(std::int64_t w, std::int64_t h) const {
    if (!s_->restarted || s_->align_asked) return std::nullopt;
    const auto place = in_place(w, h);
    if (!place) return std::nullopt;
    if (mpv_picture_box(w, h, place->canvas_w, place->canvas_h, s_->align_y) == place->box)
        return InPlaceTarget{place->canvas_w, place->canvas_h, place->box};
    MpvBox below = mpv_picture_box(w, h, place->canvas_w, place->canvas_h - place->inset, s_->align_y);
    below.top += place->inset;
    if (below == place->box) return InPlaceTarget{place->canvas_w, place->canvas_h - place->inset, place->box};
    return std::nullopt;
}

// As align_for_in_place would ask it for the picture the poster stands for, placed as the poster is (the
// video's display size not known yet, its shape is the poster's): none when the poster is not placed
// upright or no alignment places it. The core rounds the fitted picture's height where mpv cuts it, so
// mpv's box may be a row shorter than the poster's: the alignment holds for both when one does. A guess
// that proves wrong is put right as the first frame shows.
std::optional<double> NativeVideoPlayer::align_at_open() const {
    if (!model_ || !model_->canvas()) return std::nullopt;
    const bridge::VideoPlacementFfi placed = model_->core().video_placement();
    if (!placed.valid || placed.rotation != 0) return std::nullopt;
    const auto [cw, ch] = model_->canvas()->size_px();
    const std::int64_t w = std::llround(placed.w), h = std::llround(placed.h), top = std::llround(placed.y);
    if (w <= 0 || h <= 1 || top < 0 || static_cast<std::int64_t>(ch) <= h) return std::nullopt;
    const std::optional<double> as_placed = mpv_align_placed(w, h, mpv_picture_box(w, h, cw, ch), ch, top);
    // The fitted picture is centred below the canvas's top inset.
    const std::int64_t inset = std::llround(2.0 * placed.y + placed.h - static_cast<double>(ch));
    if (inset < 0 || inset >= static_cast<std::int64_t>(ch)) return as_placed;
    std::pair<std::int64_t, std::int64_t> wanted[2];
    for (const std::int64_t rows : {h, h - 1}) {
        MpvBox box = mpv_picture_box(w, rows, cw, ch - inset);
        box.top += inset;
        const MpvBox whole = mpv_picture_box(w, rows, cw, ch);
        if (whole.width != box.width || whole.height != box.height) return as_placed;  // mpv centres it below
        wanted[h - rows] = {static_cast<std::int64_t>(ch) - box.height, box.top};
    }
    if (const std::optional<double> both = mpv_align_for_all(wanted)) return both;
    return as_placed;
}

// Asked as soon as the picture is placed, before it is revealed: the texture mpv draws into meanwhile has
// the picture's shape, no rows free, and so no alignment moves it.
void NativeVideoPlayer::align_for_in_place(std::int64_t w, std::int64_t h) {
    if (s_->align_asked) return;  // one write at a time
    const auto place = in_place(w, h);
    if (!place) return;
    // The alignment mpv holds already puts it there.
    if (mpv_picture_box(w, h, place->canvas_w, place->canvas_h, s_->align_y) == place->box) return;
    const std::optional<double> align =
        mpv_align_placed(place->box.width, place->box.height, mpv_picture_box(w, h, place->canvas_w, place->canvas_h),
                         place->canvas_h, place->box.top);
    if (!align || *align == s_->align_y) return;
    double value = *align;  // copied by mpv before the call returns
    if (s_->mpv->set_property_async(s_->handle, kAlignReply, "video-align-y", MPV_FORMAT_DOUBLE, &value) >= 0)
        s_->align_asked = value;
}

bool NativeVideoPlayer::signal_ready() const {
    if (s_->signal == Session::Signal::Unknown) return false;
    return s_->signal == Session::Signal::Sdr || (s_->settings_pending == 0 && s_->white.has_value());
}

// mpv's video parameters, the first time they come (with the first frame, before it is offered). An HDR
// stream's signal is kept as it is: mpv's target becomes the stream's own transfer and primaries, with
// the peak it takes the stream to have (an HLG signal otherwise goes through mpv's display transform),
// and no tone map or peak detection of its own. The stream's white is read on a thread meanwhile.
void NativeVideoPlayer::take_signal(const std::string& gamma, const std::string& primaries_name, double sig_peak) {
    using Signal = Session::Signal;
    if (gamma.empty()) return;  // the parameters before the first frame's
    mark_stage(kSignalKnown, "signal known");
    s_->signal = gamma == "pq" ? Signal::Pq : gamma == "hlg" ? Signal::Hlg : Signal::Sdr;
    if (s_->signal == Signal::Sdr) {
        if (model_ && model_->canvas()) model_->canvas()->request_frame();  // a frame offered before may be drawn now
        return;
    }
    trace_line(s_->id, ": HDR (" + gamma + ", " + primaries_name + "): drawn as its own signal");
    s_->matrix = decode::ColorTransform::from_cicp(cicp_primaries(primaries_name), 8, 0, true).matrix;
    // Peaks in cd/m², written without the locale.
    char peak[32] = "10000";
    if (s_->signal == Signal::Hlg) {
        const double nits = std::isfinite(sig_peak) && sig_peak > 0 ? sig_peak * 203.0 : 1000.0;
        const auto whole = static_cast<int>(std::lround(std::clamp(nits, 10.0, 10000.0)));  // mpv takes whole nits
        const auto [end, ec] = std::to_chars(peak, peak + sizeof peak - 1, whole);
        *(ec == std::errc{} ? end : peak) = '\0';
    }
    const std::string primaries = primaries_name.empty() ? "bt.2020" : primaries_name;
    const std::pair<const char*, std::string> settings[] = {{"target-trc", gamma},
                                                            {"target-prim", primaries},
                                                            {"target-peak", peak},
                                                            {"tone-mapping", "clip"},
                                                            {"hdr-compute-peak", "no"}};
    for (const auto& [key, value] : settings) {
        const char* text = value.c_str();  // copied by mpv before the call returns
        if (s_->mpv->set_property_async(s_->handle, kSignalReply, key, MPV_FORMAT_STRING, &text) >= 0)
            ++s_->settings_pending;
    }
    read_white();
}

// Once everything the HDR picture needs is there, the next frame mpv offers is drawn. mpv offers one when
// it has taken the settings; should that offer have come before their answers did, the frame it has is
// drawn after a while anyway.
void NativeVideoPlayer::signal_settled() {
    if (!signal_ready()) return;
    const std::uint64_t id = s_->id;
    QTimer::singleShot(kFreshFrameWait, this, [this, id] {
        if (!s_ || s_->id != id || s_->fresh_frame) return;
        s_->fresh_frame = true;
        if (model_ && model_->canvas()) model_->canvas()->request_frame();
    });
    if (model_ && model_->canvas()) model_->canvas()->request_frame();
}

// The stream's white, as the poster reads it, on a thread of its own: the player's answer comes back
// to the GUI thread for this session only.
void NativeVideoPlayer::read_white() {
    const std::uint64_t id = s_->id;
    auto input = s_->loader ? decode::ffmpeg::VideoInput::from_reader(s_->name, s_->loader->reader())
                            : decode::ffmpeg::VideoInput::from_path(s_->file);
    auto cancel = s_->white_cancel;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto job = [this, id, input = std::move(input), cancel, done] {
        float white = decode::ffmpeg::stream_peak({});
        // FFmpeg's code is reached only once its library is there.
        if (decode::ffmpeg::ff_available() && !cancel->load())
            (void)kz_catch_exception([&] { white = decode::ffmpeg::stream_peak_of(input, cancel.get()); });
        // The player joins this thread before it goes, so it is there to post to.
        (void)kz_catch_exception([&] {
            QMetaObject::invokeMethod(
                this,
                [this, id, white] {
                    if (!s_ || s_->id != id || s_->white) return;
                    s_->white = white;
                    signal_settled();
                },
                Qt::QueuedConnection);
        });
        done->store(true);
    };
    join_finished();
    reapers_.reserve(reapers_.size() + 1);
    if (auto thread = spawn(std::move(job))) reapers_.push_back(Reaper{std::move(*thread), std::move(done)});
    else s_->white = decode::ffmpeg::stream_peak({});  // no thread to be had: the usual white
}

// The texture mpv draws into, made or remade at `w` x `h` (what it holds is left as it was when it keeps
// its size), sampled texel for pixel when `nearest`.
void NativeVideoPlayer::ready_texture(std::int64_t w, std::int64_t h, bool nearest) {
    GLint previous_fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous_fbo);
    GLint previous_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
    const bool float_texture = s_->signal == Session::Signal::Pq || s_->signal == Session::Signal::Hlg;
    if (s_->tex_w != w || s_->tex_h != h || !s_->texture || s_->float_texture != float_texture) {
        if (!s_->texture) glGenTextures(1, &s_->texture);
        if (!s_->fbo) glGenFramebuffers(1, &s_->fbo);
        glBindTexture(GL_TEXTURE_2D, s_->texture);
        glTexImage2D(GL_TEXTURE_2D, 0, float_texture ? GL_RGBA16F : GL_RGBA8, static_cast<GLsizei>(w),
                     static_cast<GLsizei>(h), 0, GL_RGBA, float_texture ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
        s_->float_texture = float_texture;
        s_->nearest = !nearest;  // the filter is set below
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, s_->fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_->texture, 0);
        s_->tex_w = w;
        s_->tex_h = h;
        s_->texture_stale = true;  // nothing drawn in it yet
    }
    // Drawn at the size it is shown at, a texel covers a pixel: the nearest is the texel itself, and
    // far cheaper to sample for a software rasteriser than a blend of four.
    if (s_->nearest != nearest) {
        glBindTexture(GL_TEXTURE_2D, s_->texture);
        const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        s_->nearest = nearest;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_fbo));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_texture));
}

// mpv's newest frame into the texture, made or remade at `w` x `h`.
void NativeVideoPlayer::render_frame(std::int64_t w, std::int64_t h, bool nearest) {
    ready_texture(w, h, nearest);
    GLint previous_fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous_fbo);
    GLint previous_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
    // Drawn the GL way up (the picture's top in the last row), as the renderer samples an upload whose
    // first row is the picture's top at the quad's top: not flipped.
    mpv_render_into(s_->fbo, w, h, false);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_fbo));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_texture));
    s_->texture_stale = false;
    ++s_->frames;
}

// mpv's frame into `framebuffer`, taken as `w` x `h` pixels, drawn upside down when `flip`. mpv does not
// hold the draw for the frame's time: the paint came when that was near (frame_offered).
void NativeVideoPlayer::mpv_render_into(std::uint32_t framebuffer, std::int64_t w, std::int64_t h, bool flip) {
    mpv_opengl_fbo fbo{static_cast<int>(framebuffer), static_cast<int>(w), static_cast<int>(h), 0};
    int flip_y = flip ? 1 : 0;
    int block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip_y},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const KeptDither kept;
    glDisable(GL_DITHER);  // as mpv set it for its draws
    s_->mpv->render_context_render(s_->render, params);
}

// mpv's newest frame (or its last one again) straight into the framebuffer bound for the paint, the
// canvas's (or, on its native surface, the window's own): into the target's pixels at the bottom (GL's
// rows go up from there; the whole framebuffer when mpv's alignment allows), which mpv takes for the whole
// target. It scales the picture into its box there and fills the rest with the letterbox's colour.
bool NativeVideoPlayer::render_in_place(const InPlaceTarget& place) {
    GLint target = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    const std::int64_t w = place.width, h = place.height;
    if (w <= 0 || h <= 0) return false;
    s_->in_place_w = w;
    s_->in_place_h = h;
    s_->in_place_align = s_->align_y;
    // Into the surface's own framebuffer, which forgets the frame at its swap: the canvas says so.
    const CanvasWidget* canvas = model_ ? model_->canvas() : nullptr;
    s_->in_place_on_window = canvas && canvas->drawing_into_surface();
    GLint previous_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
    // The canvas's rows go up from the bottom, as a window's do: mpv draws it flipped.
    mpv_render_into(static_cast<std::uint32_t>(target), w, h, true);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_texture));
    s_->texture_stale = true;
    ++s_->frames;
    ++s_->frames_in_place;
    return true;
}

// The frame last drawn in place, drawn again the same way into `framebuffer` (of the canvas's size,
// bound) for a copy of the picture on screen: mpv draws its last frame again when no new one waits.
bool NativeVideoPlayer::redraw_in_place(std::uint32_t framebuffer) {
    if (!s_ || !s_->render || s_->failed || s_->in_place_w <= 0 || s_->in_place_h <= 0) return false;
    // mpv would place the picture elsewhere than it drew it.
    if (s_->align_asked || s_->align_y != s_->in_place_align) return false;
    GLint previous_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
    mpv_render_into(framebuffer, s_->in_place_w, s_->in_place_h, true);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_texture));
    return true;
}

// mpv ends a file cut short (a copy or a download broken off) as if it were whole. Its end position falls
// short of the container's length on a whole clip too, by the last picture's time (seconds, for a slow
// slide show): where it does by more than a cut allows, the packets from there on are read with FFmpeg on
// a thread of the player's own, and where they stop short too, the core puts the reason on the canvas as
// for a cut stream of its own session. The answer holds for the session's later ends.
void NativeVideoPlayer::check_cut() {
    if (!s_ || !model_) return;
    if (s_->cut) {
        if (!s_->cut->empty()) {
            model_->core().native_video_cut_short(s_->id, *s_->cut);
            wake_and_drain();
        }
        return;
    }
    if (s_->cut_probing) return;
    auto input = s_->loader ? decode::ffmpeg::VideoInput::from_reader(s_->name, s_->loader->reader())
                            : decode::ffmpeg::VideoInput::from_path(s_->file);
    const double from = s_->time_pos;
    const double duration = s_->duration;
    join_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    reapers_.reserve(reapers_.size() + 1);
    auto thread = spawn([this, input = std::move(input), from, duration, cancel = s_->cut_cancel,
                        session = s_->id, done] {
        std::string reason;
        try {
            // FFmpeg's code is reached only once its library is there.
            if (duration > 0 && decode::ffmpeg::ff_available() &&
                !decode::ffmpeg::cut_short_reason(from, duration).empty())
                reason = decode::ffmpeg::ff_cut_short_from(input, from, cancel.get());
        } catch (...) {
            reason.clear();  // no verdict: no card
        }
        // The player joins this thread before it goes, so it is there to post to.
        try {
            QMetaObject::invokeMethod(
                this, [this, session, reason = std::move(reason)]() mutable { cut_probed(session, std::move(reason)); },
                Qt::QueuedConnection);
        } catch (...) {
        }
        done->store(true);
    });
    if (!thread) return;  // no thread to be had: no verdict, and the end stays silent
    reapers_.push_back(Reaper{std::move(*thread), std::move(done)});
    s_->cut_probing = true;
}

void NativeVideoPlayer::cut_probed(std::uint64_t session, std::string reason) {
    if (!s_ || s_->id != session) return;
    s_->cut_probing = false;
    s_->cut = std::move(reason);
    // Played on or sought back meanwhile: the next end says it.
    if (s_->ended) check_cut();
}

void NativeVideoPlayer::join_finished() {
    std::erase_if(reapers_, [](Reaper& r) {
        if (!r.done->load()) return false;
        r.thread.join();
        return true;
    });
}

void NativeVideoPlayer::teardown() {
    if (!s_) return;
    auto s = std::move(s_);
    s->cut_cancel->store(true);
    s->white_cancel->store(true);  // a read of the white still going ends
    const MpvTable& mpv = *s->mpv;
    if (model_) model_->core().set_video_texture(0, 0, 0);
    CanvasWidget* canvas = model_ ? model_->canvas() : nullptr;
    // The render context and the texture go with the GL context current, before the handle.
    const bool current = canvas && canvas->make_current();
    if (s->render) {
        mpv.render_context_set_update_callback(s->render, nullptr, nullptr);
        if (!current) {
            // Freeing it needs its GL context, and the handle waits for it: both are left behind.
            trace_line(s->id, ": no GL context to stop in; the player is left running");
            (void)s->wake_target.release();
            (void)s->update_target.release();
            mpv.set_wakeup_callback(s->handle, nullptr, nullptr);
            return;
        }
        mpv.render_context_free(s->render);
    }
    if (current) {
        if (s->fbo) glDeleteFramebuffers(1, &s->fbo);
        if (s->texture) glDeleteTextures(1, &s->texture);
    }
    trace_line(s->id, ": stopped + torn down");
    if (!s->handle) return;
    mpv.set_wakeup_callback(s->handle, nullptr, nullptr);
    // mpv's core may still be busy with the file (a damaged one can keep it so for seconds): the handle is
    // destroyed on a thread of its own, with the archive reader its streams read from.
    join_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Session> owned(std::move(s));
    reapers_.reserve(reapers_.size() + 1);
    auto thread = spawn([owned, done] {
        owned->mpv->terminate_destroy(owned->handle);
        done->store(true);
    });
    if (thread) reapers_.push_back(Reaper{std::move(*thread), std::move(done)});
    else owned->mpv->terminate_destroy(owned->handle);  // no thread to be had
}

void NativeVideoPlayer::stop() {
    pending_.reset();
    teardown();
}

void NativeVideoPlayer::pause() {
    if (!s_ && pending_) pending_->held = true;
    if (s_ && !s_->started) s_->held = true;
    set_flag("pause", true);
}

void NativeVideoPlayer::resume() {
    if (!s_ && pending_) pending_->held = false;
    if (!s_) return;
    if (!s_->started) {  // it plays once its start is ready
        s_->held = false;
        return;
    }
    if (s_->ended) {
        undelay_sound_before_restart();
        s_->ended = false;
        s_->restart_due = true;
        const char* cmd[] = {"seek", "0", "absolute", nullptr};
        s_->mpv->command_async(s_->handle, 0, cmd);
    }
    if (s_->sound_delay_us == 0) {
        // A restart asked for and not heard draws the play's first frame: the one standing now is not it.
        s_->undelayed_play = s_->timed_frames + (s_->restart_due || !s_->seek_restarted ? 1 : 0);
        s_->undelayed_running.reset();
    }
    set_flag("pause", false);
}

void NativeVideoPlayer::seek_by(std::uint64_t generation, std::int64_t milliseconds) {
    if (!s_ || s_->duration < 0) return;  // no numeric duration: nothing, and no report
    undelay_sound_before_restart();
    s_->ended = false;
    // From the last seek's target while it has not landed: quick taps add up instead of each going from
    // the place the playback was last heard at.
    const double target = relative_seek_target(s_->seek_target.value_or(s_->time_pos), milliseconds, s_->duration);
    const std::string text = seconds_text(target);
    const char* cmd[] = {"seek", text.c_str(), "absolute+exact", nullptr};
    s_->mpv->command_async(s_->handle, kSeekMark | (generation & ~kSeekMark), cmd);
    note_seek(target);
    trace_line(s_->id, ": seek by " + std::to_string(milliseconds) + " ms to " + text);
    report_progress(true);
}

void NativeVideoPlayer::note_seek(double target) {
    s_->seek_target = target;
    s_->seek_asked = Clock::now();
    s_->seek_restarted = false;
    s_->time_pos = target;
    present_delay_.way_changed();  // the video line comes over the picture
}

double NativeVideoPlayer::duration() const { return s_ && s_->duration > 0 ? s_->duration : 0.0; }

// mpv seeks absolute positions to the frame; a finite tolerance needs no more.
void NativeVideoPlayer::seek_to(double seconds, double tolerance) {
    if (!s_ || !(s_->duration > 0) || !std::isfinite(seconds)) return;
    undelay_sound_before_restart();
    s_->ended = false;
    const std::string text = seconds_text(std::clamp(seconds, 0.0, s_->duration));
    // Any distance allowed (a dragged scrubber): the key frame before, which shows at once.
    const char* cmd[] = {"seek", text.c_str(), std::isinf(tolerance) ? "absolute+keyframes" : "absolute+exact", nullptr};
    s_->mpv->command_async(s_->handle, 0, cmd);
    note_seek(std::clamp(seconds, 0.0, s_->duration));
    report_progress(true);
}

void NativeVideoPlayer::step(bool forward) {
    if (!s_) return;
    if (!s_->started) s_->held = true;
    if (!s_->paused) set_flag("pause", true);
    if (!forward) undelay_sound_before_restart();  // a step back is a seek
    s_->ended = false;
    // At the last frame mpv steps nowhere; before the first it stays.
    const char* cmd[] = {forward ? "frame-step" : "frame-back-step", nullptr};
    s_->mpv->command_async(s_->handle, 0, cmd);
    report_progress(true);
}

void NativeVideoPlayer::set_muted(bool muted) {
    if (!s_) return;
    s_->muted = muted;
    set_flag("mute", muted);
}

std::optional<std::int64_t> NativeVideoPlayer::active_audio_stream() const {
    return s_ ? s_->audio_stream : std::nullopt;
}

void NativeVideoPlayer::select_audio_track(std::size_t row) {
    if (!model_) return;
    // Asked for before mpv has listed the file's tracks (or before the player has opened): switched to
    // once they are known.
    if (!s_ && pending_) {
        pending_->audio_row = row;
        return;
    }
    if (!s_) return;
    if (!s_->reported_opened) {
        s_->wanted_audio_row = row;
        return;
    }
    auto& core = model_->core();
    // The core's row names its demuxer stream; mpv's tracks carry theirs as ff-index.
    const std::int64_t stream = core.audio_track_stream(row);
    const auto track = std::ranges::find_if(s_->tracks, [&](const Track& t) { return t.audio && t.ff_index == stream; });
    std::int64_t id = track == s_->tracks.end() ? -1 : track->id;  // copied by mpv before the call returns
    const bool asked = stream >= 0 && id >= 0 && row < kAidMark &&
                       s_->mpv->set_property_async(s_->handle, kAidMark | row, "aid", MPV_FORMAT_INT64, &id) >= 0;
    if (asked) {
        s_->switching_to = stream;  // answered in take_reply
        return;
    }
    core.audio_track_switched(row, false);
    model_->wake();
}

}  // namespace kz::shell
