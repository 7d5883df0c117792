// A core session's producer thread on a real clip: the session gets its frames, and the thread works
// below the rest of the process, so that the window's frame wins the cores when they are short.

#include "engine/media/video_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "common/thread_priority.h"
#include "engine/media/video_session.h"

namespace kz::engine {
namespace {

using namespace std::chrono_literals;
using kz::testing::Clip;
using kz::testing::ClipFolder;

// The nice level of each thread of this process, from /proc (field 19 of a task's stat).
std::vector<int> thread_nice_levels() {
    std::vector<int> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');  // the thread's name may hold spaces
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {
            if (i == 19) out.push_back(std::stoi(field));
        }
    }
    return out;
}

TEST(VideoProducers, TheProducerPlaysBelowTheRestOfTheProcess) {
    const auto clip = ClipFolder::get().path(Clip::PlainMkv);
    ASSERT_FALSE(clip.empty());
    auto created = VideoSession::with_budget(1, 64 * 48 * 4, 1 << 24, 4);
    VideoSession session = std::move(created.session);
    VideoProducers producers;
    VideoProducerJob job;
    job.session = 1;
    job.path = clip;
    job.name = "clip.mkv";
    job.video_input = std::make_shared<VideoInputCell>();
    job.ends = std::move(created.producer);
    producers.start(std::move(job));

    // Playing with its queue full: the producer waits for a credit, alive.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline &&
           (session.state() != VideoPlayState::Playing || session.in_flight() != 0)) {
        (void)session.poll(std::chrono::steady_clock::now());  // moves the session on; its state tells
        ASSERT_FALSE(session.failure()) << *session.failure();
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(session.state(), VideoPlayState::Playing);
    EXPECT_GT(session.queued_frames(), 0u);

    const int own = this_thread_nice();
    const int lowered = std::min(own + 10, 19);
    int below = 0;
    for (const int level : thread_nice_levels()) below += level == lowered ? 1 : 0;
    if (own < 19) EXPECT_GE(below, 1) << "the producer thread runs " << lowered - own << " levels down";
    EXPECT_EQ(this_thread_nice(), own) << "the thread that started it keeps its level";

    session.stop();
    producers.join_all();
}

}  // namespace
}  // namespace kz::engine
