#pragma once
// Qt reads the system's fonts (fontconfig's configuration, then every installed face) the first time
// anything measures text, and the window measures its menu titles and toolbar buttons before its first
// frame. A FontDatabaseReader starts that read on a thread of its own as soon as the application
// exists, so that it runs beside the building of the core and the window instead of in it; Qt keeps
// its font database under its own lock, and whoever asks first while the read runs is served when it
// ends. The thread touches nothing of ours and is joined when the reader goes (at exit).

#include <atomic>
#include <thread>

namespace kz::shell {

class FontDatabaseReader {
public:
    // Starts the read; needs the QGuiApplication.
    FontDatabaseReader();
    ~FontDatabaseReader() = default;  // joins
    FontDatabaseReader(const FontDatabaseReader&) = delete;
    FontDatabaseReader& operator=(const FontDatabaseReader&) = delete;

    // Whether the read is over (tests).
    bool done() const { return done_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> done_{false};
    std::jthread thread_;  // last: it goes first, while done_ still exists
};

}  // namespace kz::shell
