// Text recognition and image description of the displayed item: the show_text, copy_text, describe,
// ask_image and copy_description commands, the one tracked job of each kind, and the polls that take
// their results into the per-item caches. The engine never waits: a job runs on its own thread and
// sends exactly one message; the tick polls it. Results whose generation is old (the playlist was
// rebuilt meanwhile) are dropped.
//
// Writes: media.text_scan, media.describe_scan, the two generations, pipeline.text_cache and
// pipeline.describe_cache, the panel selection, toasts and clipboard effects.

#include <utility>

#include "common/ascii_text.h"
#include "decode/decoder_fault.h"
#include "engine/app_core.h"
#include "engine/describe/client.h"
#include "engine/describe/image_text.h"
#include "engine/describe/prompt.h"

namespace kz::engine {
namespace {

using describe::DescribeOutcome;
using image_text::ImageText;

// Cached as the item's failure by ensure_describe_scan, so the panel and the copy command show it
// like any other failed description.
constexpr std::string_view kOnDeviceUnavailable =
    "On-device descriptions are not available on this system. Choose the local endpoint in Settings \u25B8 AI "
    "Descriptions.";

// An item without an entry has not been turned. Jobs take the value when they start, so a later
// turn does not reach a job already running.
render::Rotation rotation_of(const AppCore& core, std::size_t item) {
    auto it = core.pipeline.rotations.find(item);
    return it == core.pipeline.rotations.end() ? render::Rotation::R0 : it->second;
}

// The same steps as closing any panel: nothing selected, the overlay off the screen, one frame drawn.
void close_panel(AppCore& core) {
    core.panels.inspector = InspectorTab::None;
    core.panels.help = false;
    // The overlay flags are cleared even without a renderer, so that the panel state never claims
    // an overlay that was dismissed.
    if (core.panels.overlay_drawn) {
        if (core.surface.renderer) core.surface.renderer->set_overlay(std::nullopt, 0, 0);
        core.panels.overlay_drawn = false;
        core.panels.overlay_item.reset();
    }
    core.draw();
    core.effects.push(CoreEffect::PanelsChanged{});
}

// Selects a panel, showing panels again and hiding the keyboard help.
void select_panel(AppCore& core, InspectorTab tab) {
    // All three fields are set because panel_showing tests all three; leaving one out could select
    // a panel that stays hidden.
    core.panels.panels_hidden = false;
    core.panels.help = false;
    core.panels.inspector = tab;
}

// The visible panel redrawn and the shell told; the info line follows on the next tick.
void refresh_panel(AppCore& core) {
    core.show_overlay();
    core.effects.push(CoreEffect::PanelsChanged{});
}

// The polls ask this before redrawing, so a result that arrives for a hidden panel only goes into
// the cache.
bool panel_showing(const AppCore& core, InspectorTab tab) {
    return !core.panels.panels_hidden && !core.panels.help && core.panels.inspector == tab;
}

// The job used when media.describe_job is not set. Success and failure both become a
// DescribeOutcome, so either can be cached and shown as the item's answer.
DescribeOutcome run_describe_job(const source::SharedSource& source, std::size_t item, render::Rotation rotation,
                                 const std::string& prompt, const describe::LocalEndpoint& backend,
                                 std::stop_token stop) {
    auto described = describe::describe_job(source, item, rotation, prompt, backend, std::move(stop));
    if (!described) return DescribeOutcome::failed(described.error().user_message());
    return DescribeOutcome::ready(std::move(*described));
}

void copy_text_payload(AppCore& core, std::string text, std::string toast) {
    core.effects.push(
        CoreEffect::WriteClipboard{ClipboardPayload{ClipboardPayload::Text{std::move(text), std::move(toast)}}});
}

}  // namespace

// --- text recognition ---

void AppCore::ensure_text_scan() {
    // Safe to repeat: an item with a cached result, even a failed one, or with a job under way
    // starts nothing. A job for another item does not hold this one back; its place is taken below
    // and its result is no longer received.
    const auto item = content.displayed;
    if (!item) return;
    if (pipeline.text_cache.contains(*item)) return;
    if (media.text_scan && media.text_scan->item == *item) return;

    auto [tx, rx] = channel<ImageText>();
    image_text::TextJobFn job = media.text_job ? media.text_job : image_text::TextJobFn(image_text::scan_job);
    // The worker gets its own source handle, index and rotation and does not touch AppCore, so the
    // engine can go on changing its state meanwhile. Only the channel leads back.
    const bool started =
        media.describe_workers.start([tx = std::move(tx), job = std::move(job), source = content.source, index = *item,
                                      rotation = rotation_of(*this, *item)](std::stop_token stop) mutable {
            // Every job answers, whatever happens inside it: a silent end would start it again and again.
            ImageText result =
                decode::contain_exceptions([&] { return job(source, index, rotation, stop); },
                                           [](std::string what) {
                                               return ImageText{{}, {}, "Text recognition failed (" + what + ")"};
                                           });
            (void)tx.send(std::move(result));  // the engine may have dropped this job
        });
    // The failure is cached like a result. Without an entry the panel would stay at Reading and
    // the next call would try to start a thread again.
    if (!started) {
        pipeline.text_cache[*item] = ImageText{{}, {}, "Text recognition failed (no thread could be started)"};
        return;
    }
    // Starts without a copy request; copy_image_text sets the flag afterwards when the user wants
    // the text on the clipboard.
    media.text_scan = image_text::TextScan{std::move(rx), media.text_generation, *item, false};
}

void AppCore::poll_text_scan() {
    if (!media.text_scan) return;
    auto received = media.text_scan->receiver.try_recv();
    // Empty means the worker is still busy. Another error means that no answer will come, and it
    // is handled below as a failed scan.
    if (!received && received.error() == TryRecvError::Empty) return;
    // The slot is freed before the result is looked at, so a new scan can start even when this
    // result turns out to be too old.
    image_text::TextScan job = std::move(*media.text_scan);
    media.text_scan.reset();
    // A worker always sends; should one vanish all the same, its item still gets an answer, so that
    // the tick does not start it again on every frame.
    ImageText result = received ? std::move(*received) : ImageText{{}, {}, "Text recognition failed"};
    // An item is only an index, and after a rebuild the same index may stand for another picture,
    // so an old result must not reach the cache or the clipboard.
    if (job.generation != media.text_generation) return;
    pipeline.text_cache[job.item] = std::move(result);
    // The user may have moved on: the result is cached for its own item either way, but the panel
    // is redrawn only while it shows that item. A requested copy still goes ahead.
    if (panel_showing(*this, InspectorTab::Text) && content.displayed == job.item) refresh_panel(*this);
    if (job.copy_when_done) copy_recognized(job.item);
}

// Copies at once when the text is cached; otherwise it marks the job, and poll_text_scan does the
// copy when the answer arrives.
void AppCore::copy_image_text() {
    const auto item = content.displayed;
    if (!item) {
        show_toast_icon("Nothing to copy", ToastIcon::None);
        return;
    }
    if (pipeline.text_cache.contains(*item)) {
        copy_recognized(*item);
        return;
    }
    ensure_text_scan();
    // Also true for a scan that the panel started earlier: the request is added to that job
    // instead of starting a second one.
    if (media.text_scan && media.text_scan->item == *item) {
        media.text_scan->copy_when_done = true;
        show_toast_icon("Reading text\u2026", ToastIcon::None);
        return;
    }
    // The job could not start; its failure is cached now.
    if (pipeline.text_cache.contains(*item)) copy_recognized(*item);
}

// Needs a cached result and does nothing without one. Codes or lines alone are enough to copy;
// with neither, the note, such as the reason a scan failed, is shown instead of "No text found".
void AppCore::copy_recognized(std::size_t item) {
    auto it = pipeline.text_cache.find(item);
    if (it == pipeline.text_cache.end()) return;
    const ImageText& found = it->second;
    if (!found.codes.empty() || !found.lines.empty()) {
        copy_text_payload(*this, found.clipboard_text(), found.copy_toast());
        return;
    }
    show_toast_icon(found.note ? *found.note : std::string("No text found"), ToastIcon::None);
}

void AppCore::toggle_image_text() {
    if (!panels.panels_hidden && panels.inspector == InspectorTab::Text) {
        close_panel(*this);
        return;
    }
    select_panel(*this, InspectorTab::Text);
    // Before a picture has been presented no scan starts here, and text_panel reports Reading for
    // the displayed item.
    if (content.presented_epoch) ensure_text_scan();
    refresh_panel(*this);
}

// Reading means only that no result is cached, whether or not a job runs. This is why each failure
// to scan has to leave a cache entry.
panels::TextPanel AppCore::text_panel() const {
    const auto item = content.displayed;
    if (!item) return {};
    auto it = pipeline.text_cache.find(*item);
    if (it == pipeline.text_cache.end()) return {panels::TextPanel::State::Reading, {}};
    return {panels::TextPanel::State::Ready, it->second};
}

// --- description ---

void AppCore::ensure_describe_scan(std::optional<std::string> question) {
    // A cached answer wins over a new question, so a caller with a question must first clear the
    // item's entry and job, as ask_describe does.
    const auto item = content.displayed;
    if (!item) return;
    if (pipeline.describe_cache.contains(*item)) return;
    if (media.describe_scan && media.describe_scan->item == *item) return;

    const Settings& s = prefs.settings;
    // Settings that cannot work are answered straight into the cache, without a thread, so callers
    // find the reason there as soon as this returns.
    if (s.describe_backend == DescribeBackend::AppleOnDevice) {
        pipeline.describe_cache[*item] = DescribeOutcome::failed(std::string(kOnDeviceUnavailable));
        return;
    }
    const std::string_view endpoint = trim_ascii(s.describe_endpoint);
    if (endpoint.empty()) {
        pipeline.describe_cache[*item] = DescribeOutcome::failed(describe::DescribeError::no_backend().user_message());
        return;
    }
    // Takes copies of the settings, so changing them while the job runs does not affect its
    // request.
    describe::LocalEndpoint backend{std::string(endpoint), s.describe_model, s.describe_max_tokens, {}};

    std::string prompt;
    // A question is the whole prompt: the item's name, its EXIF rows and the user's template are
    // left out.
    if (question) {
        prompt = std::move(*question);
    } else {
        // Fills the details before they are looked up. If there are still none, the prompt is
        // built from the empty static list, which outlives the reference to it.
        ensure_exif_cached(*item);
        auto details = pipeline.item_details.find(*item);
        static const describe::prompt::ExifRows kNoRows;
        const auto& exif = details == pipeline.item_details.end() ? kNoRows : details->second.rows;
        prompt =
            describe::prompt::build_prompt(describe::prompt::build_context(src().name(*item), exif), s.describe_prompt);
    }

    auto [tx, rx] = channel<DescribeOutcome>();
    describe::DescribeJobFn job = media.describe_job ? media.describe_job : describe::DescribeJobFn(run_describe_job);
    const bool started =
        media.describe_workers.start([tx = std::move(tx), job = std::move(job), source = content.source, index = *item,
                                      rotation = rotation_of(*this, *item), prompt = std::move(prompt),
                                      backend = std::move(backend)](std::stop_token stop) mutable {
            DescribeOutcome outcome = decode::contain_exceptions(
                [&] { return job(source, index, rotation, prompt, backend, stop); },
                [](std::string what) {
                    return DescribeOutcome::failed(describe::DescribeError::other(what).user_message());
                });
            (void)tx.send(std::move(outcome));
        });
    // Cached for the same reason as a scan that can't start: copy_description finds no job and
    // shows this text as its toast.
    if (!started) {
        pipeline.describe_cache[*item] = DescribeOutcome::failed("Couldn't start the description (no thread left).");
        return;
    }
    media.describe_scan = describe::DescribeScan{std::move(rx), media.describe_generation, *item, false};
}

// Follows poll_text_scan step by step: free the slot, drop an old generation, cache, redraw if
// visible, then serve a waiting copy.
void AppCore::poll_describe_scan() {
    if (!media.describe_scan) return;
    auto received = media.describe_scan->receiver.try_recv();
    if (!received && received.error() == TryRecvError::Empty) return;
    describe::DescribeScan job = std::move(*media.describe_scan);
    media.describe_scan.reset();
    DescribeOutcome outcome =
        received ? std::move(*received) : DescribeOutcome::failed("The description stopped without an answer.");
    if (job.generation != media.describe_generation) return;
    // The cache gets a copy, because the local text may be moved into the clipboard effect below
    // while the panel still needs it.
    pipeline.describe_cache[job.item] = outcome;
    if (panel_showing(*this, InspectorTab::Description) && content.displayed == job.item) refresh_panel(*this);
    if (!job.copy_when_done) return;
    if (outcome.is_ready())
        copy_text_payload(*this, std::move(outcome.text), "Copied description");
    else
        show_toast_icon(outcome.text, ToastIcon::None);
}

void AppCore::describe_image() {
    // A second press closes the panel, unless the panel is waiting for this very press: its hint
    // names the key ("Press D to describe this image"), and the key describes.
    if (panel_showing(*this, InspectorTab::Description) && describe_panel().state != panels::DescribePanel::State::Idle) {
        close_panel(*this);
        return;
    }
    select_panel(*this, InspectorTab::Description);
    // Forgets a failure but keeps a good description, so opening the panel retries. After a failed
    // attempt one press closes the panel, and the next opens it and asks again.
    if (const auto item = content.displayed) {
        auto it = pipeline.describe_cache.find(*item);
        if (it != pipeline.describe_cache.end() && !it->second.is_ready()) pipeline.describe_cache.erase(it);
    }
    ensure_describe_scan();
    refresh_panel(*this);
}

void AppCore::ask_image() {
    if (!content.displayed) {
        show_toast_icon("Nothing to ask about", ToastIcon::None);
        return;
    }
    effects.push(CoreEffect::ShowDialog{DialogKind::AskImage});
}

// A blank question changes nothing, not even the current description. The trimmed view points into
// the parameter, so it is copied before being passed on.
void AppCore::ask_describe(std::string question) {
    const std::string_view trimmed = trim_ascii(question);
    if (trimmed.empty()) return;
    std::string asked(trimmed);
    // Both must go, or ensure_describe_scan would return early and the question would be lost.
    // With the receiver gone, a late answer to the earlier prompt can't be taken for the answer to
    // this one.
    if (const auto item = content.displayed) {
        pipeline.describe_cache.erase(*item);
        if (media.describe_scan && media.describe_scan->item == *item) media.describe_scan.reset();
    }
    select_panel(*this, InspectorTab::Description);
    ensure_describe_scan(std::move(asked));
    refresh_panel(*this);
}

void AppCore::copy_description() {
    const auto item = content.displayed;
    if (!item) {
        show_toast_icon("Nothing to copy", ToastIcon::None);
        return;
    }
    // A ready description is copied at once; a failed one is erased so that the command tries
    // again instead of repeating the old error.
    if (auto it = pipeline.describe_cache.find(*item); it != pipeline.describe_cache.end()) {
        if (it->second.is_ready()) {
            copy_text_payload(*this, it->second.text, "Copied description");
            return;
        }
        pipeline.describe_cache.erase(it);
    }
    ensure_describe_scan();
    // Covers a job started just now and one already running. The copy then follows in
    // poll_describe_scan, even if another item is displayed by that time.
    if (media.describe_scan && media.describe_scan->item == *item) {
        media.describe_scan->copy_when_done = true;
        show_toast_icon("Describing\u2026", ToastIcon::None);
        return;
    }
    // No job means that the start failed, and the reason is in the cache. It is looked up afresh
    // because the entry found earlier may have been erased.
    if (auto it = pipeline.describe_cache.find(*item); it != pipeline.describe_cache.end() && !it->second.is_ready())
        show_toast_icon(it->second.text, ToastIcon::None);
}

// The cache is asked before the job, and a job for another item counts as Idle here.
// describe_image relies on Idle to tell a panel waiting for its key from one that the key should
// close.
panels::DescribePanel AppCore::describe_panel() const {
    using State = panels::DescribePanel::State;
    const auto item = content.displayed;
    if (!item) return {};
    if (auto it = pipeline.describe_cache.find(*item); it != pipeline.describe_cache.end())
        return {it->second.is_ready() ? State::Ready : State::Failed, it->second.text};
    if (media.describe_scan && media.describe_scan->item == *item) return {State::Describing, {}};
    // The hint names the chord the user bound (a keypad key when that is all there is).
    std::string shortcut = prefs.keymap.keymap_shortcut(Action::Describe);
    if (const auto& chords = prefs.keymap.chords(Action::Describe); shortcut.empty() && !chords.empty())
        shortcut = chords.front().display_styled(false);
    return {State::Idle, {}, std::move(shortcut)};
}

// Clears jobs and caches together, since both go by item index. Raising the generations also makes
// the polls reject a result that was started under the old numbers.
void AppCore::forget_recognition() {
    media.text_scan.reset();
    media.describe_scan.reset();
    pipeline.text_cache.clear();
    pipeline.describe_cache.clear();
    ++media.text_generation;
    ++media.describe_generation;
}

}  // namespace kz::engine
