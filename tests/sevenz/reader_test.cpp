// Archives made with 7zz on the spot, one per method and layout, read back through the reader; then the
// damaged and hostile ones, which must fail with a reason and never crash.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>

#include "sevenz/key_cache.h"
#include "sevenz_test_util.h"

namespace kz::sevenz {
namespace {

using testing::TempDir;

// x86-like bytes: CALL and JMP opcodes with near targets among other bytes, so branch filters have work.
std::vector<std::uint8_t> code_like(std::size_t n, std::uint32_t seed) {
    auto v = testing::sample_bytes(n, seed);
    // Each step writes five bytes, an opcode and a 32-bit offset, and the bound keeps the last of
    // them inside the vector. At i = 37 the opcode is 0xE8 and the offset 37 * 7 = 259; at i = 111
    // the opcode is 0xE9 and the offset 777.
    for (std::size_t i = 0; i + 5 < n; i += 37) {
        v[i] = (i / 37) % 3 == 0 ? 0xE9 : 0xE8;
        const std::uint32_t rel = static_cast<std::uint32_t>((i * 7) % 4096);
        std::memcpy(&v[i + 1], &rel, 4);
    }
    return v;
}

// What an archive of the sample folder must give back. Folders that hold files are not listed in
// `empty_dirs`.
struct Contents {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::vector<std::string> empty_dirs;
};

// Fills the input folder with the set that the round-trip tests share: four files with data,
// 313,001 bytes together, one empty file and one empty folder. The tests that count four files in
// a block depend on this, so change them together.
Contents write_sample(const TempDir& dir) {
    Contents c;
    c.files["photo.jpg"] = testing::sample_bytes(150'000, 1);
    c.files["album/one.png"] = testing::sample_bytes(3'000, 2);
    c.files["album/two.png"] = testing::sample_bytes(70'001, 3);
    c.files["tool.exe"] = code_like(90'000, 4);
    c.files["empty.jpg"] = {};
    for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
    std::filesystem::create_directories(dir.path / "in" / "nothing");
    c.empty_dirs = {"nothing"};
    return c;
}

// Compares the decoded bytes themselves, not only size and CRC. A failed ASSERT leaves just this
// helper, so the calling test goes on with its next case. Entries that `want` does not name are
// not reported.
void expect_contents(const std::map<std::string, testing::Extracted>& got, const Contents& want) {
    for (const auto& [name, bytes] : want.files) {
        SCOPED_TRACE(name);
        const auto it = got.find(name);
        ASSERT_NE(it, got.end());
        EXPECT_FALSE(it->second.is_dir);
        EXPECT_EQ(it->second.bytes, bytes);
    }
    for (const auto& d : want.empty_dirs) {
        const auto it = got.find(d);
        ASSERT_NE(it, got.end()) << d;
        EXPECT_TRUE(it->second.is_dir);
    }
    EXPECT_TRUE(got.contains("album"));
}

TEST(SevenZReader, ReadsWhatEachMethodAndLayoutWrote) {
    // `args` goes into the shell command unquoted, so spaces separate its switches. `password` is
    // what the reader is given and has to match the -p switch in the same row.
    const struct {
        const char* what;
        const char* args;
        const char* password;
    } cases[] = {
        {"lzma, one block per file", "-m0=LZMA -ms=off", ""},
        {"lzma2, solid", "-m0=LZMA2 -ms=on", ""},
        {"lzma2, solid blocks of two files", "-m0=LZMA2 -ms=2f", ""},
        {"bzip2", "-m0=BZip2", ""},
        {"deflate", "-m0=Deflate", ""},
        {"copy", "-m0=Copy", ""},
        {"delta over lzma2", "-m0=Delta:4 -m1=LZMA2", ""},
        {"x86 over lzma", "-m0=BCJ -m1=LZMA", ""},
        {"x86 over bzip2, outside liblzma's chains", "-m0=BCJ -m1=BZip2", ""},
        {"arm64 over lzma2", "-m0=ARM64 -m1=LZMA2", ""},
        {"arm, thumb, ppc, sparc, ia64 stacked", "-m0=ARM -m1=ARMT -m2=PPC -m3=LZMA2", ""},
        {"sparc and ia64", "-m0=SPARC -m1=IA64 -m2=LZMA", ""},
        {"bcj2", "-m0=BCJ2 -m1=LZMA2 -m2=LZMA -m3=LZMA -mb0s0:1 -mb0s1:2 -mb0s2:3", ""},
        {"ppmd", "-m0=PPMd:o=8:mem=4m", ""},
        {"ppmd, one block per file", "-m0=PPMd:o=32:mem=1m -ms=off", ""},
        {"x86 over ppmd", "-m0=BCJ -m1=PPMd", ""},
        {"aes, plain header", "-m0=LZMA2 -pSecret", "Secret"},
        {"aes, encrypted header, non-ascii password", "-mhe=on -ms=off -pGrüße€", "Grüße€"},
    };
    TempDir dir;
    const auto want = write_sample(dir);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a file name of its own, because "7zz a" would add to an archive that
        // already exists.
        const auto path = dir.make("t" + std::to_string(n++) + ".7z", c.args);
        auto got = testing::extract_all(path, c.password);
        ASSERT_TRUE(got) << got.error().message;
        expect_contents(*got, want);
    }
}

TEST(SevenZReader, HeaderFactsOfASolidArchive) {
    TempDir dir;
    write_sample(dir);
    // Solid mode puts the files into one block, and -mf=off keeps 7zz from adding a filter of its
    // own choice to it.
    const auto path = dir.make("s.7z", "-m0=LZMA2 -ms=on -mf=off");
    const auto file = RandomFile::open(path);
    ASSERT_TRUE(file);
    const auto a = read_archive(*file, "");
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_EQ(a->blocks.size(), 1u);
    const Block& b = a->blocks[0];
    // 0x21 is the id of LZMA2 in the 7z format.
    EXPECT_TRUE(b.has_method({0x21}));
    EXPECT_EQ(b.substream_sizes.size(), 4u);  // the four files with data
    std::uint64_t sum = 0;
    for (const auto& f : a->files) {
        // The empty file and the folders have no data in the block, so they have no part in its
        // size.
        if (!f.has_stream) continue;
        EXPECT_EQ(f.block, 0u);
        sum += f.size;
    }
    // Together the files must fill the block exactly: 150,000 + 3,000 + 70,001 + 90,000 = 313,001
    // bytes.
    EXPECT_EQ(sum, b.unpack_size());
    // Says that `first_file + num_files` is at most `files.size()`, so the block's range stays
    // inside the file list.
    EXPECT_LT(b.first_file + b.num_files, a->files.size() + 1);
}

TEST(SevenZReader, StoppingEarlyStillChecksTheRestAndMovesOn) {
    TempDir dir;
    const auto want = write_sample(dir);
    const auto path = dir.make("s.7z", "-m0=LZMA2 -ms=on");
    const auto file = RandomFile::open(path);
    const auto a = read_archive(*file, "");
    ASSERT_TRUE(a);
    auto r = BlockReader::open(*a, *file, 0, "");
    ASSERT_TRUE(r);
    std::size_t files = 0;
    for (;;) {
        // From the second call on, the file before is still mostly unread. In a solid block the
        // reader has to get past those bytes before the next file can start at its own first byte,
        // which the comparison below checks.
        const auto index = r->next_file();
        ASSERT_TRUE(index) << index.error().message;
        // The outer Result carries an error; an empty value inside it marks the end of the block.
        if (!*index) break;
        std::uint8_t first[10];
        const auto got = r->read(first);  // read a little of each file only
        ASSERT_TRUE(got);
        const auto& expect = want.files.at(a->files[**index].name);
        ASSERT_EQ(*got, std::min<std::size_t>(10, expect.size()));
        EXPECT_TRUE(std::equal(first, first + *got, expect.begin()));
        ++files;
    }
    // empty.jpg has no stream, so the block reader does not hand it out.
    EXPECT_EQ(files, 4u);
}

// A Copy archive whose stored bytes are changed after the fact.
TEST(SevenZReader, DamagedAndTruncatedArchivesFailWithAReason) {
    TempDir dir;
    dir.write("a.jpg", testing::sample_bytes(5000, 9));
    const auto path = dir.make("c.7z", "-m0=Copy");
    const auto bytes = testing::read_file(path);

    // Copy keeps the file's bytes as they are, so the change hits byte 100 of a.jpg. No
    // decompressor can stumble over it, which leaves the CRC comparison to notice, and the message
    // has to say so.
    auto flipped = bytes;
    flipped[32 + 100] ^= 0x55;  // inside the stored data, which starts after the 32-byte start header
    auto got = testing::extract_all(RandomFile::from_memory(flipped), "");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Error::Kind::Corrupt);
    EXPECT_NE(got.error().message.find("CRC"), std::string::npos) << got.error().message;

    // The lengths cut at different places: nothing at all, inside the six-byte signature, one byte
    // short of the 32-byte start header, halfway, and just the last byte of the header that closes
    // the file. Each has to fail in `read_archive_bytes`, before any block is opened.
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{5}, std::size_t{31}, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE("kept " + std::to_string(keep) + " bytes");
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
        auto a = read_archive_bytes(cut, "");
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().kind, Error::Kind::Corrupt);
    }
}

// A start header in front of the given header bytes, CRCs filled in.
std::vector<std::uint8_t> with_start_header(const std::vector<std::uint8_t>& header, std::uint64_t pack_bytes = 0) {
    // The layout is signature and version in bytes 0 to 7, the CRC of bytes 12 to 31 at 8, the
    // header's offset after the start header at 12, its size at 20 and its CRC at 28. `pack_bytes`
    // zeros stand between the start header and the header as packed data.
    std::vector<std::uint8_t> out = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
    out.resize(32 + pack_bytes, 0);
    // Writes the low `n` bytes of `v`, least significant first, as the format stores numbers.
    auto put = [&](std::size_t at, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(12, pack_bytes, 8);
    put(20, header.size(), 8);
    put(28, testing::crc_of(header), 4);
    // This must come last, since it covers the 20 bytes that the three calls above fill in.
    put(8, crc32_z(0, out.data() + 12, 20), 4);
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

TEST(SevenZReader, RejectsHostileHeadersBeforeAllocating) {
    // In 7z numbers the leading one bits of the first byte tell how many bytes follow: 0x80 0xC8
    // is 200, and 0xF0 0x00 0x00 0x00 0x40 is 0x40000000, or 1 GiB. Where a row declares a pack
    // stream of four bytes, `pack_bytes` is 4 as well, so that the stream itself fits and the
    // parser gets as far as the value under test. In the row about outgrowing, the first of two
    // files claims 5 bytes of a 4-byte block.
    const struct {
        const char* what;
        std::vector<std::uint8_t> header;
        std::uint64_t pack_bytes;
    } cases[] = {
        {"a billion files", {0x01, 0x05, 0xE0, 0xFF, 0xFF, 0xFF, 0x00}, 0},
        {"more files than the header has bits", {0x01, 0x05, 0x80, 0xFF, 0x00}, 0},
        {"a block with 200 coders",
         {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x04, 0x00, 0x07, 0x0B, 0x01, 0x00, 0x80, 0xC8, 0x00},
         4},
        {"a bind pair out of range",
         {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x04, 0x00, 0x07, 0x0B, 0x01, 0x00,
          0x02, 0x01, 0x00, 0x01, 0x00, 0x05, 0x00, 0x0C, 0x04, 0x04, 0x00, 0x00},
         4},
        {"a block reading a pack stream that does not exist",
         {0x01, 0x04, 0x06, 0x00, 0x00, 0x09, 0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C, 0x04, 0x00, 0x00},
         0},
        {"a pack stream past the end of the file",
         {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0xE0, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00},
         4},
        {"files outgrowing their block",
         {0x01, 0x04, 0x06, 0x00, 0x01, 0x09, 0x04, 0x00, 0x07, 0x0B, 0x01, 0x00,
          0x01, 0x00, 0x0C, 0x04, 0x00, 0x08, 0x0D, 0x02, 0x09, 0x05, 0x00, 0x00},
         4},
        {"a packed header of 1 GiB",
         {0x17, 0x06, 0x00, 0x01, 0x09, 0x04, 0x00, 0x07, 0x0B, 0x01, 0x00,
          0x01, 0x00, 0x0C, 0xF0, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00},
         4},
        {"an unknown first property", {0x42}, 0},
        {"a header that ends early", {0x01, 0x04, 0x06}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both CRCs are correct for these bytes, so a rejection comes from parsing the header and
        // not from a checksum.
        const auto bytes = with_start_header(c.header, c.pack_bytes);
        auto a = read_archive_bytes(bytes, "");
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().kind, Error::Kind::Corrupt) << a.error().message;
    }
}

TEST(SevenZReader, RejectsBrokenStartHeaders) {
    auto good = with_start_header({0x01, 0x00});
    // Shows that the unchanged bytes are accepted, so each failure below is due to the one byte
    // replaced. A replacement value must therefore differ from the byte it overwrites.
    ASSERT_TRUE(read_archive_bytes(good, ""));
    const struct {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    } cases[] = {
        {"signature", 2, 0x00},
        {"start header CRC", 8, 0x00},
        {"header size", 20, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        bytes[c.at] = c.value;
        EXPECT_FALSE(read_archive_bytes(bytes, ""));
    }
}

TEST(SevenZReader, AesKeyDerivationFollowsTheFormat) {
    // With 2^0 rounds the key is SHA-256 of salt, UTF-16LE password and an 8-byte zero counter.
    const std::array<std::uint8_t, 2> salt = {0xAB, 0xCD};
    const auto key = derive_aes_key(salt, "pw", 0);
    ASSERT_TRUE(key);
    // sha256(ab cd 70 00 77 00 00 00 00 00 00 00 00 00)
    const std::array<std::uint8_t, 32> expect = {0x66, 0x69, 0x05, 0x8e, 0x66, 0xde, 0x69, 0x06, 0xeb, 0xc7, 0xb8,
                                                 0x2e, 0x80, 0x0f, 0x0c, 0x8f, 0x70, 0x42, 0x82, 0x8e, 0x0a, 0x90,
                                                 0xb8, 0x5a, 0x99, 0x9c, 0x20, 0xe5, 0x95, 0x68, 0x4c, 0x59};
    EXPECT_EQ(*key, expect);
    // 0x3F selects the format's mode without hashing: the key is the salt followed by the UTF-16LE
    // password, so bytes 0 and 1 are the salt and byte 2 is the "p".
    EXPECT_EQ(derive_aes_key(salt, "pw", 0x3F)->at(0), 0xAB);
    EXPECT_EQ(derive_aes_key(salt, "pw", 0x3F)->at(2), 'p');
    EXPECT_FALSE(derive_aes_key(salt, "pw", 40));  // rounds no writer uses
    KeyCache cache;
    // The same request is made twice, so that an answer kept from the first call is compared with
    // a fresh derivation too.
    EXPECT_EQ(*cache.key(salt, "pw", 3), *derive_aes_key(salt, "pw", 3));
    EXPECT_EQ(*cache.key(salt, "pw", 3), *derive_aes_key(salt, "pw", 3));
}

}  // namespace
}  // namespace kz::sevenz
