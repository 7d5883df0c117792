#include "decode/cancel.h"

#include <utility>

namespace kz::decode {
namespace {

std::atomic<CancelPollHook> poll_hook{nullptr};

}  // namespace

bool cancel_raised(CancelRef cancel) {
    if (!cancel) return false;
    if (auto hook = poll_hook.load(std::memory_order_relaxed)) hook();
    return cancel->load(std::memory_order_acquire);
}

std::unexpected<DecodeError> cancelled(std::string message) {
    return std::unexpected(DecodeError::cancelled(std::move(message)));
}

std::unexpected<DecodeError> fail_or_cancelled(std::string message, CancelRef cancel) {
    // Read without the poll hook: this is no look the decode takes at its flag.
    if (cancel && cancel->load(std::memory_order_acquire)) return cancelled(std::move(message));
    return fail(std::move(message));
}

void set_cancel_poll_hook(CancelPollHook hook) { poll_hook.store(hook, std::memory_order_relaxed); }

}  // namespace kz::decode
