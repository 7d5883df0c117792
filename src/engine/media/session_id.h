#pragma once
// The identity of one video playback: every start on any path takes the next value of the engine's
// session counter, so reports and effects about an older playback can be told apart.

#include <cstdint>

namespace kz::engine {

using VideoSessionId = std::uint64_t;

}  // namespace kz::engine
