#pragma once
// The directory of a ZIP archive: the end-of-central-directory record (and its ZIP64 form), the central
// directory's records with their decoded names, and the local header that places an entry's data. Every
// count, size and offset comes from the file and is checked against the file's real size before it is
// used; a directory that does not hold together fails with an invalid-data error naming what is wrong,
// and failures of the file itself pass through as they are.

#include <cstdint>
#include <string>
#include <vector>

#include "source/archive_limits.h"
#include "source/io_error.h"
#include "source/read_stream.h"

namespace kz::source::zip {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;
inline constexpr std::uint16_t kMethodAes = 99;

struct ZipEntryInfo {
    std::string name;  // as stored, decoded: UTF-8 (flag or Unicode path field) or code page 437
    bool is_dir = false;        // the name ends in "/" or "\"
    bool encrypted = false;     // general-purpose flag bit 0
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t mod_time = 0;  // DOS time; the traditional cipher's check byte when bit 3 is set
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_offset = 0;  // of the local header, already shifted by the archive's offset
    // WinZip AES (method 99): key strength 1, 2 or 3 (128, 192, 256 bits), AE-1 or AE-2, and the method
    // of the data under the encryption. aes_strength is 0 for other entries.
    std::uint8_t aes_strength = 0;
    std::uint16_t aes_version = 0;
    std::uint16_t aes_method = 0;
};

struct ZipDirectory {
    std::vector<ZipEntryInfo> entries;  // in central-directory order
    std::uint64_t file_size = 0;
};

// Reads the directory of the archive behind `file`; one that lists more than `max_entries` records
// (folders included) fails before any of them is read.
[[nodiscard]] IoResult<ZipDirectory> read_zip_directory(const RandomAccess& file,
                                                        std::uint64_t max_entries = kArchiveLimits.max_entries);

// Where the entry's stored data begins, from its local header (whose signature is checked); the data must
// lie inside the file.
[[nodiscard]] IoResult<std::uint64_t> locate_entry_data(const RandomAccess& file, const ZipDirectory& dir,
                                                        const ZipEntryInfo& entry);

// Code page 437 bytes as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace kz::source::zip
