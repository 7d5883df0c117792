#pragma once
// The scheduling priority of the calling thread. On Linux a thread's nice level is its own, and a
// thread started afterwards begins with the level of the thread that starts it: a worker that lowers
// itself before it opens a library also lowers the library's own threads.

namespace kz {

// Moves the calling thread `levels` nice levels below where it stands (at most to 19, the lowest);
// false when the level could not be read or set, and the thread is then left as it was.
[[nodiscard]] bool lower_this_thread_priority(int levels);

// The calling thread's nice level, -20 (highest) to 19 (lowest); 0 when it cannot be read.
int this_thread_nice();

}  // namespace kz
