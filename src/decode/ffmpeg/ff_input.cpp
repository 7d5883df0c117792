#include "decode/ffmpeg/ff_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "common/utf8.h"
#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/ff_limits.h"
#include "decode/ffmpeg/riff_sizes.h"
#include "decode/ffmpeg/video_decoder.h"

namespace kz::decode::ffmpeg {
namespace {

constexpr int kIoBufferBytes = 32 * 1024;
constexpr std::int64_t kOpenWindowMs = 20'000;

// Demuxers that read further files or network addresses named inside the input: playlists and
// manifests, composition lists and session descriptions. A video from disk or an archive is one file.
constexpr std::array<std::string_view, 7> kRefusedDemuxers = {"hls", "dash", "concat", "imf", "sdp", "rtp", "rtsp"};

bool refused(std::string_view name) {
    return std::find(kRefusedDemuxers.begin(), kRefusedDemuxers.end(), name) != kRefusedDemuxers.end();
}

// FFmpeg's demuxer whitelist: every demuxer this FFmpeg has except the refused ones. FFmpeg checks it after
// probing and before the chosen demuxer reads its header.
const std::string& allowed_demuxers() {
    static const std::string list = [] {
        std::string out;
        void* it = nullptr;
        while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
            std::string_view names = f->name ? f->name : "";
            while (!names.empty()) {
                const auto comma = names.find(',');
                const std::string_view name = names.substr(0, comma);
                if (!name.empty() && !refused(name)) {
                    if (!out.empty()) out += ',';
                    out += name;
                }
                if (comma == std::string_view::npos) break;
                names.remove_prefix(comma + 1);
            }
        }
        return out;
    }();
    return list;
}

std::int64_t now_ms(const InterruptState& s) { return elapsed_ms(s.origin, s.now()); }


// Set on the thread whose container asked for one stream more than max_streams allows. FFmpeg then fails
// with "Cannot allocate memory" and frees the context, so its log line is the only sign of what happened.
thread_local bool t_stream_cap_hit = false;

void log_callback(void* avcl, int level, const char* fmt, va_list args) {
    constexpr std::string_view kStreamCap = "Number of streams exceeds max_streams";
    if (fmt && std::string_view(fmt).starts_with(kStreamCap)) t_stream_cap_hit = true;
    av_log_default_callback(avcl, level, fmt, args);  // prints what the log level lets through
}

// A RIFF file whose chunk sizes would have FFmpeg allocate more than the file holds (riff_sizes.h). A file
// that cannot be opened here passes: the open that follows reports it.
[[nodiscard]] std::expected<void, std::string> check_riff_sizes(const VideoInput& input) {
    if (const auto* b = std::get_if<VideoInput::Bytes>(&input.source)) {
        if (!b->bytes) return {};
        return riff::check_chunk_sizes(*b->bytes);
    }
    if (const auto* r = std::get_if<VideoInput::Ranged>(&input.source)) {
        if (!r->reader) return {};
        RangeReader& reader = *r->reader;
        return riff::check_chunk_sizes(reader.size(), [&reader](std::uint64_t offset, std::span<std::uint8_t> out) {
            return reader.read_at(offset, out).value_or(0);
        });
    }
    const int fd = ::open(std::get<VideoInput::Path>(input.source).path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::expected<void, std::string> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        result = riff::check_chunk_sizes(static_cast<std::uint64_t>(st.st_size),
                                         [fd](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
                                             std::size_t done = 0;
                                             while (done < out.size()) {
                                                 const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                                                           static_cast<off_t>(offset + done));
                                                 if (n < 0 && errno == EINTR) continue;
                                                 if (n <= 0) break;
                                                 done += static_cast<std::size_t>(n);
                                             }
                                             return done;
                                         });
    }
    ::close(fd);
    return result;
}

// The one turn of large openings in the process.
struct OpeningTurns {
    std::mutex mu;
    std::condition_variable freed;
    bool taken = false;  // guarded by mu
};

OpeningTurns& opening_turns() {
    static OpeningTurns turns;
    return turns;
}

// The largest decoded picture of the container's video streams as its header gives them.
std::uint64_t largest_picture(const AVFormatContext& ctx) {
    std::uint64_t most = 0;
    for (unsigned i = 0; i < ctx.nb_streams; ++i) {
        const AVCodecParameters* par = ctx.streams[i]->codecpar;
        if (par && par->codec_type == AVMEDIA_TYPE_VIDEO) most = std::max(most, decoder_picture_bytes(*par));
    }
    return most;
}

