// Running an outside tool from a benchmark: the reference side of the archive and still-image figures.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kz::bench {

// Whether `tool` is on PATH.
inline bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    const std::string dirs = path;
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        if (end > at && access((dirs.substr(at, end - at) + "/" + tool).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// What a tool (looked up on PATH) prints on standard output when it exits with status 0; its errors are
// thrown away.
inline std::optional<std::string> tool_output(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// The machine's load average over the last minute; 0 when it cannot be read.
inline double load_average() {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// Starts a tool (looked up on PATH) with no input and its output thrown away, in `cwd` when one is given;
// -1 when it could not start. The caller reaps it.
inline pid_t spawn_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A busy machine for a run: `count` processes spinning (`yes` into /dev/null) on the cores this one may
// run on (they inherit its affinity: run the benchmark under `taskset -c` for the cores to load), killed
// and reaped when this goes.
class Spinners {
public:
    explicit Spinners(int count) {
        for (int i = 0; i < count; ++i)
            if (const pid_t pid = spawn_tool({"yes"}); pid > 0) pids_.push_back(pid);
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;
    ~Spinners() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// Runs a tool to its end; false when it could not start or did not exit with status 0.
inline bool run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    const pid_t pid = spawn_tool(args, cwd);
    if (pid < 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A clip in `dir` made once by ffmpeg from `args` (inputs and codec options; the output name is
// added); written under a temporary name so an interrupted run leaves no half clip. Empty on failure.
inline std::filesystem::path ffmpeg_clip(const std::filesystem::path& dir, const std::string& name,
                                         const std::vector<std::string>& args) {
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    if (std::filesystem::exists(path)) return path;
    std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    cmd.push_back((dir / ("part_" + name)).string());
    if (!run_tool(cmd)) return {};
    std::filesystem::rename(dir / ("part_" + name), path);
    return path;
}

}  // namespace kz::bench
