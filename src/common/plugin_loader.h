#pragma once
// Optional parts of the program that link big libraries (HEIF, JPEG XL, camera RAW, SVG, TIFF, OpenEXR,
// GIF, WebP, AVIF sequences, FFmpeg, text recognition, HTTP, the file video player, sound output) live
// in shared objects `kz_<name>.so` beside the executable, so that starting the viewer on a JPEG maps
// none of those libraries. Each one exports a single function, `kz_plugin_table`, returning its table of entry
// points; the code that always links calls through that table and loads the object at its first use.
//
// A plugin takes the program's own helpers (pixel buffers, budgets, error types) from the executable
// that loads it, so that they and their process-wide state exist once; the build exports from every
// executable exactly the symbols its plugins need.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kz::plugin {

// The file name of plugin `name`: "kz_heif.so" for "heif".
std::string file_name(std::string_view name);

// The table of plugin `name`, loaded at the first call (from any thread) and kept for the life of the
// process. Looks in the folder of the running executable first, then where the dynamic loader looks
// for the executable's own libraries (the build tree for tests). A plugin that cannot be loaded gives
// the loader's words, and so does every later call.
[[nodiscard]] std::expected<const void*, std::string> table(std::string_view name);

// Whether plugin `name` has been loaded into this process (asked for and found).
bool loaded(std::string_view name);

// The same for a table of a known type.
template <class Table>
[[nodiscard]] std::expected<const Table*, std::string> load(std::string_view name) {
    auto found = table(name);
    if (!found) return std::unexpected(std::move(found.error()));
    return static_cast<const Table*>(*found);
}

// "HEIF support is not available: <why>": the sentence a caller gives when its plugin is missing.
std::string unavailable(std::string_view what, std::string_view why);

}  // namespace kz::plugin

// Plugins whose code the program calls in many places (kz_ffmpeg.so) are reached through call stubs
// instead of proxies (cmake/PluginStubs.cmake): each function of the plugin has a stub of its name in
// the executable that jumps through a slot. At the first call the slots lead here: the plugin is
// loaded, its table checked against `check` (the number and the hash of the stubbed names) and copied
// into the `count` slots, and the function of slot `index` is returned. A stub has no way to return an
// error, so a plugin that cannot be loaded ends the process with the loader's words; callers check
// `kz::plugin::stubs_ready` first and give their own error instead.
extern "C" void* kz_plugin_stub_bind(const char* name, const char* check, std::size_t count, void** slots,
                                     std::size_t index) noexcept;

namespace kz::plugin {

// Loads the stubbed plugin `name` and checks that its table is the one `check` describes; the loader's
// words, or "kz_ffmpeg.so does not belong to this build", when not.
[[nodiscard]] std::expected<void, std::string> stubs_ready(std::string_view name, const char* check);

}  // namespace kz::plugin

// The one symbol every plugin exports.
#define KZ_PLUGIN_TABLE extern "C" __attribute__((visibility("default"))) const void* kz_plugin_table()
