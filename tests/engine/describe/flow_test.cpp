// The recognition and description commands of the engine, with job bodies the tests control, and once
// each end to end: a real file read by the real worker, described by the mock server on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "decode/jpeg_encoder.h"
#include "engine/app_core.h"
#include "engine/describe/client.h"
#include "image_fixtures.h"
#include "mock_chat_server.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

using describe::DescribeOutcome;
using image_text::ImageText;

struct Toasted {
    std::vector<std::string> toasts;
};

class DescribeFlow : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("kz-describe-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        core_ = AppCore::headless(800, 600, 1.0f);
    }
    void TearDown() override {
        core_.reset();  // joins the workers first
        std::filesystem::remove_all(dir_);
    }

    // Items named a.jpg, b.jpg, ... (contents written by the test when it needs them); item 0 shown.
    void open_items(std::size_t count) {
        std::vector<std::filesystem::path> paths;
        for (std::size_t i = 0; i < count; ++i) paths.push_back(dir_ / (std::string(1, char('a' + i)) + ".jpg"));
        core_->content.source = std::make_shared<const source::FsSource>(paths);
        core_->content.displayed = 0;
        core_->content.presented_epoch = core_->content.epoch;
        core_->effects.clear();
    }
    std::filesystem::path write_jpeg(const std::string& name, const image_text::testing::Picture& p) {
        auto jpeg = decode::encode_jpeg_rgba8(p.rgba, p.width, p.height, 95);
        EXPECT_TRUE(jpeg);
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
        return dir_ / name;
    }

    // Polls until the tracked job of that kind is gone: the worker's answer was taken in.
    void settle_text() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (core_->media.text_scan && std::chrono::steady_clock::now() < until) {
            core_->poll_text_scan();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(core_->media.text_scan);
    }
    void settle_describe() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (core_->media.describe_scan && std::chrono::steady_clock::now() < until) {
            core_->poll_describe_scan();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(core_->media.describe_scan);
    }

    // The toasts shown and the clipboard texts written since the last call.
    std::vector<std::string> clipboard_writes() {
        std::vector<std::string> out;
        while (auto e = core_->effects.pop_front())
            if (auto* w = std::get_if<CoreEffect::WriteClipboard>(&e->what))
                if (auto* t = std::get_if<ClipboardPayload::Text>(&w->payload.what))
                    out.push_back(t->text + " | " + t->toast.value_or(""));
        return out;
    }
    std::string toast() const { return core_->panels.toast ? core_->panels.toast->text : std::string(); }

    std::filesystem::path dir_;
    std::unique_ptr<AppCore> core_;
};

// A job body that answers only when the test says so, and counts its starts.
template <class Result>
struct Gate {
    std::shared_ptr<std::promise<Result>> answer = std::make_shared<std::promise<Result>>();
    std::shared_future<Result> future = answer->get_future().share();
    std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
};

TEST_F(DescribeFlow, CopyTextWaitsForTheResultAndCopiesIt) {
    core_->copy_image_text();
    EXPECT_EQ(toast(), "Nothing to copy");

    open_items(2);
    Gate<ImageText> gate;
    core_->media.text_job = [gate](const source::SharedSource&, std::size_t, render::Rotation, std::stop_token) {
        ++*gate.starts;
        return gate.future.get();
    };
    core_->copy_image_text();
    EXPECT_EQ(toast(), "Reading text\u2026");
    core_->copy_image_text();  // a second press only toasts again
    EXPECT_EQ(core_->text_panel().lines(), std::vector<std::string>{"Reading text\u2026"});

    gate.answer->set_value(ImageText{{"qr"}, {"Hello"}, {}});
    settle_text();
    EXPECT_EQ(*gate.starts, 1);
    EXPECT_EQ(clipboard_writes(), std::vector<std::string>{"qr\nHello | Copied text + 1 QR code"});
    EXPECT_EQ(core_->text_panel().lines(), (std::vector<std::string>{"QR code \u2192 qr", "", "Hello"}));
    core_->copy_image_text();  // cached: no new job
    EXPECT_EQ(*gate.starts, 1);
    EXPECT_EQ(clipboard_writes().size(), 1u);
}

