// Launch start and open hand-off: the command line's options for this launch, the item a launch
// starts on, cancelling a load that a new open replaces, and the toast for a scan that found nothing
// while another list is still shown.
//
// Writes: the launch overrides, scale mode, info_shown, slideshow state, panel flags, the cursor,
// and the running scan or archive load when superseded.

#include <algorithm>

#include "common/ascii_text.h"
#include "core/seed.h"
#include "core/shuffle_order.h"
#include "engine/app_core.h"
#include "engine/app_core/not_shown.h"

namespace kz::engine {
namespace {

// The first item whose last name component (the text after the last "/" or "\\") is `wanted`, trimmed,
// in any ASCII case.
std::optional<std::size_t> find_start_name(const source::ItemSource& source, std::string_view wanted) {
    wanted = trim_ascii(wanted);
    for (std::size_t i = 0; i < source.len(); ++i) {
        std::string_view name = source.name(i);
        if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
        if (equals_ignoring_ascii_case(name, wanted)) return i;
    }
    return std::nullopt;
}

// What the first decode's thread does with the picture when `frame` is given: draws the first frame
// on the CPU for a surface of width x height, when the renderer would draw that picture alone (no info
// line, inspector or help over it), in the view every item starts in (apply_item_view). Nothing else.
FirstDecode::After first_frame_after(const AppCore& core, std::uint32_t width, std::uint32_t height,
                                     AppCore::FirstFrameSink frame, std::array<std::uint8_t, 3> letterbox) {
    if (!frame || core.panels.info_shown || core.panels.inspector != InspectorTab::None || core.panels.help) return {};
    FirstFrameSpec spec;
    spec.width = width;
    spec.height = height;
    spec.top_inset = core.view.content_top_inset;
    spec.view.scale_mode = core.view.scale_mode;
    spec.letterbox = letterbox;
    // Outside the Fit mode the picture is shown whole, uploaded with its mip levels; a fit image has
    // none, so one drawn smaller below a toolbar over the canvas is still drawn here.
    spec.mip_levels = core.view.scale_mode != render::ScaleMode::Fit;
    return [spec, frame = std::move(frame)](const decode::DecodedImage* image) {
        frame(image ? compose_first_frame(*image, spec) : std::nullopt);
    };
}

}  // namespace

bool AppCore::start_first_decode(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                 FirstFrameSink frame, std::array<std::uint8_t, 3> letterbox) {
    // A launch start (an index, a name, the last item, shuffle) may show another file first.
    if (surface.renderer || content.playlist.len > 0 || wants_launch_start() || width == 0 || height == 0)
        return false;
    if (!pipeline.first_decode || !pipeline.decode || pipeline.first_decode->started()) return false;
    // What the pool will be asked for once the surface has this size (display_fit_box, plan_prefetch).
    const bool fit = view.scale_mode == render::ScaleMode::Fit;
    FirstDecode::Request request{path, fit ? std::optional(decode::FitBox{width, height}) : std::nullopt, fit};
    FirstDecode::After after = first_frame_after(*this, width, height, std::move(frame), letterbox);
    const bool offered = static_cast<bool>(after);
    if (!pipeline.first_decode->start(std::move(request), pipeline.decode, std::move(after))) return false;
    return offered;
}

bool AppCore::start_folder_first_decode(const std::filesystem::path& folder, std::uint32_t width,
                                        std::uint32_t height, FirstFrameSink frame,
                                        std::array<std::uint8_t, 3> letterbox) {
    if (surface.renderer || content.playlist.len > 0 || wants_launch_start() || width == 0 || height == 0)
        return false;
    if (!pipeline.first_decode || !pipeline.decode || pipeline.first_decode->started()) return false;
    const bool fit = view.scale_mode == render::ScaleMode::Fit;
    FirstDecode::Request request{folder, fit ? std::optional(decode::FitBox{width, height}) : std::nullopt, fit};
    FirstDecode::After after = first_frame_after(*this, width, height, std::move(frame), letterbox);
    const bool offered = static_cast<bool>(after);
    if (!pipeline.first_decode->start_in_folder(std::move(request), prefs.settings.show_archives, pipeline.decode,
                                                std::move(after)))
        return false;
    return offered;
}

void AppCore::apply_launch_overrides(const LaunchOverrides& overrides) {
    input.launch = overrides;
    if (overrides.scale && *overrides.scale <= 2) view.scale_mode = static_cast<render::ScaleMode>(*overrides.scale);
    panels.info_shown = overrides.info.value_or(prefs.settings.show_image_info);
    time.slideshow_direction = static_cast<std::uint8_t>((overrides.reverse ? 1 : 0) + (overrides.shuffle ? 2 : 0));
    if (overrides.details) {
        panels.inspector = InspectorTab::Details;
        panels.help = false;
        panels.panels_hidden = false;
    }
    if (overrides.folders) {
        panels.left_open = true;
        panels.left_tab = LeftTab::Folders;
    }
    if (overrides.slideshow) {
        if (auto secs = overrides.slideshow->interval)
            time.slideshow_interval =
                std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::clamp(*secs, 0.1, 60.0)));
        time.slideshow_on = true;
        time.last_present_at = now();
    }
    if (content.playlist.len > 0)
        if (auto start = launch_start_index(*content.source); start && *start < content.playlist.len)
            content.playlist = std::move(content.playlist).with_cursor(*start);
}

