// The TAR sources: plain TAR indexing (names, duplicates, truncation, siblings, limits), compressed TAR
// streaming (gzip, bzip2, xz, zstd, budget, cancellation, drain) and every TAR fixture made by other tools.
#include "source/tar/tar_source.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <map>

#include "archive_manifest.h"
#include "source/entry_head.h"
#include "source/tar/decompressors.h"
#include "source/tar/tar_reader.h"
#include "tar_writer.h"
#include "temp_tree.h"

namespace kz::source {
namespace {

using testing::TarItem;
using testing::TarWriter;

// Takes the place of the default filter, so that fixtures can be checked entry by entry whatever
// their files are called.
bool accept_all(std::string_view) { return true; }

std::vector<std::string> names_of(const ItemSource& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.len(); ++i) out.emplace_back(s.name(i));
    return out;
}

// An error becomes a text no test expects, so a failed read shows up as a mismatch instead of an
// access to a missing value.
std::string text(const IoResult<ByteBuffer>& b) { return b ? std::string(b->begin(), b->end()) : "<error>"; }

// The same items as a plain TAR and as each compressed kind.
std::vector<std::pair<ArchiveKind, std::string>> all_kinds(const std::string& tar) {
    return {{ArchiveKind::Tar, tar},
            {ArchiveKind::TarGz, TarWriter::gzip(tar)},
            {ArchiveKind::TarBz2, TarWriter::bzip2(tar)},
            {ArchiveKind::TarZst, TarWriter::zstd(tar)}};
}

// index_tar takes neither a budget nor limits, so those two arguments have no effect for a plain
// TAR. No head test is passed on, so entries are kept whatever their first bytes are.
std::expected<std::shared_ptr<TarSource>, OpenError> open_kind(const std::filesystem::path& p, ArchiveKind kind,
                                                               EntryFilter filter = nullptr,
                                                               std::uint64_t budget = 1ull << 32,
                                                               OpenProgress progress = {},
                                                               ArchiveLimits limits = kArchiveLimits) {
    if (kind == ArchiveKind::Tar) return index_tar(p, progress, filter);
    return TarSource::open_compressed_with_limits(p, kind, progress, budget, limits, filter);
}

// An .xz of `data` whose first block header declares the LZMA2 dictionary byte `d`.
std::string xz_with_dictionary(const std::string& data, std::uint8_t d) {
    // liblzma makes a normal stream at preset 0 first; afterwards just the declared dictionary and
    // the header CRC are changed, and the data stay as they were encoded. The extra 1024 bytes
    // leave room for the container around small or incompressible input.
    std::string out(data.size() + 1024, '\0');
    std::size_t len = 0;
    lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                            data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &len, out.size());
    out.resize(len);
    // The stream header is 12 bytes, so the block header starts there. Its first byte holds the
    // length in units of four, less one: a byte of 2 means (2 + 1) * 4 = 12 bytes.
    const std::size_t header = (static_cast<std::uint8_t>(out[12]) + 1) * 4;
    // 0x21 is the LZMA2 filter id, followed by the length of its properties, 1, and the dictionary
    // byte. The search stops short of the last four header bytes, which are the CRC.
    for (std::size_t i = 14; i + 2 < 12 + header - 4; ++i) {
        if (out[i] == 0x21 && out[i + 1] == 0x01) {
            out[i + 2] = static_cast<char>(d);
            break;
        }
    }
    // The header CRC has to match the changed byte, or the decoder would refuse the stream as
    // damaged and never get to judge the dictionary.
    const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(out.data() + 12), header - 4, 0);
    for (int k = 0; k < 4; ++k) out[12 + header - 4 + k] = static_cast<char>(crc >> (8 * k));
    return out;
}

