#pragma once
// Optional parts of the program that link big libraries (HEIF, JPEG XL, camera RAW, SVG, TIFF, OpenEXR,
// text recognition, HTTP) live in small shared objects `kz_<name>.so` beside the executable, so that
// starting the viewer on a JPEG maps none of those libraries. Each one exports a single function,
// `kz_plugin_table`, returning its table of entry points; the code that always links calls through that
// table and loads the object at its first use.
//
// A plugin takes the program's own helpers (pixel buffers, budgets, error types) from the executable
// that loads it, so that they and their process-wide state exist once; the build exports from every
// executable exactly the symbols its plugins need.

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
std::expected<const void*, std::string> table(std::string_view name);

// Whether plugin `name` has been loaded into this process (asked for and found).
bool loaded(std::string_view name);

// The same for a table of a known type.
template <class Table>
std::expected<const Table*, std::string> load(std::string_view name) {
    auto found = table(name);
    if (!found) return std::unexpected(std::move(found.error()));
    return static_cast<const Table*>(*found);
}

// "HEIF support is not available: <why>": the sentence a caller gives when its plugin is missing.
std::string unavailable(std::string_view what, std::string_view why);

}  // namespace kz::plugin

// The one symbol every plugin exports.
#define KZ_PLUGIN_TABLE extern "C" __attribute__((visibility("default"))) const void* kz_plugin_table()
