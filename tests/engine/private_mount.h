#pragma once
// A folder made read-only or full for one piece of a test, as users meet it (a read-only mount, a full
// disk), without touching anyone else's files: the piece runs in a child process with a mount
// namespace of its own, where the folder is bind-mounted read-only over itself or covered by a tiny
// tmpfs that is then filled. Root can write through any permission bits, so these are the ways CI
// (which runs as root) sees such failures. Where mounting is not permitted the helper says so and the
// caller skips.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kz::engine::testing {

enum class MountKind {
    ReadOnly,  // the folder as it is, bound over itself read-only
    Full,      // an empty 64 KiB tmpfs over the folder; `prepare` runs, then it is filled to the last byte
};

// Runs `prepare` and then `body` in a child with the folder mounted as asked, and returns what `body`
// returned; none when the child could not mount (no privilege). A child that failed otherwise answers
// a text saying so, which no test expects; so does one that has not answered within a minute. The child
// has the forking thread alone: what the test's other threads were in the midst of stays so there, and a
// piece that needs them makes its own (PipelineFixture::own_core_after_fork).
inline std::optional<std::string> with_private_mount(const std::filesystem::path& dir, MountKind kind,
                                                     const std::function<std::string()>& body,
                                                     const std::function<void()>& prepare = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        const auto answer = [&](const std::string& text, int code) {
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(code);
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            answer("", 3);
        if (kind == MountKind::ReadOnly) {
            if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                answer("", 3);
            if (prepare) prepare();
        } else {
            if (::mount("kz-full", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) answer("", 3);
            if (prepare) prepare();
            // Filled in ever smaller pieces, down to single bytes, so not one more byte fits.
            const std::string filler = (dir / ".filler").string();
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) answer("", 4);
            static char block[4096] = {};
            for (std::size_t piece = sizeof block; piece > 0; piece /= 2)
                while (::write(fd, block, piece) == static_cast<ssize_t>(piece)) {
                }
            ::close(fd);
        }
        answer(body(), 0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    bool hung = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fds[0], POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            hung = true;
            ::kill(child, SIGKILL);
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (hung) return "<the child hung>";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;  // not permitted here
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<the child failed, wait status " + std::to_string(status) + ">";
    return out;
}

}  // namespace kz::engine::testing
