// Where a playing video is, as the user sees it: the progress row and text of a core session, the
// info-line flash that a seek or the pointer brings up, the seek feedback toast, and the position each
// video item remembers for its next start (kept for the playlist's life, never written to a file).
//
// Writes: media.videos.progress_text and positions, time.video_flash_until, and effects.

#include "engine/media/video_progress.h"

#include <cmath>
#include <cstdio>

#include "engine/app_core.h"

namespace kz::engine {
namespace {

using namespace std::chrono_literals;

constexpr Duration kFlash = 1800ms;
// A position this close to either end of the video is not remembered, so the next start is from
// the beginning.
constexpr Duration kRememberMargin = 5s;
// The stored position is moved back by this much; being shorter than kRememberMargin, it keeps
// every stored value above zero.
constexpr Duration kResumeBefore = 2s;

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Minutes are unpadded below an hour and padded above it: 3599 gives "59:59", 3600 gives
// "1:00:00".
std::string video_time_text(std::uint64_t n) {
    char buf[48];
    if (n < 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(n / 60),
                      static_cast<unsigned long long>(n % 60));
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(n / 3600),
                      static_cast<unsigned long long>(n / 60 % 60), static_cast<unsigned long long>(n % 60));
    return buf;
}

// Rounds to the nearest second, but anything above zero counts as at least 1: 0.2 s gives 1, 1.6 s
// gives 2, and zero or a negative time gives 0.
std::uint64_t video_whole_seconds(Duration d) {
    if (d <= Duration::zero()) return 0;
    const auto whole = static_cast<std::uint64_t>(std::llround(seconds_of(d)));
    return std::max<std::uint64_t>(whole, 1);
}

// Empty for a shell-played video, which has no core session to read a playhead from.
std::optional<VideoProgressRow> AppCore::video_progress_row() const {
    if (!media.video || content.displayed != media.video->item() || is_terminal(media.video->state()))
        return std::nullopt;
    const auto* s = media.video->session();
    if (!s) return std::nullopt;
    const Duration position = s->session.playhead(now());
    VideoProgressRow row;
    row.position = video_time_text(video_whole_seconds(position));
    // An unknown or zero duration leaves the row without a total and avoids dividing by zero; a
    // playhead past the end is capped at 1.
    if (const auto d = s->session.duration(); d && *d > Duration::zero()) {
        row.duration = video_time_text(video_whole_seconds(*d));
        row.fraction = static_cast<float>(std::min(seconds_of(position) / seconds_of(*d), 1.0));
    }
    return row;
}

void AppCore::update_video_progress() {
    std::optional<std::string> text;
    if (const auto row = video_progress_row()) text = row->position + "/" + row->duration.value_or("");
    // The text changes at most once per shown second, so calls in between cost no repaint of the
    // line.
    if (text == media.videos.progress_text) return;
    // Stored before the visibility check, so the text stays current while the line is hidden.
    media.videos.progress_text = std::move(text);
    if ((panels.info_shown || time.video_flash_until) && !panels.panels_hidden) {
        const auto content_text = info_line_content();
        if (!content_text || content_text->empty()) return;
        if (panels.shell_info_line)
            effects.push(CoreEffect::PanelsChanged{});  // the queue keeps one
        else
            show_info_line();
    }
}

// Returns whether the flash could be armed, which video_position_feedback uses to choose its toast
// instead. While a deadline is already set, another call only moves it later.
bool AppCore::arm_video_line_flash() {
    if (!panels.shell_info_line || panels.panels_hidden || !pipeline.current_meta) return false;
    const bool was_set = time.video_flash_until.has_value();
    time.video_flash_until = now() + kFlash;
    if (!was_set) {
        show_info_line();
        effects.push(CoreEffect::PanelsChanged{});
    }
    return true;
}

void AppCore::flash_video_controls() {
    if (panels.info_shown) return;
    if (media.video && content.displayed == media.video->item() && !is_terminal(media.video->state()))
        arm_video_line_flash();
}

void AppCore::video_position_feedback(Duration position) {
    if (panels.info_shown && !panels.panels_hidden) {
        const auto content_text = info_line_content();
        if (content_text && !content_text->empty()) return;
    }
    // The toast is the last resort, for when neither the open info line nor a flash can show the
    // position.
    if (arm_video_line_flash()) return;
    std::optional<Duration> duration;
    if (media.video) {
        if (const auto* native = media.video->native())
            duration = native->duration;
        else
            duration = media.video->session()->session.duration();
    }
    std::string text = video_time_text(video_whole_seconds(position));
    if (duration) text += " / " + video_time_text(video_whole_seconds(*duration));
    show_toast_icon(text, ToastIcon::None);
}

// With a 60 s video, 30 s is stored as 28 s, while 3 s or 57 s erases what was remembered. A video
// of 10 s or less never qualifies, since the two margins meet.
void AppCore::note_video_position(std::size_t item, Duration position, Duration duration) {
    if (position >= kRememberMargin && duration > kRememberMargin && position < duration - kRememberMargin)
        media.videos.positions.insert_or_assign(item, position - kResumeBefore);
    else
        media.videos.positions.erase(item);
}

}  // namespace kz::engine
