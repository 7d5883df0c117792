// The 7z source and its load: which entries are listed, the memory preflight, the spread of blocks over
// threads, progress, cancellation, passwords and the error each failure becomes.

#include "source/seven_z_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../sevenz/sevenz_test_util.h"
#include "source/archive_loader.h"
#include "source/entry_name.h"

namespace kz::source {
namespace {

using sevenz::testing::TempDir;
using K = ArchiveOpenError::Kind;

// The bytes with their start replaced by a format's signature, so that a decoder claims them.
std::vector<std::uint8_t> with_magic(std::string_view magic, std::vector<std::uint8_t> bytes) {
    // Overwrites the leading bytes, so the length stays what the caller asked for. bytes must be
    // at least as long as magic, since copy does not grow the vector.
    std::copy(magic.begin(), magic.end(), bytes.begin());
    return bytes;
}

// Four files with content, also kept in memory for comparison, plus an empty one that is on disk
// but not in files. The three that get listed come to 130,000 bytes (70,000 + 40,000 + 20,000) and
// notes.txt adds 30,000; totals and limits in the tests below rest on these sizes. The two
// pictures start with real signatures, while clip.mp4 is plain sample bytes.
struct Sample {
    TempDir dir;
    std::map<std::string, std::vector<std::uint8_t>> files;
    Sample() {
        files["b/two.png"] = with_magic("\x89PNG\r\n\x1a\n", sevenz::testing::sample_bytes(40'000, 1));
        files["a.jpg"] = with_magic("\xFF\xD8\xFF", sevenz::testing::sample_bytes(70'000, 2));
        files["notes.txt"] = sevenz::testing::sample_bytes(30'000, 3);
        files["clip.mp4"] = sevenz::testing::sample_bytes(20'000, 4);
        for (const auto& [name, bytes] : files) dir.write(name, bytes);
        dir.write("empty.jpg", {});
    }
    std::uint64_t size_of(const std::string& name) const { return files.at(name).size(); }
};

// The first number of a plan is cores divided by wanted, provided the LZMA2 sizes are above zero
// and fit in spare; otherwise it is 1, and the 64-core row shows 16 as its ceiling. The second is
// cores divided by the first, at most the number of blocks and at least 1. With 8 cores, 3 wanted
// and 10 blocks that is 8 / 3 = 2, then 8 / 2 = 4; with 5 wanted of 20, 8 / 5 = 1 leaves room for
// 8.
TEST(SevenZPlan, SpreadsBlocksAndDecoderThreadsOverTheCores) {
    const struct {
        const char* what;
        std::size_t cores, wanted;
        std::uint64_t lzma2_bytes, spare;
        std::size_t blocks;
        SevenZPlan plan;
    } cases[] = {
        {"two lzma2 blocks that fit", 8, 2, 100, 100, 2, {4, 2}},
        {"three lzma2 blocks that fit", 8, 3, 100, 1000, 3, {2, 3}},
        {"three wanted of many blocks", 8, 3, 100, 1000, 10, {2, 4}},
        {"five blocks: 8 < 2 x 5", 8, 5, 100, 1000, 5, {1, 5}},
        {"five of twenty blocks", 8, 5, 100, 1000, 20, {1, 8}},
        {"spare smaller than the lzma2 sizes", 8, 2, 101, 100, 2, {1, 2}},
        {"no lzma2 block", 8, 2, 0, 100, 2, {1, 2}},
        {"one block on 64 cores", 64, 1, 1, 1, 1, {16, 1}},
        {"no blocks at all", 8, 0, 0, 0, 0, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(seven_z_plan(c.cores, c.wanted, c.lzma2_bytes, c.spare, c.blocks), c.plan);
    }
}

TEST(SevenZSource, ListsTheWantedEntriesInNameOrderWithTheirBytes) {
    Sample s;
    // The settings give one solid block, a block per file, and blocks of at most two files, so
    // entries reach the source from shared and from separate blocks.
    for (const char* args : {"-ms=on", "-ms=off", "-ms=on -m0=BZip2 -ms=2f"}) {
        SCOPED_TRACE(args);
        const auto path = s.dir.make(std::string("x") + std::to_string(std::hash<std::string>{}(args)) + ".7z", args);
        for (const std::size_t cores : {1u, 8u}) {
            OpenProgress progress;
            const auto r = scan::load_seven_z(path, "", progress, 1u << 30, {.cores = cores});
            ASSERT_TRUE(r) << r.error().debug();
            const auto& src = *r->source;
            ASSERT_EQ(src.len(), 3u);  // not notes.txt, not the empty file
            EXPECT_EQ(src.name(0), "a.jpg");
            EXPECT_EQ(src.name(1), "b/two.png");
            EXPECT_EQ(src.name(2), "clip.mp4");
            for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*src.bytes(i), s.files.at(std::string(src.name(i))));
            EXPECT_EQ(r->root, path);
            EXPECT_EQ(src.container(), path);
            // The counters are read through the test's own handle, so this also needs copies of
            // OpenProgress to share their state.
            EXPECT_EQ(progress.done(), progress.total());
        }
    }
}

TEST(SevenZSource, ProgressCountsTheUnwantedFilesOfWantedBlocks) {
    Sample s;
    const auto solid = s.dir.make("solid.7z", "-ms=on");
    OpenProgress progress;
    ASSERT_TRUE(scan::load_seven_z(solid, "", progress, 0));
    // notes.txt shares the one solid block with the wanted files, so its 30,000 bytes count as
    // well: 160,000 rather than the 130,000 that are listed.
    const std::uint64_t all =
        s.size_of("a.jpg") + s.size_of("b/two.png") + s.size_of("notes.txt") + s.size_of("clip.mp4");
    EXPECT_EQ(progress.total(), all);
    EXPECT_EQ(progress.done(), all);

    const auto apart = s.dir.make("apart.7z", "-ms=off");
    OpenProgress p2;
    ASSERT_TRUE(scan::load_seven_z(apart, "", p2, 0));
    EXPECT_EQ(p2.total(), all - s.size_of("notes.txt"));  // its own block, never decoded
}

TEST(SevenZSource, EqualNamesAreBothListedSideBySide) {
    TempDir dir;
    dir.write("a.jpg", {1, 2, 3});
    dir.write("b.jpg", {4, 5, 6, 7});
    dir.write("c.png", {8});
    const auto path = dir.make("twins.7z", "-ms=off");
    // One directory cannot hold two files of the same name, so b.jpg is renamed inside the
    // finished archive. This runs the 7zz program through the shell and needs it on the path.
    const std::string rename = "7zz rn -bso0 '" + path.string() + "' b.jpg a.jpg >/dev/null 2>&1";
    ASSERT_EQ(std::system(rename.c_str()), 0);
    const auto r = scan::load_seven_z(path, "", std::nullopt, 0, {.cores = 4});
    ASSERT_TRUE(r) << r.error().debug();
    const auto& src = *r->source;
    ASSERT_EQ(src.len(), 3u);
    EXPECT_EQ(src.name(0), "a.jpg");
    EXPECT_EQ(src.name(1), "a.jpg");
    EXPECT_EQ(src.name(2), "c.png");
    // Which twin comes first is left open: the check is on the sum of the two sizes, 3 + 4 = 7.
    EXPECT_EQ(src.size_hint(0).value() + src.size_hint(1).value(), 7u);
}

TEST(SevenZSource, CancellingDuringALargeBlockLeavesNoSource) {
    TempDir dir;
    dir.write("a.jpg", {1});                                      // done moves once this one is in
    dir.write("b.jpg", std::vector<std::uint8_t>(48u << 20, 7));  // the load is inside this one then
    const auto path = dir.make("large.7z", "-m0=Copy -ms=on");
    OpenProgress progress;
    std::optional<ArchiveLoadResult> result;
    // result itself is not atomic. The load thread writes it before setting finished, and the test
    // reads it after the join, so the two never touch it at once.
    std::atomic<bool> finished{false};
    std::thread load([&] {
        result = scan::load_seven_z(path, "", progress, 0);
        finished = true;
    });
    // Spins without sleeping so that the cancel can land while the 48 MiB file is being copied;
    // finished ends the loop if the load returns before making any progress.
    while (progress.done() == 0 && !finished) {
    }
    progress.request_cancel();
    // The join comes before the first ASSERT, because an ASSERT that returned with the thread
    // still joinable would end the whole program.
    load.join();
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, K::Cancelled);
    EXPECT_LT(progress.done(), progress.total());
}

TEST(SevenZSource, ItemOperations) {
    Sample s;
    const auto r = scan::load_seven_z(s.dir.make("ops.7z", ""), "", std::nullopt, 0);
    ASSERT_TRUE(r);
    const auto& src = *r->source;
    EXPECT_EQ(*src.bytes_prefix(0, 10),
              std::vector<std::uint8_t>(s.files["a.jpg"].begin(), s.files["a.jpg"].begin() + 10));
    // Asking for more than the entry holds gives the whole entry, not an error.
    EXPECT_EQ(*src.bytes_prefix(0, 1u << 30), s.files["a.jpg"]);
    EXPECT_EQ(src.size_hint(1), s.size_of("b/two.png"));
    EXPECT_EQ(src.size_hint(3), std::nullopt);
    EXPECT_EQ(src.name(3), "");
    EXPECT_EQ(src.bytes(3).error().message, "item index out of range");
    EXPECT_EQ(src.bytes_prefix(3, 1).error().message, "item index out of range");
    EXPECT_FALSE(src.path(0));
    EXPECT_TRUE(src.random_access());
    for (std::size_t i : {0u, 1u, 7u}) {
        EXPECT_TRUE(src.sibling_names(i).empty());
        EXPECT_EQ(src.sibling_bytes(i, "a.xmp").error().message, "this source has no siblings");
    }
}

TEST(SevenZSource, PreflightHoldsTheWantedBytesAgainstTheBudget) {
    Sample s;
    const auto path = s.dir.make("budget.7z", "");
    const std::uint64_t needed = s.size_of("a.jpg") + s.size_of("b/two.png") + s.size_of("clip.mp4");
    // The sum is 130,000, as notes.txt and the empty file are left out. A budget of exactly that
    // passes; one byte less is refused, with both numbers in the error.
    EXPECT_EQ(scan::seven_z_preflight_within(path, "", needed), needed);
    const auto refused = scan::seven_z_preflight_within(path, "", needed - 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ArchiveOpenError::too_large(needed, needed - 1));
}

// A Copy archive of one file "big.jpg" of `size` bytes, made sparse: only the header is written.
std::filesystem::path sparse_archive(const TempDir& dir, std::uint64_t size) {
    // The 0xF0 in the first byte says that four more follow, least significant first, and the low
    // three bits hold bits 32 to 34 of the value. 2^30 + 1 is written F0 01 00 00 40.
    auto num = [](std::uint64_t v) {  // 7z numbers up to 2^35 in five bytes
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xF0 | (v >> 32)), static_cast<std::uint8_t>(v),
                                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                                         static_cast<std::uint8_t>(v >> 24)};
    };
    std::vector<std::uint8_t> h = {0x01, 0x04, 0x06, 0x00, 0x01, 0x09};  // header, streams, pack info, pos 0, 1 stream
    auto n = num(size);
    h.insert(h.end(), n.begin(), n.end());
    // The leading zero closes the pack info. The block's unpacked size comes next and is the same
    // number as the packed one, since Copy changes nothing. No checksum is declared for the data.
    h.insert(h.end(), {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C});  // one block: one Copy coder
    h.insert(h.end(), n.begin(), n.end());
    // The 17 bytes are one for the external flag and 16 for the name: seven characters and a
    // terminator, at two bytes each in UTF-16.
    h.insert(h.end(), {0x00, 0x00, 0x05, 0x01, 0x11, 0x11, 0x00});  // files: 1, names of 17 bytes
    for (char c : std::string("big.jpg")) h.insert(h.end(), {static_cast<std::uint8_t>(c), 0x00});
    // Two zeros end the name, the third ends the file properties and the last the header.
    h.insert(h.end(), {0x00, 0x00, 0x00, 0x00});
    // The start header has 32 bytes: signature and version, its own CRC at 8, then offset, size
    // and CRC of the header at the archive's end, at 12, 20 and 28.
    std::vector<std::uint8_t> start = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
    start.resize(32);
    auto put = [&](std::size_t at, std::uint64_t v, int len) {
        for (int i = 0; i < len; ++i) start[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(12, size, 8);
    put(20, h.size(), 8);
    put(28, sevenz::testing::crc_of(h), 4);
    // Written last, because this CRC covers the 20 bytes from offset 12, which the three puts
    // above fill in.
    put(8, crc32_z(0, start.data() + 12, 20), 4);
    const auto path = dir.path / ("big" + std::to_string(size) + ".7z");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_EQ(::pwrite(fd, start.data(), start.size(), 0), 32);
    // Nothing is written between 32 and 32 + size, which leaves a hole that reads as zeros, so a
    // gibibyte of data costs almost no disk space.
    EXPECT_EQ(::pwrite(fd, h.data(), h.size(), static_cast<off_t>(32 + size)), static_cast<ssize_t>(h.size()));
    ::close(fd);
    return path;
}

// An entry is judged by its first bytes as it comes out of its block: one no decoder takes (zeros under
// a picture's name, a name that is not what it holds) is read past and not listed; a video is kept.
TEST(SevenZSource, KeepsOnlyEntriesWhoseFirstBytesADecoderTakes) {
    Sample s;
    s.dir.write("zeros.jpg", std::vector<std::uint8_t>(200'000, 0));
    s.dir.write("short.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    const auto path = s.dir.make("heads.7z", "-ms=on");
    // empty.jpg is missing from both rows: without a head test the two added pictures come back,
    // but an entry without bytes is still not listed.
    const struct {
        const char* what;
        HeadTest test;
        std::vector<std::string> names;
    } cases[] = {
        {"decoders judge", &scan::entry_head_decodable, {"a.jpg", "b/two.png", "clip.mp4"}},
        {"no head test", nullptr, {"a.jpg", "b/two.png", "clip.mp4", "short.png", "zeros.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::size_t cores : {1u, 4u}) {
            OpenProgress progress;
            const auto r = scan::load_seven_z(path, "", progress, 1u << 30, {.cores = cores, .head_test = c.test});
            ASSERT_TRUE(r) << r.error().debug();
            std::vector<std::string> names;
            for (std::size_t i = 0; i < r->source->len(); ++i) names.emplace_back(r->source->name(i));
            EXPECT_EQ(names, c.names);
            EXPECT_EQ(*r->source->bytes(0), s.files.at("a.jpg"));
            EXPECT_EQ(progress.done(), progress.total());
        }
    }
    // Through the archive loader, as the viewer opens it.
    const auto opened = scan::load_archive(path, ArchiveKind::SevenZ, std::nullopt, OpenProgress());
    ASSERT_TRUE(opened) << opened.error().debug();
    // Three entries rather than five: the archive loader applies the head test by itself.
    EXPECT_EQ(opened->source->len(), 3u);
}

// The wanted entries of one block are held together: a block that declares more than a block may hold
// is refused from the header, before the preflight passes or anything is decoded. The same entries in
// blocks of their own are each within the limit.
TEST(SevenZSource, RefusesABlockThatWouldHoldMoreThanABlockMay) {
    Sample s;
    const std::uint64_t wanted = s.size_of("a.jpg") + s.size_of("b/two.png") + s.size_of("clip.mp4");
    const auto solid = s.dir.make("solid.7z", "-ms=on");
    const auto apart = s.dir.make("apart.7z", "-ms=off");
    // The limits lie around 130,000 for the solid archive and around 70,000, the size of a.jpg,
    // for the one with a block per file. notes.txt counts in neither, although it lies in the
    // solid block.
    const struct {
        const char* what;
        std::filesystem::path path;
        std::uint64_t limit;
        std::optional<std::uint64_t> refused_with;
    } cases[] = {
        {"solid, one byte short", solid, wanted - 1, wanted},
        {"solid, exactly", solid, wanted, std::nullopt},
        {"apart, below the largest entry", apart, s.size_of("a.jpg") - 1, s.size_of("a.jpg")},
        {"apart, the largest entry", apart, s.size_of("a.jpg"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SevenZOptions options;
        options.max_block_bytes = c.limit;
        const auto preflight = scan::seven_z_preflight_within(c.path, "", 1u << 30, options);
        OpenProgress progress;
        const auto loaded = scan::load_seven_z(c.path, "", progress, 1u << 30, options);
        if (!c.refused_with) {
            EXPECT_EQ(preflight, wanted);
            EXPECT_TRUE(loaded) << loaded.error().debug();
            continue;
        }
        ASSERT_FALSE(preflight);
        EXPECT_EQ(preflight.error(), ArchiveOpenError::over_cap(*c.refused_with, c.limit));
        // The limit is the viewer's, not the memory free: the user is not told to free memory.
        EXPECT_TRUE(preflight.error().user_message().starts_with("This archive is too large to open."))
            << preflight.error().user_message();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), ArchiveOpenError::over_cap(*c.refused_with, c.limit));
        EXPECT_EQ(progress.done(), 0u);
    }
}

TEST(SevenZSource, EntriesUpToOneGibibyteCount) {
    TempDir dir;
    const std::uint64_t gib = 1'073'741'824;
    EXPECT_EQ(scan::seven_z_preflight_within(sparse_archive(dir, gib), "", gib), gib);
    // One byte over the entry limit and the entry is no longer wanted, so nothing is needed and
    // even a budget of 0 passes. The load below then finds nothing to list.
    EXPECT_EQ(scan::seven_z_preflight_within(sparse_archive(dir, gib + 1), "", 0), 0u);
    const auto r = scan::load_seven_z(sparse_archive(dir, gib + 1), "", std::nullopt, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, K::Empty);  // and nothing was decoded: the data is a hole
}

TEST(SevenZSource, FailuresBecomeOneOpenError) {
    Sample s;
    const auto plain = s.dir.make("plain.7z", "");
    const auto content = s.dir.make("content.7z", "-pSecret");
    const auto header = s.dir.make("header.7z", "-pSecret -mhe=on");
    const auto only_text = s.dir.make("text.7z", "", "notes.txt");
    auto flipped = sevenz::testing::read_file(s.dir.make("copy.7z", "-m0=Copy"));
    // With the Copy method the packed data are the file contents, starting right after the 32-byte
    // start header. Flipping one bit there changes an entry without touching a header, so the
    // archive still opens and the failure comes from the entry's CRC.
    flipped[32 + 1000] ^= 1;
    const auto damaged = s.dir.write("../damaged.7z", flipped);
    const auto empty = sevenz::testing::fixtures_dir() / "7z-empty-archive.7z";
    OpenProgress cancelled;
    cancelled.request_cancel();

    // A wrong password on an encrypted archive gives the same kind as a missing one. The damaged
    // archive is not encrypted, so it stays Corrupt even though a password was supplied.
    const struct {
        const char* what;
        std::filesystem::path path;
        const char* password;
        std::optional<OpenProgress> progress;
        K kind;
    } cases[] = {
        {"missing file", s.dir.path / "nope.7z", "", std::nullopt, K::Io},
        {"encrypted header, no password", header, "", std::nullopt, K::PasswordRequired},
        {"encrypted header, wrong password", header, "wrong", std::nullopt, K::PasswordRequired},
        {"encrypted content, no password", content, "", std::nullopt, K::PasswordRequired},
        {"encrypted content, wrong password", content, "wrong", std::nullopt, K::PasswordRequired},
        {"bad CRC", damaged, "", std::nullopt, K::Corrupt},
        {"bad CRC with a password in use", damaged, "pw", std::nullopt, K::Corrupt},
        {"only unwanted files", only_text, "", std::nullopt, K::Empty},
        {"no blocks at all", empty, "", std::nullopt, K::Empty},
        {"cancelled", plain, "", cancelled, K::Cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = scan::load_seven_z(c.path, c.password, c.progress, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().debug();
    }
    // The same two archives open with the right password, so the refusals above come from the
    // password and not from the archives.
    EXPECT_TRUE(scan::load_seven_z(header, "Secret", std::nullopt, 0));
    EXPECT_TRUE(scan::load_seven_z(content, "Secret", std::nullopt, 0));
}

TEST(SevenZSource, RefusesBlocksThatExpandPastTheLimit) {
    Sample s;
    const auto path = s.dir.make("limit.7z", "-ms=on");
    SevenZOptions options;
    options.limits.max_total_bytes = 100'000;  // less than the solid block, unwanted notes.txt included
    const auto r = scan::load_seven_z(path, "", std::nullopt, 0, options);
    ASSERT_FALSE(r);
    // Crossing this limit counts as a corrupt archive, unlike a memory budget that is too small,
    // which gives too_large.
    EXPECT_EQ(r.error().kind, K::Corrupt);
}

// Every shared 7z fixture through the load, with every entry wanted: the same contents as the reader
// gives block by block, whatever the number of workers.
TEST(SevenZSource, LoadsTheFixturesLikeTheReader) {
    const struct {
        const char* file;
        const char* password;
    } fixtures[] = {
        {"7z-lzma.7z", ""},
        {"7z-lzma2.7z", ""},
        {"7z-ppmd.7z", ""},
        {"7z-bcj-lzma2.7z", ""},
        {"7z-bcj2-lzma2.7z", ""},
        {"7z-delta-lzma2.7z", ""},
        {"7z-arm64-lzma2.7z", ""},
        {"7z-solid-bcj-lzma2.7z", ""},
        {"7z-solid-lzma-lzma2-2folders.7z", ""},
        {"7z-copy.7z", ""},
        {"7z-aes256-data.7z", "12345678"},
        {"7z-aes256-headers-encrypted.7z", "12345678"},
        {"7z-aes256-partial.7z", "12345678"},
    };
    SevenZOptions all;
    all.filter = [](std::string_view) { return true; };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.file);
        const auto path = sevenz::testing::fixtures_dir() / f.file;
        const auto want = sevenz::testing::extract_all(path, f.password);
        ASSERT_TRUE(want) << want.error().message;
        for (const std::size_t cores : {1u, 3u}) {
            all.cores = cores;
            const auto r = scan::load_seven_z(path, f.password, std::nullopt, 1u << 30, all);
            ASSERT_TRUE(r) << r.error().debug();
            // Directories and empty files are not listed by the load, so they are left out of the
            // expected count too.
            std::size_t files = 0;
            for (const auto& [name, e] : *want) {
                if (e.is_dir || e.size == 0) continue;
                ++files;
            }
            ASSERT_EQ(r->source->len(), files);
            for (std::size_t i = 0; i < files; ++i) {
                // The source normalises names while the reader's map is keyed by its own, so the
                // two are matched through normalize_entry_name instead of by a lookup in the map.
                const auto name = std::string(r->source->name(i));
                const auto it =
                    std::ranges::find_if(*want, [&](const auto& kv) { return normalize_entry_name(kv.first) == name; });
                ASSERT_NE(it, want->end()) << name;
                EXPECT_EQ(*r->source->bytes(i), it->second.bytes);
            }
        }
    }
}

TEST(SevenZSource, OpensThroughTheArchiveLoader) {
    Sample s;
    const auto path = s.dir.make("loader.7z", "-pSecret");
    EXPECT_EQ(scan::load_archive(path, ArchiveKind::SevenZ, std::nullopt, OpenProgress()).error().kind,
              K::PasswordRequired);
    // The wrong password comes first, so the loader has to go on to the second, and out.password
    // tells which one worked.
    const SecretString remembered[] = {SecretString("nope"), SecretString("Secret")};
    const auto out = scan::load_archive_with_cache(path, ArchiveKind::SevenZ, remembered, OpenProgress());
    ASSERT_TRUE(out.result) << out.result.error().debug();
    EXPECT_EQ(out.result->source->len(), 3u);
    EXPECT_EQ(out.password, SecretString("Secret"));
}

TEST(SevenZSource, AStoredErrorWinsOverCancellingWhichWinsOverMemory) {
    const auto corrupt = std::optional<OpenError>(OpenError::corrupt("7z: CRC mismatch"));
    const std::optional<OpenError> none;
    // The arguments are the stored error, whether the load was cancelled and whether memory ran
    // out. The rows take them away one at a time, so each shows what wins among those left; with
    // none set there is no failure.
    EXPECT_EQ(seven_z_load_failure(corrupt, true, true)->kind, K::Corrupt);
    EXPECT_EQ(seven_z_load_failure(none, true, true)->kind, K::Cancelled);
    EXPECT_EQ(seven_z_load_failure(none, false, true)->kind, K::OutOfMemory);
    EXPECT_FALSE(seven_z_load_failure(none, false, false));
}

TEST(SevenZSource, OpenErrorOfEachReaderError) {
    using E = sevenz::Error;
    EXPECT_EQ(seven_z_open_err(E::password_required()).kind, OpenError::Kind::PasswordRequired);
    // A wrong password and a missing one become the same kind, so a caller can ask for a password
    // in both cases.
    EXPECT_EQ(seven_z_open_err(E::bad_password("x")).kind, OpenError::Kind::PasswordRequired);
    const auto c = seven_z_open_err(E::corrupt("7z: CRC mismatch"));
    EXPECT_EQ(c.kind, OpenError::Kind::Corrupt);
    EXPECT_EQ(c.message, "7z: CRC mismatch");
    // A method the reader does not support has no kind of its own and is reported as Corrupt.
    EXPECT_EQ(seven_z_open_err(E::unsupported("7z: Deflate64")).kind, OpenError::Kind::Corrupt);
}

}  // namespace
}  // namespace kz::source
