#pragma once
// The engine's subtitles: the user's choice of track (on and off, forced subtitles when off), the style,
// the cues of one track, the rasterizer that turns text into pixels, and the last bitmap with its place in
// window points and a generation number the shell polls. Driven once per tick on the main thread, it never
// blocks it: cues arrive in batches from a cue load thread (cue_load.h) and the rasterizer is built once on
// a thread of its own, both taken over without waiting. The threads are joined when the engine goes.
//
// Diagnostics go through `trace`, on when KZ_SUBTITLE_TRACE is exactly "1" as the engine is made: each
// message is written to standard error as "[subtitles] ..." only when it differs from the last one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/channel.h"
#include "decode/ffmpeg/track_catalog.h"
#include "engine/settings/settings.h"
#include "engine/subtitle/cue_load.h"
#include "engine/subtitle/cues.h"
#include "engine/subtitle/selection.h"
#include "engine/subtitle/subtitle_style.h"
#include "hud/subtitle_rasterizer.h"
#include "source/item_source.h"

namespace kz::engine {

namespace describe {
class Workers;
}

namespace subtitle {

// A place in window points (or pixels, where said), origin at the top left of the view.
struct Rect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool operator==(const Rect&) const = default;
};
// "Rect { x: 1.0, y: 2.0, w: 3.0, h: 4.0 }"
std::string to_string(const Rect& rect);

// Where a bitmap of `bw` x `bh` pixels with margin `pad` goes over a video at `video` (pixels) in a
// viewport of `vw` x `vh` pixels, lifted by `offset_pct` of the viewport's height: centred across the
// viewport, its text block's bottom `offset` above the video's bottom edge (or the viewport's, when the
// video reaches below it), never past the viewport's bottom or above its top. In pixels.
Rect place(std::uint32_t bw, std::uint32_t bh, std::uint32_t pad, const Rect& video, float vw, float vh,
           float offset_pct);

// The display lines of the cues showing at `t`: a cue whose lines equal an earlier showing cue's is left
// out; at most the first 16 distinct cues and 32 lines, each cut to 2,048 bytes.
std::vector<std::string> display_lines(const CueTrack& track, std::chrono::nanoseconds t);

}  // namespace subtitle

// One cue load in flight. Dropping it raises its cancel flag; its receiver goes with it, so whatever the
// thread still sends is never read.
struct CueLoad {
    CueLoad() = default;
    CueLoad(CueLoad&&) noexcept = default;
    CueLoad& operator=(CueLoad&& other) noexcept;
    ~CueLoad();

    Receiver<cue_load::CueBatch> receiver;
    Receiver<std::string> failure;  // a sidecar's reason for giving no cues
    std::shared_ptr<std::atomic<bool>> cancel;
    std::size_t item = 0;
    std::uint64_t track = 0;
    std::uint64_t owner = 0;  // of the track's catalog
    std::uint64_t playlist_generation = 0;
};

class SubtitleEngine {
public:
    struct LoadKey {
        std::size_t item = 0;
        std::uint64_t track = 0;
        bool operator==(const LoadKey&) const = default;
    };

    SubtitleEngine();
    SubtitleEngine(SubtitleEngine&&) noexcept;
    SubtitleEngine& operator=(SubtitleEngine&&) noexcept;
    ~SubtitleEngine();

    // The settings' style and on and forced flags; the trace switch from the environment.
    static SubtitleEngine from_settings(const Settings& settings);

    bool on() const { return selection_.on; }
    // What the `toggle_subtitles` action flips.
    void set_on(bool on) { selection_.on = on; }
    bool forced() const { return selection_.always_forced; }
    // A settings edit: the new style and forced flag; the on flag is the user's toggle and stays.
    void apply_style(const SubtitleStyle& style, bool forced) {
        style_ = style;
        selection_.always_forced = forced;
    }
    // The user's standing choice of track, with the on and forced flags.
    const SubtitleSelection& selection() const { return selection_; }
    SubtitleSelection& selection() { return selection_; }
    const SubtitleStyle& style() const { return style_; }
    // Loading cues or building the rasterizer.
    bool busy() const { return rasterizer_rx_.has_value() || load_.has_value(); }

    // The rasterizer, or null while it is built (a build starts when none runs).
    hud::SubtitleRasterizer* rasterizer_mut();
    // Makes sure the cues of the track to show for `item` are loaded or loading; `catalog` is null until
    // the item's tracks are probed.
    void ensure_loaded(const source::SharedSource& source, std::size_t item, std::uint64_t playlist_generation,
                       const decode::ffmpeg::MediaTrackCatalog* catalog,
                       const std::optional<std::string>& audio_language);
    // Takes over a built rasterizer, drops a load of an older playlist, moves arrived batches into the cues
    // and completes a load whose thread has ended. A sidecar that could not be read is marked unreadable
    // in the selection (never resolved, so never shown as chosen) and its reason kept for `take_failure`.
    void poll(std::uint64_t playlist_generation);
    // Why the last sidecar load gave nothing, once.
    std::optional<std::string> take_failure() { return std::exchange(failure_, std::nullopt); }
    // Forgets the item: cues, the loaded key and the load (cancelled) go, and the display clears.
    void clear_item();
    // Draws the text showing at `playhead` and places it over `video_rect` (pixels) in a viewport of `vw`
    // x `vh` pixels at `scale` pixels a point. True when the generation changed.
    bool update(std::chrono::nanoseconds playhead, const subtitle::Rect& video_rect, float vw, float vh, float scale);
    // Drops the bitmap and its place, raising the generation; nothing without a bitmap.
    void clear_display();

    // Raised whenever the bitmap or its place changes; never 0 once raised.
    std::uint64_t generation() const { return generation_; }
    const hud::SubtitleBitmap* bitmap() const { return bitmap_ ? &*bitmap_ : nullptr; }
    const std::optional<subtitle::Rect>& rect() const { return rect_; }
    const CueTrack* cues() const { return cues_ ? &*cues_ : nullptr; }
    const std::optional<LoadKey>& loaded() const { return loaded_; }
    const CueLoad* load() const { return load_ ? &*load_ : nullptr; }

    // Writes "[subtitles] " + message() when the trace is on and the message differs from the last one.
    template <class Message>
    void trace(Message&& message) {
        if (trace_) emit_trace(std::forward<Message>(message)());
    }
    void set_trace(bool on) { trace_ = on; }
    // Where trace lines go (standard error unless set).
    void set_trace_sink(std::function<void(std::string_view)> sink) { trace_sink_ = std::move(sink); }
    // For tests of the wrap.
    void set_generation(std::uint64_t generation) { generation_ = generation; }

private:
    void start_rasterizer_build();
    void take_rasterizer();
    void raise_generation();
    void emit_trace(std::string message);

    // First, so that it goes last: every thread is cancelled and joined with the engine.
    std::unique_ptr<describe::Workers> workers_;
    SubtitleSelection selection_;
    SubtitleStyle style_;
    std::optional<LoadKey> loaded_;
    std::optional<hud::SubtitleRasterizer> rasterizer_;
    std::optional<Receiver<hud::SubtitleRasterizer>> rasterizer_rx_;
    std::optional<CueLoad> load_;
    std::optional<CueTrack> cues_;
    std::optional<hud::SubtitleBitmap> bitmap_;
    std::optional<std::string> last_trace_;
    std::optional<std::string> failure_;
    std::uint64_t generation_ = 0;
    std::optional<subtitle::Rect> rect_;
    bool trace_ = false;
    std::function<void(std::string_view)> trace_sink_;
};

}  // namespace kz::engine
