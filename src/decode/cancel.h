#pragma once
// How a decode learns that its caller no longer wants it. The caller owns an atomic flag and lends the
// decode a pointer to it (none: the decode runs to its end); decoders whose work can run long look at it
// at their natural steps (rows, strips, tiles, frames, input chunks, resampling bands) and stop with a
// cancelled error (DecodeError::Kind::Cancelled), after freeing or returning their buffers. A cancelled
// decode is not a failure: it has no fallback, no retry and no report.

#include <atomic>
#include <expected>
#include <string>

#include "decode/decode_error.h"

namespace kz::decode {

using CancelRef = const std::atomic<bool>*;

// True when a flag is lent and raised.
bool cancel_raised(CancelRef cancel);

inline constexpr const char* kCancelledText = "decode cancelled";

// The error of a decode that stopped on its flag: "decode cancelled", or the message of the step that
// stopped.
[[nodiscard]] std::unexpected<DecodeError> cancelled(std::string message = kCancelledText);

// The error of a step that failed with `message`: cancelled when the flag lent to the step is raised,
// else a failure. The readers below this layer (the plugins' among them) report every failure as text;
// whether one stopped on the flag is told by the flag, and once it is raised the result is not wanted.
[[nodiscard]] std::unexpected<DecodeError> fail_or_cancelled(std::string message, CancelRef cancel);

// For tests and benchmarks: called at every look a decode takes at a lent flag, before the flag is read,
// on the decoding thread, so that a flag can be raised once a decode is under way, from its own progress.
// Null: none.
using CancelPollHook = void (*)();
void set_cancel_poll_hook(CancelPollHook hook);

}  // namespace kz::decode
