// Driving a viewer in its own process under X from a benchmark: its settings, the keyboard focus of its
// window and its memory as /proc says it, with the knobs and the cache folder the benchmarks share.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "run_tool.h"

namespace kz::bench {

// A positive whole number from the environment variable `name`; `fallback` when it is unset or not one.
inline long env_ms(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const long n = std::strtol(v, nullptr, 10);
    return n > 0 ? n : fallback;
}

// Where made inputs are kept between runs: $KZ_BENCH_CACHE, else kz-bench in the user's cache folder.
inline std::filesystem::path cache_dir() {
    if (const char* c = std::getenv("KZ_BENCH_CACHE"); c && *c) return std::filesystem::path(c);
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return std::filesystem::path(x) / "kz-bench";
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".cache" / "kz-bench";
    return std::filesystem::temp_directory_path() / "kz-bench";
}

// Makes scratch/home-NAME the home, settings and cache folder of the programs started from now on;
// returns it.
inline std::filesystem::path scratch_home(const std::filesystem::path& scratch, const std::string& name) {
    const std::filesystem::path home = scratch / ("home-" + name);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    return home;
}

// Gives the keyboard focus to the visible window of process `pid` and checks that the X server says it
// has it; false when that did not come about within about 20 s.
inline bool focus_window(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto found = tool_output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
        if (!found || found->empty()) continue;
        const std::string id = found->substr(0, found->find('\n'));
        run_tool({"xdotool", "windowfocus", "--sync", id});
        const auto focused = tool_output({"xdotool", "getwindowfocus"});
        if (focused && focused->substr(0, focused->find('\n')) == id) return true;
    }
    return false;
}

// A /proc/PID/status field in KiB; -1 when absent.
inline long status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
}

// Whether the child `pid` has not ended yet.
inline bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace kz::bench
