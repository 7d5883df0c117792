#pragma once
// Starting a thread without an exception: the system may refuse a new thread (EAGAIN when the process
// is at its limit), and std::thread says so by throwing. spawn turns that into a result, so that every
// caller decides in plain code what its job does without a thread. When the thread cannot be had, the
// callable is destroyed unrun: whatever it captured (a channel's sending end, a reference count) goes
// with it, exactly as when the job ends.

#include <expected>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kz {

template <class F>
[[nodiscard]] std::expected<std::thread, std::string> spawn(F&& body) {
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("no thread could be started: ") + e.what());
    }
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
