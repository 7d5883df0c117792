#include "shell/shader_cache_guard.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kz::shell::launch {
namespace {

constexpr std::string_view kCacheFolder = "mesa_shader_cache";

std::string joined(std::string base, std::string_view leaf) {
    if (base.empty() || base.back() != '/') base += '/';
    base += leaf;
    return base;
}

// The folder that holds `path`'s last step, lexically: "a/b" → "a", "/a" → "/", "a" → ".".
std::string parent_of(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string bytes_text(std::uint64_t bytes) {
    if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes >> 10) + " KiB";
}

std::optional<std::string> passwd_home_of_this_user() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> mesa_cache_dir(const EnvLookup& env, const std::optional<std::string>& passwd_home) {
    // Some drivers give up on an empty value, others go on to the next: taken as unset, the room is
    // looked for where a driver that goes on would write.
    const auto value = [&](std::string_view name) -> std::optional<std::string> {
        auto v = env(name);
        if (!v || v->empty()) return std::nullopt;
        return v;
    };
    if (auto dir = value("MESA_SHADER_CACHE_DIR")) return joined(*dir, kCacheFolder);
    if (auto dir = value("MESA_GLSL_CACHE_DIR")) return joined(*dir, kCacheFolder);
    if (auto dir = value("XDG_CACHE_HOME")) return joined(*dir, kCacheFolder);
    std::optional<std::string> home = value("HOME");
    if (!home) home = passwd_home;
    if (!home || home->empty()) return std::nullopt;
    return joined(joined(*home, ".cache"), kCacheFolder);
}

CacheRoom cache_room(const std::string& cache_dir) {
    CacheRoom room;
    if (cache_dir.empty()) return room;
    struct stat index {};
    if (::stat(joined(cache_dir, "index").c_str(), &index) == 0 && S_ISREG(index.st_mode))
        room.index_allocated = static_cast<std::uint64_t>(index.st_blocks) * 512;
    // The nearest folder that exists; a bounded walk up, since every step shortens the path.
    std::string at = cache_dir;
    for (int step = 0; step < 4096; ++step) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return room;  // a file where a folder must go: Mesa gives up itself
            struct statvfs fs {};
            if (::statvfs(at.c_str(), &fs) != 0) return room;
            room.found = true;
            room.writable = (fs.f_flag & ST_RDONLY) == 0 && ::access(at.c_str(), W_OK | X_OK) == 0;
            room.free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
            return room;
        }
        const std::string up = parent_of(at);
        if (up == at) return room;
        at = up;
    }
    return room;
}

std::optional<std::string> cache_refusal(const CacheRoom& room) {
    if (!room.found) return "its folder cannot be made";
    if (!room.writable) return "its folder is not writable";
    const std::uint64_t index_left = room.index_allocated >= kMesaIndexBytes ? 0 : kMesaIndexBytes - room.index_allocated;
    const std::uint64_t needed = index_left + kCacheSlackBytes;
    if (room.free_bytes < needed)
        return bytes_text(room.free_bytes) + " free where it needs " + bytes_text(needed);
    return std::nullopt;
}

std::optional<std::string> shader_cache_verdict(const EnvLookup& env, const std::optional<std::string>& passwd_home,
                                                const std::function<CacheRoom(const std::string&)>& room_of) {
    // The user decided either way.
    if (env("MESA_SHADER_CACHE_DISABLE") || env("MESA_GLSL_CACHE_DISABLE")) return std::nullopt;
    const std::optional<std::string> dir = mesa_cache_dir(env, passwd_home);
    if (!dir) return std::nullopt;  // no home: Mesa keeps no cache
    if (auto refused = cache_refusal(room_of(*dir))) return *dir + ": " + *refused;
    return std::nullopt;
}

std::optional<std::string> guard_shader_cache() {
    const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    // The password database is read only when the environment has no home.
    const auto home = env("HOME");
    const std::optional<std::string> passwd_home = home && !home->empty() ? std::nullopt : passwd_home_of_this_user();
    auto verdict = shader_cache_verdict(env, passwd_home, cache_room);
    if (verdict) ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return verdict;
}

}  // namespace kz::shell::launch
