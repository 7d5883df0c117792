// Entries read in pieces: every archive kind answers random reads with the entry's own bytes, a shared
// cached entry holds no more than its blocks, damaged or lying entries fail cleanly, and a cancel stops
// the reads.
#include "source/cached_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/resource.h>

#include <random>
#include <thread>

#include "../rar/rar5_fixture.h"
#include "../sevenz/sevenz_test_util.h"
#include "archive_manifest.h"
#include "rar_writer.h"
#include "source/rar/rar_source.h"
#include "source/read_stream.h"
#include "source/scoped_source.h"
#include "source/seven_z_source.h"
#include "source/tar/tar_source.h"
#include "source/zip/zip_source.h"
#include "tar_writer.h"
#include "temp_tree.h"
#include "zip_writer.h"

namespace kz::source {
namespace {

using testing::TarItem;
using testing::TarWriter;
using testing::ZipItem;
using testing::ZipWriter;

bool accept_all(std::string_view) { return true; }

std::string sample(std::size_t n, std::uint32_t seed) {
    const auto v = sevenz::testing::sample_bytes(n, seed);
    return std::string(v.begin(), v.end());
}

// The first n bytes of buf are those of `whole` from `at` on.
bool same(std::span<const std::uint8_t> buf, const std::string& whole, std::uint64_t at, std::size_t n) {
    if (n == 0) return true;
    if (n > buf.size() || at > whole.size() || whole.size() - at < n) return false;
    return std::memcmp(buf.data(), whole.data() + at, n) == 0;
}

SharedSource open_zip(const std::filesystem::path& p, std::optional<std::string> password = {}) {
    std::optional<SecretString> secret;
    if (password) secret = SecretString(*password);
    auto z = ZipSource::open(p, std::move(secret), &accept_all);
    EXPECT_TRUE(z) << (z ? "" : z.error().message);
    return z ? SharedSource(*z) : nullptr;
}

// Reads `entry` at random offsets and lengths (steps back and far ahead among them) and compares each
// piece with the same bytes of `whole`.
void expect_random_reads_match(RangeReader& entry, const std::string& whole, std::uint32_t seed) {
    ASSERT_EQ(entry.size(), whole.size());
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> buf(200'000);
    for (int i = 0; i < 120; ++i) {
        const std::uint64_t offset = rng() % (whole.size() + 10);
        const std::size_t length = 1 + rng() % buf.size();
        auto got = entry.read_at(offset, std::span(buf).first(length));
        ASSERT_TRUE(got) << got.error();
        const std::size_t expect = offset >= whole.size() ? 0 : std::min<std::size_t>(length, whole.size() - offset);
        ASSERT_EQ(*got, expect) << "at " << offset;
        ASSERT_TRUE(same(buf, whole, offset, expect)) << "at " << offset << " length " << length;
    }
    // The last byte, then the first: the far step back.
    std::uint8_t one = 0;
    ASSERT_EQ(entry.read_at(whole.size() - 1, std::span(&one, 1)).value_or(0), 1u);
    EXPECT_EQ(one, static_cast<std::uint8_t>(whole.back()));
    ASSERT_EQ(entry.read_at(0, std::span(&one, 1)).value_or(0), 1u);
    EXPECT_EQ(one, static_cast<std::uint8_t>(whole.front()));
}

TEST(EntryReader, EveryArchiveKindAnswersRandomReadsWithTheEntrysBytes) {
    testing::TempTree t;
    const std::string clip = sample(9'000'000, 7);  // past two restore points of a Deflate entry
    const std::string small = sample(70'000, 3);
    const auto zip = t.file("a.zip", ZipWriter::build({
                                         {.name = "stored.mp4", .data = clip, .method = 0},
                                         {.name = "deflated.mp4", .data = clip, .method = 8},
                                         {.name = "zipcrypto.mp4", .data = small, .method = 8,
                                          .crypt = ZipItem::Crypt::Traditional, .password = "pw"},
                                         {.name = "aes.mp4", .data = small, .method = 8,
                                          .crypt = ZipItem::Crypt::Ae2, .password = "pw"},
                                     }));
    const auto tar = t.file("a.tar", TarWriter::build({{.name = "clip.mp4", .data = clip}}));
    const auto tgz = t.file("a.tar.gz", TarWriter::gzip(TarWriter::build({{.name = "clip.mp4", .data = small}})));
    sevenz::testing::TempDir seven;
    seven.write("clip.mp4", std::vector<std::uint8_t>(small.begin(), small.end()));
    const auto seven_path = seven.make("a.7z", "-ms=on");

    const SharedSource zip_source = open_zip(zip, "pw");
    const SharedSource deflate64_source = open_zip(testing::fixture_dir() / "zip-deflate64.zip");
    auto tar_source = index_tar(tar, OpenProgress(), &accept_all);
    ASSERT_TRUE(tar_source);
    auto tgz_source = TarSource::open_compressed_with_limits(tgz, ArchiveKind::TarGz, OpenProgress(), 1u << 30,
                                                             kArchiveLimits, &accept_all);
    ASSERT_TRUE(tgz_source);
    auto seven_source = scan::load_seven_z(seven_path, "", std::nullopt, 1u << 30);
    ASSERT_TRUE(seven_source);
    const SharedSource scoped = std::make_shared<ScopedSource>(zip_source, "");

    const struct {
        const char* what;
        SharedSource source;
        std::string_view name;
    } cases[] = {
        {"stored zip", zip_source, "stored.mp4"},
        {"deflated zip", zip_source, "deflated.mp4"},
        {"traditional cipher", zip_source, "zipcrypto.mp4"},
        {"aes", zip_source, "aes.mp4"},
        {"deflate64 zip", deflate64_source, "exe/test.exe"},
        {"deflate64 zip, image", deflate64_source, "jpg/test.jpg"},
        {"plain tar", *tar_source, "clip.mp4"},
        {"gzip tar", *tgz_source, "clip.mp4"},
        {"7z", seven_source->source, "clip.mp4"},
        {"subfolder view", scoped, "deflated.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.source);
        std::size_t index = c.source->len();
        for (std::size_t i = 0; i < c.source->len(); ++i)
            if (c.source->name(i) == c.name) index = i;
        ASSERT_LT(index, c.source->len());
        const auto whole = c.source->bytes(index);
        ASSERT_TRUE(whole) << whole.error().message;
        const std::string expect(whole->begin(), whole->end());
        // Small blocks, few of them: most reads miss the cache and go to the entry reader.
        auto entry = CachedEntry::open(c.source, index, {.block_bytes = 16 * 1024, .max_blocks = 4});
        ASSERT_TRUE(entry) << entry.error().message;
        expect_random_reads_match(**entry, expect, 11);
        EXPECT_LE((*entry)->stats().peak_held, 4u * 16 * 1024);
    }
}

SharedSource open_rar(const std::filesystem::path& p, std::optional<std::string> password = {}) {
    ArchiveOpenRequest request;
    request.path = p;
    request.kind = ArchiveKind::Rar;
    if (password) request.password = SecretString(*password);
    request.filter = &accept_all;
    auto opened = rar::load_rar_archive(request);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().debug());
    return opened ? opened->source : nullptr;
}

std::size_t index_of(const ItemSource& source, std::string_view name) {
    for (std::size_t i = 0; i < source.len(); ++i)
        if (source.name(i) == name) return i;
    return source.len();
}

// Members of non-solid RAR archives are decoded when read: in pieces now, front to back, starting again
// from the beginning on a step back. Every decoder and cipher, and members spread over volumes.
TEST(EntryReader, LazyRarMembersAnswerRandomReadsWithTheEntrysBytes) {
    const struct {
        const char* archive;
        const char* name;
        const char* password;
    } cases[] = {
        {"rar5-stored.rar", "helloworld.txt", nullptr},
        {"rar3-stored-symlink.rar", "test.txt", nullptr},
        {"rar5-lz-e8.rar", "exe/test.exe", nullptr},
        {"rar3-lz-e8.rar", "exe/test.exe", nullptr},
        {"rar3-ppmd.rar", "LibarchiveAddingTest.html", nullptr},
        {"rar3-filter-audio-delta.rar", "test.dat", nullptr},
        {"rar5-multivolume.part01.rar", "jpg/test.jpg", nullptr},
        {"rar3-multivolume.part01.rar", "exe/test.exe", nullptr},
        {"rar5-encrypted-mixed-aes256.rar", "b.txt", "password"},
        {"rar3-encrypted-mixed.rar", "b.txt", "password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const SharedSource source =
            open_rar(testing::fixture_dir() / c.archive, c.password ? std::optional<std::string>(c.password) : std::nullopt);
        ASSERT_TRUE(source);
        const std::size_t index = index_of(*source, c.name);
        ASSERT_LT(index, source->len());
        const auto whole = source->bytes(index);
        ASSERT_TRUE(whole) << whole.error().message;
        int whole_reads = 0;
        // The hook runs before every whole decode of a lazy member.
        const_cast<RarSource&>(static_cast<const RarSource&>(*source)).on_lazy_read([&] { ++whole_reads; });
        auto entry = CachedEntry::open(source, index, {.block_bytes = 16 * 1024, .max_blocks = 4});
        ASSERT_TRUE(entry) << entry.error().message;
        expect_random_reads_match(**entry, std::string(whole->begin(), whole->end()), 17);
        EXPECT_LE((*entry)->stats().peak_held, 4u * 16 * 1024);
        EXPECT_EQ(whole_reads, 0);
    }
}

// A member of 200 MiB whose packed data (a few kilobytes of long matches) holds a 4,000-byte pattern over
// and over, read front to back and back again through the cache: the process grows by the cache and the
// decoder's window, never by the member.
TEST(EntryReader, ALargeRarMemberIsReadWithoutHoldingIt) {
    constexpr std::uint64_t kSize = 200u << 20;
    constexpr std::size_t kPeriod = 4000;
    const std::string pattern = sample(kPeriod, 21);
    kz::rar::testing::StreamWriter w;
    w.tables();
    w.literals(pattern);
    w.match(kPeriod, kPeriod);
    for (std::uint64_t n = 2 * kPeriod; n < kSize; n += kPeriod) w.symbol(257);
    w.end_block(true, true);
    testing::Rar5Writer rar;
    rar.main();
    rar.file({.name = "big.mkv", .data = w.stream(), .unpacked = kSize, .no_crc = true, .method = 3, .dict_exp = 0});
    rar.end();
    testing::TempTree t;
    const SharedSource source =
        open_rar(t.file("big.rar", std::string(rar.bytes().begin(), rar.bytes().end())));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->len(), 1u);

    const auto peak_kib = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<std::uint64_t>(u.ru_maxrss);
    };
    const std::uint64_t before = peak_kib();
    auto entry = CachedEntry::open(source, 0, {.block_bytes = 256 * 1024, .max_blocks = 8});
    ASSERT_TRUE(entry) << entry.error().message;
    ASSERT_EQ((*entry)->size(), kSize);
    std::vector<std::uint8_t> buf(1 << 20);
    const auto matches = [&](std::uint64_t at, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (buf[i] != static_cast<std::uint8_t>(pattern[(at + i) % kPeriod])) return false;
        return true;
    };
    for (std::uint64_t at = 0; at < kSize; at += buf.size()) {
        const auto got = (*entry)->read_at(at, buf);
        ASSERT_EQ(got.value_or(0), std::min<std::uint64_t>(buf.size(), kSize - at)) << "at " << at;
        ASSERT_TRUE(matches(at, *got)) << "at " << at;
    }
    for (const std::uint64_t at : {kSize / 2 + 12'345, std::uint64_t{7}, kSize - 100}) {
        const auto got = (*entry)->read_at(at, buf);
        ASSERT_TRUE(got) << got.error();
        ASSERT_TRUE(matches(at, *got)) << "at " << at;
    }
    EXPECT_LE((*entry)->stats().peak_held, 8u * 256 * 1024);
    EXPECT_LT(peak_kib() - before, 48u << 10) << "KiB";
}

TEST(EntryReader, DeflateStepsBackFromARestorePointNotFromTheStart) {
    testing::TempTree t;
    const std::string clip = sample(20'000'000, 5);
    const auto zip = t.file("a.zip", ZipWriter::build({{.name = "clip.mkv", .data = clip, .method = 8}}));
    const SharedSource source = open_zip(zip);
    ASSERT_TRUE(source);
    auto reader = source->entry_reader(0);
    ASSERT_TRUE(reader) << reader.error().message;
    std::vector<std::uint8_t> buf(4096);
    ASSERT_TRUE((*reader)->read_at(clip.size() - buf.size(), buf));  // front to back once
    const std::uint64_t first_pass = (*reader)->produced();
    EXPECT_EQ(first_pass, clip.size());
    // Each step back decompresses at most one restore spacing (4 MiB for this size), not the whole entry.
    for (const std::uint64_t at : {std::uint64_t{15'000'000}, std::uint64_t{9'000'000}, std::uint64_t{2'000'000}}) {
        const std::uint64_t before = (*reader)->produced();
        ASSERT_TRUE((*reader)->read_at(at, buf));
        EXPECT_TRUE(same(buf, clip, at, buf.size()));
        EXPECT_LE((*reader)->produced() - before, (4u << 20) + buf.size()) << "at " << at;
    }
}

// Deflate64 with fixed codes, as the test needs it: literals and matches (length code 285 with its 16
// extra bits, distances past 32 KiB).
class Deflate64Writer {
public:
    Deflate64Writer() { bits(1, 1), bits(1, 2); }  // the one block: last, fixed codes
    void literal(std::uint8_t b) { b < 144 ? code(0x30 + b, 8) : code(0x190 + b - 144, 9); }
    void match(std::uint32_t length, std::uint32_t distance) {
        code(0xC0 + 285 - 280, 8);
        bits(length - 3, 16);
        static constexpr std::uint32_t kBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
        int d = 31;
        while (kBase[d] > distance) --d;
        code(static_cast<std::uint32_t>(d), 5);
        const int extra = d < 4 ? 0 : d / 2 - 1;
        bits(distance - kBase[d], extra);
    }
    std::string finish() {
        code(0, 7);  // end of block
        if (have_) out_.push_back(static_cast<char>(acc_));
        return out_;
    }

private:
    void bits(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            acc_ |= ((v >> i) & 1u) << have_;
            if (++have_ == 8) out_.push_back(static_cast<char>(acc_)), acc_ = 0, have_ = 0;
        }
    }
    void code(std::uint32_t c, int n) {  // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i) bits((c >> i) & 1u, 1);
    }
    std::string out_;
    std::uint32_t acc_ = 0;
    int have_ = 0;
};

// A Deflate64 entry of 200 MiB: 40,000 random bytes repeated by matches of 65,538 bytes reaching back
// 40,000, so every match crosses the 64 KiB window. Read front to back and then stepped back through
// the cache, it holds no more than the cache, the window and its restore points, and a step back
// decompresses at most one restore spacing. The same data cut short (about 70 MiB of output missing)
// fails where it ends.
TEST(EntryReader, ALargeDeflate64EntryIsReadInPiecesWithRestorePoints) {
    constexpr std::uint64_t kSize = 200u << 20;
    constexpr std::uint32_t kPeriod = 40'000;
    const std::string pattern = sample(kPeriod, 29);
    Deflate64Writer w;
    for (const char c : pattern) w.literal(static_cast<std::uint8_t>(c));
    uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(pattern.data()), kPeriod);
    for (std::uint64_t at = kPeriod; at < kSize;) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(65'538, kSize - at));
        ASSERT_GE(length, 3u);
        w.match(length, kPeriod);
        for (std::uint32_t done = 0; done < length;) {  // the CRC of the bytes the match repeats
            const std::uint32_t from = static_cast<std::uint32_t>((at + done) % kPeriod);
            const std::uint32_t n = std::min(length - done, kPeriod - from);
            crc = ::crc32(crc, reinterpret_cast<const Bytef*>(pattern.data() + from), n);
            done += n;
        }
        at += length;
    }
    const std::string packed = w.finish();
    testing::TempTree t;
    const auto zip = t.file("a.zip", ZipWriter::build({
                                         {.name = "big.mkv", .method = 9, .claimed_size = kSize,
                                          .packed = packed, .crc = static_cast<std::uint32_t>(crc)},
                                         {.name = "cut.mkv", .method = 9, .claimed_size = kSize,
                                          .packed = packed.substr(0, packed.size() - 4000)},
                                     }));
    const SharedSource source = open_zip(zip);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->len(), 2u);

