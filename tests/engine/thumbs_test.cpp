#include "engine/thumbs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kz::engine {
namespace {

using std::chrono::seconds;

decode::DecodedImage image_of(std::uint32_t w, std::uint32_t h, bool preview = false,
                              decode::PixelFormat format = decode::PixelFormat::Rgba8) {
    decode::DecodedImage img;
    img.width = img.source_width = w;
    img.height = img.source_height = h;
    img.preview = preview;
    img.pixel_format = format;
    img.format = "PNG";
    img.pixels.assign(std::size_t{w} * h * 4, 7);
    return img;
}

// Polls until every job was answered; the thread answers each one, so this ends.
bool poll_until_answered(Thumbs& t, std::size_t current = 0) {
    bool stored = false;
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (t.in_flight != 0 && std::chrono::steady_clock::now() < deadline) {
        stored |= t.poll(current);
        std::this_thread::yield();
    }
    return stored;
}

// A derivation that waits until the test opens the gate, so that jobs stay queued.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};
    void wait() {
        ++entered;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(Thumbs, OffersWithoutCaptureAreDroppedAndStartNoThread) {
    Thumbs t;
    t.offer(0, image_of(8, 8));
    EXPECT_FALSE(t.enabled());
    EXPECT_EQ(t.in_flight, 0u);
    EXPECT_FALSE(t.poll(0));
}

TEST(Thumbs, AFailedDerivationIsAnsweredSoNothingStaysInFlight) {
    Thumbs t;
    t.set_derive([](decode::DecodedImage image) -> std::optional<decode::DecodedImage> {
        if (image.width == 13) return std::nullopt;  // a derivation that fails
        return image;
    });
    t.enable_capture();
    t.offer(1, image_of(13, 13));
    EXPECT_EQ(t.in_flight, 1u);
    EXPECT_FALSE(poll_until_answered(t));
    EXPECT_EQ(t.in_flight, 0u);
    EXPECT_FALSE(t.has_work());
    EXPECT_FALSE(t.cached(1));

    // The real derivation rejects a planar half-float buffer of the wrong size: answered too.
    Thumbs real;
    real.enable_capture();
    real.offer(2, image_of(8, 8, false, decode::PixelFormat::Rgba16F));
    EXPECT_FALSE(poll_until_answered(real));
    EXPECT_EQ(real.in_flight, 0u);

    // A good image after the failure is stored, with the source's facts.
    real.offer(3, image_of(1024, 256));
    EXPECT_TRUE(poll_until_answered(real, 3));
    const auto* e = real.cache().find(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width, 512u);
    EXPECT_EQ(e->height, 128u);
    EXPECT_TRUE(e->full);
    EXPECT_EQ(e->pixels.format, "PNG");
    EXPECT_EQ(e->pixels.source_width, 1024u);
    EXPECT_EQ(e->bytes, 512u * 128 * 4);
}

TEST(Thumbs, AFullQueueDropsAndStaleResultsAreCountedButNotStored) {
    Gate gate;
    Thumbs t;
    t.set_derive([&](decode::DecodedImage image) -> std::optional<decode::DecodedImage> {
        gate.wait();
        return image;
    });
    t.enable_capture();
    t.offer(0, image_of(4, 4));
    while (gate.entered.load() == 0) std::this_thread::yield();  // the thread holds job 0
    for (std::size_t i = 1; i <= 4; ++i) t.offer(i, image_of(4, 4));
    EXPECT_EQ(t.in_flight, 4u);  // 0 in the thread, 1..3 queued, 4 dropped

    t.invalidate_content();  // every job in the thread now belongs to the old list
    gate.release();
    EXPECT_FALSE(poll_until_answered(t));
    EXPECT_EQ(t.in_flight, 0u);
    EXPECT_EQ(t.cache().size(), 0u);
    EXPECT_EQ(t.cache().generation(), 1u);
}

TEST(Thumbs, AFullThumbnailIsNotMadeAgainAndVideoFramesNeverAre) {
    std::atomic<int> derived{0};
    Thumbs t;
    t.set_derive([&](decode::DecodedImage image) -> std::optional<decode::DecodedImage> {
        ++derived;
        return image;
    });
    t.enable_capture();
    t.offer(5, image_of(4, 4));
    poll_until_answered(t);
    ASSERT_TRUE(t.cached(5));
    t.offer(5, image_of(4, 4));  // a full image again: not sent
    t.offer(5, image_of(4, 4));
    t.offer(6, image_of(4, 4, false, decode::PixelFormat::Nv12));
    EXPECT_EQ(t.in_flight, 0u);
    t.offer(5, image_of(2, 2, /*preview=*/true));  // a preview is sent, and the cache keeps the full one
    poll_until_answered(t);
    EXPECT_EQ(derived.load(), 2);
    EXPECT_EQ(t.cache().find(5)->width, 4u);
}

TEST(Thumbs, ScrollRequestsAndTheirStates) {
    Thumbs t;
    t.user_scrolled();
    EXPECT_EQ(t.scroll_state().kind, ThumbScroll::UserScrolled);
    t.request_scroll(7);
    EXPECT_EQ(t.scroll_request, (ThumbScrollRequest{7, 1}));
    EXPECT_EQ(t.scroll_state().kind, ThumbScroll::Programmatic);
    t.user_scrolled();  // a requested scroll is running: no change
    t.scroll_done(0);   // a stale seq: no change
    EXPECT_EQ(t.scroll_state().kind, ThumbScroll::Programmatic);
    t.scroll_done(1);
    EXPECT_EQ(t.scroll_state().kind, ThumbScroll::Idle);
    EXPECT_EQ(t.take_scroll(), (ThumbScrollRequest{7, 1}));
    EXPECT_FALSE(t.scroll_request);

    // Without a viewport the focus is the cursor alone; with one, its ranges.
    EXPECT_EQ(t.focus(9).ranges, (ThumbViewport{9, 9, 9, 9}));
    t.set_viewport({2, 4, 0, 8}, 3);
    EXPECT_EQ(t.focus(3).ranges, (ThumbViewport{2, 4, 0, 8}));
}

TEST(Thumbs, DiagnosticLinesForTheFirstTileAndEveryTenth) {
    Thumbs t;
    t.set_derive([](decode::DecodedImage image) -> std::optional<decode::DecodedImage> { return image; });
    t.enable_capture();
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < 3; ++i) t.offer(i, image_of(2, 2));
    poll_until_answered(t);  // never opened with diagnostics: silent
    t.diag_t0 = Clock::now();
    for (std::size_t i = 3; i < 23; ++i) {
        t.offer(i, image_of(2, 2));
        poll_until_answered(t);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[thumb-diag] tile #1 at "), std::string::npos);
    EXPECT_NE(err.find("[thumb-diag] tile #10 at "), std::string::npos);
    EXPECT_NE(err.find("[thumb-diag] tile #20 at "), std::string::npos);
    EXPECT_EQ(err.find("tile #2 "), std::string::npos);
    EXPECT_EQ(t.diag_tiles, 20u);
}

}  // namespace
}  // namespace kz::engine
