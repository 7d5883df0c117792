#pragma once
// Decodes one block of a 7z archive from its beginning and hands out its files one after another, each
// through reads limited to the file's size; a file's CRC is checked when its last byte has been read.
//
// When the block is encrypted and a password is in use, every decoding failure is reported as
// BadPassword: a wrong key turns the data into noise that fails somewhere below.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sevenz/archive.h"
#include "sevenz/key_cache.h"
#include "sevenz/stream.h"

namespace kz::sevenz {

struct DecodeOptions {
    // Decoder threads the caller allows for the block. liblzma decodes raw LZMA2 on one thread, so this
    // reader uses one whatever is allowed.
    unsigned threads = 1;
    KeyCache* keys = nullptr;  // shared AES keys of one open; none derives a key per block
};

// The decoder graph of a block: its output stream, exactly unpack_size() bytes long.
[[nodiscard]] Result<StreamPtr> open_block_stream(const Archive& archive, const RandomFile& file, std::size_t block,
                                                  std::string_view password, const DecodeOptions& options = {});

class BlockReader {
public:
    [[nodiscard]] static Result<BlockReader> open(const Archive& archive, const RandomFile& file, std::size_t block,
                                                  std::string_view password, const DecodeOptions& options = {});

    // Moves to the block's next file with data, skipping what is left of the current one (its CRC is
    // still checked); its index in Archive::files, or none after the last.
    [[nodiscard]] Result<std::optional<std::size_t>> next_file();
    // Bytes of the current file; 0 at its end, after its CRC matched. After a failure, every call
    // answers with the first error.
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out);

private:
    BlockReader(const Archive& archive, std::size_t block, StreamPtr stream, bool maybe_bad_password)
        : archive_(&archive), block_(block), stream_(std::move(stream)), maybe_bad_password_(maybe_bad_password) {}
    [[nodiscard]] Result<std::size_t> read_raw(std::span<std::uint8_t> out);
    Error mark(Error e) const;

    const Archive* archive_;
    std::size_t block_;
    StreamPtr stream_;
    bool maybe_bad_password_;
    std::size_t next_substream_ = 0;
    std::size_t next_file_index_ = 0;  // where the search for the next file with data goes on
    std::optional<std::size_t> current_;
    std::uint64_t left_ = 0;
    std::uint32_t crc_ = 0;
    bool checked_ = true;
    std::optional<Error> failed_;  // the first error, answered from then on
};

// The block's whole output in memory (headers; small blocks), its CRC checked when it has one.
[[nodiscard]] Result<std::vector<std::uint8_t>> decode_block_bytes(const Archive& archive, const RandomFile& file,
                                                                   std::size_t block, std::string_view password,
                                                                   const DecodeOptions& options = {});

}  // namespace kz::sevenz
