// settings.toml text from anywhere: reading must fail cleanly or give a record that, clamped and
// written, reads back to the same file text; and a save over it (one field changed, every unknown key
// kept) must write a file that reads back with that change.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "engine/settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (kz::is_utf8(text)) {  // the only files a save reads
        kz::engine::Settings mine;
        const kz::engine::Settings since = mine;
        mine.hold_delay_ms = 777;
        auto saved = kz::engine::Settings::from_toml(mine.merged_toml(std::string(text), since));
        if (!saved || saved->hold_delay_ms != 777) std::abort();  // a save wrote what it cannot read
    }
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