TEST(TarSource, OpensEveryTarFixtureWithItsListedContents) {
    const auto rows = testing::manifest_rows("TAR");
    // Guards against a manifest that was not read: with no rows the loop would check nothing and
    // pass.
    ASSERT_GE(rows.size(), 7u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const auto path = testing::fixture_dir() / row.file;
        const auto kind = kind::archive_kind(path);
        ASSERT_TRUE(kind);
        auto tar = open_kind(path, *kind, &accept_all);
        ASSERT_TRUE(tar) << tar.error().message;
        std::map<std::string, std::size_t> index;
        for (std::size_t i = 0; i < (*tar)->len(); ++i) index[std::string((*tar)->name(i))] = i;
        EXPECT_EQ((*tar)->len(), row.files.size()) << ::testing::PrintToString(names_of(**tar));
        for (const auto& f : row.files) {
            SCOPED_TRACE(f.path);
            // Must come before index[f.path], which would insert a missing name with position 0
            // and so compare the wrong entry.
            ASSERT_TRUE(index.contains(f.path));
            auto bytes = (*tar)->bytes(index[f.path]);
            ASSERT_TRUE(bytes) << bytes.error().message;
            EXPECT_EQ(bytes->size(), f.size);
            EXPECT_EQ(testing::crc_of(*bytes), f.crc);
        }
    }
}

TEST(TarSource, NamesAreNormalisedSaneAndTheLaterDuplicateWins) {
    // A refused name is dropped whole, not repaired: "a/../b.png" does not turn into b.png, while
    // "a/..b.png" is fine because its dots are part of a file name. The length limit is 4096
    // bytes, so 4093 + 4 = 4097 is refused and 4092 + 4 = 4096 is kept. The directory and the
    // symbolic link are not listed either.
    const std::string tar = TarWriter::build({
        {.name = "pics/a.jpg", .data = "one"},
        {.name = "../x.jpg", .data = "bad"},
        {.name = "a/../b.png", .data = "bad"},
        {.name = "dir/", .data = "", .type = '5'},
        {.name = std::string("nul\0.jpg", 8), .data = "bad", .pax_path = true},
        {.name = std::string(4093, 'n') + ".jpg", .data = "bad", .gnu_long_name = true},
        {.name = std::string(4092, 'n') + ".jpg", .data = "4096", .gnu_long_name = true},
        {.name = "a/..b.png", .data = "ok1"},
        {.name = "..x.jpg", .data = "ok2"},
        {.name = "./pics/a.jpg", .data = "two"},
        {.name = "/pics/a.jpg", .data = "three"},
        {.name = "link.jpg", .data = "", .type = '2'},
        {.name = "deep/long/path/via/pax/c.jpg", .data = "pax", .pax_path = true},
    });
    testing::TempTree t;
    for (const auto& [kind, bytes] : all_kinds(tar)) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto s = open_kind(t.file("n.tar", bytes), kind);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(names_of(**s), (std::vector<std::string>{"..x.jpg", "a/..b.png", "deep/long/path/via/pax/c.jpg",
                                                          std::string(4092, 'n') + ".jpg", "pics/a.jpg"}));
        // The spellings pics/a.jpg, ./pics/a.jpg and /pics/a.jpg come down to one name, and the
        // last of them in the archive supplies the bytes.
        EXPECT_EQ(text((*s)->bytes(4)), "three");
        EXPECT_EQ(text((*s)->bytes_prefix(1, 16)), "ok1");
        EXPECT_EQ(text((*s)->bytes_prefix(4, 2)), "th");
        EXPECT_EQ((*s)->size_hint(4), 5u);
        EXPECT_EQ((*s)->name(5), "");
        EXPECT_EQ((*s)->size_hint(5), std::nullopt);
        EXPECT_EQ((*s)->bytes(5).error().message, "item index out of range");
    }
    EXPECT_TRUE(sane_name("a/..b.png"));
    EXPECT_FALSE(sane_name(".."));
    EXPECT_FALSE(sane_name(""));
}

