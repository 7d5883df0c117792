// For tests of what code does when the system refuses it a thread: makes the calling process one that
// cannot start any. Run it in a child of its own (a gtest death test in the "threadsafe" style): the
// process stays that way. Root is not held to the process limit, so a root process first becomes the
// unprivileged user 65534.
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/spawn.h"

namespace kz::test_support {

// Empty when no thread can be started from here on; otherwise what stood in the way.
inline std::string refuse_threads() {
    if (::getuid() == 0) {
        const gid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            return "could not become an unprivileged user";
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return "could not lower the process limit";
    if (auto probe = spawn([] {})) {
        probe->join();
        return "the system still starts threads";
    }
    return {};
}

}  // namespace kz::test_support
