/*
 * Builds 7z archives from generated files and decodes archives into maps that tests can compare. A
 * test puts input under the "in" folder of a `TempDir`, has `make` pack that folder with 7zz, and
 * passes the resulting path to `extract_all`. That function reads the header, then walks the
 * blocks and their files, and keeps bytes, size and CRC under each name. `write` has to come
 * before `make`, which changes into the folder that `write` creates.
 */
#pragma once
// Helpers of the 7z tests: the fixture manifest, whole-archive extraction through the reader, and
// archives made on the spot with 7zz.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sevenz/archive.h"
#include "sevenz/block_reader.h"

namespace kz::sevenz::testing {

// `KZ_SOURCE_DIR` has to be a string literal set by the build, because it is joined to the text
// after it at compile time.
inline std::filesystem::path fixtures_dir() { return KZ_SOURCE_DIR "/tests/data/archives"; }

struct Extracted {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool is_dir = false;
    std::vector<std::uint8_t> bytes;
    // Leaves out `bytes`, so an entry can equal a manifest row that knows only size and CRC.
    bool operator==(const Extracted& o) const { return size == o.size && crc == o.crc && is_dir == o.is_dir; }
};

// Every file of the archive, decoded block by block.
inline Result<std::map<std::string, Extracted>> extract_all(const RandomFile& file, std::string_view password) {
    const auto archive = KZ_TRY(read_archive(file, password));
    std::map<std::string, Extracted> out;
    // Entries without a stream belong to no block, so the loop over blocks would miss them. Their
    // CRC of 0 is also the CRC-32 of no bytes.
    for (const auto& f : archive.files)
        if (!f.has_stream) out[f.name] = {0, 0, f.is_dir, {}};
    for (std::size_t b = 0; b < archive.blocks.size(); ++b) {
        auto reader = KZ_TRY(BlockReader::open(archive, file, b, password));
        for (;;) {
            const auto index = KZ_TRY(reader.next_file());
            if (!index) break;
            Extracted e;
            std::uint8_t buf[7000];  // an odd size, so reads end in the middle of coder chunks
            for (;;) {
                const auto n = KZ_TRY(reader.read(buf));
                // A read of zero bytes marks the end of this file, not of the block.
                if (n == 0) break;
                e.bytes.insert(e.bytes.end(), buf, buf + n);
            }
            e.size = e.bytes.size();
            // Computed from the decoded bytes, not copied from the header, so comparing it with a
            // manifest tests the decoding.
            e.crc = static_cast<std::uint32_t>(crc32_z(0, e.bytes.data(), e.bytes.size()));
            // If two entries share a name, the later one replaces the earlier.
            out[archive.files[*index].name] = std::move(e);
        }
    }
    return out;
}

inline Result<std::map<std::string, Extracted>> extract_all(const std::filesystem::path& path,
                                                            std::string_view password) {
    const auto file = KZ_TRY(RandomFile::open(path));
    return extract_all(file, password);
}

// A temporary folder, removed with everything in it.
struct TempDir {
    // Pass a `TempDir` by reference: a copy would delete the folder in its destructor while the
    // first one still uses it.
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kz_sevenz_XXXXXX").string();
        // mkdtemp overwrites the X's in place, which is why it needs a writable string.
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const auto p = path / "in" / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p;
    }
    // Runs 7zz in the input folder: "a <archive> <args> <members>"; the archive's path.
    std::filesystem::path make(const std::string& archive, const std::string& args,
                               const std::string& members = "*") const {
        // Archives lie beside "in", not inside it, so a later "*" does not pack them.
        const auto out = path / archive;
        // The paths are quoted, while `args` and `members` are left for the shell to split and
        // expand.
        const std::string cmd = "cd '" + (path / "in").string() + "' && 7zz a -bd -bso0 -bsp0 '" + out.string() + "' " +
                                args + " " + members + " >/dev/null 2>&1";
        // The ASSERT macros need a function returning void, so this records the failure and still
        // returns the path.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
};

// Bytes that compress somewhat but not to nothing: text-like with a seed.
inline std::vector<std::uint8_t> sample_bytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    static const char words[] = "the quick brown fox jumps over a lazy dog while seven zebras sleep ";
    for (std::size_t i = 0; i < n; ++i) {
        // A fixed generator, so the same `n` and `seed` give the same bytes. When the top four
        // bits are zero, about one time in 16, the byte is taken from the generator; otherwise it
        // is a letter of the sentence.
        x = x * 1103515245u + 12345u;
        v[i] = (x >> 28) == 0 ? static_cast<std::uint8_t>(x >> 16)
                              : static_cast<std::uint8_t>(words[(i + (x >> 24)) % (sizeof words - 1)]);
    }
    return v;
}

// A file that cannot be opened gives an empty vector.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t crc_of(const std::vector<std::uint8_t>& v) {
    return static_cast<std::uint32_t>(crc32_z(0, v.data(), v.size()));
}

}  // namespace kz::sevenz::testing
