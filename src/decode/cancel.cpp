#include "decode/cancel.h"

namespace kz::decode {
namespace {

std::atomic<CancelPollHook> poll_hook{nullptr};

}  // namespace

bool cancel_raised(CancelRef cancel) {
    if (!cancel) return false;
    if (auto hook = poll_hook.load(std::memory_order_relaxed)) hook();
    return cancel->load(std::memory_order_acquire);
}

std::unexpected<DecodeError> cancelled() { return fail(kCancelledText); }

void set_cancel_poll_hook(CancelPollHook hook) { poll_hook.store(hook, std::memory_order_relaxed); }

}  // namespace kz::decode
