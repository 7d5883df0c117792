#pragma once
// Keeps the GL driver's disk cache from killing the process. Mesa keeps an index of its shader cache
// in a file it sizes with ftruncate and then writes through a shared memory map: on a file system
// with no room for the index's pages, the first write into the map is a bus error (SIGBUS) before any
// window exists, with no message. So before Qt loads GL, the place Mesa would use is examined, and
// when its index could not be written there (too little room, a read-only file system, no write
// access) the cache is turned off for this process through the environment Mesa reads.
//
// A user's own choice stands: with MESA_SHADER_CACHE_DISABLE (or its older name) set to anything,
// nothing is changed; MESA_SHADER_CACHE_DIR is where the room is looked for. Call it from main before
// any thread starts (it may call setenv).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kz::shell::launch {

// Reads one environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The folder Mesa keeps its cache in, as it picks it: MESA_SHADER_CACHE_DIR (or its older name
// MESA_GLSL_CACHE_DIR), else $XDG_CACHE_HOME/mesa_shader_cache, else $HOME/.cache/mesa_shader_cache,
// the home folder from the password database when HOME is unset; none when there is no home at all.
// A variable set to the empty text counts as unset.
std::optional<std::string> mesa_cache_dir(const EnvLookup& env, const std::optional<std::string>& passwd_home);

// What the file system offers where the cache would go.
struct CacheRoom {
    bool found = false;                  // an existing folder on the way to the cache was found
    bool writable = false;               // that folder takes new files (read-only file systems do not)
    std::uint64_t free_bytes = 0;        // what an unprivileged writer may still use there
    std::uint64_t index_allocated = 0;   // bytes of an existing index that are already on disk
};

// The room the cache folder has: examined at its nearest existing ancestor, since Mesa makes the
// missing folders itself.
CacheRoom cache_room(const std::string& cache_dir);

// The bytes Mesa's index takes (a 64-bit size, then 65536 keys of 20 bytes), and the room beyond the
// index's own pages that the cache is left with before it is worth keeping.
inline constexpr std::uint64_t kMesaIndexBytes = 8 + 65536ull * 20;
inline constexpr std::uint64_t kCacheSlackBytes = 1ull << 20;

// Why the cache cannot work in that room; none when it can.
std::optional<std::string> cache_refusal(const CacheRoom& room);

// The decision from its inputs: the reason the cache goes off, none when it is left as it is (the
// user chose, or the cache can work). `room_of` examines a cache folder.
std::optional<std::string> shader_cache_verdict(const EnvLookup& env, const std::optional<std::string>& passwd_home,
                                                const std::function<CacheRoom(const std::string&)>& room_of);

// The step main takes: decides for this process and, when the cache cannot work, sets
// MESA_SHADER_CACHE_DISABLE=true. The reason, when it did.
std::optional<std::string> guard_shader_cache();

}  // namespace kz::shell::launch
