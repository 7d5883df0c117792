// The reference player driven over its JSON IPC socket: started paused or playing on a clip, events
// awaited by name, commands sent, properties read. Used for the reference side of the video figures.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"

namespace kz::bench {

class MpvIpc {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the player on `clip` (idle when empty) with `options` (besides --no-config,
    // --input-ipc-server and --really-quiet) and connects; `ok()` says whether both worked.
    MpvIpc(const std::filesystem::path& socket_path, const std::filesystem::path& clip,
           const std::vector<std::string>& options)
        : socket_path_(socket_path) {
        std::filesystem::remove(socket_path_);
        std::vector<std::string> args = {"mpv", "--no-config", "--really-quiet",
                                         "--input-ipc-server=" + socket_path_.string()};
        args.insert(args.end(), options.begin(), options.end());
        if (clip.empty())
            args.push_back("--idle=yes");
        else
            args.push_back(clip.string());
        started_ = Clock::now();
        pid_ = spawn_tool(args);
        if (pid_ < 0) return;
        connect_socket();
    }
    // Connects to a player that already listens on `socket_path` (a libmpv handle in this process, started
    // with its input-ipc-server option); it is neither told to quit nor stopped at the end.
    explicit MpvIpc(const std::filesystem::path& socket_path) : socket_path_(socket_path), owned_(false) {
        started_ = Clock::now();
        connect_socket();
    }
    ~MpvIpc() {
        if (fd_ >= 0) {
            if (owned_) send(R"({"command":["quit"]})");
            ::close(fd_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (owned_) std::filesystem::remove(socket_path_);
    }
    MpvIpc(const MpvIpc&) = delete;
    MpvIpc& operator=(const MpvIpc&) = delete;

    bool ok() const { return fd_ >= 0; }
    pid_t pid() const { return pid_; }
    // When the process was started.
    Clock::time_point started() const { return started_; }

    bool send(const std::string& json) {
        const std::string line = json + "\n";
        return fd_ >= 0 && ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }

    // The next line containing `what`, or none after `limit`.
    std::optional<std::string> wait_for(const std::string& what,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.find(what) != std::string::npos) return line;
                continue;
            }
            char chunk[4096];
            timeval tv{0, 20'000};
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
            if (n == 0) return std::nullopt;  // the player went away
        }
        return std::nullopt;
    }

    // A property's value as its JSON text (a flag reads "true" or "false"), or none.
    std::optional<std::string> value(const std::string& property) {
        const std::string id = std::to_string(++request_);
        if (!send(R"({"command":["get_property",")" + property + R"("],"request_id":)" + id + "}")) return std::nullopt;
        const auto line = wait_for("\"request_id\":" + id);
        if (!line) return std::nullopt;
        const auto at = line->find("\"data\":");
        if (at == std::string::npos) return std::nullopt;
        const auto end = line->find_first_of(",}", at + 7);
        return line->substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
    }

    // A numeric property, or none.
    std::optional<double> number(const std::string& property) {
        const auto text = value(property);
        if (!text) return std::nullopt;
        const char* first = text->data();
        double value = 0;
        const auto [end, ec] = std::from_chars(first, text->data() + text->size(), value);
        if (ec != std::errc() || end == first) return std::nullopt;
        return value;
    }

private:
    void connect_socket() {
        for (int i = 0; i < 1000 && fd_ < 0; ++i) {  // up to 5 s for the socket
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
            if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                fd_ = s;
            else
                ::close(s);
        }
    }

    std::filesystem::path socket_path_;
    bool owned_ = true;  // the process was started here
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    int request_ = 0;
    Clock::time_point started_;
};

// The frames a player drops while it plays, read on a thread of its own every 50 ms from `socket_path`
// (connected there within 5 s): its video output's (frame-drop-count) and its decoder's
// (decoder-frame-drop-count). The player starts both again from none at each seek or restart, so a count
// that goes down counts from none. Also the sum of the rises of its sound's delay (audio-delay): a rise of
// the delay while it plays passes over as much of the picture.
class DropWatch {
public:
    explicit DropWatch(std::filesystem::path socket_path) : thread_([this, socket_path] { run(socket_path); }) {}
    DropWatch(const DropWatch&) = delete;
    DropWatch& operator=(const DropWatch&) = delete;
    ~DropWatch() { (void)finish(); }
    struct Drops {
        double vo = 0, decoder = 0;
        double delay_rises = 0;  // seconds
    };
    // Stops the watch; what it saw since it began.
    Drops finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return {vo_.total, decoder_.total, rises_};
    }

private:
    struct Count {
        double last = 0, total = 0;
        void read(std::optional<double> now) {
            if (!now) return;
            total += *now >= last ? *now - last : *now;
            last = *now;
        }
    };
    void run(const std::filesystem::path& socket_path) {
        MpvIpc mpv(socket_path);
        if (!mpv.ok()) return;
        bool first = true;
        std::optional<double> delay;
        while (!stop_) {
            if (const auto now = mpv.number("audio-delay")) {
                if (delay && *now > *delay) rises_ += *now - *delay;
                delay = now;
            }
            const auto vo = mpv.number("frame-drop-count"), decoder = mpv.number("decoder-frame-drop-count");
            if (first) {  // what came before the watch is not counted
                vo_.last = vo.value_or(0), decoder_.last = decoder.value_or(0), first = false;
            } else {
                vo_.read(vo), decoder_.read(decoder);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        vo_.read(mpv.number("frame-drop-count")), decoder_.read(mpv.number("decoder-frame-drop-count"));
    }
    std::atomic<bool> stop_ = false;
    Count vo_, decoder_;
    double rises_ = 0;
    std::thread thread_;
};

// The player's A/V difference over `seconds` of play on `clip`, read every 250 ms from `settle` after it
// starts playing (with SDL's output: its dummy driver in CI).
inline std::vector<double> mpv_avsync(const std::filesystem::path& socket_path, const std::filesystem::path& clip,
                                      int seconds, std::chrono::steady_clock::duration settle) {
    using namespace std::chrono_literals;
    std::vector<double> out;
    MpvIpc mpv(socket_path, clip, {"--vo=null", "--ao=sdl", "--hwdec=no"});
    if (!mpv.ok() || !mpv.wait_for("playback-restart")) return out;
    std::this_thread::sleep_for(settle);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(250ms);
        if (const auto a = mpv.number("avsync")) out.push_back(*a);
    }
    return out;
}

}  // namespace kz::bench
