// Watching the X server's frame buffer for a picture: the start-up benchmarks time every viewer, ours and
// the peers, from its process start until its picture is on the screen.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace kz::bench {

// A square of the screen near its top-left corner, where every viewer's window (placed at 0,0 without a
// window manager) shows its picture: a photo-like picture has texture there; an empty frame, a window's
// background or the root window's stipple before the window maps do not look like it.
class ScreenWatch {
public:
    ScreenWatch() : ScreenWatch(160, 140, 64) {}
    // The square of `side` pixels whose top-left corner is at `x`, `y` on the screen.
    ScreenWatch(int x, int y, int side) : x_(x), y_(y), side_(side), conn_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        ok_ = true;
    }
    ~ScreenWatch() { xcb_disconnect(conn_); }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;
    bool ok() const { return ok_; }

    // The grey levels of the square now.
    std::vector<std::uint8_t> sample() const {
        std::vector<std::uint8_t> grey;
        auto cookie = xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x_),
                                    static_cast<std::int16_t>(y_), static_cast<std::uint16_t>(side_),
                                    static_cast<std::uint16_t>(side_), ~0u);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(conn_, cookie, nullptr);
        if (!reply) return grey;
        const std::uint8_t* data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        if (length >= side_ * side_ * 4)
            for (int i = 0; i < side_ * side_; ++i)
                grey.push_back(static_cast<std::uint8_t>((data[i * 4] + data[i * 4 + 1] * 2 + data[i * 4 + 2]) / 4));
        free(reply);
        return grey;
    }

    // Whether `now` shows a picture: textured (neither flat nor a two-level stipple) and not `before`.
    static bool looks_like_picture(const std::vector<std::uint8_t>& now, const std::vector<std::uint8_t>& before) {
        if (now.empty() || now == before) return false;
        bool levels[256] = {};
        int distinct = 0;
        double sum = 0, sq = 0;
        for (std::uint8_t v : now) {
            if (!levels[v]) ++distinct;
            levels[v] = true;
            sum += v;
            sq += double(v) * v;
        }
        const double mean = sum / now.size();
        return distinct >= 8 && std::sqrt(sq / now.size() - mean * mean) >= 4;
    }

    // Polls until the square shows a picture that the next look confirms, or the deadline passes.
    std::optional<std::chrono::steady_clock::time_point> wait_for_picture(
        const std::vector<std::uint8_t>& before, std::chrono::steady_clock::time_point deadline) const {
        std::vector<std::uint8_t> last;
        std::optional<std::chrono::steady_clock::time_point> seen;
        while (std::chrono::steady_clock::now() < deadline) {
            auto now = sample();
            if (looks_like_picture(now, before)) {
                if (seen && now == last) return seen;  // settled: the same picture on the next look
                if (!seen || now != last) seen = std::chrono::steady_clock::now();
            } else {
                seen.reset();
            }
            last = std::move(now);
        }
        return std::nullopt;
    }

private:
    int x_, y_, side_;
    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

}  // namespace kz::bench
