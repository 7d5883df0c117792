#pragma once
// The players' main queue in the window: tasks run on the GUI thread's event loop.

#include "playback/task_queue.h"

namespace kz::shell {

// The GUI thread's event loop (a queued call on the application object); tasks posted once the
// application is gone are dropped.
playback::TaskQueue& gui_queue();

}  // namespace kz::shell
