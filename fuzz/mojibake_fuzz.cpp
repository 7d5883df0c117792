// Any line through the mojibake repair: ASCII is never touched, a repair of valid UTF-8 gives valid
// UTF-8 that differs from its input and is never longer (each undone run shrinks), and every character
// the windows-1252 encoder accepts maps back to the same byte through the table.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "engine/subtitle/mojibake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto repaired = kz::engine::mojibake::repair(text);
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii && repaired) std::abort();
    if (repaired && kz::is_utf8(text)) {
        if (!kz::is_utf8(*repaired) || *repaired == text || repaired->size() > text.size()) std::abort();
    }
    for (std::size_t pos = 0; pos < size;) {
        const kz::Utf8Char c = kz::decode_utf8_at(text, pos);
        pos += c.length;
        const auto byte = kz::engine::mojibake::cp1252_byte(c.code_point);
        if (byte && (c.code_point < 0x80 || (c.code_point >= 0xA0 && c.code_point <= 0xFF)) && *byte != c.code_point)
            std::abort();
    }
    return 0;
}
