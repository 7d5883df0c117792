/*
 * Checks the sources that give a viewer its items by index: FsSource over loose files,
 * FsSourceBuilder, which grows a list and hands out fixed snapshots of it, and ScopedSource, which
 * narrows another source to one folder. File tests write real files and compare names, hints,
 * reads and the exact error kinds. Builder and scoping tests use made-up paths, since they open no
 * file. expect_out_of_range_answers holds the answers expected for an index at the length and is
 * run on full, empty and scoped sources.
 */
#include "source/fs_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "source/scoped_source.h"
#include "temp_tree.h"

namespace kz::source {
namespace {

using kz::testing::TempTree;

std::string text(const ByteBuffer& b) { return std::string(b.begin(), b.end()); }

// Every source answers an index at its length the same way.
void expect_out_of_range_answers(const ItemSource& s) {
    // The length is the first index that is not valid; for an empty source that is 0.
    const std::size_t i = s.len();
    EXPECT_EQ(s.name(i), "");
    EXPECT_EQ(s.path(i), std::nullopt);
    EXPECT_EQ(s.size_hint(i), std::nullopt);
    EXPECT_TRUE(s.sibling_names(i).empty());
    for (const auto& r : {s.bytes(i), s.bytes_prefix(i, 4), s.sibling_bytes(i, "x.srt")}) {
        // A fatal assertion in a helper returns from the helper only. It keeps error() from being
        // read on a result that holds a value, but the calling test goes on.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
        EXPECT_EQ(r.error().message, "item index out of range");
    }
}

TEST(FsSource, NamesSizesAndReads) {
    TempTree t;
    auto jpg = t.file("a.jpg", "0123456789");
    auto odd = t.file("caf\xE9.png", "latin1 name");  // not UTF-8
    auto cbz = t.file("book.cbz", "12345");
    auto missing_zip = t.root() / "gone.zip";
    // Building the source does not fail on the missing gone.zip. The absence shows later, as no
    // size hint and as ENOENT from the read.
    FsSource s({jpg, odd, cbz, missing_zip});

    ASSERT_EQ(s.len(), 4u);
    EXPECT_FALSE(s.is_empty());
    EXPECT_EQ(s.name(0), "a.jpg");
    EXPECT_EQ(s.name(1), "caf\uFFFD.png") << "only the bad byte is replaced";
    EXPECT_EQ(s.path(1), odd);
    EXPECT_EQ(text(s.bytes(1).value()), "latin1 name") << "the real bytes of the path are used";
    EXPECT_EQ(s.container(), std::nullopt);
    EXPECT_TRUE(s.random_access());

    EXPECT_EQ(s.size_hint(0), std::nullopt) << "images never carry a size hint";
    EXPECT_EQ(s.size_hint(2), 5u);
    EXPECT_EQ(s.size_hint(3), std::nullopt);

    EXPECT_EQ(text(s.bytes(0).value()), "0123456789");
    // A prefix is at most the requested length: 4 of the 10 bytes give "0123", 100 give the whole
    // file without an error, and 0 gives an empty buffer.
    EXPECT_EQ(text(s.bytes_prefix(0, 4).value()), "0123");
    EXPECT_EQ(text(s.bytes_prefix(0, 100).value()), "0123456789");
    EXPECT_TRUE(s.bytes_prefix(0, 0).value().empty());
    auto gone = s.bytes(3);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(gone.error().os_error, ENOENT);

    // Only regular files are read: a pipe would block and a device might never end.
    ::mkfifo((t.root() / "pipe.jpg").c_str(), 0600);
    // By index: 0 is the pipe, 1 an endless device, 2 a directory. The directory is checked
    // further down and reports EISDIR.
    FsSource odd_files({t.root() / "pipe.jpg", "/dev/zero", t.root()});
    EXPECT_EQ(odd_files.bytes(0).error().message, "not a regular file");
    EXPECT_EQ(odd_files.bytes_prefix(1, 8).error().message, "not a regular file");

    // A loose file above the 1 GiB limit archive entries have (a sparse 1 TiB one here) is refused
    // before anything is reserved; its prefix can still be read.
    const auto huge = t.root() / "huge.jpg";
    { std::ofstream make(huge); }
    // Extending a file with truncate leaves a hole, so the terabyte takes up almost no disk space.
    // The shifted 1 needs 64 bits, as shifting a 32-bit int by 40 is undefined.
    ASSERT_EQ(::truncate(huge.c_str(), std::int64_t{1} << 40), 0);
    FsSource big({huge});
    const auto refused = big.bytes(0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::OutOfMemory);
    EXPECT_EQ(refused.error().os_error, ENOMEM);
    EXPECT_EQ(big.bytes_prefix(0, 4).value().size(), 4u);
    // 1,073,741,825 bytes is the smallest size above the limit, which pins the comparison to the
    // exact byte.
    ASSERT_EQ(::truncate(huge.c_str(), (std::int64_t{1} << 30) + 1), 0);
    EXPECT_EQ(big.bytes(0).error().kind, IoErrorKind::OutOfMemory) << "1 GiB and one byte";
    EXPECT_EQ(odd_files.bytes(2).error().os_error, EISDIR);

    expect_out_of_range_answers(s);
    FsSource empty(std::vector<std::filesystem::path>{});
    EXPECT_TRUE(empty.is_empty());
    expect_out_of_range_answers(empty);
}

TEST(FsSource, SiblingsAreRegularFilesBesideTheItem) {
    TempTree t;
    auto movie = t.file("movie.mp4");
    t.file("movie.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
    t.file("sub/inner.srt");
    t.link("link.srt", t.root() / "movie.en.srt");
    t.file("bad\xFF.srt");
    FsSource s({movie});

    auto names = s.sibling_names(0);
    // Directory entries come in whatever order the file system gives, so the names are sorted
    // before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"movie.en.srt", "movie.mp4"}))
        << "no folders, no links, no names that are not UTF-8";

    EXPECT_TRUE(s.sibling_bytes(0, "movie.en.srt").has_value());
    // Two of these names lead to files that exist, sub/inner.srt and ./movie.en.srt, and are still
    // refused. The shape of the name decides, which is why the error is InvalidInput and not
    // NotFound.
    for (const char* bad : {"sub/inner.srt", "./movie.en.srt", "", "/etc/passwd"}) {
        SCOPED_TRACE(bad);
        auto r = s.sibling_bytes(0, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(r.error().message, "a sidecar name must be a bare file name");
    }
    auto absent = s.sibling_bytes(0, "nothing.srt");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, IoErrorKind::NotFound);
    // A trailing slash adds no component, so the name passes; the file system then refuses a file with one.
    auto slash = s.sibling_bytes(0, "movie.en.srt/");
    ASSERT_FALSE(slash);
    EXPECT_EQ(slash.error().os_error, ENOTDIR);
}

TEST(FsSourceBuilder, SnapshotsShareWhatTheyHadAndStayFixed) {
    FsSourceBuilder b;
    // 5,000 items are more than one 4,096-item chunk, so the snapshots cover both a full chunk and
    // a short one of 904 items.
    for (int i = 0; i < 5000; ++i) b.push("/f/" + std::to_string(i) + ".jpg");
    auto first = b.snapshot();
    b.push("/f/late.jpg");
    auto second = b.snapshot();
    for (int i = 0; i < 10; ++i) b.push("/f/x" + std::to_string(i) + ".png");

    EXPECT_EQ(first->len(), 5000u);
    EXPECT_EQ(first->name(4999), "4999.jpg");
    EXPECT_EQ(first->name(5000), "") << "an older snapshot does not see later items";
    ASSERT_EQ(second->len(), 5001u);
    // Index 4096 is the first item after the full chunk, where an error in splitting the index
    // would show.
    EXPECT_EQ(second->name(4096), "4096.jpg");
    EXPECT_EQ(second->name(5000), "late.jpg");
    // 5,000 items, the late one and ten more make 5,011, so the last index is 5010.
    EXPECT_EQ(b.snapshot()->name(5010), "x9.png");
    // The items a snapshot holds are the same objects, not copies.
    EXPECT_EQ(first->entry(123), second->entry(123));
}

// A snapshot after every item once froze a 4,096-item chunk for each one and never merged them: memory
// and the cost of every snapshot grew with the number of snapshots. Short chunks now merge.
TEST(FsSourceBuilder, SnapshotsOneItemApartKeepFewChunks) {
    FsSourceBuilder b;
    std::vector<std::shared_ptr<const FsSource>> kept;
    for (int i = 0; i < 20000; ++i) {
        b.push("/f/" + std::to_string(i) + ".jpg");
        auto s = b.snapshot();
        // Keeps the snapshots taken at 1,000, 2,000 and so on up to 20,000 items; kept[4] is
        // therefore the one with 5,000. Holding them shows that later merging leaves older
        // snapshots unchanged.
        if (i % 1000 == 999) kept.push_back(s);
    }
    const auto last = b.snapshot();
    ASSERT_EQ(last->len(), 20000u);
    // The division gives 4 full chunks, so at most 18 are allowed. Without merging, the 20,000
    // snapshots would leave far more.
    EXPECT_LE(last->chunk_count(), 20000u / 4096 + 14);
    // The stride of 997 does not divide the chunk size, so the samples fall at different offsets
    // within the chunks.
    for (std::size_t i = 0; i < last->len(); i += 997) EXPECT_EQ(last->name(i), std::to_string(i) + ".jpg");
    EXPECT_EQ(kept[4]->len(), 5000u);
    EXPECT_EQ(kept[4]->name(4999), "4999.jpg");
}

TEST(ScopedSource, ViewsOneFolderAtEveryDepth) {
    auto inner = std::make_shared<const FsSource>(
        std::vector<std::filesystem::path>{"/r/comics/a.jpg", "/r/comics2/b.jpg", "/r/comics", "/r/comics/x/c.png"});
    // Folder sources name items by file name; the view matches names, so build names with folders.
    struct Named final : ItemSource {
        std::vector<std::string> names;
        SharedSource files;
        std::size_t len() const override { return names.size(); }
        std::string_view name(std::size_t i) const override {
            return i < names.size() ? std::string_view(names[i]) : std::string_view();
        }
        std::optional<std::filesystem::path> path(std::size_t i) const override { return files->path(i); }
        std::optional<std::filesystem::path> container() const override { return "/r.zip"; }
        // The content of an item is its own name, so a read through the view shows which inner
        // item it reached.
        IoResult<ByteBuffer> bytes(std::size_t i) const override {
            if (i >= names.size()) return std::unexpected(index_out_of_range());
            return ByteBuffer(names[i].begin(), names[i].end());
        }
        IoResult<ByteBuffer> bytes_prefix(std::size_t i, std::size_t) const override { return bytes(i); }
        // The hint is the inner index itself and is given for any index. view.size_hint(1) == 3
        // thus proves the translation, and the empty answer past the end has to come from the
        // view's own range check.
        std::optional<std::uint64_t> size_hint(std::size_t i) const override { return i; }
        std::vector<std::string> sibling_names(std::size_t) const override { return {}; }
        IoResult<ByteBuffer> sibling_bytes(std::size_t, std::string_view) const override {
            return std::unexpected(no_siblings());
        }
    };
    auto named = std::make_shared<Named>();
    // These names run parallel to the paths of `inner`: the same index means the same item.
    named->names = {"comics/a.jpg", "comics2/b.jpg", "comics", "comics/x/c.png"};
    named->files = inner;

    // The match needs the folder name followed by a slash. "comics2/b.jpg" merely shares the
    // letters and "comics" is an item of that name, so inner indices 0 and 3 remain as 0 and 1.
    ScopedSource view(named, "comics");
    ASSERT_EQ(view.len(), 2u);
    EXPECT_EQ(view.name(0), "comics/a.jpg");
    EXPECT_EQ(view.name(1), "comics/x/c.png");
    EXPECT_EQ(text(view.bytes(1).value()), "comics/x/c.png");
    EXPECT_EQ(view.size_hint(1), 3u);
    EXPECT_EQ(view.path(1), inner->path(3));
    EXPECT_EQ(view.container(), std::optional<std::filesystem::path>("/r.zip"));
    EXPECT_EQ(view.sibling_bytes(0, "x").error().message, "this source has no siblings");
    expect_out_of_range_answers(view);

    // An empty folder name stands for the top level and lets every item through under its old
    // index.
    ScopedSource all(named, "");
    ASSERT_EQ(all.len(), named->len());
    for (std::size_t i = 0; i < all.len(); ++i) EXPECT_EQ(all.name(i), named->name(i));
}

TEST(FsSource, ReadsFromManyThreadsAtOnce) {
    TempTree t;
    std::vector<std::filesystem::path> paths;
    // Each file has its own length, 1000 to 1007 bytes, so a read that mixed up two files would
    // give the wrong size.
    for (int i = 0; i < 8; ++i) paths.push_back(t.file(std::to_string(i) + ".jpg", std::string(1000 + i, 'a' + i)));
    SharedSource s = std::make_shared<const FsSource>(paths);
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            // The threads share one const source without a lock and only count good reads in an
            // atomic. The check comes after the joins and expects 4 * 50 * 8 = 1,600.
            for (int round = 0; round < 50; ++round)
                for (std::size_t i = 0; i < s->len(); ++i)
                    if (auto b = s->bytes(i); b && b->size() == 1000 + i) ++good;
        });
    for (auto& th : readers) th.join();
    EXPECT_EQ(good, 4 * 50 * 8);
}

}  // namespace
}  // namespace kz::source
