#pragma once
// The parsed header of a 7z archive: its files, blocks (folders of coders), and pack streams, read once
// and then immutable, so any number of threads may decode its blocks at the same time.
//
// Every count, size and index in the header was checked before use: counts against the limits and the
// bytes left, indices (pack streams, coders, bind pairs, blocks) against their tables, sizes of a block's
// files against the block's unpack size, and every pack stream against the file's size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sevenz/error.h"
#include "sevenz/random_file.h"

namespace kz::sevenz {

// What a header may claim before anything is allocated for it.
struct Limits {
    std::uint64_t max_entries = 1'000'000;         // files, blocks, pack streams, substreams
    std::uint64_t max_header_bytes = 64ull << 20;  // stored or unpacked header bytes
    std::uint32_t max_coders_per_block = 32;
    std::uint32_t max_streams_per_coder = 32;
};

struct Coder {
    std::vector<std::uint8_t> method;  // the method id, as stored (0x21 is LZMA2)
    std::uint32_t num_in = 1;          // packed-side streams
    std::uint32_t num_out = 1;         // unpacked-side streams
    std::vector<std::uint8_t> props;
};

struct BindPair {
    std::uint32_t in_index;   // a coder input (numbered over all coders' inputs)
    std::uint32_t out_index;  // the coder output that feeds it
};

struct Block {
    std::vector<Coder> coders;
    std::vector<BindPair> bind_pairs;
    std::vector<std::uint32_t> packed_streams;   // coder inputs fed by the block's pack streams, in order
    std::vector<std::uint64_t> unpack_sizes;     // one per coder output
    std::optional<std::uint32_t> crc;            // of the block's whole output
    std::uint32_t first_pack_stream = 0;         // index into Archive::pack_sizes
    std::uint32_t main_out = 0;                  // the coder output that is the block's output
    std::uint32_t first_file = 0;                // index of its first file with data
    std::uint32_t num_files = 0;                 // files from first_file to its last one, empty ones between included
    std::vector<std::uint64_t> substream_sizes;  // sizes of the block's files with data, in order
    std::vector<std::optional<std::uint32_t>> substream_crcs;

    std::uint64_t unpack_size() const { return unpack_sizes.empty() ? 0 : unpack_sizes[main_out]; }
    bool is_encrypted() const;
    bool has_method(std::initializer_list<std::uint8_t> id) const;
};

struct FileEntry {
    std::string name;  // UTF-8, as stored ("dir\\name" is not rewritten)
    bool has_stream = false;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    std::optional<std::uint32_t> block;  // the block holding the file's data; none without data
};

struct Archive {
    std::vector<FileEntry> files;
    std::vector<Block> blocks;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<std::uint64_t> pack_offsets;  // absolute file offsets of the pack streams
    bool header_encrypted = false;
};

// Reads the header of the archive in `file`. An encrypted header without a password fails with
// PasswordRequired; one that cannot be decoded with the password given fails with BadPassword.
[[nodiscard]] Result<Archive> read_archive(const RandomFile& file, std::string_view password,
                                           const Limits& limits = {});

// The same from bytes already in memory (the header parser's fuzz entry).
[[nodiscard]] Result<Archive> read_archive_bytes(std::span<const std::uint8_t> bytes, std::string_view password,
                                                 const Limits& limits = {});

}  // namespace kz::sevenz