TEST(TarSource, PlainTarKeepsWhatIsLeftOfAnEntryPastTheEndAndReadsSiblings) {
    testing::TempTree t;
    auto bytes = TarWriter::build({{.name = "v/a.mkv", .data = "video"},
                                   {.name = "v/a.srt", .data = "subs"},
                                   {.name = "v/sub/b.srt", .data = "deep"},
                                   {.name = "c.jpg", .data = "cut", .claimed_size = 100'000}},
                                  false);
    auto s = index_tar(t.file("s.tar", bytes), OpenProgress());
    ASSERT_TRUE(s);
    // The entry cut off by the end of the file holds the rest of the file, as a sequential read gives it.
    EXPECT_EQ(names_of(**s), (std::vector<std::string>{"c.jpg", "v/a.mkv"}));
    // The data are padded to one 512-byte block and no end blocks follow, so 3 bytes of text and
    // 509 zeros are all there is of the claimed 100,000.
    EXPECT_EQ(text((*s)->bytes(0)), "cut" + std::string(509, '\0'));
    // The subtitle is not an item, yet a plain TAR can still hand it out. Siblings are the entries
    // in the item's own directory, the item included; v/sub is another directory.
    EXPECT_EQ((*s)->sibling_names(1), (std::vector<std::string>{"v/a.mkv", "v/a.srt"}));
    EXPECT_EQ(text((*s)->sibling_bytes(1, "v/a.srt")), "subs");
    EXPECT_EQ((*s)->sibling_bytes(1, "v/sub/b.srt").error().message, "sidecar is not a sibling of the item");
    EXPECT_EQ((*s)->sibling_bytes(1, "v/none.srt").error().message, "no such archive entry");
    EXPECT_EQ((*s)->sibling_bytes(3, "v/a.srt").error().message, "item index out of range");

    auto z = TarSource::open_compressed_with_limits(t.file("s.tar.gz", TarWriter::gzip(TarWriter::build(
                                                                            {{.name = "v/a.mkv", .data = "video"},
                                                                             {.name = "v/a.srt", .data = "subs"}}))),
                                                    ArchiveKind::TarGz, OpenProgress(), 1 << 20, kArchiveLimits);
    ASSERT_TRUE(z);
    EXPECT_TRUE((*z)->sibling_names(0).empty());
    EXPECT_EQ((*z)->sibling_bytes(0, "v/a.srt").error().message, "this source has no siblings");
}

TEST(TarSource, EntriesOfOneGibibyteAreListedAndLargerOnesAreNot) {
    testing::TempTree t;
    // Sparse files: the headers claim the sizes, the data is a hole.
    const auto write_sparse = [&](const char* name, std::uint64_t size, const char* entry) {
        const auto p = t.file(name, TarWriter::header(entry, size, '0'));
        // One header block, the claimed data and two zero blocks as the end. resize_file extends
        // the file with zeros, which take up almost no disk space.
        std::filesystem::resize_file(p, 512 + size + 1024);
        return p;
    };
    auto exact = index_tar(write_sparse("a.tar", 1'073'741'824, "a.mkv"), OpenProgress());
    ASSERT_TRUE(exact);
    EXPECT_EQ((*exact)->len(), 1u);
    auto over = index_tar(write_sparse("b.tar", 1'073'741'825, "b.mkv"), OpenProgress());
    ASSERT_TRUE(over);
    // Indexing succeeds with an empty list; it is load_archive that turns an empty list into an
    // error, as the 2 GiB entry below shows.
    EXPECT_EQ((*over)->len(), 0u);
    auto video = scan::load_archive(write_sparse("c.tar", 2'147'483'648, "c.mkv"), ArchiveKind::Tar, std::nullopt,
                                    OpenProgress());
    ASSERT_FALSE(video);
    EXPECT_EQ(video.error().kind, ArchiveOpenError::Kind::Empty);
}

TEST(TarSource, ProgressReachesTheFileSize) {
    testing::TempTree t;
    const std::string tar = TarWriter::build({{.name = "a.jpg", .data = std::string(5000, 'a')},
                                              {.name = "b.jpg", .data = std::string(3000, 'b')}});
    for (const auto& [kind, bytes] : all_kinds(tar)) {
        SCOPED_TRACE(static_cast<int>(kind));
        OpenProgress progress;
        auto s = open_kind(t.file("p.tar", bytes), kind, nullptr, 1 << 20, progress);
        ASSERT_TRUE(s);
        // Progress is counted in bytes of the file on disk, so a compressed TAR has its compressed
        // size as the total, not the size it expands to.
        EXPECT_EQ(progress.total(), bytes.size());
        EXPECT_EQ(progress.done(), bytes.size());
    }
}

TEST(TarSource, HostileAndBrokenArchivesFailWithAReason) {
    const std::string good = TarWriter::build({{.name = "a.jpg", .data = "aaaa"}, {.name = "b.jpg", .data = "bb"}});
    std::string bad_checksum = good;
    // Changes the name but leaves the stored checksum, so the two no longer agree.
    bad_checksum[0] = 'z';
    std::string bad_size = good;
    // Offset 124 is the size field. The checksum is made right again afterwards, as otherwise the
    // header would fail on that and its size would not be the reason.
    std::memcpy(bad_size.data() + 124, "99x", 3);
    TarWriter::fix_checksum(bad_size);
    const std::string huge_long_name =
        TarWriter::header("././@LongLink", 600'000, 'L') + TarWriter::padded(std::string(600'000, 'n'));
    // The first entry takes 512 bytes of header and 512 of data, so the cut falls 100 bytes into
    // the header of b.jpg.
    const std::string truncated_header = good.substr(0, 1024 + 100);
    // The record claims 99 bytes, but the header gives the PAX data a size of 12.
    std::string bad_pax = TarWriter::header("PaxHeader", 12, 'x') + TarWriter::padded("99 path=x.jpg") + good;
    const struct {
        const char* what;
        std::string tar;
        std::string message;
    } cases[] = {
        {"checksum", bad_checksum, "checksum"},
        {"size field", bad_size, "size"},
        {"long name beyond the header allowance", huge_long_name, "sanity limits"},
        {"header cut off", truncated_header, "ends inside a header"},
        {"PAX record longer than its header", bad_pax, "PAX"},
    };
    testing::TempTree t;
    for (const auto& c : cases) {
        for (const auto& [kind, bytes] : all_kinds(c.tar)) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(static_cast<int>(kind)));
            auto s = open_kind(t.file("h.tar", bytes), kind);
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().kind, OpenError::Kind::Corrupt);
            EXPECT_NE(s.error().message.find(c.message), std::string::npos) << s.error().message;
        }
    }
}

TEST(TarSource, CompressedLimitsBudgetAndCancellation) {
    testing::TempTree t;
    const auto p = t.file("b.tar.gz", TarWriter::gzip(TarWriter::build({{.name = "a.jpg", .data = std::string(600, 'a')},
                                                                        {.name = "a.jpg", .data = std::string(500, 'b')},
                                                                        {.name = "c.jpg", .data = std::string(400, 'c')},
                                                                        {.name = "d.jpg", .data = std::string(300, 'd')}})));
    // The replaced a.jpg stops counting: 500 + 400 fit in 900, d.jpg crosses it before its data is read.
    auto r = TarSource::open_compressed_with_limits(p, ArchiveKind::TarGz, OpenProgress(), 900, kArchiveLimits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OpenError::Kind::TooLarge);
    // This is 500 + 400 + 300, the sum with the entry that did not fit. Had the first a.jpg still
    // counted, 600 + 500 = 1100 would have been refused already.
    EXPECT_EQ(r.error().needed, 1200u);
    EXPECT_EQ(r.error().budget, 900u);
    EXPECT_TRUE(TarSource::open_compressed_with_limits(p, ArchiveKind::TarGz, OpenProgress(), 1200, kArchiveLimits));

    // Each row puts one limit below what the archive holds: four entries against 3, four names of
    // 5 bytes (20) against 10, and 4,608 bytes of headers and padded data against 2,048. The
    // budget of 1 MiB used below is ample, so it is the limit that stops the read.
    const struct {
        const char* what;
        ArchiveLimits limits;
        const char* message;
    } cases[] = {
        {"entries", {kArchiveLimits.max_entry_bytes, 3, kArchiveLimits.max_metadata_bytes, kArchiveLimits.max_total_bytes},
         "the archive has too many entries"},
        {"names", {kArchiveLimits.max_entry_bytes, 100, 10, kArchiveLimits.max_total_bytes},
         "the archive has too many entries"},
        {"expansion", {kArchiveLimits.max_entry_bytes, 100, 1000, 2048}, "the archive expands past the sanity limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = TarSource::open_compressed_with_limits(p, ArchiveKind::TarGz, OpenProgress(), 1 << 20, c.limits);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, OpenError::Kind::Corrupt);
        EXPECT_EQ(s.error().message, c.message);
    }
    OpenProgress cancelled;
    cancelled.request_cancel();
    for (const auto& [kind, bytes] : all_kinds(TarWriter::build({{.name = "a.jpg", .data = "a"}}))) {
        auto s = open_kind(t.file("c.tar", bytes), kind, nullptr, 1 << 20, cancelled);
        EXPECT_EQ(s.error().kind, OpenError::Kind::Cancelled);
    }
    EXPECT_EQ(TarSource::open_compressed_with_limits(p, ArchiveKind::Zip, OpenProgress(), 1, kArchiveLimits)
                  .error()
                  .message,
              "not a compressed tar (wrong dispatch)");
}

// A compressed TAR keeps only entries whose first bytes the head test takes: the others are read past
// and not listed, and a later entry turned away takes the earlier one of its name with it. Without a
// test, every wanted entry is kept. A plain TAR keeps no bytes and lists them all.
// When a size field lies, what a sequential read can recover is recovered, as GNU tar does: the entry
// holds what its field claims (or what is left of the archive), and a header that does not hold where
// the next one should be is stepped over block by block to the next one that does.
TEST(TarSource, RecoversWhatASequentialReadCanWhenASizeFieldLies) {
    testing::TempTree t;
    const std::string a(3000, 'a'), b(3000, 'b'), c(3000, 'c');
    // a.jpg's data then b.jpg's header and the start of its data, up to the claimed 5048 bytes.
    const std::string into_b = a + std::string(72, '\0') + TarWriter::header("b.jpg", 3000, '0') + b.substr(0, 1464);
    // A claim of 100 bytes takes one block, so the next header is looked for inside a.jpg's real
    // data, and five blocks are stepped over to reach b.jpg. With 5048 claimed the reader resumes
    // at 5120, inside b.jpg's data; b.jpg is then no entry of its own, and c.jpg has the next
    // header that holds.
    const struct {
        const char* what;
        std::uint64_t claimed;
        std::map<std::string, std::string> contents;  // name → bytes; empty: a.jpg holds the rest
    } cases[] = {
        {"smaller", 100, {{"a.jpg", a.substr(0, 100)}, {"b.jpg", b}, {"c.jpg", c}}},
        {"zero", 0, {{"a.jpg", ""}, {"b.jpg", b}, {"c.jpg", c}}},
        {"into the next entry's data", 5048, {{"a.jpg", into_b}, {"c.jpg", c}}},
        // The rest of the archive: b.jpg and c.jpg with their headers, and the end blocks.
        {"past the end", 100'000, {}},
    };
    for (const auto& c0 : cases) {
        SCOPED_TRACE(c0.what);
        const std::string tar = TarWriter::build({{.name = "a.jpg", .data = a, .claimed_size = c0.claimed},
                                                  {.name = "b.jpg", .data = b},
                                                  {.name = "c.jpg", .data = c}});
        std::map<std::string, std::string> want = c0.contents;
        // This expectation needs the finished TAR: it is the whole archive after a.jpg's own
        // 512-byte header.
        if (want.empty()) want["a.jpg"] = tar.substr(512);
        for (const auto& [kind, bytes] : all_kinds(tar)) {
            SCOPED_TRACE(static_cast<int>(kind));
            auto r = open_kind(t.file("lie" + std::to_string(static_cast<int>(kind)), bytes), kind);
            ASSERT_TRUE(r) << r.error().message;
            std::map<std::string, std::string> got;
            for (std::size_t i = 0; i < (*r)->len(); ++i) got[std::string((*r)->name(i))] = text((*r)->bytes(i));
            EXPECT_EQ(got, want);
        }
    }
    // A first header that does not hold is no TAR at all.
    std::string bad = TarWriter::build({{.name = "a.jpg", .data = a}});
    // Offset 148 is the checksum field. Blocks are stepped over after a first header that holds;
    // without one the open fails.
    bad[148] = '7';
    auto refused = index_tar(t.file("bad.tar", bad), OpenProgress());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, OpenError::Kind::Corrupt);
}

TEST(TarSource, CompressedKeepsOnlyEntriesWhoseFirstBytesADecoderTakes) {
    testing::TempTree t;
    // With 70,003 bytes the picture is far longer than its signature, and the comparison of its
    // bytes below also shows that those read for the head test stay part of the entry.
    const std::string jpeg = "\xFF\xD8\xFF" + std::string(70'000, 'j');
    const std::string tar = TarWriter::build({{.name = "a.jpg", .data = jpeg},
                                             {.name = "zeros.jpg", .data = std::string(200'000, '\0')},
                                             {.name = "b.png", .data = "\x89PNG\r\n\x1a\n" + std::string(100, 'p')},
                                             {.name = "clip.mkv", .data = std::string(30'000, '\0')},
                                             {.name = "late.png", .data = "\x89PNG\r\n\x1a\n"},
                                             {.name = "late.png", .data = "not a picture"},
                                             {.name = "empty.jpg", .data = ""}});
    // clip.mkv is all zeros and still kept, as videos are. late.png is gone altogether: the later
    // text entry took the place of the picture and was itself turned away. empty.jpg has no first
    // bytes that a decoder could take.
    const std::vector<std::string> judged{"a.jpg", "b.png", "clip.mkv"};
    const std::vector<std::string> all{"a.jpg", "b.png", "clip.mkv", "empty.jpg", "late.png", "zeros.jpg"};
    for (const auto& [kind, bytes] : all_kinds(tar)) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto p = t.file("heads" + std::to_string(static_cast<int>(kind)), bytes);
        if (kind == ArchiveKind::Tar) {
            auto plain = index_tar(p, OpenProgress());
            ASSERT_TRUE(plain);
            EXPECT_EQ(names_of(**plain), all);
            continue;
        }
        OpenProgress progress;
        auto r = TarSource::open_compressed_with_limits(p, kind, progress, 1u << 30, kArchiveLimits, nullptr,
                                                        &scan::entry_head_decodable);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(names_of(**r), judged);
        EXPECT_EQ(text((*r)->bytes(0)), jpeg);
        EXPECT_EQ(progress.done(), progress.total());
        auto unjudged = TarSource::open_compressed_with_limits(p, kind, OpenProgress(), 1u << 30, kArchiveLimits);
        ASSERT_TRUE(unjudged);
        EXPECT_EQ(names_of(**unjudged), all);
    }
}

TEST(TarSource, ConcatenatedStreamsReadAsOneAndDamagedTrailersFail) {
    const std::string tar = TarWriter::build({{.name = "a.jpg", .data = "first"}, {.name = "b.jpg", .data = "second"}});
    // The first 1024 bytes are one header and one block of data, so a.jpg lies in the first stream
    // and b.jpg wholly in the later one. A decoder that stopped at the end of the first stream
    // would miss b.jpg.
    const std::string front = tar.substr(0, 1024), back = tar.substr(1024);
    testing::TempTree t;
    const struct {
        ArchiveKind kind;
        std::string bytes;
    } joined[] = {
        {ArchiveKind::TarGz, TarWriter::gzip(front) + TarWriter::gzip(back)},
        {ArchiveKind::TarBz2, TarWriter::bzip2(front) + TarWriter::bzip2(back)},
        {ArchiveKind::TarZst, TarWriter::zstd_skippable("lead") + TarWriter::zstd(front) +
                                  TarWriter::zstd_skippable("between") + TarWriter::zstd(back, false) +
                                  TarWriter::zstd_skippable("")},
        {ArchiveKind::TarXz, xz_with_dictionary(front, 16) + xz_with_dictionary(back, 16)},
    };
    for (const auto& j : joined) {
        SCOPED_TRACE(static_cast<int>(j.kind));
        auto s = open_kind(t.file("j.tar", j.bytes), j.kind);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(text((*s)->bytes(1)), "second");
        // A damaged last byte (a checksum or trailer) fails the open: the drain reads to the end.
        std::string damaged = j.bytes;
        // In gzip this is the top byte of the stored length, in xz the last letter of the footer's
        // magic. The zstd case ends in an empty skippable frame, whose last byte is the top byte
        // of its size: 0x00 becomes 0x55, which declares a frame far longer than the file.
        damaged.back() ^= 0x55;
        auto d = open_kind(t.file("d.tar", damaged), j.kind);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().kind, OpenError::Kind::Corrupt);
    }
}

TEST(TarSource, XzDictionaryLimits) {
    const std::string tar = TarWriter::build({{.name = "a.jpg", .data = "x"}});
    testing::TempTree t;
    // 256 MiB (byte 32) opens; 384 MiB (33) and the 4 GiB marker (40) fail, in the first or a later stream.
    EXPECT_TRUE(open_kind(t.file("ok.txz", xz_with_dictionary(tar, 32)), ArchiveKind::TarXz));
    // The dictionary is 2 << (byte / 2 + 11), with 3 in place of 2 for odd bytes: 32 gives 2 << 27
    // = 256 MiB and 33 gives 3 << 27 = 384 MiB. The TAR itself is tiny, so the declared size alone
    // causes the failure. In the last string the first stream, with byte 16 (1 MiB), is
    // acceptable, so the check has to be repeated for the second.
    for (const std::string& bytes : {xz_with_dictionary(tar, 33), xz_with_dictionary(tar, 40),
                                     xz_with_dictionary(tar.substr(0, 512), 16) +
                                         xz_with_dictionary(tar.substr(512), 33)}) {
        auto s = open_kind(t.file("big.txz", bytes), ArchiveKind::TarXz);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, OpenError::Kind::Corrupt);
        EXPECT_EQ(s.error().message, "xz dictionary too large");
    }
}

TEST(TarReader, ParsesNumericFields) {
    // Text fields are octal, with blanks or NULs allowed around the digits: 17 is 15, and a field
    // of NULs is 0. The top bit of the first byte marks a binary number instead, most significant
    // byte first, so 01 00 at the end is 256. All ones would be a negative number and gives no
    // value. Lengths are passed explicitly where a field contains NULs, at which a plain literal
    // would end.
    const struct {
        std::string field;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {std::string("0000644\0", 8), 0644}, {std::string("  17 \0\0", 7), 15}, {std::string(12, '\0'), 0},
        {"12x4", std::nullopt},    {std::string("\x80\0\0\0\0\0\0\0\0\0\x01\x00", 12), 256},
        {"\xff\xff\xff\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(tar::parse_numeric(std::span(reinterpret_cast<const std::uint8_t*>(c.field.data()), c.field.size())),
                  c.value);
    }
}

}  // namespace
}  // namespace kz::source
