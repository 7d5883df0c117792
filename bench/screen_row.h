// One row of the X server's frame buffer watched from its own thread and X connection: what a window
// really put on the screen, read the same way for every player. The thread reads the row every 2 ms and
// keeps each change of the value `decode` gives it (by default each change of the row's bytes); its own
// CPU time is kept so that a benchmark can take it out of its process's figure.
// Without an X display but under a Wayland compositor that lends its output (wlroots' screencopy), the
// row is read by grim instead: each look is one frame the compositor drew, a look every 20-25 ms.
#pragma once

#include <stdio.h>
#include <time.h>
#include <xcb/xcb.h>

#include <string>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kz::bench {

class ScreenRowWatch {
public:
    using Clock = std::chrono::steady_clock;
    // The row's value from its pixels (4 bytes each, blue, green, red, unused); negative: no value.
    using Decode = std::function<int(const std::uint8_t* pixels, int width)>;
    struct Change {
        Clock::time_point at;
        int value;
    };

    ScreenRowWatch(int x, int y, int width, Decode decode = {})
        : x_(x), y_(y), width_(width), decode_(std::move(decode)) {
        thread_ = std::thread([this] { run(); });
    }
    ~ScreenRowWatch() { stop(); }
    ScreenRowWatch(const ScreenRowWatch&) = delete;
    ScreenRowWatch& operator=(const ScreenRowWatch&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }
    // The value on the screen now (-1 before the first).
    int current() const { return current_; }
    // Changes seen so far.
    int changes() const { return count_; }
    // The changes since the last call.
    std::vector<Change> take() {
        std::lock_guard lock(mu_);
        return std::exchange(changes_, {});
    }
    // The thread's CPU seconds so far.
    double cpu() const { return cpu_; }

private:
    void run() {
        const char* display = std::getenv("DISPLAY");
        if ((!display || !*display) && std::getenv("WAYLAND_DISPLAY")) {
            run_grim();
            return;
        }
        xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(conn)) {
            ok_ = true;
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
            std::vector<std::uint8_t> last;
            while (!stop_) {
                auto cookie = xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(x_),
                                            static_cast<std::int16_t>(y_), static_cast<std::uint16_t>(width_), 1, ~0u);
                if (xcb_get_image_reply_t* reply = xcb_get_image_reply(conn, cookie, nullptr)) {
                    const std::uint8_t* data = xcb_get_image_data(reply);
                    const int length = xcb_get_image_data_length(reply);
                    if (length >= width_ * 4) note(std::vector<std::uint8_t>(data, data + width_ * 4), last);
                    free(reply);
                }
                timespec t{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                cpu_ = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        xcb_disconnect(conn);
    }
    // The row through grim, one process a look: its binary PPM (RGB) laid out as the X server's rows.
    void run_grim() {
        const std::string command = "grim -t ppm -g '" + std::to_string(x_) + "," + std::to_string(y_) + " " +
                                    std::to_string(width_) + "x1' - 2>/dev/null";
        std::vector<std::uint8_t> last, row(static_cast<std::size_t>(width_) * 4);
        std::vector<unsigned char> file(static_cast<std::size_t>(width_) * 3 + 64);
        while (!stop_) {
            FILE* pipe = popen(command.c_str(), "r");
            if (!pipe) break;
            std::size_t n = 0;
            for (std::size_t got; n < file.size() && (got = fread(file.data() + n, 1, file.size() - n, pipe)) > 0;)
                n += got;
            const bool read = pclose(pipe) == 0;
            // "P6\n<w> <h>\n255\n", then the pixels.
            std::size_t at = 0;
            for (int newlines = 0; at < n && newlines < 3; ++at) newlines += file[at] == '\n';
            if (read && n >= at + static_cast<std::size_t>(width_) * 3) {
                ok_ = true;
                for (int i = 0; i < width_; ++i) {
                    row[i * 4] = file[at + i * 3 + 2];
                    row[i * 4 + 1] = file[at + i * 3 + 1];
                    row[i * 4 + 2] = file[at + i * 3];
                    row[i * 4 + 3] = 0;
                }
                note(row, last);
            }
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            cpu_ = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        }
    }
    void note(std::vector<std::uint8_t> row, std::vector<std::uint8_t>& last) {
        if (row == last) return;
        const bool first = last.empty();
        last = std::move(row);
        int value = current_ + 1;
        if (decode_) {
            value = decode_(last.data(), width_);
            if (value < 0 || value == current_) return;
        } else if (first) {
            current_ = 0;
            return;
        }
        current_ = value;
        ++count_;
        std::lock_guard lock(mu_);
        changes_.push_back({Clock::now(), value});
    }

    int x_, y_, width_;
    Decode decode_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ok_{false};
    std::atomic<int> current_{-1};
    std::atomic<int> count_{0};
    std::atomic<double> cpu_{0};
    std::mutex mu_;
    std::vector<Change> changes_;  // guarded by mu_
    std::thread thread_;
};

}  // namespace kz::bench
