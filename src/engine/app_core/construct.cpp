// Building the engine. `headless` gives every field its empty form and a decode pool whose one worker
// fails every decode; `new_host` builds on it the engine the application runs: the real decode, the
// user's settings, keymap and subtitle style, the HUD fonts, and settings persistence. Neither creates a renderer;
// the bridge attaches one when the shell hands over its surface.

#include <cstdlib>
#include <string>

#include "common/cpu_count.h"
#include "common/switches.h"
#include "engine/app_core.h"
#include "engine/decode_item.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

constexpr std::uint64_t kHeadlessBudget = 1'048'576;

[[nodiscard]] decode::DecodeResult<decode::DecodedImage> headless_decode(const source::SharedSource&, std::size_t,
                                                                         std::optional<decode::FitBox>, bool, Purpose,
                                                                         const std::atomic<bool>&) {
    return decode::fail("headless");
}

Duration millis(std::uint32_t ms) { return std::chrono::milliseconds(ms); }

render::ScaleMode scale_mode_of(ScaleModePref pref) {
    switch (pref) {
        case ScaleModePref::Fit:
            return render::ScaleMode::Fit;
        case ScaleModePref::Fill:
            return render::ScaleMode::Fill;
        case ScaleModePref::Original:
            return render::ScaleMode::Original;
    }
    return render::ScaleMode::Fit;
}

}  // namespace

bool sample_buffer_enabled(const std::optional<std::string>& raw) {
    auto text = env_text(raw);
    return text && *text == "1";
}

AppCore::~AppCore() {
    // Quitting must not wait for work nobody will take: the scan and archive threads are detached and
    // stop at their next look at the flag, and dropping the pool (with the pipeline) raises every
    // decode's flag before it joins its workers.
    if (content.dir_scan) content.dir_scan->progress.request_cancel();
    if (content.archive_open) content.archive_open->progress.request_cancel();
}

std::unique_ptr<AppCore> AppCore::headless(std::uint32_t width, std::uint32_t height, float scale) {
    std::unique_ptr<AppCore> core(new AppCore());
    core->install_decode_pool(1, kHeadlessBudget, headless_decode);
    core->pipeline.sync_decode = [](const source::SharedSource& s, std::size_t i, std::optional<decode::FitBox> f,
                                    bool p, const std::atomic<bool>& c) {
        return headless_decode(s, i, f, p, Purpose::Display, c);
    };
    core->content.source = std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{});
    core->input.event_time = Clock::now();
    core->media.subtitles = SubtitleEngine::from_settings(core->prefs.settings);
    core->surface.width = width;
    core->surface.height = height;
    core->surface.scale = scale;
    core->pipeline.perf_on = perf::env_enabled();
    return core;
}

std::unique_ptr<AppCore> AppCore::new_host(std::uint32_t width, std::uint32_t height, float scale,
                                           std::optional<std::size_t> decode_workers) {
    auto core = headless(width, height, scale);
    core->install_decode_pool(decode_workers.value_or(host_decode_workers()), kHostDecodeBudget, decode_item_for);
    core->pipeline.sync_decode = decode_item_cancellable;

    Settings settings = Settings::load();
    core->time.hold_delay = millis(settings.hold_delay_ms);
    core->time.slideshow_interval =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(settings.slideshow_interval_secs));
    core->view.scale_mode = scale_mode_of(settings.scale_mode);
    core->panels.info_shown = settings.show_image_info;
    core->media.subtitles = SubtitleEngine::from_settings(settings);
    core->prefs.keymap = Keymap::load();
    core->prefs.keymap_on_disk = core->prefs.keymap;
    core->prefs.settings_on_disk = settings;
    core->prefs.settings = std::move(settings);
    core->panels.hud = hud::LazyHud(&hud::Hud::load);  // the fonts are found when a panel first draws text
    core->prefs.persist = true;
    const char* raw = std::getenv("KZ_SAMPLE_BUFFER");
    core->media.sample_buffer = sample_buffer_enabled(raw ? std::optional<std::string>(raw) : std::nullopt);
    return core;
}

void AppCore::install_decode_pool(std::size_t workers, std::uint64_t budget, DecodeFn decode) {
    pipeline.pool.reset();  // joins the old workers first
    pipeline.pending_outcomes.clear();
    // A worker asked for the decode the launch started early takes that result instead.
    auto first = std::make_shared<FirstDecode>();
    pipeline.first_decode = first;
    pipeline.decode = decode;
    pipeline.pool = std::make_unique<DecodePool>(
        workers, budget,
        [first, decode = std::move(decode)](const source::SharedSource& source, std::size_t item,
                                            std::optional<decode::FitBox> fit, bool allow_preview, Purpose purpose,
                                            const std::atomic<bool>& cancel) {
            if (first->holds())
                if (auto early = first->take(*source, item, fit, allow_preview, purpose, cancel))
                    return std::move(*early);
            return decode(source, item, fit, allow_preview, purpose, cancel);
        });
}

}  // namespace kz::engine