TEST_F(DescribeFlow, TheShellsPanelsStartTheirJobsFromTheTick) {
    open_items(1);
    core_->pipeline.current_meta = PhotoMeta{};  // the image is on screen
    core_->panels.shell_side_panels = true;
    core_->media.text_job = [](const source::SharedSource&, std::size_t, render::Rotation, std::stop_token) {
        return ImageText{{}, {"sign"}, {}};
    };
    core_->media.describe_job = [](const source::SharedSource&, std::size_t, render::Rotation, const std::string&,
                                   const describe::LocalEndpoint&,
                                   std::stop_token) { return DescribeOutcome::ready("auto"); };
    core_->panels.inspector = InspectorTab::Text;
    core_->tick();
    settle_text();
    EXPECT_EQ(core_->text_panel().result.lines, std::vector<std::string>{"sign"});

    core_->panels.inspector = InspectorTab::Description;
    core_->tick();
    EXPECT_FALSE(core_->media.describe_scan);  // describe_auto is off
    core_->prefs.settings.describe_auto = true;
    core_->tick();
    settle_describe();
    EXPECT_EQ(core_->describe_panel().text, "auto");
}

TEST_F(DescribeFlow, ResultsOfAnEarlierPlaylistAreDropped) {
    open_items(1);
    Gate<ImageText> gate;
    core_->media.text_job = [gate](const source::SharedSource&, std::size_t, render::Rotation, std::stop_token) {
        return gate.future.get();
    };
    core_->ensure_text_scan();
    ASSERT_TRUE(core_->media.text_scan);
    core_->enter_empty_state();
    EXPECT_FALSE(core_->media.text_scan);
    gate.answer->set_value(ImageText{{}, {"late"}, {}});
    open_items(1);
    core_->poll_text_scan();
    EXPECT_TRUE(core_->pipeline.text_cache.empty());
}

TEST_F(DescribeFlow, AWorkerThatThrowsStillAnswersOnce) {
    open_items(1);
    auto starts = std::make_shared<std::atomic<int>>(0);
    core_->media.text_job = [starts](const source::SharedSource&, std::size_t, render::Rotation,
                                     std::stop_token) -> ImageText {
        ++*starts;
        throw std::runtime_error("out of paper");
    };
    core_->panels.inspector = InspectorTab::Text;
    core_->ensure_text_scan();
    settle_text();
    core_->ensure_text_scan();  // what the tick does on the next frame
    EXPECT_EQ(*starts, 1);
    EXPECT_EQ(core_->text_panel().lines(), std::vector<std::string>{"Text recognition failed (out of paper)"});
    core_->copy_image_text();
    EXPECT_EQ(toast(), "Text recognition failed (out of paper)");
}

TEST_F(DescribeFlow, RealWorkerReadsAFileOrSaysWhyNot) {
    image_text::testing::Picture picture = image_text::testing::white_picture(400, 300);
    image_text::testing::draw_qr(picture, "kz://door", 60, 20, 260);
    write_jpeg("a.jpg", picture);
    std::ofstream(dir_ / "b.jpg") << "not a picture";
    open_items(2);
    core_->pipeline.rotations[0] = render::Rotation::R90;  // codes are found turned as well

    core_->toggle_image_text();
    EXPECT_EQ(core_->panels.inspector, InspectorTab::Text);
    settle_text();
    EXPECT_EQ(core_->pipeline.text_cache.at(0).codes, std::vector<std::string>{"kz://door"});
    EXPECT_EQ(core_->text_panel().lines(), std::vector<std::string>{"QR code \u2192 kz://door"});

    core_->content.displayed = 1;
    core_->copy_image_text();
    settle_text();
    const auto note = core_->pipeline.text_cache.at(1).note.value_or("");
    EXPECT_TRUE(note.starts_with("Can't read this image (")) << note;
    EXPECT_EQ(toast(), note);

    core_->toggle_image_text();  // open: closes it
    EXPECT_EQ(core_->panels.inspector, InspectorTab::None);
}

