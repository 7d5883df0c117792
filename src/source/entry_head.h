#pragma once
// The first bytes of an archive entry as the readers that must hold entries in memory see them. A solid
// 7z block, a solid RAR group and a compressed TAR can only be read front to back, so their wanted entries
// are kept at open; an entry whose first bytes no decoder takes would only fail later as "unsupported
// format", so it is read past and never kept, whatever its name promises.
//
// Every reader takes an optional HeadTest: none keeps every wanted entry (the readers' own tests work on
// made-up bytes); the archive loader's rows pass scan::entry_head_decodable. What one solid block may
// hold is bounded here too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kz::source {

// Decides from an entry's normalised name and its head (its first kEntryHeadBytes bytes, or all of it
// when shorter) whether the entry is worth keeping.
using HeadTest = bool (*)(std::string_view name, std::span<const std::uint8_t> head);

// How much of an entry's start a HeadTest sees: the decoders' own look (decode::kSniffBytes).
inline constexpr std::size_t kEntryHeadBytes = 16'384;

// What the wanted entries of one solid 7z block or solid RAR group may declare, fixed whatever memory
// the host has free: they are decoded at open and held together, so a larger block is refused from the
// headers before anything is decoded. A real comic is a few hundred pages of a few megabytes each, under
// 2 GB whole; a solid block of camera photos holds a few hundred pictures of 5 to 15 MB. 4 GiB is above
// both with room to spare, and far below the tens of gigabytes a small hostile archive can declare (ten
// 900 MB entries of zeros pack into about a megabyte).
inline constexpr std::uint64_t kSolidBlockHoldBytes = 4'294'967'296;

namespace scan {

// The head test of real opens: an entry named as a still picture is kept only when a decoder claims its
// head; anything else a filter lets through (a video, whose streams are read when it plays) is kept.
bool entry_head_decodable(std::string_view name, std::span<const std::uint8_t> head);

}  // namespace scan
}  // namespace kz::source
