/*
 * Runs jobs on stoppable threads and keeps each with a flag that tells when its body has returned.
 * Finished entries stay until reap joins them, which start does first.
 */
#include "engine/describe/jobs.h"

#include <algorithm>

#include "common/spawn.h"

namespace kz::engine::describe {

Workers::~Workers() {
    // All are asked before the first join, so they wind down together.
    for (auto& e : entries_) e.thread.request_stop();
    // The jthreads join as the vector goes.
}

void Workers::reap() {
    std::erase_if(entries_, [](Entry& e) {
        if (!e.done->load(std::memory_order_acquire)) return false;
        e.thread.join();
        return true;
    });
}

std::size_t Workers::running() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(entries_, [](const Entry& e) { return !e.done->load(std::memory_order_acquire); }));
}

bool Workers::start(std::function<void(std::stop_token)> body) {
    reap();
    // Shared, because the entry may move within the vector while the thread still writes the flag.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto thread = spawn_stoppable([done, body = std::move(body)](std::stop_token stop) {
        body(std::move(stop));
        done->store(true, std::memory_order_release);
    });
    if (!thread) return false;
    entries_.push_back({done, std::move(*thread)});
    return true;
}

}  // namespace kz::engine::describe
