#pragma once
// How many threads the process may start, learnt once at launch before any thread or library starts,
// and what the libraries that start threads of their own are told to do with that room.
//
// The system counts every thread of a user against the user's process limit (RLIMIT_NPROC, `ulimit
// -u`). Our own jobs take a refused thread as a result and go on or fail with their reason; but Qt's
// thread pool waits for ever on a thread that never started (a large image conversion, with the window
// frozen), and so does Mesa's software rasteriser, whose threads start at the first GL context. Where
// the room is small, the rasteriser works on the thread that draws and Qt's pool gets one thread, made
// at launch and kept; where it is too small for a window at all, the launch ends with a message saying
// so instead of waiting for ever. Our own decode pool, which would take a thread for each core at
// once, then takes one, and the threads left stay for the window system and the video player.
//
// GUI thread (or before it exists) only.

#include <cstddef>
#include <optional>
#include <string>

namespace kz::shell::launch {

// The room as the system sees it: the soft limit and the threads the user runs now, this process's
// included. None when the limit does not bind this process: no limit, a root user or a process with
// the capabilities that pass it, or a limit so high that no desktop comes near it.
struct ThreadRoom {
    long limit = 0;
    long used = 0;
    long left() const { return limit > used ? limit - used : 0; }
};
std::optional<ThreadRoom> current_thread_room();

// Threads a window needs beyond the main one, with the libraries at their smallest: the window
// system's event reader, Qt's pool thread and its D-Bus connection, a decode worker, the thumbnail
// thread, and two for the video player, which waits for ever at its start on a thread it cannot have
// (measured: with one fewer, P on a clip froze the window). And the room from which on nothing is
// asked of the libraries.
inline constexpr long kThreadsForAWindow = 7;
inline constexpr long kThreadsAmple = 64;

struct ThreadPlan {
    // False: the launch ends with too_few_threads_message.
    bool enough = true;
    // Mesa's rasteriser threads (LP_NUM_THREADS); none: its own choice.
    std::optional<int> gl_threads;
    // Qt's global pool size, its threads made at once and kept.
    std::optional<int> qt_pool;
    // Our decode pool's threads; none: as many as the cores suit.
    std::optional<std::size_t> decode_workers;
};
ThreadPlan thread_plan(std::optional<ThreadRoom> room);

// What a launch without room for a window says before it ends (no line feed).
std::string too_few_threads_message(const ThreadRoom& room);
// Ends such a launch: the message on standard error; the exit code for main to return.
inline constexpr int kTooFewThreadsExitCode = 1;
int too_few_threads(const ThreadRoom& room);

// Applies the plan's library settings: the rasteriser's through the environment (before any GL library
// loads); Qt's pool once QApplication exists.
void apply_gl_threads(const ThreadPlan& plan);
void apply_qt_pool(const ThreadPlan& plan);

}  // namespace kz::shell::launch
