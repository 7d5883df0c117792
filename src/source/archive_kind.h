#pragma once
// Which archive format a file is, from its name alone (the file is never opened), and the extension rule
// the whole viewer shares.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kz::source {

// One byte wherever it travels; 255 stands for "not an archive".
enum class ArchiveKind : std::uint8_t {
    Zip = 0,     // ZIP and CBZ
    SevenZ = 1,  // 7z
    Tar = 2,     // plain TAR
    TarGz = 3,
    TarBz2 = 4,
    TarZst = 5,
    TarXz = 6,
    Rar = 7,  // RAR and CBR
};

inline constexpr std::uint8_t kNoArchiveKind = 255;

// "Zip", "SevenZ", ...: the debug name.
std::string_view to_string(ArchiveKind kind);

// The path's extension, ASCII-lowercased; empty when there is none or it is not valid UTF-8.
std::string ext_of(const std::filesystem::path& path);

namespace kind {

// The archive kind the file name's extension names (case ignored in ASCII). gz, bz2, zst and xz count only
// after a tar stem (photos.tar.gz); notes.gz is no archive.
std::optional<ArchiveKind> archive_kind(const std::filesystem::path& path);

// Whether the file name without its last extension itself has the extension "tar" (ASCII case ignored).
bool stem_is_tar(const std::filesystem::path& path);

}  // namespace kind
}  // namespace kz::source
