// keymap.toml text from anywhere: merging must never fail hard, and what it gives, written, must merge
// back to the same keymap and the same text; and a save over it (one action changed, every unknown
// entry kept) must write TOML that gives that change.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "engine/keymap/keymap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (kz::is_utf8(text)) {  // the only files a save reads
        kz::engine::Keymap mine = kz::engine::Keymap::defaults();
        const kz::engine::Keymap since = mine;
        mine.clear_slot(kz::engine::Action::Quit, 0);
        kz::engine::Keymap saved;
        const auto warnings = saved.merge_toml(mine.merged_toml(std::string(text), since));
        for (const auto& w : warnings)
            if (w.starts_with("ignoring config")) std::abort();  // a save wrote what is no TOML
        if (saved.chords(kz::engine::Action::Quit) != mine.chords(kz::engine::Action::Quit)) std::abort();
    }
    kz::engine::Keymap keymap = kz::engine::Keymap::defaults();
    keymap.merge_toml(text);
    const std::string written = keymap.to_toml();
    kz::engine::Keymap back;
    back.merge_toml(written);
    if (!(back == keymap) || back.to_toml() != written) std::abort();
    return 0;
}
