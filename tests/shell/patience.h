#pragma once
// How long the shell tests wait for an event (a window exposed, a frame drawn, a child process
// starting or quitting) before they fail. Each wait ends as soon as its event arrives, so the bound
// costs nothing when things work; it is wide because CI runs many tests at once on two cores with
// software GL, where a first frame can take seconds.

namespace kz::shell {

inline constexpr int kPatienceMs = 60'000;

}  // namespace kz::shell
