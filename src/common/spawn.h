#pragma once
// Starting a thread without an exception: the system may refuse a new thread (EAGAIN when the process
// is at its limit), and std::thread says so by throwing, as it does when it cannot allocate the thread's
// state. spawn turns that into a result, so that every caller decides in plain code what its job does
// without a thread. When the thread cannot be had, the callable is destroyed unrun: whatever it captured
// (a channel's sending end, a reference count) goes with it, exactly as when the job ends.
//
// This file is the only place in src/ that constructs a thread; a test of the source tree keeps it so.

#include <exception>
#include <expected>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace kz {

namespace spawn_detail {
template <class Thread, class F>
[[nodiscard]] std::expected<Thread, std::string> start(F&& body) {
    try {
        return Thread(std::forward<F>(body));
    } catch (const std::exception& e) {
        return std::unexpected(std::string("no thread could be started: ") + e.what());
    }
}
}  // namespace spawn_detail

template <class F>
[[nodiscard]] std::expected<std::thread, std::string> spawn(F&& body) {
    return spawn_detail::start<std::thread>(std::forward<F>(body));
}

// A thread its owner can ask to stop: body(std::stop_token) (or body(), when it needs no asking) runs on a
// std::jthread, whose destruction requests the stop and then joins.
template <class F>
[[nodiscard]] std::expected<std::jthread, std::string> spawn_stoppable(F&& body) {
    return spawn_detail::start<std::jthread>(std::forward<F>(body));
}

// The same for a thread nobody joins; true when it runs.
template <class F>
[[nodiscard]] bool spawn_detached(F&& body) {
    auto thread = spawn(std::forward<F>(body));
    if (!thread) return false;
    thread->detach();
    return true;
}

}  // namespace kz
