#pragma once
// Reading one ZIP entry: its stored data located through the local header, decrypted (traditional cipher
// or WinZip AES) and decompressed (stored, Deflate, Deflate64) straight into the output buffer. A whole
// read verifies the entry: the CRC-32 (not for AE-2, which carries none) and, for AES, the HMAC over all
// the encrypted data. A prefix read stops decompressing after the prefix and verifies nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "source/entry_reader.h"
#include "source/io_error.h"
#include "source/read_stream.h"
#include "source/zip/zip_directory.h"

namespace kz::source::zip {

struct EntryRead {
    std::optional<std::string_view> password;
    std::uint64_t want = 0;  // bytes to produce: the entry's size for a whole read, the prefix length else
    bool whole = true;       // verify, and fail when the entry holds fewer than `want` bytes
};

// Appends the entry's bytes to `out` (whose capacity the caller reserved).
[[nodiscard]] IoResult<void> read_entry(const RandomAccess& file, const ZipDirectory& dir, const ZipEntryInfo& entry,
                                        const EntryRead& how, ByteBuffer& out);

// The entry as a reader of pieces over `file`, which the reader keeps. A stored entry is read at its offset;
// a Deflate, Deflate64 or encrypted one is decompressed front to back as reads ask for it, keeping restore
// points (without encryption) so that a step back need not start from the beginning. The pieces are not checked against the CRC or the AES authentication code, which only
// a whole read can verify. A wrong password or an unknown method fails here.
[[nodiscard]] IoResult<std::unique_ptr<EntryReader>> entry_reader(std::unique_ptr<FileStream> file,
                                                                  const ZipDirectory& dir, const ZipEntryInfo& entry,
                                                                  std::optional<std::string_view> password);

}  // namespace kz::source::zip
