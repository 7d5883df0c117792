#pragma once
// Repair of text that was UTF-8, was read once (or more) as windows-1252 and saved again as UTF-8, so
// that "é" shows as "Ã©" and a closing quote as "â€™". Subtitle files from everywhere carry it; every cue
// line goes through `repair` when a cue track is built. Pure functions of their input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kz::engine::mojibake {

// The windows-1252 byte of a character (the WHATWG encoder: ASCII and U+00A0..U+00FF as themselves, the
// 27 characters of 0x80..0x9F, and the five C1 controls 0x81, 0x8D, 0x8F, 0x90, 0x9D that the table
// leaves unassigned); none for every other character.
std::optional<std::uint8_t> cp1252_byte(char32_t c);

// The repaired text, or none when the text needs no change (always none for pure ASCII, without
// allocating). A run of non-ASCII characters that begins with the windows-1252 reading of a UTF-8 lead
// byte (Â Ã â ã ï ð) is re-encoded to windows-1252 and read as UTF-8; the run stays as it is unless that
// gives valid UTF-8 free of control characters and different from the run. At most three passes, which
// undoes text garbled up to three times over. Input that is not valid UTF-8 is read with each invalid
// sequence as U+FFFD.
std::optional<std::string> repair(std::string_view text);

}  // namespace kz::engine::mojibake
