/*
 * Gets the decoder's function table from the plugin loader and turns a load failure into
 * user-facing text.
 */
#include "common/bzip2_library.h"

#include "common/plugin_loader.h"

namespace kz::bzip2 {

std::expected<const Library*, std::string> library() {
    auto table = plugin::load<Library>("bzip2");
    if (!table) return std::unexpected(plugin::unavailable("BZip2", table.error()));
    return *table;
}

}  // namespace kz::bzip2