// Waits for the turn (see kOpeningTurnWait) and holds it until the result goes; none when the wait was
// cancelled. After the longest wait the opening goes ahead without a turn.
std::optional<std::shared_ptr<void>> take_opening_turn(const InterruptState& is) {
    OpeningTurns& turns = opening_turns();
    const auto cancelled = [&] {
        return (is.external_cancel && is.external_cancel->load()) || (is.shared_cancel && is.shared_cancel->load());
    };
    std::unique_lock lock(turns.mu);
    const auto give_up = std::chrono::steady_clock::now() + kOpeningTurnWait;
    while (turns.taken) {
        if (cancelled()) return std::nullopt;
        if (std::chrono::steady_clock::now() >= give_up) return std::shared_ptr<void>();
        turns.freed.wait_for(lock, std::chrono::milliseconds(50));
    }
    turns.taken = true;
    return std::shared_ptr<void>(&turns, [](void* p) {
        auto* t = static_cast<OpeningTurns*>(p);
        {
            std::lock_guard hold(t->mu);
            t->taken = false;
        }
        t->freed.notify_one();
    });
}

}  // namespace

std::string VideoInput::display_name() const {
    if (const auto* b = std::get_if<Bytes>(&source)) return b->name;
    if (const auto* r = std::get_if<Ranged>(&source)) return r->name;
    return utf8_lossy(std::get<Path>(source).path.native());
}

void ff_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_max_alloc(kMaxAllocBytes);
        av_log_set_level(AV_LOG_FATAL);
        av_log_set_callback(&log_callback);
    });
}

std::string ff_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return utf8_lossy(text);
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point origin, std::chrono::steady_clock::time_point now) {
    const auto d = now - origin;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
    return secs.count() * 1000 + nanos.count() / 1'000'000;
}

int interrupt_cb(void* opaque) {
    const auto* s = static_cast<const InterruptState*>(opaque);
    if (s->external_cancel && s->external_cancel->load(std::memory_order_relaxed)) return 1;
    if (s->shared_cancel && s->shared_cancel->load(std::memory_order_relaxed)) return 1;
    if (s->deadline_ms == -1) return 0;
    return now_ms(*s) > s->deadline_ms ? 1 : 0;
}

int mem_read(void* opaque, std::uint8_t* buffer, int size) {
    auto* r = static_cast<MemReader*>(opaque);
    if (!buffer || size <= 0) return AVERROR(EINVAL);
    if (r->ranged) {
        auto got = r->ranged->read_at(r->pos, std::span(buffer, static_cast<std::size_t>(size)));
        if (!got) return AVERROR(EIO);
        if (*got == 0) return AVERROR_EOF;
        r->pos += *got;
        return static_cast<int>(*got);
    }
    const std::uint64_t length = r->bytes ? r->bytes->size() : 0;
    if (r->pos >= length) return AVERROR_EOF;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), length - r->pos));
    std::memcpy(buffer, r->bytes->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

std::int64_t mem_seek(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<MemReader*>(opaque);
    const std::uint64_t size = r->ranged ? r->ranged->size() : r->bytes ? r->bytes->size() : 0;
    const auto length = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return length;
    std::int64_t base = 0;
    switch (whence) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<std::int64_t>(r->pos);
            break;
        case SEEK_END:
            base = length;
            break;
        default:
            return AVERROR(EINVAL);
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > length) return AVERROR(EINVAL);
    r->pos = static_cast<std::uint64_t>(target);
    return target;
}

