#include "common/plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace kz::plugin {
namespace {

// The folder of the running executable, with its trailing slash; empty when /proc is not there.
std::string executable_folder() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string loader_words() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}

[[nodiscard]] std::expected<const void*, std::string> open_plugin(std::string_view name) {
    const std::string file = file_name(name);
    const std::string beside = executable_folder() + file;
    struct stat st{};
    // Beside the executable when it is there; else by bare name, which the loader looks up in the
    // executable's run path (set in the build tree) and the system's library folders.
    const bool is_beside = !beside.empty() && beside.front() == '/' && stat(beside.c_str(), &st) == 0;
    void* handle = dlopen(is_beside ? beside.c_str() : file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(loader_words());
    dlerror();
    void* entry = dlsym(handle, "kz_plugin_table");
    if (!entry) {
        std::string why = loader_words();
        dlclose(handle);
        return std::unexpected(file + " has no table: " + why);
    }
    const void* found = reinterpret_cast<const void* (*)()>(entry)();
    if (!found) return std::unexpected(file + " gave no table");
    return found;  // the handle stays open for the life of the process
}

}  // namespace

std::string file_name(std::string_view name) { return "kz_" + std::string(name) + ".so"; }

namespace {

// Every plugin asked for, with what the loader answered.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::expected<const void*, std::string>, std::less<>> tables;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::expected<const void*, std::string> table(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto at = r.tables.find(name); at != r.tables.end()) return at->second;
    return r.tables.emplace(std::string(name), open_plugin(name)).first->second;
}

bool loaded(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto at = r.tables.find(name);
    return at != r.tables.end() && at->second.has_value();
}

std::string unavailable(std::string_view what, std::string_view why) {
    return std::string(what) + " support is not available: " + std::string(why);
}

std::expected<void, std::string> stubs_ready(std::string_view name, const char* check) {
    auto found = table(name);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto* entries = static_cast<const void* const*>(*found);
    if (std::strcmp(static_cast<const char*>(entries[0]), check) != 0)
        return std::unexpected(file_name(name) + " does not belong to this build");
    return {};
}

}  // namespace kz::plugin

extern "C" void* kz_plugin_stub_bind(const char* name, const char* check, std::size_t count, void** slots,
                                     std::size_t index) noexcept {
    std::expected<void, std::string> ready;
    try {
        ready = kz::plugin::stubs_ready(name, check);
    } catch (...) {
        ready = std::unexpected(std::string("out of memory"));
    }
    if (!ready) {
        std::fprintf(stderr, "vorla: %s\n", ready.error().c_str());
        std::abort();
    }
    const auto* entries = static_cast<const void* const*>(*kz::plugin::table(name)) + 1;
    // Other threads may be in their stubs now: each slot changes in one store, from the loader to the
    // plugin's function, and every thread that got here fills in the same values.
    for (std::size_t i = 0; i < count; ++i)
        std::atomic_ref<void*>(slots[i]).store(const_cast<void*>(entries[i]), std::memory_order_release);
    return const_cast<void*>(entries[index]);
}
