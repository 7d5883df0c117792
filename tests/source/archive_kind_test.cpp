/*
 * Checks what can be told about an item from its name: the kind of archive, the lower-case
 * extension, the normalised entry name and the video container. These rules meet in the last test,
 * where item_kind is asked about a source of disk paths and about one whose entries have no path,
 * because archives count only in the first. Raw bytes such as \xFF appear in the tables since file
 * names need not be UTF-8. The progress counters of an opening archive are tested here too,
 * independently of the names.
 */
#include "source/archive_kind.h"

#include <gtest/gtest.h>

#include "source/entry_name.h"
#include "source/item_kind.h"
#include "source/open_progress.h"
#include "source/resolved.h"
#include "source/fs_source.h"

namespace kz::source {
namespace {

// Case is ignored and the extension must match whole, so "a.zipx" is not a zip. A compression
// suffix needs ".tar" within the same file name; in "dir.tar/notes.gz" it belongs to the directory
// and does not count.
TEST(ArchiveKind, ComesFromTheFileNameAlone) {
    const struct {
        const char* path;
        std::optional<ArchiveKind> kind;
    } cases[] = {
        {"Photos.TAR.GZ", ArchiveKind::TarGz},
        {"photos.tar.zst", ArchiveKind::TarZst},
        {"a.b.tar.xz", ArchiveKind::TarXz},
        {"/x/y/a.tar.bz2", ArchiveKind::TarBz2},
        {"scan.cbr", ArchiveKind::Rar},
        {"book.CBZ", ArchiveKind::Zip},
        {"x.7Z", ArchiveKind::SevenZ},
        {"plain.tar", ArchiveKind::Tar},
        {"a.tbz2", ArchiveKind::TarBz2},
        {"a.tbz", ArchiveKind::TarBz2},
        {"a.tgz", ArchiveKind::TarGz},
        {"a.tzst", ArchiveKind::TarZst},
        {"a.txz", ArchiveKind::TarXz},
        // gz, bz2, zst and xz only after a tar stem
        {"notes.gz", std::nullopt},
        {"movie.xz", std::nullopt},
        {"data.bz2", std::nullopt},
        {"dir.tar/notes.gz", std::nullopt},
        // the stem of ".tar.gz" is ".tar", a name whose only dot is its first: no extension
        {".tar.gz", std::nullopt},
        {".zip", std::nullopt},
        {"a.zipx", std::nullopt},
        {"a.tar.lz4", std::nullopt},
        {"nodot", std::nullopt},
        {"trailing.", std::nullopt},
        {"a.z\xFFp", std::nullopt},  // an extension that is not UTF-8
        {"zip.d/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kind::archive_kind(c.path), c.kind);
    }
    EXPECT_EQ(to_string(ArchiveKind::TarGz), "TarGz");
}

// Empty stands for several cases alike: no dot in the last component, a dot only at its start, and
// an extension that is not valid UTF-8.
TEST(ArchiveKind, ExtOfLowersAsciiAndGivesEmptyForNone) {
    EXPECT_EQ(ext_of("IMG_0001.JPG"), "jpg");
    EXPECT_EQ(ext_of("archive.tar.gz"), "gz");
    EXPECT_EQ(ext_of("dir.d/README"), "");
    EXPECT_EQ(ext_of(".bashrc"), "");
    EXPECT_EQ(ext_of("bad.\xC3"), "");
    EXPECT_EQ(ext_of("x.\xC3\x89T"), "\xC3\x89t") << "only ASCII letters are lowered";
}

// Entry names take their extension from the text after the last '/', as ext_of takes it from the path.
TEST(ArchiveKind, EntryExtAgreesWithExtOf) {
    // Only agreement is checked, so a change to the rules of one function must be made in the
    // other. The list leans on trailing slashes, dot names and empty input, where splitting text
    // and splitting a path could easily part ways.
    for (const char* name : {"IMG_0001.JPG", "a/b/c.png", "dir.d/README", "dir.d/.bashrc", "a.b/c.", "x.jpg/",
                             "x/y.JPEG//", "bad.\xC3", "d/x.\xC3\x89T", ".", "..", "a/..", "", "/", "a.tar.gz"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(entry_ext(name), ext_of(name));
    }
    std::string deep;
    // 30,000 nested directories make a name of 60,000 characters before the file, to show that
    // depth does not matter.
    for (int i = 0; i < 30'000; ++i) deep += "a/";
    EXPECT_EQ(entry_ext(deep + "page.Jpg"), "jpg");
}

// Backslashes become slashes first, which is why ".\x.jpg" then loses its "./". Leading slashes
// and "./" go, repeatedly if need be, but "..", inner double slashes and a trailing slash stay. A
// result can be empty, as for "/".
TEST(EntryName, NormalisesOnlyTheFront) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"./a/b.jpg", "a/b.jpg"},   {"/./a.png", "a.png"},     {".//x.gif", "x.gif"},
        {"dir\\sub\\c.webp", "dir/sub/c.webp"},                {"../up.jpg", "../up.jpg"},
        {"/", ""},                  {".", "."},                {"a//b/", "a//b/"},
        {".\\x.jpg", "x.jpg"},      {"./", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_entry_name(c.in), c.out);
    }
}

TEST(OpenProgress, FractionIsZeroWithoutATotalAndCappedAtOne) {
    OpenProgress p;
    p.add_done(50);
    // With no total yet the fraction is 0 instead of a division by zero.
    EXPECT_EQ(p.fraction(), 0.0f);
    p.set_total(200);
    EXPECT_FLOAT_EQ(p.fraction(), 0.25f);
    p.add_done(500);
    // 550 done of 200 would be 2.75; the cap keeps it at 1.
    EXPECT_EQ(p.fraction(), 1.0f);

    // Copies share their state: the cancel is requested through the copy and seen through the
    // original. Resetting clears the counters only.
    OpenProgress shared = p;
    shared.request_cancel();
    p.reset_counters();
    EXPECT_EQ(p.done(), 0u);
    EXPECT_EQ(p.total(), 0u);
    EXPECT_TRUE(p.is_cancelled()) << "a cancelled progress stays cancelled";
}

// Case is ignored but nothing is trimmed, so "mp4 " with its blank is unknown. Similar names are
// not inferred either: "mpeg" is known and "mpe" is not.
TEST(VideoContainer, NamesContainersByExtension) {
    const struct {
        const char* ext;
        std::optional<VideoContainer> c;
    } cases[] = {
        {"MP4", VideoContainer::Mp4},     {"m4v", VideoContainer::Mp4},  {"Qt", VideoContainer::Mov},
        {"M2TS", VideoContainer::Mts},    {"3G2", VideoContainer::ThreeGp}, {"webm", VideoContainer::WebM},
        {"asf", VideoContainer::Wmv},     {"mpeg", VideoContainer::Mpeg},
        {"mpe", std::nullopt},            {"ogv", std::nullopt},         {"flv", std::nullopt},
        {"ts", VideoContainer::Mts},      {"", std::nullopt},            {"mp4 ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(video_container_from_extension(c.ext), c.c);
    }
}

// Archive entries have no path; this stand-in gives names only.
class NamesOnly final : public ItemSource {
public:
    explicit NamesOnly(std::vector<std::string> names) : names_(std::move(names)) {}
    std::size_t len() const override { return names_.size(); }
    // The view points into names_, so it lasts only as long as the source; an index past the end
    // gives an empty name.
    std::string_view name(std::size_t i) const override { return i < names_.size() ? std::string_view(names_[i]) : std::string_view(); }
    // The missing path is what marks these items as lying inside an archive.
    std::optional<std::filesystem::path> path(std::size_t) const override { return std::nullopt; }
    std::optional<std::filesystem::path> container() const override { return "/a.zip"; }
    // Reading content fails for each index, so a kind found through this source can only come from
    // the name.
    IoResult<ByteBuffer> bytes(std::size_t) const override { return std::unexpected(index_out_of_range()); }
    IoResult<ByteBuffer> bytes_prefix(std::size_t, std::size_t) const override {
        return std::unexpected(index_out_of_range());
    }
    std::optional<std::uint64_t> size_hint(std::size_t) const override { return std::nullopt; }
    std::vector<std::string> sibling_names(std::size_t) const override { return {}; }
    IoResult<ByteBuffer> sibling_bytes(std::size_t, std::string_view) const override {
        return std::unexpected(no_siblings());
    }

private:
    std::vector<std::string> names_;
};

TEST(ItemKind, VideosByNameArchivesOnlyOnDisk) {
    // "/p/.mp4" counts as a video although ext_of finds no extension in such a name. In
    // "movie.mp4.zip" the last extension decides, making it an archive.
    FsSource loose({"/p/clip.final.MOV", "/p/.mp4", "/p/photos.cbz", "/p/a.jpg", "/p/movie.mp4.zip"});
    EXPECT_EQ(video::item_kind(loose, 0), ItemKind::of_video(VideoContainer::Mov));
    EXPECT_EQ(video::item_kind(loose, 1), ItemKind::of_video(VideoContainer::Mp4));
    EXPECT_EQ(video::item_kind(loose, 2), ItemKind::of_archive(ArchiveKind::Zip));
    EXPECT_EQ(video::item_kind(loose, 3), ItemKind::other());
    EXPECT_EQ(video::item_kind(loose, 4), ItemKind::of_archive(ArchiveKind::Zip));
    EXPECT_EQ(video::item_kind(loose, 5), ItemKind::other()) << "out of range";

    NamesOnly entries({"inner/photos.cbz", "dir.mkv/readme", "x/y.webm"});
    EXPECT_EQ(video::item_kind(entries, 0), ItemKind::other()) << "an archive inside an archive is no archive item";
    // The ".mkv" belongs to the directory, and "readme" has no extension of its own.
    EXPECT_EQ(video::item_kind(entries, 1), ItemKind::other());
    EXPECT_EQ(video::item_kind(entries, 2), ItemKind::of_video(VideoContainer::WebM));
}

}  // namespace
}  // namespace kz::source
