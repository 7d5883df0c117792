// keymap.toml text from anywhere: merging must never fail hard, and what it gives, written, must merge
// back to the same keymap and the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/keymap/keymap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kz::engine::Keymap keymap = kz::engine::Keymap::defaults();
    keymap.merge_toml(text);
    const std::string written = keymap.to_toml();
    kz::engine::Keymap back;
    back.merge_toml(written);
    if (!(back == keymap) || back.to_toml() != written) std::abort();
    return 0;
}