std::expected<FfInput, std::string> FfInput::open(const VideoInput& input, const std::atomic<bool>* external_cancel,
                                                  bool keep_turn) {
    ff_init();
    FfInput in;
    in.interrupt_ = std::make_unique<InterruptState>();
    InterruptState& is = *in.interrupt_;
    is.origin = is.now();
    is.external_cancel = external_cancel;

    // Only regular files: a named pipe would block the open (and no deadline reaches into open(2)), and a
    // device never ends.
    if (const auto* p = std::get_if<VideoInput::Path>(&input.source)) {
        struct stat st {};
        if (::stat(p->path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return std::unexpected("couldn't open the video (" + input.display_name() + "): not a regular file");
    }
    if (auto sizes = check_riff_sizes(input); !sizes)
        return std::unexpected("damaged file (" + input.display_name() + "): " + sizes.error());

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return std::unexpected(std::string("out of memory (AVFormatContext)"));
    ctx->max_streams = kMaxTracks;
    ctx->interrupt_callback.callback = &interrupt_cb;
    ctx->interrupt_callback.opaque = &is;
    is.deadline_ms = now_ms(is) + kOpenWindowMs;

    std::string url;
    const char* protocols = "file";
    const VideoInput::Bytes* b = std::get_if<VideoInput::Bytes>(&input.source);
    const VideoInput::Ranged* ranged = std::get_if<VideoInput::Ranged>(&input.source);
    if (b || ranged) {
        if (b)
            in.reader_ = std::make_unique<MemReader>(MemReader{b->bytes, 0, nullptr});
        else
            in.reader_ = std::make_unique<MemReader>(MemReader{nullptr, 0, ranged->reader});
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
        if (!buffer) {
            avformat_free_context(ctx);
            return std::unexpected(std::string("out of memory (AVIO buffer)"));
        }
        in.io_.reset(avio_alloc_context(buffer, kIoBufferBytes, 0, in.reader_.get(), &mem_read, nullptr, &mem_seek));
        if (!in.io_) {
            av_free(buffer);
            avformat_free_context(ctx);
            return std::unexpected(std::string("out of memory (AVIOContext)"));
        }
        ctx->pb = in.io_.get();
        url = b ? b->name : ranged->name;
        std::erase(url, '\0');
        protocols = "";  // the bytes are all there is: nothing may be opened besides them
    } else {
        const std::string& native = std::get<VideoInput::Path>(input.source).path.native();
        // "file:" keeps a name such as "clip:1.mp4" or "http:x.mp4" a local file; a NUL would cut the path
        // short and open another file, so such a path opens nothing.
        if (native.find('\0') == std::string::npos) url = "file:" + native;
    }

    AVDictionary* raw_options = nullptr;
    av_dict_set(&raw_options, "protocol_whitelist", protocols, 0);
    av_dict_set(&raw_options, "format_whitelist", allowed_demuxers().c_str(), 0);
    // The image demuxer reads a name holding "%d" or "*" as a pattern of numbered or matching siblings:
    // one file is one file.
    av_dict_set(&raw_options, "pattern_type", "none", 0);
    DictPtr options(raw_options);
    AVDictionary* opts = options.release();
    const auto too_many_tracks = [&] {
        return std::unexpected("couldn't open the video (" + input.display_name() + "): " + kTooManyTracks);
    };
    t_stream_cap_hit = false;
    const int opened = avformat_open_input(&ctx, url.c_str(), nullptr, &opts);
    options.reset(opts);
    if (opened < 0) {
        // FFmpeg has freed the format context; the custom I/O context stays ours.
        in.release();
        if (t_stream_cap_hit) return too_many_tracks();
        return std::unexpected("couldn't open the video (" + input.display_name() + "): " + ff_error_text(opened));
    }
    in.ctx_.reset(ctx);

    // Probing decodes a few frames of each stream; the limits keep one hostile frame from taking gigabytes
    // and many seconds inside a decoder call, where the deadline cannot reach. No video decoder takes
    // pictures past kMaxVideoPixels, so probing decodes none of them either: the size is known without,
    // and the open that follows refuses the video with its size.
    if (largest_picture(*ctx) >= kLargePictureBytes) {
        auto turn = take_opening_turn(is);
        if (!turn) return std::unexpected("couldn't open the video (" + input.display_name() + "): cancelled");
        in.turn_ = std::move(*turn);
    }
    is.deadline_ms = now_ms(is) + kOpenWindowMs;
    const int probed = find_stream_info_limited(*ctx, static_cast<std::int64_t>(kMaxVideoPixels));
    is.deadline_ms = -1;
    if (t_stream_cap_hit) return too_many_tracks();  // streams found while probing (MPEG-TS) hit the cap
    if (probed < 0) return std::unexpected("unreadable video container: " + input.display_name());
    if (!keep_turn) in.end_opening();
    return in;
}

FfInput::FfInput(FfInput&& other) noexcept
    : ctx_(std::move(other.ctx_)),
      io_(std::move(other.io_)),
      reader_(std::move(other.reader_)),
      interrupt_(std::move(other.interrupt_)),
      turn_(std::move(other.turn_)) {}

FfInput& FfInput::operator=(FfInput&& other) noexcept {
    if (this != &other) {
        release();
        ctx_ = std::move(other.ctx_);
        io_ = std::move(other.io_);
        reader_ = std::move(other.reader_);
        interrupt_ = std::move(other.interrupt_);
        turn_ = std::move(other.turn_);
    }
    return *this;
}

FfInput::~FfInput() { release(); }

void FfInput::release() {
    // Order matters: the demuxer may still read through the I/O context and call the interrupt callback
    // while it closes, so the context goes first, then the I/O context with the buffer it holds now, then
    // the reader's bytes, then the interrupt state.
    ctx_.reset();
    io_.reset();
    reader_.reset();
    interrupt_.reset();
    turn_.reset();
}

void FfInput::set_cancel(std::shared_ptr<const std::atomic<bool>> flag) { interrupt_->shared_cancel = std::move(flag); }

void FfInput::set_op_deadline(std::optional<std::chrono::nanoseconds> window) {
    if (!window) {
        interrupt_->deadline_ms = -1;
        return;
    }
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*window);
    const auto rest = *window - secs;
    interrupt_->deadline_ms = now_ms(*interrupt_) + secs.count() * 1000 + rest.count() / 1'000'000;
}

bool FfInput::cancelled() const {
    const InterruptState& s = *interrupt_;
    return (s.external_cancel && s.external_cancel->load(std::memory_order_relaxed)) ||
           (s.shared_cancel && s.shared_cancel->load(std::memory_order_relaxed));
}

}  // namespace kz::decode::ffmpeg
