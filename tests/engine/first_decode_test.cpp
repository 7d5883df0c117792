// The launch's early decode on its own thread: below the caller's priority while it only overlaps the
// window's set-up, at the caller's own when a first frame is drawn from it (the window then waits for
// it).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/first_decode.h"

namespace kz::engine {
namespace {

TEST(FirstDecode, RunsBelowTheCallersPriorityUnlessAFrameIsDrawnFromIt) {
    errno = 0;
    const int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    if (mine >= 19) GTEST_SKIP() << "already at the lowest priority";
    for (const bool frame : {false, true}) {
        SCOPED_TRACE(frame ? "a first frame drawn from it" : "no first frame");
        std::atomic<int> seen{-100};
        std::atomic<bool> done{false};
        {
            FirstDecode first;
            FirstDecode::After after;
            if (frame) after = [](const decode::DecodedImage*) {};
            ASSERT_TRUE(first.start(
                {"/nowhere/a.jpg", decode::FitBox{64, 48}, true},
                [&](const source::SharedSource&, std::size_t, std::optional<decode::FitBox>, bool, Purpose,
                    const std::atomic<bool>&) -> decode::DecodeResult<decode::DecodedImage> {
                    seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
                    done = true;
                    return decode::DecodedImage{};
                },
                std::move(after)));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done);
        if (frame)
            EXPECT_EQ(seen.load(), mine);
        else
            EXPECT_GT(seen.load(), mine);
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), mine);  // the caller keeps its own
    }
}

}  // namespace
}  // namespace kz::engine
