#include "shell/thread_budget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QThreadPool>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/launch_preflight.h"

namespace kz::shell::launch {
namespace {

// Above this limit the user's threads are not counted: walking /proc costs every launch a few
// milliseconds, and no desktop runs tens of thousands of threads.
constexpr long kLimitNotCounted = 4096;
constexpr int kCapSysAdmin = 21;
constexpr int kCapSysResource = 24;

// A /proc status file, read whole (they are a few hundred bytes; the rest, were there more, is not needed).
std::string_view read_small(const char* path, char (&buffer)[4096]) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string_view(buffer, static_cast<std::size_t>(n)) : std::string_view();
}

// The text after "<key>:\t" up to the line's end in a status file; empty when missing.
std::string_view field(std::string_view status, std::string_view key) {
    for (std::size_t at = 0; at < status.size();) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            std::string_view value = line.substr(key.size() + 1);
            while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) value.remove_prefix(1);
            return value;
        }
    }
    return {};
}

template <class Int>
std::optional<Int> leading_number(std::string_view text, int base = 10) {
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ThreadRoom> current_thread_room() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    if (limit.rlim_cur > static_cast<rlim_t>(kLimitNotCounted)) return std::nullopt;
    const uid_t uid = ::getuid();
    if (uid == 0) return std::nullopt;  // the kernel lets root's threads past the limit
    char buffer[4096];
    const std::optional<std::uint64_t> caps =
        leading_number<std::uint64_t>(field(read_small("/proc/self/status", buffer), "CapEff"), 16);
    if (caps && (*caps >> kCapSysAdmin & 1 || *caps >> kCapSysResource & 1)) return std::nullopt;

    // The kernel counts the threads whose real user is ours.
    DIR* proc = ::opendir("/proc");
    if (!proc) return std::nullopt;
    ThreadRoom room{static_cast<long>(limit.rlim_cur), 0};
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name(entry->d_name);
        if (name.empty() || name.front() < '1' || name.front() > '9') continue;
        const std::string path = "/proc/" + std::string(name) + "/status";
        const std::string_view status = read_small(path.c_str(), buffer);
        const std::optional<uid_t> real = leading_number<uid_t>(field(status, "Uid"));
        if (!real || *real != uid) continue;
        room.used += leading_number<long>(field(status, "Threads")).value_or(1);
    }
    ::closedir(proc);
    return room;
}

ThreadPlan thread_plan(std::optional<ThreadRoom> room) {
    if (!room || room->left() >= kThreadsAmple) return {};
    if (room->left() < kThreadsForAWindow) return {.enough = false};
    // The rasteriser draws on the thread that asks for the frame; Qt's pool runs its work one piece
    // after the other on one thread, made now while there is room; so do our decodes.
    return {.enough = true, .gl_threads = 0, .qt_pool = 1, .decode_workers = 1};
}

std::string too_few_threads_message(const ThreadRoom& room) {
    return "cannot open a window: this user may start only " + std::to_string(room.left()) +
           " more threads (the limit is " + std::to_string(room.limit) + ", \"ulimit -u\"), and a window needs " +
           std::to_string(kThreadsForAWindow) + ". Raise the limit or end other programs of this user.";
}

int too_few_threads(const ThreadRoom& room) {
    const std::string line = std::string(kAppName) + ": " + too_few_threads_message(room) + "\n";
    std::fputs(line.c_str(), stderr);
    return kTooFewThreadsExitCode;
}

void apply_gl_threads(const ThreadPlan& plan) {
    if (!plan.gl_threads) return;
    // Fewer threads than the user asked for, never more.
    if (const auto asked = leading_number<int>(std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "");
        asked && *asked >= 0 && *asked <= *plan.gl_threads)
        return;
    ::setenv("LP_NUM_THREADS", std::to_string(*plan.gl_threads).c_str(), 1);
}

void apply_qt_pool(const ThreadPlan& plan) {
    if (!plan.qt_pool) return;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(*plan.qt_pool);
    // Its thread never ends: a new one might not start later, and Qt would wait on it for ever.
    pool->setExpiryTimeout(-1);
    pool->start([] {});
}

}  // namespace kz::shell::launch
