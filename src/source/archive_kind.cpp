/*
 * Turns a file name into an archive kind by comparing its lower-cased extension with fixed lists.
 * The last extension alone settles zip, 7z, rar, tar and the short forms such as tgz; gz, bz2, zst
 * and xz also need stem_is_tar to find tar beneath them. An extension that is missing, empty or
 * not UTF-8 names no kind.
 */
#include "source/archive_kind.h"

#include "common/ascii_text.h"
#include "common/path_parts.h"
#include "common/switches.h"

namespace kz::source {
namespace {

// The extension as lower-case text, or none when it is missing, empty or not UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    auto ext = path_extension(path);
    if (!ext || ext->empty() || !is_utf8(*ext)) return std::nullopt;
    return ascii_lower(*ext);
}

}  // namespace

std::string_view to_string(ArchiveKind kind) {
    switch (kind) {
        case ArchiveKind::Zip: return "Zip";
        case ArchiveKind::SevenZ: return "SevenZ";
        case ArchiveKind::Tar: return "Tar";
        case ArchiveKind::TarGz: return "TarGz";
        case ArchiveKind::TarBz2: return "TarBz2";
        case ArchiveKind::TarZst: return "TarZst";
        case ArchiveKind::TarXz: return "TarXz";
        case ArchiveKind::Rar: return "Rar";
    }
    // Reached only by a value outside the enumeration, such as 255 cast to ArchiveKind. Without a
    // default case, a compiler can warn when a new kind is left out.
    return "?";
}

std::string ext_of(const std::filesystem::path& path) {
    auto ext = path_extension(path);
    if (!ext || !is_utf8(*ext)) return {};
    return ascii_lower(*ext);
}

namespace kind {

// For photos.tar.gz the stem is photos.tar, whose own extension is tar. No UTF-8 test is needed,
// since a match is plain ASCII.
bool stem_is_tar(const std::filesystem::path& path) {
    auto stem = path_file_stem(path);
    if (!stem) return false;
    auto ext = split_file_name(*stem).extension;
    return ext && ext->size() == 3 && ascii_lower(*ext) == "tar";
}

std::optional<ArchiveKind> archive_kind(const std::filesystem::path& path) {
    auto ext = lower_extension(path);
    if (!ext) return std::nullopt;
    const std::string& e = *ext;
    if (e == "zip" || e == "cbz") return ArchiveKind::Zip;
    if (e == "7z") return ArchiveKind::SevenZ;
    if (e == "rar" || e == "cbr") return ArchiveKind::Rar;
    if (e == "tar") return ArchiveKind::Tar;
    if (e == "tgz") return ArchiveKind::TarGz;
    if (e == "tbz" || e == "tbz2") return ArchiveKind::TarBz2;
    if (e == "tzst") return ArchiveKind::TarZst;
    if (e == "txz") return ArchiveKind::TarXz;
    std::optional<ArchiveKind> compressed;
    if (e == "gz") compressed = ArchiveKind::TarGz;
    if (e == "bz2") compressed = ArchiveKind::TarBz2;
    if (e == "zst") compressed = ArchiveKind::TarZst;
    if (e == "xz") compressed = ArchiveKind::TarXz;
    // notes.gz ends as none here, while notes.tgz has already returned TarGz without a look at its
    // stem.
    if (compressed && stem_is_tar(path)) return compressed;
    return std::nullopt;
}

}  // namespace kind
}  // namespace kz::source
