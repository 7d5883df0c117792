// Reads arbitrary bytes as a ZIP archive: the directory, each entry's local header, and each entry's data
// (a prefix, and whole reads of small entries, with a password for encrypted ones), then the entries again
// a piece at a time, out of order, as a video reads them. Every input must end as data or an error, and
// pieces of an entry that reads whole must be its bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "source/zip/zip_directory.h"
#include "source/read_stream.h"
#include "source/zip/zip_entry_reader.h"

namespace {

using namespace kz::source;

// The input as a file, which the piece readers open as archives on disk are opened.
std::unique_ptr<FileStream> as_file(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("zip", 0);
    if (fd < 0) return nullptr;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    auto file = done == size ? FileStream::open("/proc/self/fd/" + std::to_string(fd)) : nullptr;
    close(fd);
    return file ? std::move(*file) : nullptr;
}

// Reads the entry in pieces from the middle to its end, then from the start; where `whole` holds the
// entry's verified bytes, every piece must match them.
void read_in_pieces(const std::uint8_t* data, std::size_t size, const zip::ZipDirectory& dir,
                    const zip::ZipEntryInfo& entry, const ByteBuffer* whole) {
    auto reader = zip::entry_reader(as_file(data, size), dir, entry, "pw");
    if (!reader || !*reader) return;
    // A hostile claim of size must not cost the fuzzer time: pieces stay within the first 4 MiB.
    const std::uint64_t span = std::min<std::uint64_t>((*reader)->size(), 4u << 20);
    std::uint8_t piece[777];
    for (const std::uint64_t start : {span / 2, std::uint64_t{0}}) {
        for (std::uint64_t at = start; at < span;) {
            auto got = (*reader)->read_at(at, piece);
            if (!got || *got == 0) break;
            if (*got > sizeof piece) __builtin_trap();
            if (whole && (at + *got > whole->size() || std::memcmp(whole->data() + at, piece, *got) != 0))
                __builtin_trap();
            at += *got;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryAccess file(std::span<const std::uint8_t>(data, size));
    auto dir = zip::read_zip_directory(file);
    if (!dir) return 0;
    std::size_t pieced = 0;  // entries read in pieces: each opens the input as a file again
    for (const zip::ZipEntryInfo& entry : dir->entries) {
        ByteBuffer out;
        zip::EntryRead prefix{"pw", std::min<std::uint64_t>(entry.uncompressed_size, 4096), false};
        if (zip::read_entry(file, *dir, entry, prefix, out) && out.size() > prefix.want) __builtin_trap();
        // Whole reads only where the claimed size is small: a hostile size must not cost the fuzzer memory.
        if (entry.uncompressed_size > (1u << 20)) {
            if (pieced++ < 16) read_in_pieces(data, size, *dir, entry, nullptr);
            continue;
        }
        out.clear();
        zip::EntryRead whole{"pw", entry.uncompressed_size, true};
        const bool read_whole = zip::read_entry(file, *dir, entry, whole, out).has_value();
        if (read_whole && out.size() != whole.want) __builtin_trap();
        if (pieced++ < 16) read_in_pieces(data, size, *dir, entry, read_whole ? &out : nullptr);
    }
    return 0;
}
