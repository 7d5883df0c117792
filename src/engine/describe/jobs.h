#pragma once
// Text recognition and image description of the displayed item: the per-item results the engine caches,
// the one tracked job of each kind, and the worker threads that run them. A job is a thread that sends
// exactly one message over its own channel, failures included; the engine polls the receiver once per
// tick and keeps results by item index. A job whose receiver was dropped (another item's job replaced
// it, or the playlist was rebuilt) runs on and its send fails quietly.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "render/view_transform.h"
#include "source/item_source.h"

namespace kz::engine::image_text {

// What recognition found in one image.
struct ImageText {
    std::vector<std::string> codes;   // QR-code payloads in detection order; each valid UTF-8, not empty
    std::vector<std::string> lines;   // recognised text, one entry per paragraph
    std::optional<std::string> note;  // why a step failed; absent on success

    // All codes, then all lines, joined with "\n".
    std::string clipboard_text() const;
    // "Copied 12 characters", "Copied text + 1 QR code", "Copied 3 QR codes".
    std::string copy_toast() const;

    friend bool operator==(const ImageText&, const ImageText&) = default;
};

// The recognition job being tracked.
struct TextScan {
    Receiver<ImageText> receiver;
    std::uint64_t generation = 0;  // text_generation when it started
    std::size_t item = 0;
    bool copy_when_done = false;
};

// The worker's body: (source, item, view rotation, stop) -> result. Tests put their own in.
using TextJobFn = std::function<ImageText(const source::SharedSource&, std::size_t, render::Rotation, std::stop_token)>;

}  // namespace kz::engine::image_text

namespace kz::engine::describe {

// One item's cached description (or answer), or the user text of why it failed.
struct DescribeOutcome {
    enum class Kind : std::uint8_t { Ready, Failed };
    Kind kind = Kind::Ready;
    std::string text;

    static DescribeOutcome ready(std::string text) { return {Kind::Ready, std::move(text)}; }
    static DescribeOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    bool is_ready() const { return kind == Kind::Ready; }

    friend bool operator==(const DescribeOutcome&, const DescribeOutcome&) = default;
};

// The description job being tracked.
struct DescribeScan {
    Receiver<DescribeOutcome> receiver;
    std::uint64_t generation = 0;  // describe_generation when it started
    std::size_t item = 0;
    bool copy_when_done = false;
};

struct LocalEndpoint;

// The worker's body: (source, item, rotation, prompt, backend, stop) -> outcome. Tests put their own in.
using DescribeJobFn = std::function<DescribeOutcome(const source::SharedSource&, std::size_t, render::Rotation,
                                                    const std::string&, const LocalEndpoint&, std::stop_token)>;

// The threads of both kinds of job. Each runs to its end; the set joins finished ones when a new one
// starts, and on destruction asks the rest to stop (a running exchange or decode gives up) and joins
// them, so no worker outlives the engine.
class Workers {
public:
    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers();

    // Runs body(stop_token) on a new thread. False when no thread could be started.
    [[nodiscard]] bool start(std::function<void(std::stop_token)> body);
    std::size_t running() const;

private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    void reap();
    std::vector<Entry> entries_;
};

}  // namespace kz::engine::describe
