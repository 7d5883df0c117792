#pragma once
// An engine on the recording renderer with a fake decode function, for the image-pipeline tests. The
// fake decodes each item into a solid image whose red byte is the item's index (so the picture on
// screen tells which item it is), honouring the fit box; chosen items come back as embedded previews
// or fail.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "engine/app_core.h"
#include "mem_source.h"
#include "recording_renderer.h"

namespace kz::engine::testing {

struct FakeImages {
    std::uint32_t full_w = 4000, full_h = 3000;
    std::set<std::size_t> previews;       // items whose preview-allowed decodes give a 160 x 120 preview
    std::set<std::size_t> only_previews;  // of those, items whose full decodes give the preview too
    std::set<std::size_t> failing;        // items whose decodes fail with "bad header"

    decode::DecodedImage image(std::size_t item, std::optional<decode::FitBox> fit, bool allow_preview) const {
        std::uint32_t w = full_w, h = full_h;
        bool preview = false;
        if ((allow_preview || only_previews.contains(item)) && previews.contains(item)) {
            w = 160;
            h = 120;
            preview = true;
        } else if (fit) {
            const double s = std::min({1.0, double(fit->max_width) / w, double(fit->max_height) / h});
            w = std::max<std::uint32_t>(1, std::uint32_t(w * s + 0.5));
            h = std::max<std::uint32_t>(1, std::uint32_t(h * s + 0.5));
        }
        decode::DecodedImage img;
        img.width = w;
        img.height = h;
        img.source_width = full_w;
        img.source_height = full_h;
        img.preview = preview;
        img.format = "JPEG";
        img.pixels.assign(std::size_t{w} * h * 4, static_cast<std::uint8_t>(item));
        return img;
    }
};

class PipelineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        core = AppCore::headless(1920, 1080, 1.0f);
        core->install_decode_pool(
            2, kHostDecodeBudget,
            [this](const source::SharedSource&, std::size_t item, std::optional<decode::FitBox> fit, bool allow_preview,
                   Purpose, const std::atomic<bool>&) -> decode::DecodeResult<decode::DecodedImage> {
                {
                    std::unique_lock lock(gate_mu_);
                    gate_cv_.wait(lock, [&] { return !held_.contains(item); });
                }
                if (fake.failing.contains(item)) return decode::fail("\"bad header\"");
                return fake.image(item, fit, allow_preview);
            });
        auto r = std::make_unique<RecordingRenderer>();
        renderer = r.get();
        core->attach_renderer(std::move(r));
    }

    // The pool's workers go before the gate they may wait at.
    ~PipelineFixture() override {
        release();
        core.reset();
    }

    // Decodes of `item` wait until release(): the fake decodes at once, so a test that looks at the
    // screen before a decode lands holds it, or the pool may win the race on a busy machine.
    void hold(std::size_t item) {
        std::lock_guard lock(gate_mu_);
        held_.insert(item);
    }
    void release() {
        {
            std::lock_guard lock(gate_mu_);
            held_.clear();
        }
        gate_cv_.notify_all();
    }

    // A list of n items named by `name(i)`, cursor on `cursor`, at a known surface size.
    void open(
        std::size_t n, std::size_t cursor = 0, std::uint32_t w = 1920, std::uint32_t h = 1080,
        std::function<std::string(std::size_t)> name = [](std::size_t i) {
            return "img" + std::to_string(i) + ".jpg";
        }) {
        std::vector<MemSource::Item> items;
        for (std::size_t i = 0; i < n; ++i) items.push_back(MemSource::Item{name(i), {}});
        core->content.source = std::make_shared<const MemSource>(std::move(items));
        core->content.playlist = Playlist(n, 0).with_cursor(cursor);
        core->invalidate_content();
        core->resize(w, h, 1.0f);
        core->rebuild_ring(false);  // what the tick's deferred rebuild does
        core->time.ring_rebuild_at.reset();
        core->content.nav_target = n ? std::optional<std::size_t>(cursor) : std::nullopt;
    }

    // The list's first picture is on screen, as after its first present: from then on the pool is asked
    // for neighbours, full resolution and thumbnails too, not only for that picture.
    void shown() { core->content.presented_epoch = core->content.epoch; }

    // An outcome as the pool would send it, under the engine's current generations.
    Outcome outcome(std::size_t item, RepKind rep, bool allow_preview = false, bool preview = false) {
        Outcome o;
        o.item = item;
        o.rep = rep;
        o.fit_gen = core->content.epoch;
        o.content_gen = core->content.content_gen;
        o.allow_preview = allow_preview;
        if (rep == RepKind::Fit) o.fit = decode::FitBox{core->surface.width, core->surface.height};
        FakeImages f = fake;
        if (preview) f.previews.insert(item);
        o.image = f.image(item, o.fit, preview || allow_preview);
        return o;
    }

    // Prefetches, then takes in results as the pool delivers them until `done` holds.
    bool pump_until(const std::function<bool()>& done, std::size_t max_outcomes = 64) {
        core->request_prefetch();
        for (std::size_t i = 0; i <= max_outcomes; ++i) {
            core->drain_results();
            if (done()) return true;
            if (!core->pipeline.pending_outcomes.empty()) continue;
            auto o = core->pipeline.pool->outcomes().recv_for(std::chrono::seconds(20));
            if (!o) return false;
            core->pipeline.pending_outcomes.push_back(std::move(*o));
        }
        return false;
    }

    // What a navigation step does: move the cursor, want it shown, present it or ask for it.
    void step(bool forward) {
        forward ? core->content.playlist.next() : core->content.playlist.prev();
        core->content.nav_target = static_cast<std::size_t>(core->content.playlist.cursor);
        if (!core->try_present_target()) core->request_prefetch();
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& e : core->effects.items())
            if (auto t = e.get_if<CoreEffect::SetTitle>()) out.push_back(t->title);
        return out;
    }

    // In a child forked from the test (private_mount.h): the parent's pool workers are not there, and what
    // they were in the midst of at the fork stays so for good (a broadcast to the pool's condition then
    // waits for ever). The child leaves the parent's core be, never to be joined, and makes its own, with
    // the gate made anew.
    void own_core_after_fork() {
        (void)core.release();
        std::construct_at(&gate_mu_);
        std::construct_at(&gate_cv_);
        held_.clear();
        PipelineFixture::SetUp();
    }

    FakeImages fake;
    std::unique_ptr<AppCore> core;
    RecordingRenderer* renderer = nullptr;

private:
    std::mutex gate_mu_;
    std::condition_variable gate_cv_;
    std::set<std::size_t> held_;  // guarded by gate_mu_
};

}  // namespace kz::engine::testing
