// A mimeapps.list as bytes: read for its defaults, and rewritten with our lines. Nothing may crash;
// the rewrite must make us the default of every type, keep every line that names none of them, and
// change nothing more when done twice. The same bytes as a program path must give an Exec line
// without a line break.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/settings/mimeapps_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> types = {"image/jpeg", "image/png"};
    (void)kz::shell::mimeapps_defaults(text);
    const std::string once = kz::shell::with_defaults(text, types, "vorla-viewer.desktop");
    std::size_t ours = 0;
    for (const auto& [type, ids] : kz::shell::mimeapps_defaults(once)) {
        if (std::ranges::find(types, type) == types.end()) continue;
        if (ids != std::vector<std::string>{"vorla-viewer.desktop"}) __builtin_trap();
        ++ours;
    }
    if (ours < types.size()) __builtin_trap();
    if (kz::shell::with_defaults(once, types, "vorla-viewer.desktop") != once) __builtin_trap();
    for (std::size_t start = 0; start < size;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (line.find('=') == std::string_view::npos && once.find(line) == std::string::npos) __builtin_trap();
        start = end + 1;
    }
    if (const auto exec = kz::shell::desktop_exec_line(text))
        if (exec->find('\n') != std::string::npos || exec->find('\r') != std::string::npos) __builtin_trap();
    return 0;
}
