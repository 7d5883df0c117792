// What the engine's background jobs do when the system refuses them a thread: each goes on without one or
// fails with its reason, and no exception ends the program. Run in a child that cannot start threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../refuse_threads.h"
#include "core/decode_pool.h"
#include "engine/app_core.h"
#include "engine/describe/jobs.h"
#include "engine/first_decode.h"
#include "engine/folder_tree/workers.h"
#include "engine/thumbs.h"
#include "source/archive_loader.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kArchives = fs::path(KZ_SOURCE_DIR) / "tests" / "data" / "archives";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    std::_Exit(1);
}

[[noreturn]] void without_threads() {
    if (const std::string why = test_support::refuse_threads(); !why.empty()) fail(why);

    // The pool goes on with the workers it got: none.
    {
        DecodePool pool(3, std::uint64_t{1} << 20,
                        [](const source::SharedSource&, std::size_t, std::optional<decode::FitBox>, bool, Purpose,
                           const std::atomic<bool>&) {
                            return decode::DecodeResult<decode::DecodedImage>(decode::DecodedImage{});
                        });
        if (pool.worker_count() != 0) fail("the pool counts workers it could not have");
    }

    // The launch's early decode does not start, and says so: the pool decodes the first picture.
    {
        FirstDecode first;
        const bool started = first.start(
            {"/nowhere/a.jpg", std::nullopt, true},
            [](const source::SharedSource&, std::size_t, std::optional<decode::FitBox>, bool, Purpose,
               const std::atomic<bool>&) { return decode::DecodeResult<decode::DecodedImage>(decode::DecodedImage{}); },
            [](const decode::DecodedImage*) { fail("the first frame's hook ran without a decode"); });
        if (started || first.started() || first.holds()) fail("the early decode claims to have started");
    }

    // A 7z of two blocks is read by this thread alone; it holds no picture.
    {
        const auto loaded = source::scan::load_archive(kArchives / "7z-solid-lzma-lzma2-2folders.7z",
                                                       source::ArchiveKind::SevenZ, std::nullopt, {});
        if (loaded || loaded.error().kind != source::ArchiveOpenError::Kind::Empty)
            fail("the 7z load: " + (loaded ? std::string("opened") : loaded.error().debug()));
    }

    // A folder tree's job waits for a thread instead of taking the pool down.
    {
        folder_tree::TreePool pool;
        pool.submit([] { fail("a tree job ran without a thread"); });
        if (pool.threads() != 0 || pool.queued() != 1) fail("the tree pool lost its job or counts a thread");
    }

    // Thumbnails go without their thread: capture is on, and an offer is dropped instead of queued.
    {
        Thumbs thumbs;
        thumbs.enable_capture();
        thumbs.offer(0, decode::DecodedImage{});
        if (!thumbs.enabled() || thumbs.has_work()) fail("the thumbnail strip queued work without a thread");
    }

    // A recognition or description job is refused, and says so; its body never runs.
    {
        describe::Workers workers;
        if (workers.start([](std::stop_token) { fail("a describe job ran without a thread"); }))
            fail("the describe workers claim a thread");
        if (workers.running() != 0) fail("the describe workers count a thread");
    }

    // An archive that needs the worker fails at once with its reason; nothing is left pending.
    {
        auto core = AppCore::headless(640, 480, 1.0f);
        const ArchiveOutcome out = core->begin_archive_open(kArchives / "7z-lzma2.7z", std::nullopt);
        const auto* failed = std::get_if<ArchiveOutcome::Failed>(&out.what);
        if (!failed) fail("the archive open did not fail: outcome " + std::to_string(out.code()));
        if (failed->error.user_message().find("thread") == std::string::npos)
            fail("the archive open's message: " + failed->error.user_message());
        if (core->content.archive_open || core->content.pending_open) fail("the archive open is left pending");
    }
    std::_Exit(0);
}

TEST(ThreadsRefusedDeathTest, EveryJobGoesOnWithoutOneOrFailsWithItsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(without_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kz::engine
