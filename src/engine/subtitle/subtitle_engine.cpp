/*
 * Keeps the subtitle picture for the playing item up to date. `ensure_loaded` resolves the track
 * and starts a worker reading its cues, `poll` collects the batches and the rasterizer built on
 * another worker, and `update` draws the lines due at the playhead and places them. They meet in
 * `cues_`, `load_` and `loaded_`: a load in progress sits in `load_`, and `loaded_` is set only
 * once it has ended without a failure. `generation_` rises whenever the picture or its place
 * changes, which is how `update` tells its caller that there is something new. Worker results
 * arrive through channels that are polled without waiting.
 */
#include "engine/subtitle/subtitle_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <charconv>

#include "engine/describe/jobs.h"

namespace kz::engine {
namespace {

namespace ff = decode::ffmpeg;

// "[\"a\", \"b\"]"
std::string lines_text(const std::vector<std::string>& lines) {
    // Quotes and backslashes inside a line are escaped so that its end stays clear in the trace:
    // a"b is shown as "a\"b".
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : lines[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

// Shortest text that reads back as the same float, whatever the locale.
std::string float_text(double v) {
    char buf[32];
    // `to_chars` writes no terminator, so the string is cut at the returned end. The shortest form
    // of a double takes at most 24 characters, which fits the buffer.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string float_text(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string bool_text(bool b) { return b ? "true" : "false"; }

// Together these two bound the text handed to the rasterizer, however many cues overlap.
constexpr std::size_t kMaxShownCues = 16;
constexpr std::size_t kMaxShownLines = kMaxCueLines;

}  // namespace

namespace subtitle {

std::string to_string(const Rect& r) {
    return "Rect { x: " + float_text(r.x) + ", y: " + float_text(r.y) + ", w: " + float_text(r.w) +
           ", h: " + float_text(r.h) + " }";
}

// Works on the text's bottom edge, not the bitmap's, since the bitmap has a margin of `pad` around
// the text. Take a 1920x1080 viewport, a video from y 140 to 940, an offset of 0.05 and a 600x120
// bitmap with pad 10. The offset is 54, so the text ends at 886; its height is 100, so y is 886 -
// 100 - 10 = 776 and x is 660.
Rect place(std::uint32_t bw, std::uint32_t bh, std::uint32_t pad, const Rect& video, float vw, float vh,
           float offset_pct) {
    const float w = static_cast<float>(bw);
    const float h = static_cast<float>(bh);
    const float offset = vh * offset_pct;
    const float video_bottom = video.y + video.h;
    // A positive offset lifts the text from the bottom of the visible video. Zero or a negative
    // one starts at the video's own bottom and moves down, into the bar below it: -0.05 in the
    // example gives 940 + 54 = 994.
    float bottom = offset > 0 ? std::min(video_bottom, vh) - offset : video_bottom - offset;
    // Limits the margin to half the shorter side, so that a large pad cannot make the text height
    // negative.
    const float m = std::clamp(static_cast<float>(pad), 0.0f, std::min(w / 2, h / 2));
    const float inner = std::max(h - 2 * m, 0.0f);
    // The lower bound is applied last and so wins: text taller than the viewport keeps its top
    // edge at 0 and runs over the bottom.
    bottom = std::max(std::min(bottom, vh), inner);
    const float x = std::max((vw - w) / 2, 0.0f);
    const float y = bottom - inner - m;
    return {x, y, w, h};
}

std::vector<std::string> display_lines(const CueTrack& track, std::chrono::nanoseconds t) {
    std::vector<std::string> out;
    std::vector<const SubtitleCue*> shown;
    // In track order, as active_at walks; stops as soon as the caps are reached, so ten thousand
    // overlapping cues cost a walk and no more.
    for (const SubtitleCue& cue : track.cues()) {
        // Stopping here relies on the cues being sorted by start time. A cue covers its start but
        // not its end, so of two cues running 1 to 3 s and 3 to 5 s only the second shows at 3 s.
        if (cue.start > t) break;
        if (!(t < cue.end)) continue;
        // Whole cues are compared, so a cue repeated over the same moment is drawn once, while a
        // single line shared by two different cues is kept in both.
        const bool repeat = std::ranges::any_of(shown, [&](const SubtitleCue* s) { return s->lines == cue.lines; });
        if (repeat) continue;
        shown.push_back(&cue);
        for (const std::string& line : cue.lines) {
            if (out.size() == kMaxShownLines) break;
            out.push_back(cues::cut_line(line));
        }
        if (shown.size() == kMaxShownCues || out.size() == kMaxShownLines) break;
    }
    return out;
}

}  // namespace subtitle

CueLoad& CueLoad::operator=(CueLoad&& other) noexcept {
    if (this != &other) {
        if (cancel) cancel->store(true);
        receiver = std::move(other.receiver);
        cancel = std::move(other.cancel);
        item = other.item;
        track = other.track;
        playlist_generation = other.playlist_generation;
    }
    return *this;
}

// Dropping a load in any way tells its worker to stop, through the flag both share. A load that
// was moved from has a null pointer here, so it does not cancel the work it handed on.
CueLoad::~CueLoad() {
    if (cancel) cancel->store(true);
}

SubtitleEngine::SubtitleEngine() : workers_(std::make_unique<describe::Workers>()) {}

SubtitleEngine::SubtitleEngine(SubtitleEngine&&) noexcept = default;

// Destroys and rebuilds in place, so the old engine's load is cancelled and its workers are joined
// in the destructor's order. The self test is essential, as the object would otherwise be
// destroyed before being moved from.
SubtitleEngine& SubtitleEngine::operator=(SubtitleEngine&& other) noexcept {
    if (this != &other) {
        this->~SubtitleEngine();
        new (this) SubtitleEngine(std::move(other));
    }
    return *this;
}

SubtitleEngine::~SubtitleEngine() {
    // Cancel before joining, so that a load in a read stops at once.
    load_.reset();
    rasterizer_rx_.reset();
    workers_.reset();
}

SubtitleEngine SubtitleEngine::from_settings(const Settings& settings) {
    SubtitleEngine e;
    e.selection_.on = settings.subtitles;
    e.selection_.always_forced = settings.forced_subtitles;
    e.style_ = settings.subtitle_style.clamped();
    const char* value = std::getenv("KZ_SUBTITLE_TRACE");
    e.trace_ = value && std::strcmp(value, "1") == 0;
    return e;
}

void SubtitleEngine::emit_trace(std::string message) {
    // Only the latest message is remembered: a state reported again and again prints once, but two
    // messages taking turns print each time.
    if (last_trace_ == message) return;
    const std::string line = "[subtitles] " + message + "\n";
    if (trace_sink_)
        trace_sink_(line);
    else
        std::fputs(line.c_str(), stderr);
    last_trace_ = std::move(message);
}

void SubtitleEngine::raise_generation() {
    ++generation_;
    // On overflow the count goes on from 1, so raising it never leaves it at 0.
    if (generation_ == 0) generation_ = 1;
}

void SubtitleEngine::start_rasterizer_build() {
    // Does nothing when the rasterizer exists or is being built. `workers_` is null in an engine
    // that was moved from.
    if (rasterizer_ || rasterizer_rx_ || !workers_) return;
    auto [tx, rx] = channel<hud::SubtitleRasterizer>();
    const bool started = workers_->start([tx = std::move(tx)](std::stop_token) mutable {
        try {
            (void)tx.send(hud::SubtitleRasterizer::create());
        } catch (...) {
            // Ends without sending: the engine starts another build later.
        }
    });
    // The receiver is kept only if the worker started; otherwise the next call tries again.
    if (started) rasterizer_rx_ = std::move(rx);
}

void SubtitleEngine::take_rasterizer() {
    if (!rasterizer_rx_) return;
    auto got = rasterizer_rx_->try_recv();
    if (got) {
        rasterizer_.emplace(std::move(*got));
        // The receiver doubles as the mark of a build in progress. It is dropped on success and
        // when the builder ended without a result, and in the second case that lets
        // `start_rasterizer_build` try anew; while the build runs it stays.
        rasterizer_rx_.reset();
    } else if (got.error() == TryRecvError::Disconnected) {
        rasterizer_rx_.reset();
    }
}

// Null until a build has delivered, so a caller has to cope without one and ask again; each call
// moves the build along.
hud::SubtitleRasterizer* SubtitleEngine::rasterizer_mut() {
    if (!rasterizer_) {
        start_rasterizer_build();
        take_rasterizer();
    }
    return rasterizer_ ? &*rasterizer_ : nullptr;
}

// Meant to be called repeatedly: it returns early while the resolved track is loaded or loading,
// and starts a new load only when the choice leads elsewhere.
void SubtitleEngine::ensure_loaded(const source::SharedSource& source, std::size_t item,
                                   std::uint64_t playlist_generation, const ff::MediaTrackCatalog* catalog,
                                   const std::optional<std::string>& audio_language) {
    start_rasterizer_build();
    if (!catalog) {
        trace([] { return std::string("waiting: the track catalog hasn't been probed yet"); });
        return;
    }
    const ff::MediaTrack* track = selection_.resolve_display(*catalog, audio_language);
    if (!track) {
        trace([&] {
            return "no track resolved from " + std::to_string(catalog->subtitles.tracks.size()) + " subtitle track(s)";
        });
        // Dropping the cues makes the next `update` clear the picture, and dropping the load
        // cancels its worker.
        cues_.reset();
        loaded_.reset();
        load_.reset();
        return;
    }
    const LoadKey key{item, track->id};
    if (loaded_ == key) return;
    // The playlist generation is part of the comparison because an item index alone may mean
    // another video after the playlist changes.
    if (load_ && load_->item == item && load_->track == track->id && load_->playlist_generation == playlist_generation)
        return;
    const ff::TrackLocator* locator = catalog->locator(track->owner, track->id);
    if (!locator) {
        trace([] { return std::string("the resolved track has no locator — cannot read it"); });
        return;
    }
    // Cues and the failure text travel on separate channels, so `poll` can tell a track that could
    // not be read from one that merely ended.
    auto [tx, rx] = channel<cue_load::CueBatch>();
    auto [failed_tx, failed_rx] = channel<std::string>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cue_load::LoadJob job{std::move(tx),
                          std::move(failed_tx),
                          track->codec_name,
                          source ? source->path(item) : std::nullopt,
                          *locator,
                          source,
                          cancel,
                          item,
                          track->flags.forced};
    trace([&] {
        return "loading track " + std::to_string(track->id) + " (" + track->language.value_or("?") + ", " +
               track->codec_name + ") — " + ff::to_string(*locator);
    });
    // A thread that cannot start leaves the load with a closed channel: it completes empty.
    if (workers_)
        (void)workers_->start([job = std::move(job)](std::stop_token) mutable { cue_load::run(std::move(job)); });
    // An empty track replaces the old cues at once, so lines of the former track are not shown
    // while this one loads. Resetting `load_` then cancels the load it replaces.
    cues_.emplace();
    loaded_.reset();
    load_.reset();
    load_.emplace();
    load_->receiver = std::move(rx);
    load_->failure = std::move(failed_rx);
    load_->cancel = std::move(cancel);
    load_->item = item;
    load_->track = key.track;
    load_->owner = track->owner;
    load_->playlist_generation = playlist_generation;
}

void SubtitleEngine::poll(std::uint64_t playlist_generation) {
    take_rasterizer();
    if (!load_) return;
    // Cues read for an earlier playlist must not reach the current one, so the load, the cues and
    // the picture all go.
    if (load_->playlist_generation != playlist_generation) {
        trace([&] {
            return "dropped a stale load (gen " + std::to_string(load_->playlist_generation) + ", deck " +
                   std::to_string(playlist_generation) + ")";
        });
        clear_item();
        return;
    }
    bool closed = false;
    bool any = false;
    // Takes all that has arrived and then leaves, either because nothing more is waiting or
    // because the worker closed the channel. Cues can therefore show while the rest of the file is
    // still being read.
    while (true) {
        auto batch = load_->receiver.try_recv();
        if (!batch) {
            closed = batch.error() == TryRecvError::Disconnected;
            break;
        }
        if (!cues_) cues_.emplace();
        CueTrack::extend(*cues_, std::move(*batch));
        any = true;
    }
    if (any)
        trace([&] { return "track " + std::to_string(load_->track) + " now has " + std::to_string(cues_->size()) + " cue(s)"; });
    if (closed) {
        // The failure was sent before the batches' channel closed. Such a track is not loaded: picked
        // again, it is read again.
        if (auto why = load_->failure.try_recv()) {
            trace([&] { return "track " + std::to_string(load_->track) + " is unreadable: " + *why; });
            // Once marked, the track is passed over by `resolve`, so the next `ensure_loaded`
            // falls back to another one instead of reading this one again.
            selection_.mark_unreadable(TrackKey{load_->owner, load_->track});
            failure_ = std::move(*why);
            cues_.reset();
        } else {
            // Set even when no cue came, so that a track that ended empty without a failure is not
            // read anew on every call.
            loaded_ = LoadKey{load_->item, load_->track};
        }
        load_.reset();
    }
}

void SubtitleEngine::clear_item() {
    cues_.reset();
    loaded_.reset();
    load_.reset();
    clear_display();
}

void SubtitleEngine::clear_display() {
    // With no picture there is nothing to take away, so repeated calls raise the generation just
    // once. `rect_` is only ever set while a bitmap is held, so it needs no test of its own.
    if (!bitmap_) return;
    bitmap_.reset();
    rect_.reset();
    raise_generation();
}

bool SubtitleEngine::update(std::chrono::nanoseconds playhead, const subtitle::Rect& video_rect, float vw, float vh,
                            float scale) {
    const std::uint64_t before = generation_;
    // Subtitles being off is not enough to stop here, since a forced track may still be showing
    // under `always_forced`.
    if (!selection_.on && !selection_.always_forced) {
        clear_display();
        return generation_ != before;
    }
    if (!cues_ || !rasterizer_) {
        trace([&] { return "waiting: cues=" + bool_text(cues_.has_value()) + " rasterizer=" + bool_text(rasterizer_.has_value()); });
        clear_display();
        return generation_ != before;
    }
    const std::vector<std::string> lines = subtitle::display_lines(*cues_, playhead);
    if (lines.empty()) {
        clear_display();
        return generation_ != before;
    }
    const hud::SubtitleBitmap* drawn = rasterizer_->render(lines, style_.to_params(vw, vh));
    if (!drawn) {
        trace([&] { return "the rasterizer drew nothing for " + lines_text(lines); });
        clear_display();
        return generation_ != before;
    }
    bool raised = false;
    // Sizes are compared before pixels, so the long comparison runs only for equal sizes. An
    // identical drawing keeps the old bitmap and does not count as a change.
    if (!bitmap_ || bitmap_->width != drawn->width || bitmap_->height != drawn->height || bitmap_->pad != drawn->pad ||
        bitmap_->rgba != drawn->rgba) {
        bitmap_ = *drawn;
        raise_generation();
        raised = true;
        trace([&] {
            return "drew " + std::to_string(drawn->width) + "x" + std::to_string(drawn->height) + " at " +
                   float_text(std::chrono::duration<double>(playhead).count()) + "s: " + lines_text(lines);
        });
    }
    // Done on every call, even for an unchanged bitmap, because the video rectangle or the
    // viewport may have moved.
    const subtitle::Rect px =
        subtitle::place(bitmap_->width, bitmap_->height, bitmap_->pad, video_rect, vw, vh, style_.vertical_offset_pct);
    // The scale converts pixels to points: at 2, an x of 660 px becomes 330. The floor of 0.01
    // prevents a division by zero, and NaN needs its own test because `std::max` would return it
    // unchanged.
    const float s = std::isnan(scale) ? 0.01f : std::max(scale, 0.01f);
    const subtitle::Rect pts{px.x / s, px.y / s, px.w / s, px.h / s};
    if (rect_ != pts) {
        rect_ = pts;
        trace([&] {
            return "placed at " + subtitle::to_string(pts) + " pts (video " + subtitle::to_string(video_rect) +
                   " px, viewport (" + float_text(vw) + ", " + float_text(vh) + ") px, scale " + float_text(s) + ")";
        });
        // A new bitmap that also moves has already raised the generation, so one such update
        // counts as a single change.
        if (!raised) raise_generation();
    }
    return generation_ != before;
}

}  // namespace kz::engine
