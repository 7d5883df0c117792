// settings.toml text from anywhere: reading must fail cleanly or give a record that, clamped and
// written, reads back to the same file text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = kz::engine::Settings::from_toml(text);
    if (!read) return 0;
    read->clamp();
    const std::string written = read->to_toml();
    auto again = kz::engine::Settings::from_toml(written);
    if (!again) std::abort();  // we wrote a file we cannot read
    again->clamp();
    if (again->to_toml() != written) std::abort();
    return 0;
}