std::optional<std::size_t> AppCore::launch_start_index(const source::ItemSource& source) const {
    const std::size_t n = source.len();
    if (n == 0 || !input.launch) return std::nullopt;
    const LaunchOverrides& o = *input.launch;
    if (o.start_at) {
        if (auto* index = std::get_if<StartAtIndex>(&*o.start_at)) {
            const std::uint64_t number = std::max<std::uint64_t>(index->number, 1);
            return static_cast<std::size_t>(std::min<std::uint64_t>(number - 1, n - 1));
        }
        return find_start_name(source, std::get<StartAtName>(*o.start_at).text).value_or(0);
    }
    if (o.shuffle) return ShuffleOrder(n, draw_seed()).order.front();
    if (o.reverse) return n - 1;
    return std::nullopt;
}

bool AppCore::wants_launch_start() const {
    if (!input.launch || input.launch_start_taken) return false;
    const LaunchOverrides& o = *input.launch;
    return o.start_at || o.shuffle || o.reverse;
}

std::optional<std::size_t> AppCore::settled_launch_start(const source::ItemSource& source, bool complete) const {
    const std::size_t n = source.len();
    if (n == 0 || !input.launch) return std::nullopt;
    const LaunchOverrides& o = *input.launch;
    if (complete) return launch_start_index(source);
    if (!o.start_at) return std::nullopt;  // the last item or a random one: only the whole list tells
    if (auto* index = std::get_if<StartAtIndex>(&*o.start_at)) {
        // Items only grow at the end, in their final order: once item n exists it stays item n.
        const std::uint64_t wanted = std::max<std::uint64_t>(index->number, 1) - 1;
        if (wanted < n) return static_cast<std::size_t>(wanted);
        return std::nullopt;
    }
    // Likewise the first item of that name found so far is the first of the whole list; an unmatched
    // name falls back to the first item only when the walk has ended.
    return find_start_name(source, std::get<StartAtName>(*o.start_at).text);
}

void AppCore::apply_pending_launch_start(bool complete) {
    if (!input.launch_start_pending) return;
    const auto start = settled_launch_start(*content.source, complete);
    if (!start) return;
    input.launch_start_pending = false;
    if (*start >= content.playlist.len || content.nav_target == start) return;
    stop_playback();
    content.playlist = std::move(content.playlist).with_cursor(*start);
    content.nav_target = start;
    try_present_target();
    request_prefetch();
    if (strip_visible()) {
        pipeline.thumbs.scroll_request = ThumbScrollRequest{*start, ++pipeline.thumbs.scroll_seq};
        effects.push(CoreEffect::PanelsChanged{});
    }
}

void AppCore::supersede(std::uint8_t kind) {
    if (kind == 0) {
        if (content.dir_scan) content.dir_scan->progress.request_cancel();
        content.dir_scan.reset();
        content.scan_active = false;
    } else if (kind == 1) {
        if (content.archive_open) content.archive_open->progress.request_cancel();
        content.archive_open.reset();
    }
}

void AppCore::scan_found_no_photos(std::string_view name) {
    // A file opened with its folder that is nothing this viewer shows, in a folder with nothing else:
    // the user named the file, so the toast names it too.
    if (const auto opened = std::exchange(content.opened_file, std::nullopt)) {
        const std::filesystem::path files[] = {*opened};
        show_toast_icon(not_shown_text(files), ToastIcon::None);
        return;
    }
    // Said over the start screen too: an empty folder (or one whose pictures all lie in subfolders
    // while subfolders are off) would otherwise leave the start card as if nothing had been opened.
    show_toast_icon("No images in “" + std::string(name.empty() ? "that folder" : name) + "”", ToastIcon::None);
}

}  // namespace kz::engine
