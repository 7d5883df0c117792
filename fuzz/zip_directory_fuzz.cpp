// Reads arbitrary bytes as a ZIP archive: the directory, each entry's local header, and each entry's data
// (a prefix, and whole reads of small entries, with a password for encrypted ones). Every input must end
// as data or an error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "source/zip/zip_directory.h"
#include "source/zip/zip_entry_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kz::source;
    const MemoryAccess file(std::span<const std::uint8_t>(data, size));
    auto dir = zip::read_zip_directory(file);
    if (!dir) return 0;
    for (const zip::ZipEntryInfo& entry : dir->entries) {
        ByteBuffer out;
        zip::EntryRead prefix{"pw", std::min<std::uint64_t>(entry.uncompressed_size, 4096), false};
        if (zip::read_entry(file, *dir, entry, prefix, out) && out.size() > prefix.want) __builtin_trap();
        // Whole reads only where the claimed size is small: a hostile size must not cost the fuzzer memory.
        if (entry.uncompressed_size > (1u << 20)) continue;
        out.clear();
        zip::EntryRead whole{"pw", entry.uncompressed_size, true};
        if (zip::read_entry(file, *dir, entry, whole, out) && out.size() != whole.want) __builtin_trap();
    }
    return 0;
}
