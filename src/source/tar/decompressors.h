#pragma once
// The gzip, bzip2 and xz decompressors of the compressed TAR path, as streams over the compressed bytes.
// gzip continues across concatenated members and bzip2 across concatenated streams; every one verifies
// its checksums, and corrupt or truncated input is an invalid-data or unexpected-end error. The xz decoder
// runs under a memory limit, so no block can ask for a larger dictionary than the first one was allowed.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "source/read_stream.h"

namespace kz::source {

enum class Compression : std::uint8_t { Gzip, Bzip2, Xz };

// liblzma's limit: a 256 MiB dictionary fits, a 384 MiB one does not.
inline constexpr std::uint64_t kXzMemoryLimit = 300ull << 20;
inline constexpr std::uint32_t kXzDictionaryCap = 268'435'456;

// A decompressing stream over `input`; `replay` holds bytes already read from the input that come first.
[[nodiscard]] IoResult<std::unique_ptr<ReadStream>> make_decompressor(Compression kind, ReadStream& input,
                                                                      std::vector<std::uint8_t> replay = {});

// The first xz block's LZMA2 dictionary check: reads the stream header and first block header from
// `input` into `peeked` (to be replayed) and fails with "xz dictionary too large" above the cap. Anything
// it cannot parse skips the check.
[[nodiscard]] IoResult<void> check_xz_dictionary(ReadStream& input, std::vector<std::uint8_t>& peeked);

}  // namespace kz::source
