// The archive dispatch table: one row per archive kind, naming the loader that opens it. A format joins by
// adding its row and its header here; kinds without a row fail as unsupported.
#include "source/archive_loader.h"

#include "source/rar/rar_source.h"
#include "source/seven_z_source.h"
#include "source/tar/tar_source.h"
#include "source/zip/zip_source.h"

namespace kz::source {

std::span<const ArchiveFormat> archive_formats() {
    static constexpr ArchiveFormat kFormats[] = {
        {ArchiveKind::Zip, &zip::load_zip_archive},
        {ArchiveKind::SevenZ, &scan::load_seven_z_archive},
        {ArchiveKind::Tar, &tar::load_tar_archive},
        {ArchiveKind::TarGz, &tar::load_compressed_tar_archive},
        {ArchiveKind::TarBz2, &tar::load_compressed_tar_archive},
        {ArchiveKind::TarZst, &tar::load_compressed_tar_archive},
        {ArchiveKind::TarXz, &tar::load_compressed_tar_archive},
        {ArchiveKind::Rar, &rar::load_rar_archive},
    };
    return kFormats;
}

}  // namespace kz::source
