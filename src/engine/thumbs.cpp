#include "engine/thumbs.h"

#include <pthread.h>

#include <cstdio>

#include "common/spawn.h"
#include "decode/decoder_fault.h"
#include "decode/pixel_recycler.h"
#include "decode/thumb/derive_thumbnail.h"

namespace kz::engine {
namespace {

// The thread answers every job, so the engine's count of jobs in flight always returns to 0; an
// exception (an allocation) is a failed derivation like any other.
void derive_loop(Receiver<DeriveJob> jobs, Sender<DeriveResult> results, const Thumbs::DeriveFn& derive) {
    pthread_setname_np(pthread_self(), "thumb-derive");
    while (auto job = jobs.recv()) {
        DeriveResult out{std::nullopt, job->generation, job->index};
        out.thumb = decode::contain_exceptions([&] { return derive(std::move(job->image)); },
                                               [](std::string) { return std::optional<decode::DecodedImage>(); });
        if (!results.send(std::move(out))) return;
    }
}

}  // namespace

Thumbs::Thumbs()
    : derive_(
          [](decode::DecodedImage image) { return decode::thumb::derive_thumbnail(std::move(image), kThumbEdge); }) {}

Thumbs::~Thumbs() {
    job_tx_.reset();     // the loop ends once the jobs already queued are answered
    result_rx_.reset();  // or at once, when its next send finds no receiver
    if (thread_.joinable()) thread_.join();
}

void Thumbs::set_derive(DeriveFn derive) {
    if (!capture_) derive_ = std::move(derive);
}

void Thumbs::enable_capture() {
    if (capture_) return;
    capture_ = true;
    auto [job_tx, job_rx] = bounded_channel<DeriveJob>(kDeriveQueueCapacity);
    auto [result_tx, result_rx] = channel<DeriveResult>();
    // A thread that cannot be started leaves capture on without a queue: every offer is dropped.
    auto thread = spawn([job_rx = std::move(job_rx), result_tx = std::move(result_tx), derive = derive_]() mutable {
        derive_loop(std::move(job_rx), std::move(result_tx), derive);
    });
    if (!thread) {
        std::fprintf(stderr, "thumbnail thread not started: %s\n", thread.error().c_str());
        return;
    }
    thread_ = std::move(*thread);
    job_tx_ = std::move(job_tx);
    result_rx_ = std::move(result_rx);
}

void Thumbs::offer(std::size_t index, decode::DecodedImage image) {
    // An image not taken for a thumbnail has done its work: its buffer serves the next decode (the
    // derivation gives it back itself once the thumbnail is made).
    const auto* entry = cache_.find(index);
    const bool wanted = capture_ && job_tx_ && image.pixel_format != decode::PixelFormat::Nv12 &&
                        !(entry && entry->full && !image.preview);
    if (!wanted) {
        decode::give_back_pixel_buffer(std::move(image.pixels));
        return;
    }
    // A full queue or a thread that ended drops the image; a later offer brings the item back.
    if (job_tx_->try_send(DeriveJob{std::move(image), cache_.generation(), index})) ++in_flight;
}

bool Thumbs::poll(std::size_t current) {
    if (!result_rx_) return false;
    std::vector<DeriveResult> results;
    while (auto r = result_rx_->try_recv()) {
        results.push_back(std::move(*r));
        if (in_flight) --in_flight;
    }
    if (results.empty()) return false;
    const ThumbFocus f = focus(current);
    bool stored = false;
    for (DeriveResult& r : results) {
        if (r.generation != cache_.generation() || !r.thumb) continue;
        decode::DecodedImage& t = *r.thumb;
        const std::uint64_t bytes = t.pixels.size();
        ThumbPixels pixels{{t.pixels.begin(), t.pixels.end()}, t.format, t.source_width, t.source_height};
        if (cache_.insert(r.index, !t.preview, t.width, t.height, bytes, std::move(pixels), f) != ThumbInsert::Stored)
            continue;
        stored = true;
        if (!diag_t0) continue;
        ++diag_tiles;
        if (diag_tiles == 1 || diag_tiles % 10 == 0) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *diag_t0).count();
            std::fprintf(stderr, "[thumb-diag] tile #%llu at %lld ms\n", static_cast<unsigned long long>(diag_tiles),
                         static_cast<long long>(ms));
        }
    }
    return stored;
}

void Thumbs::invalidate_content() {
    cache_.clear_content();
    failed.clear();
}

ThumbFocus Thumbs::focus(std::size_t current) const {
    return ThumbFocus{viewport.value_or(ThumbViewport{current, current, current, current}), current};
}

void Thumbs::set_viewport(ThumbViewport v, std::size_t current) {
    viewport = v;
    cache_.rebalance(focus(current));
}

void Thumbs::request_scroll(std::size_t item) {
    ++scroll_seq;
    scroll_state_ = ThumbScrollState{ThumbScroll::Programmatic, scroll_seq};
    scroll_request = ThumbScrollRequest{item, scroll_seq};
}

void Thumbs::scroll_done(std::uint64_t seq) {
    if (scroll_state_.kind == ThumbScroll::Programmatic && scroll_state_.seq == seq) scroll_state_ = {};
}

void Thumbs::user_scrolled() {
    if (scroll_state_.kind != ThumbScroll::Programmatic) scroll_state_ = {ThumbScroll::UserScrolled, 0};
}

}  // namespace kz::engine