TEST_F(DescribeFlow, DescribeToggleRetryAndCopy) {
    open_items(2);
    Gate<DescribeOutcome> gate;
    auto prompts = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    core_->media.describe_job = [gate, prompts, mu](const source::SharedSource&, std::size_t, render::Rotation,
                                                    const std::string& prompt, const describe::LocalEndpoint&,
                                                    std::stop_token) {
        ++*gate.starts;
        {
            std::lock_guard lock(*mu);
            prompts->push_back(prompt);
        }
        return gate.future.get();
    };
    EXPECT_EQ(core_->describe_panel().lines(), std::vector<std::string>{"Press D to describe this image."});
    // The Describe tab chosen by hand shows the hint; the key it names describes, and keeps it open.
    core_->panels.inspector = InspectorTab::Description;  // as the panel's tab button sets it
    core_->describe_image();
    EXPECT_EQ(core_->panels.inspector, InspectorTab::Description);
    EXPECT_EQ(core_->describe_panel().lines(), std::vector<std::string>{"Describing\u2026"});
    core_->copy_description();
    EXPECT_EQ(toast(), "Describing\u2026");
    core_->describe_image();  // a second press closes the panel; the job goes on
    EXPECT_EQ(core_->panels.inspector, InspectorTab::None);
    gate.answer->set_value(DescribeOutcome::failed("The description timed out."));
    settle_describe();
    EXPECT_EQ(toast(), "The description timed out.");
    EXPECT_EQ(*gate.starts, 1);
    {
        std::lock_guard lock(*mu);
        EXPECT_EQ(prompts->front().substr(0, 24), "Describe this image for ");
        EXPECT_NE(prompts->front().find("Filename: a.jpg"), std::string::npos);
    }

    // Describing a failed item tries again; a description then stays.
    Gate<DescribeOutcome> second;
    core_->media.describe_job = [second](const source::SharedSource&, std::size_t, render::Rotation, const std::string&,
                                         const describe::LocalEndpoint&, std::stop_token) {
        ++*second.starts;
        return second.future.get();
    };
    core_->describe_image();
    second.answer->set_value(DescribeOutcome::ready("A red door."));
    settle_describe();
    EXPECT_EQ(core_->describe_panel().lines(), std::vector<std::string>{"A red door."});
    core_->describe_image();
    core_->describe_image();
    EXPECT_EQ(*second.starts, 1);
    core_->effects.clear();
    core_->copy_description();
    EXPECT_EQ(clipboard_writes(), std::vector<std::string>{"A red door. | Copied description"});
}

TEST_F(DescribeFlow, QuestionsReplaceTheDescription) {
    open_items(1);
    auto prompts = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    core_->media.describe_job = [prompts, mu](const source::SharedSource&, std::size_t, render::Rotation,
                                              const std::string& prompt, const describe::LocalEndpoint&,
                                              std::stop_token) {
        std::lock_guard lock(*mu);
        prompts->push_back(prompt);
        return DescribeOutcome::ready("answer to: " + prompt);
    };
    core_->pipeline.describe_cache[0] = DescribeOutcome::ready("A red door.");
    core_->ask_describe("   ");
    EXPECT_EQ(core_->pipeline.describe_cache.at(0).text, "A red door.");
    core_->ask_describe("  What colour is it? ");
    settle_describe();
    EXPECT_EQ(core_->describe_panel().lines(), std::vector<std::string>{"answer to: What colour is it?"});
    core_->describe_image();  // shows the cached answer
    EXPECT_EQ(core_->describe_panel().text, "answer to: What colour is it?");

    core_->content.displayed.reset();
    core_->ask_image();
    EXPECT_EQ(toast(), "Nothing to ask about");
}

TEST_F(DescribeFlow, UnsetBackendsFailAtOnce) {
    open_items(1);
    core_->prefs.settings.describe_backend = DescribeBackend::AppleOnDevice;
    core_->copy_description();
    EXPECT_FALSE(core_->media.describe_scan);
    EXPECT_EQ(toast(),
              "On-device descriptions are not available on this system. Choose the local endpoint in Settings "
              "\u25B8 AI Descriptions.");
    core_->prefs.settings.describe_backend = DescribeBackend::Auto;
    core_->prefs.settings.describe_endpoint = "  ";
    core_->describe_image();
    EXPECT_FALSE(core_->media.describe_scan);
    EXPECT_EQ(core_->describe_panel().lines(),
              std::vector<std::string>{"No description backend is set up (Settings \u25B8 AI Descriptions)."});
}

TEST_F(DescribeFlow, DescribesThroughTheServer) {
    describe::testing::MockChatServer server;
    server.answer(200, R"({"choices": [{"message": {"content": "A white square."}}]})");
    write_jpeg("a.jpg", image_text::testing::white_picture(64, 48));
    open_items(1);
    core_->prefs.settings.describe_endpoint = server.base() + "/v1/";
    core_->prefs.settings.describe_model = "qwen2.5-vl";
    core_->describe_image();
    settle_describe();
    EXPECT_EQ(core_->describe_panel().lines(), std::vector<std::string>{"A white square."});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/v1/chat/completions");

    // Nothing listening: the failure is cached and shown, and the next describe tries again.
    describe::testing::LoopbackSocket closed(false);
    core_->prefs.settings.describe_endpoint = closed.base();
    core_->pipeline.describe_cache.clear();
    core_->describe_image();
    core_->describe_image();
    settle_describe();
    EXPECT_EQ(core_->describe_panel().text,
              "Can't reach the model server for AI descriptions. Check that it is running at " + closed.base() + ".");
}

}  // namespace
}  // namespace kz::engine