    const auto peak_kib = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<std::uint64_t>(u.ru_maxrss);
    };
    const std::uint64_t before = peak_kib();
    std::vector<std::uint8_t> buf(1 << 20);
    const auto matches = [&](std::uint64_t at, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (buf[i] != static_cast<std::uint8_t>(pattern[(at + i) % kPeriod])) return false;
        return true;
    };
    auto entry = CachedEntry::open(source, 0, {.block_bytes = 256 * 1024, .max_blocks = 8});
    ASSERT_TRUE(entry) << entry.error().message;
    ASSERT_EQ((*entry)->size(), kSize);
    for (std::uint64_t at = 0; at < kSize; at += buf.size()) {
        const auto got = (*entry)->read_at(at, buf);
        ASSERT_EQ(got.value_or(0), std::min<std::uint64_t>(buf.size(), kSize - at)) << "at " << at;
        ASSERT_TRUE(matches(at, *got)) << "at " << at;
    }
    EXPECT_LE((*entry)->stats().peak_held, 8u * 256 * 1024);
    EXPECT_LT(peak_kib() - before, 48u << 10) << "KiB";

    auto reader = source->entry_reader(0);
    ASSERT_TRUE(reader) << reader.error().message;
    ASSERT_TRUE((*reader)->read_at(kSize - 1000, std::span(buf).first(1000)));
    for (const std::uint64_t at : {kSize / 2 + 12'345, std::uint64_t{77'777'777}, std::uint64_t{3}}) {
        const std::uint64_t produced = (*reader)->produced();
        ASSERT_EQ((*reader)->read_at(at, std::span(buf).first(4096)).value_or(0), 4096u) << "at " << at;
        EXPECT_TRUE(matches(at, 4096)) << "at " << at;
        EXPECT_LE((*reader)->produced() - produced, (4u << 20) + 4096) << "at " << at;
    }

    auto cut = CachedEntry::open(source, 1);
    ASSERT_TRUE(cut);
    ASSERT_EQ((*cut)->read_at(0, buf).value_or(0), buf.size());
    EXPECT_TRUE(matches(0, buf.size()));
    const auto past = (*cut)->read_at(kSize - buf.size(), buf);
    ASSERT_FALSE(past);
    EXPECT_NE(past.error().find("truncated deflate64 data"), std::string::npos) << past.error();
}

TEST(EntryReader, LyingSizesAndDamagedDataFailWithoutHoldingMore) {
    testing::TempTree t;
    const std::string data = sample(300'000, 9);
    const auto zip = t.file("a.zip", ZipWriter::build({
                                         // Stored data shorter than the size the directory claims.
                                         {.name = "short_stored.mp4", .data = data, .method = 0, .claimed_size = 900'000},
                                         // Deflate data that ends before the claimed size.
                                         {.name = "short_deflate.mp4", .data = data, .method = 8, .claimed_size = 900'000},
                                         // Deflate data that holds more than the claimed size.
                                         {.name = "long_deflate.mp4", .data = data, .method = 8, .claimed_size = 1000},
                                     }));
    const SharedSource source = open_zip(zip);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->len(), 3u);
    // Names sort: long_deflate, short_deflate, short_stored.
    const auto stored = source->entry_reader(2);
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().message.find("shorter than its recorded size"), std::string::npos);

    auto cut = CachedEntry::open(source, 1, {.block_bytes = 64 * 1024, .max_blocks = 2});
    ASSERT_TRUE(cut);
    std::vector<std::uint8_t> buf(64 * 1024);
    ASSERT_EQ((*cut)->read_at(0, buf).value_or(0), buf.size());
    const auto past = (*cut)->read_at(800'000, buf);
    ASSERT_FALSE(past);
    EXPECT_NE(past.error().find("shorter than its recorded size"), std::string::npos);
    EXPECT_LE((*cut)->stats().peak_held, 2u * 64 * 1024);

    auto capped = CachedEntry::open(source, 0);
    ASSERT_TRUE(capped);
    EXPECT_EQ((*capped)->size(), 1000u);
    ASSERT_EQ((*capped)->read_at(0, buf).value_or(0), 1000u);
    EXPECT_TRUE(same(buf, data, 0, 1000));

    // A wrong password fails at the open, not later inside a demuxer.
    const auto locked = t.file("b.zip", ZipWriter::build({{.name = "c.mp4", .data = data, .method = 8,
                                                            .crypt = ZipItem::Crypt::Traditional, .password = "right"}}));
    const SharedSource wrong = open_zip(locked, "wrong");
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(wrong->entry_reader(0));

    // Corrupt Deflate data is an error, not bytes.
    std::string damaged = ZipWriter::build({{.name = "d.mp4", .data = data, .method = 8}});
    for (std::size_t i = 60; i < 400; ++i) damaged[i] = static_cast<char>(0xFF);
    const SharedSource bad = open_zip(t.file("d.zip", damaged));
    ASSERT_TRUE(bad);
    auto broken = CachedEntry::open(bad, 0);
    ASSERT_TRUE(broken);
    EXPECT_FALSE((*broken)->read_at(0, buf));
}

TEST(CachedEntry, SharedByThreadsHeldWithinItsBlocksAndStoppedByACancel) {
    testing::TempTree t;
    const std::string clip = sample(6'000'000, 13);
    const auto zip = t.file("a.zip", ZipWriter::build({{.name = "clip.mp4", .data = clip, .method = 8}}));
    const SharedSource source = open_zip(zip);
    ASSERT_TRUE(source);
    CachedEntry::reset_peak_held_by_all();
    const std::uint64_t held_before = CachedEntry::held_by_all();
    auto opened = CachedEntry::open(source, 0, {.block_bytes = 64 * 1024, .max_blocks = 8});
    ASSERT_TRUE(opened);
    const std::shared_ptr<CachedEntry> entry = *opened;

    // Four readers at once, each front to back (as the player's streams and a poster job read).
    std::atomic<int> mismatches{0};
    {
        std::vector<std::jthread> readers;
        for (int r = 0; r < 4; ++r) {
            readers.emplace_back([&, r] {
                std::vector<std::uint8_t> buf(32 * 1024 + static_cast<std::size_t>(r) * 1000);
                for (std::uint64_t at = 0; at < clip.size();) {
                    auto got = entry->read_at(at, buf);
                    if (!got || *got == 0 || !same(buf, clip, at, *got)) {
                        ++mismatches;
                        return;
                    }
                    at += *got;
                }
            });
        }
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_LE(entry->stats().peak_held, 8u * 64 * 1024);
    EXPECT_LE(CachedEntry::peak_held_by_all() - held_before, 8u * 64 * 1024);

    entry->cancel();
    std::vector<std::uint8_t> buf(100);
    const auto after = entry->read_at(0, buf);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "the read was stopped");

    // A cancel reaches a read that is decompressing towards a far offset.
    std::atomic<bool> stop{true};
    auto reader = source->entry_reader(0);
    ASSERT_TRUE(reader);
    (*reader)->set_cancel(&stop);
    EXPECT_FALSE((*reader)->read_at(5'000'000, buf));
    EXPECT_LT((*reader)->produced(), 5'000'000u);
}

}  // namespace
}  // namespace kz::source
