// CPU time of this process and of another one, and wall time, for a benchmark's per-second figures.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kz::bench {

// Seconds from `t` to now.
inline double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// User and system time of this process, all its threads.
inline double own_cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// User and system time from a /proc stat file (fields 14 and 15), and the command name (field 2).
inline double stat_cpu_seconds(const std::string& path, std::string* name = nullptr) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');  // the command name may hold spaces
    if (open == std::string::npos || close == std::string::npos || close < open) return 0;
    if (name) *name = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User and system time of another process, from /proc/PID/stat.
inline double process_cpu_seconds(pid_t pid) { return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

// User and system time of the threads of a process (this one by default) whose name starts with
// `prefix`: "llvmpipe" gives Mesa's software rasteriser, the GL work of every context in the process.
inline double threads_cpu_seconds(const std::string& prefix, pid_t pid = getpid()) {
    double sum = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name;
        const double seconds = stat_cpu_seconds(task.path() / "stat", &name);
        if (name.rfind(prefix, 0) == 0) sum += seconds;
    }
    return sum;
}

// CPU seconds the whole machine spent busy since it started, all cores added (/proc/stat's first line: every
// kind of time but idle and waiting for the disk).
inline double machine_busy_seconds() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    if (cpu != "cpu") return 0;
    double busy = 0, v = 0;
    for (int i = 0; i < 8 && in >> v; ++i)  // user nice system idle iowait irq softirq steal
        if (i != 3 && i != 4) busy += v;
    return busy / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace kz::bench
