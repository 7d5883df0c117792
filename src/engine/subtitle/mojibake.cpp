#include "engine/subtitle/mojibake.h"

#include <algorithm>
#include <array>

#include "common/utf8.h"

namespace kz::engine::mojibake {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The windows-1252 readings of the UTF-8 lead bytes C2, C3, E2, E3, EF and F0.
bool starts_mojibake(char32_t c) {
    return c == 0xC2 || c == 0xC3 || c == 0xE2 || c == 0xE3 || c == 0xEF || c == 0xF0;
}

bool has_control(std::string_view utf8) {
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Utf8Char d = decode_utf8_at(utf8, pos);
        const char32_t c = d.code_point;
        if ((c < 0x20 && c != 0x09 && c != 0x0A) || (c >= 0x7F && c <= 0x9F)) return true;
        pos += d.length;
    }
    return false;
}

// The undone form of one run of non-ASCII characters, or none when it stays.
std::optional<std::string> undo_run(std::string_view run) {
    if (!starts_mojibake(decode_utf8_at(run, 0).code_point)) return std::nullopt;
    std::string bytes;
    bytes.reserve(run.size());
    for (std::size_t pos = 0; pos < run.size();) {
        const Utf8Char d = decode_utf8_at(run, pos);
        const auto b = d.valid ? cp1252_byte(d.code_point) : std::nullopt;
        if (!b) return std::nullopt;
        bytes += static_cast<char>(*b);
        pos += d.length;
    }
    if (!is_utf8(bytes) || has_control(bytes) || bytes == run) return std::nullopt;
    return bytes;
}

// One pass over valid UTF-8; none when nothing changed.
std::optional<std::string> repair_pass(std::string_view text) {
    std::string out;
    bool changed = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const bool ascii = static_cast<unsigned char>(text[pos]) < 0x80;
        std::size_t end = pos;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x80) == ascii) ++end;
        const std::string_view run = text.substr(pos, end - pos);
        pos = end;
        if (!ascii) {
            if (auto undone = undo_run(run)) {
                if (!changed) {
                    out.reserve(text.size());
                    out.assign(text.data(), run.data() - text.data());
                    changed = true;
                }
                out += *undone;
                continue;
            }
        }
        if (changed) out += run;
    }
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::uint8_t> cp1252_byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
    for (unsigned b = 0x80; b < 0xA0; ++b)
        if (windows1252_char(static_cast<std::uint8_t>(b)) == c) return static_cast<std::uint8_t>(b);
    return std::nullopt;
}

std::optional<std::string> repair(std::string_view text) {
    if (is_ascii(text)) return std::nullopt;
    // Runs are split on byte values, so invalid input is first made into the text a reader would see.
    std::string lossy;
    if (!is_utf8(text)) {
        lossy = utf8_lossy(text);
        text = lossy;
    }
    std::optional<std::string> last;
    for (int pass = 0; pass < 3; ++pass) {
        auto next = repair_pass(last ? std::string_view(*last) : text);
        if (!next) break;
        last = std::move(next);
    }
    return last;
}

}  // namespace kz::engine::mojibake
