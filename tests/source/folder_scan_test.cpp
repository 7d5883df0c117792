/*
 * Runs the folder scan over real temporary directory trees and checks the messages it sends:
 * snapshots of a sorted item list that only grows, then one Done. Most scan tests build a tree,
 * form a request with folder_request, run it to its end on the test's own thread with run_scan,
 * and compare items as paths relative to the tree through rel_items. The cancel test instead puts
 * the scan on a second thread behind a one-slot channel, so that it can act between two messages.
 * The other tests call helpers directly, such as companion folding, unordered collection and the
 * image probe.
 */
#include "source/folder_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "source/companions.h"
#include "source/dir_walk.h"
#include "source/media_names.h"
#include "source/name_order.h"
#include "temp_tree.h"

namespace kz::source {
namespace {

using kz::testing::TempTree;
using Paths = std::vector<std::filesystem::path>;

// Every message of a scan run on this thread, in order.
std::vector<ScanMessage> run_scan(ScanRequest request, ScanProgress progress = {}) {
    // The scan finishes before the first receive, so the channel has to hold all its messages.
    // With a bounded channel, as in the cancel test, a full slot would block this thread for good.
    auto [tx, rx] = channel<ScanMessage>();
    scan::stream_scan(std::move(request), progress, std::move(tx));
    // The queue is complete by now, so an empty try_recv means that the last message was taken,
    // not that one is still on its way.
    std::vector<ScanMessage> out;
    while (auto m = rx.try_recv()) out.push_back(std::move(*m));
    return out;
}

// The items of a snapshot as paths relative to `root`.
Paths rel_items(const Resolved& r, const std::filesystem::path& root) {
    Paths out;
    // Dereferencing the path unchecked relies on folder sources having a path for each index below
    // len(). lexically_relative works on the text alone, so a link would show under its own name
    // and not its target's.
    for (std::size_t i = 0; i < r.source->len(); ++i) out.push_back(r.source->path(i)->lexically_relative(root));
    return out;
}

// The folder serves as the only folder to walk, as the root and as the scan root. The generation 7
// is just a tag that must come back as the first half of each message. Tests that set nothing else
// rely on the defaults: recursion on, archives hidden.
ScanRequest folder_request(const std::filesystem::path& folder) {
    ScanRequest r;
    r.folders = {folder};
    r.root = folder;
    r.scan_root = folder;
    r.generation = 7;
    return r;
}

TEST(FolderScan, ListsWantedFilesInTheViewerOrder) {
    TempTree t;
    // The names cover the reasons to leave a file out: an unwanted extension (notes.txt), no
    // extension (README), a leading dot that leaves no extension (.jpg), and an archive while
    // archives are hidden (book.cbz). The byte E9 alone is not valid UTF-8.
    for (const char* f : {"b.JPG", "A.png", "a.png", "0/z.jpg", ".cache/x.png", "clip.MKV", "notes.txt", "README",
                          ".jpg", "caf\xE9.jpg", "book.cbz", "deep/er/est.webp"})
        t.file(f);
    t.link("link.png", t.root() / "a.png");
    // If this link were followed, z.jpg would be listed twice, once under 0 and once under
    // linkdir.
    t.link("linkdir", t.root() / "0");

    auto messages = run_scan(folder_request(t.root()));
    ASSERT_EQ(messages.size(), 3u) << "the first item at once, the whole list at the end, then Done";
    for (const auto& m : messages) EXPECT_EQ(m.first, 7u);
    ASSERT_EQ(messages[0].second.kind, ScanUpdate::Kind::Snapshot);
    const Paths first = rel_items(messages[0].second.snapshot, t.root());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], "A.png");
    EXPECT_LT(first.size(), messages[1].second.snapshot.source->len()) << "sent before the walk ended";
    ASSERT_EQ(messages[1].second.kind, ScanUpdate::Kind::Snapshot);
    EXPECT_EQ(messages[2].second.kind, ScanUpdate::Kind::Done);

    // Subfolders are ordered by their names too: '.' is 0x2E and '0' is 0x30, so .cache comes
    // before 0, and deep comes last.
    const Resolved& r = messages[1].second.snapshot;
    EXPECT_EQ(rel_items(r, t.root()), (Paths{"A.png", "a.png", "b.JPG", "caf\xE9.jpg", "clip.MKV", ".cache/x.png",
                                             "0/z.jpg", "deep/er/est.webp"}))
        << "files before subfolders, case-insensitive, hidden folders walked, links and non-images skipped";
    EXPECT_EQ(r.source->name(3), "caf\uFFFD.jpg")
        << "a name that is not UTF-8 shows U+FFFD for its bad byte, its path keeps the real bytes";
    // This read works only because the path still holds the byte E9; a path rebuilt from the
    // displayed name would point at no file.
    EXPECT_TRUE(r.source->bytes(3).has_value());
    EXPECT_EQ(r.root, t.root());
    EXPECT_EQ(r.scan_root, t.root());
    EXPECT_TRUE(r.recursive);

    // With archives shown the comic book is an item too.
    auto request = folder_request(t.root());
    request.show_archives = true;
    auto with_archives = run_scan(request);
    ASSERT_EQ(with_archives.size(), 3u);
    EXPECT_EQ(with_archives[1].second.snapshot.source->len(), r.source->len() + 1);
}

// Pair 1 folds, and pair 2 folds although the stems differ in case. IMG_0003.MOV has no still,
// IMG_0004.mp4 is not a type that folds, and other/IMG_0001.mov lies in a different folder from
// its namesake, so these three stay.
TEST(FolderScan, FoldsMotionClipsIntoTheirStills) {
    TempTree t;
    for (const char* f : {"IMG_0001.HEIC", "IMG_0001.MOV", "IMG_0002.jpg", "img_0002.qt", "IMG_0003.MOV",
                          "IMG_0004.jpg", "IMG_0004.mp4", "other/IMG_0001.mov"})
        t.file(f);
    auto messages = run_scan(folder_request(t.root()));
    ASSERT_GE(messages.size(), 2u);
    // The last snapshot is the message just before Done. It is indexed from the end because the
    // number of earlier snapshots is not fixed here.
    EXPECT_EQ(rel_items(messages[messages.size() - 2].second.snapshot, t.root()),
              (Paths{"IMG_0001.HEIC", "IMG_0002.jpg", "IMG_0003.MOV", "IMG_0004.jpg", "IMG_0004.mp4",
                     "other/IMG_0001.mov"}));

    // The clip the user opened is never folded away.
    auto request = folder_request(t.root());
    request.cursor = t.root() / "IMG_0001.MOV";
    auto opened = run_scan(request);
    // With a cursor set, the first snapshot waits until the cursor is in the list, so it already
    // holds the HEIC at 0 and the clip at 1. `start` is the cursor's index in that same list.
    const Resolved& r = opened[0].second.snapshot;
    EXPECT_EQ(rel_items(r, t.root())[1], "IMG_0001.MOV");
    EXPECT_EQ(r.start, 1u);
}

// The paths name no files on disk: folding is decided from the path text and the optional cursor
// alone, and the items that remain keep their order.
TEST(CompanionFolding, TableOfPairs) {
    const struct {
        const char* what;
        Paths in;
        // The cursor is matched as a path, not as a string: "/p//a.mov" protects "/p/a.mov" in
        // spite of the doubled slash.
        std::optional<std::filesystem::path> cursor;
        Paths out;
    } cases[] = {
        {"a still folds its clip", {"/p/a.heic", "/p/a.mov"}, {}, {"/p/a.heic"}},
        {"stems compare lower-cased", {"/p/\xC3\x89T\xC3\x89.JPG", "/p/\xC3\xA9t\xC3\xA9.Mov"}, {},
         {"/p/\xC3\x89T\xC3\x89.JPG"}},
        {"the cursor stays", {"/p/a.heic", "/p/a.mov"}, "/p//a.mov", {"/p/a.heic", "/p/a.mov"}},
        {"another folder's still", {"/p/a.heic", "/q/a.mov"}, {}, {"/p/a.heic", "/q/a.mov"}},
        {"only mov and qt fold", {"/p/a.jpg", "/p/a.mp4", "/p/a.QT"}, {}, {"/p/a.jpg", "/p/a.mp4"}},
        {"a clip alone stays", {"/p/a.mov"}, {}, {"/p/a.mov"}},
        {"bare names have the empty folder", {"a.png", "a.mov"}, {}, {"a.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scan::dedup_companions(c.in, c.cursor), c.out);
    }
    // A path without a file name, or with a name that is not UTF-8, has no key and so cannot be
    // paired with anything.
    EXPECT_EQ(video::companion_key("/"), std::nullopt);
    EXPECT_EQ(video::companion_key("/p/\xFF.mov"), std::nullopt);
    EXPECT_EQ(video::companion_key("x.MOV")->folder, "");
}

TEST(FolderScan, WaitsForTheCursorThenSnapshotsAPrefixOfTheNext) {
    TempTree t;
    for (const char* f : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.txt"}) t.file(f);
    auto request = folder_request(t.root());
    request.recursive = false;
    request.cursor = t.root() / "c.jpg";
    request.snapshot_interval = std::chrono::milliseconds(0);  // a snapshot whenever the list grew
    auto messages = run_scan(request);
    // Snapshots are held back until c.jpg is listed, which gives the first with three items. d.jpg
    // then grows the list and gives the second. No further snapshot repeats that list, so Done is
    // the third message.
    ASSERT_EQ(messages.size(), 3u);
    const Resolved& first = messages[0].second.snapshot;
    EXPECT_EQ(rel_items(first, t.root()), (Paths{"a.jpg", "b.jpg", "c.jpg"})) << "nothing before the cursor";
    EXPECT_EQ(first.start, 2u);
    const Resolved& second = messages[1].second.snapshot;
    EXPECT_EQ(rel_items(second, t.root()), (Paths{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(second.start, 2u);
    EXPECT_FALSE(second.recursive);
    EXPECT_EQ(messages[2].second.kind, ScanUpdate::Kind::Done);
    EXPECT_EQ(first.source->len(), 3u) << "an earlier snapshot is not changed by later ones";

    // A cursor that is never found: the only snapshot is the final one.
    request.cursor = t.root() / "e.txt";
    // e.txt exists but is not a wanted file, so it never enters the list. Even with an interval of
    // zero nothing is sent early, and `start` falls back to 0.
    auto unmet = run_scan(request);
    ASSERT_EQ(unmet.size(), 2u);
    EXPECT_EQ(unmet[0].second.snapshot.source->len(), 4u);
    EXPECT_EQ(unmet[0].second.snapshot.start, 0u);
}

// A large folder's first item goes out before its listing is sorted; whichever way the first snapshot
// was found, it and every later one are prefixes of the final list, so nothing shown ever moves.
TEST(FolderScan, FirstSnapshotIsTheFirstItemAndEverySnapshotAPrefixOfTheLast) {
    struct Case {
        const char* what;
        std::vector<const char*> files;
        std::filesystem::path first;
        bool from_listing;  // a still sent ahead of the walk, which first_still names from the listing
    };
    // A.jpg beats a.JPG because they tie in lower case and 'A' is the smaller byte; \xFF.jpg sorts
    // as U+FFFD, after b and ~. first_still gives nothing when the least wanted file is a video,
    // since a still may yet fold it away, or when the folder has no wanted file of its own.
    const Case cases[] = {
        {"least by the viewer's order", {"b.jpg", "a.JPG", "A.jpg", "0.txt", "sub/0.jpg", "C.png"}, "A.jpg", true},
        {"a clip its still folds away", {"a.mov", "a.png", "b.jpg"}, "a.png", false},
        {"a clip alone stays", {"a.MOV", "b.png"}, "a.MOV", false},
        {"no file of the folder itself", {"notes.txt", "z/y.jpg", "b/x.jpg"}, "b/x.jpg", false},
        {"a name that is not UTF-8", {"\xFF.jpg", "~.jpg", "b.jpg"}, "b.jpg", true},
        {"a video first", {"a.mp4", "b.jpg"}, "a.mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An interval of zero allows a snapshot each time the list grows, while a minute holds
        // back the ones in between. The prefix rule has to hold for both, each with a fresh tree.
        for (const auto interval : {std::chrono::milliseconds(0), std::chrono::milliseconds(60000)}) {
            TempTree t;
            for (const char* f : c.files) t.file(f);
            auto request = folder_request(t.root());
            request.snapshot_interval = interval;
            const auto messages = run_scan(request);
            ASSERT_GE(messages.size(), 2u);
            ASSERT_EQ(messages.back().second.kind, ScanUpdate::Kind::Done);
            const Paths last = rel_items(messages[messages.size() - 2].second.snapshot, t.root());
            const Paths first = rel_items(messages[0].second.snapshot, t.root());
            ASSERT_FALSE(first.empty());
            EXPECT_EQ(first[0], c.first);
            EXPECT_EQ(scan::first_still(t.root(), false),
                      c.from_listing ? std::optional(t.root() / c.first) : std::nullopt);
            // The bound leaves out the last message, which is Done and carries no list to compare.
            for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
                const Paths items = rel_items(messages[i].second.snapshot, t.root());
                // This must stop the test on failure: the three-iterator std::equal below reads
                // items.size() elements of `last` and would run past its end if a snapshot were
                // longer.
                ASSERT_LE(items.size(), last.size());
                EXPECT_TRUE(std::equal(items.begin(), items.end(), last.begin())) << "snapshot " << i;
                EXPECT_EQ(messages[i].second.snapshot.start, 0u);
            }
        }
    }

    // Two folders, the first with nothing to show: the first item is the second folder's least.
    TempTree t;
    for (const char* f : {"one/notes.txt", "two/b.jpg", "two/a.jpg"}) t.file(f);
    auto request = folder_request(t.root() / "one");
    // Only the list of folders grows; root and scan_root still name `one`, though the items come
    // from `two`.
    request.folders.push_back(t.root() / "two");
    const auto messages = run_scan(request);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(rel_items(messages[0].second.snapshot, t.root()), (Paths{"two/a.jpg"}));
    EXPECT_EQ(rel_items(messages[1].second.snapshot, t.root()), (Paths{"two/a.jpg", "two/b.jpg"}));
}

TEST(FolderScan, NothingToShowSendsOnlyDone) {
    TempTree t;
    t.file("notes.txt");
    t.dir("empty");
    // A folder without images, a missing path and a plain file given as the folder all end the
    // same way: no error message and no empty snapshot, just Done.
    for (const auto& folder : {t.root(), t.root() / "missing", t.root() / "notes.txt"}) {
        SCOPED_TRACE(folder.string());
        ScanProgress progress;
        auto messages = run_scan(folder_request(folder), progress);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].second.kind, ScanUpdate::Kind::Done);
        EXPECT_EQ(progress.found(), 0u);
    }
}

TEST(FolderScan, OneLevelReportsSubfoldersWithoutListingThem) {
    TempTree t;
    t.file("top.png");
    t.file("zsub/inner.png");
    // The link points back at the tree that holds it, so a walk that followed links met on its way
    // would go round in circles.
    t.link("via-link", t.root());
    // ScanProgress is passed by value, yet the counts are read here afterwards: copies share one
    // state, which is also how the cancel test reaches a running scan.
    ScanProgress progress;
    auto request = folder_request(t.root() / "via-link");  // a link given as the folder is walked
    request.recursive = false;
    auto messages = run_scan(request, progress);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].second.snapshot.source->len(), 1u);
    EXPECT_EQ(progress.found(), 1u);
    // Files come before subfolders in the walk, so zsub is the last place reported and is still
    // current when the scan ends.
    EXPECT_EQ(progress.current(), "zsub") << "the walk passed the subfolder and said so";
}

TEST(FolderScan, CancelledScanSendsWhatItFoundThenDone) {
    TempTree t;
    // Starting at 100 gives each number three digits, so the names img100 to img159 sort in
    // numeric order.
    for (int i = 0; i < 60; ++i) t.file("img" + std::to_string(100 + i) + ".png");
    ScanProgress progress;
    auto request = folder_request(t.root());
    request.snapshot_interval = std::chrono::milliseconds(0);
    // A channel of one slot keeps the scan at most a message ahead of this test.
    auto [tx, rx] = bounded_channel<ScanMessage>(1);
    std::thread scanner(scan::stream_scan, request, progress, std::move(tx));
    auto first = rx.recv();
    ASSERT_TRUE(first);
    progress.request_cancel();
    // The first message may be the first item alone, sent before the walk began: it counts as found.
    std::vector<ScanMessage> rest;
    rest.push_back(std::move(*first));
    while (auto m = rx.recv()) rest.push_back(std::move(*m));
    // The join comes only after the channel has been drained. Joining earlier could hang, with the
    // scan blocked on the full slot and this thread waiting for the scan.
    scanner.join();

    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest.back().second.kind, ScanUpdate::Kind::Done);
    EXPECT_EQ(rest.back().first, 7u);
    const ScanUpdate& last = rest[rest.size() - 2].second;
    ASSERT_EQ(last.kind, ScanUpdate::Kind::Snapshot);
    EXPECT_LT(last.snapshot.source->len(), 60u) << "the walk stopped early";
    // The final snapshot after a cancel holds exactly what was counted as found; nothing counted
    // is dropped and nothing is added later.
    EXPECT_EQ(last.snapshot.source->len(), progress.found());
}

TEST(FolderScan, EndsQuietlyWhenTheReceiverIsGone) {
    TempTree t;
    for (int i = 0; i < 5; ++i) t.file(std::to_string(i) + ".png");
    auto request = folder_request(t.root());
    request.snapshot_interval = std::chrono::milliseconds(0);
    ScanProgress progress;
    // A structured binding lives until the end of the test, so rx is moved into an inner scope
    // whose end destroys the receiver before the scan starts.
    auto [tx, rx] = channel<ScanMessage>();
    { auto gone = std::move(rx); }
    scan::stream_scan(request, progress, std::move(tx));
    EXPECT_EQ(progress.found(), 1u) << "the first failed send ends the walk";
}

TEST(CollectImages, GathersInAnyOrderAndStopsOnCancel) {
    TempTree t;
    for (const char* f : {"b.jpg", "a.PNG", "sub/c.webp", "sub/d.mov", "x.txt", "e.zip"}) t.file(f);
    Paths out;
    ScanProgress progress;
    scan::collect_images(t.root(), true, false, &progress, out);
    // The collector promises no order, so the result is sorted before it is compared.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return scan::ci_path_cmp(a, b) < 0; });
    Paths rel;
    for (const auto& p : out) rel.push_back(p.lexically_relative(t.root()));
    EXPECT_EQ(rel, (Paths{"a.PNG", "b.jpg", "sub/c.webp", "sub/d.mov"}));
    EXPECT_EQ(progress.found(), 4u);

    Paths flat;
    // The progress pointer may be null. The three items are b.jpg, a.PNG and e.zip; the files in
    // sub are a level too deep.
    scan::collect_images(t.root(), false, true, nullptr, flat);
    EXPECT_EQ(flat.size(), 3u) << "one level, archives shown";

    Paths none;
    // The cancel request is already set when the next call starts, so that call adds nothing to
    // its output.
    progress.request_cancel();
    scan::collect_images(t.root(), true, false, &progress, none);
    EXPECT_TRUE(none.empty());
}

TEST(DirHasImage, ProbesDeepAndStopsOnTheDeadline) {
    TempTree t;
    t.file("deep/er/still/x.avif");
    t.file("notes/readme.txt");
    t.file("comics/book.cbr");
    std::atomic<bool> cancel{false};
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    EXPECT_EQ(scan::dir_has_image(t.root() / "deep", false, cancel, later), DirProbe::Found);
    EXPECT_EQ(scan::dir_has_image(t.root() / "notes", false, cancel, later), DirProbe::Missing);
    EXPECT_EQ(scan::dir_has_image(t.root() / "comics", false, cancel, later), DirProbe::Missing);
    EXPECT_EQ(scan::dir_has_image(t.root() / "comics", true, cancel, later), DirProbe::Found);
    // deep does hold an image, yet a deadline in the past gives Interrupted and not Found, and so
    // does the cancel flag below. Callers must keep this apart from Missing, which says that the
    // search found no image.
    EXPECT_EQ(scan::dir_has_image(t.root() / "deep", false, cancel, std::chrono::steady_clock::now() -
                                                                        std::chrono::seconds(1)),
              DirProbe::Interrupted);
    cancel = true;
    EXPECT_EQ(scan::dir_has_image(t.root() / "deep", false, cancel, later), DirProbe::Interrupted);
}

TEST(FolderScan, KernelFileSystemsAreToldByTheirMagic) {
    // A parent step that reaches "/" scans it recursively: /proc and /sys must not be entered.
    TempTree t;
    EXPECT_FALSE(is_pseudo_fs(t.root()));
    // A path that cannot be examined counts as an ordinary one instead of raising an error.
    EXPECT_FALSE(is_pseudo_fs(t.root() / "missing"));
    if (std::filesystem::exists("/proc/self")) EXPECT_TRUE(is_pseudo_fs("/proc"));
    if (std::filesystem::exists("/sys/kernel")) EXPECT_TRUE(is_pseudo_fs("/sys"));
}

TEST(FolderScan, RelDisplayAndEntryFilter) {
    // A path below the root shows its relative part. The root itself, and a path outside it, show
    // the root's last component, with a trailing slash ignored. "/" has no such component and is
    // shown whole.
    EXPECT_EQ(scan::rel_display("/photos/2024/may", "/photos"), "2024/may");
    EXPECT_EQ(scan::rel_display("/photos", "/photos"), "photos");
    EXPECT_EQ(scan::rel_display("/elsewhere", "/photos/"), "photos");
    EXPECT_EQ(scan::rel_display("/photos/caf\xE9", "/photos"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(scan::rel_display("/", "/"), "/");

    // Extensions are passed without their dot and in any case. Archives inside archives are not
    // accepted, and neither are subtitles or an empty extension.
    for (const char* yes : {"heic", "webm", "JPG", "mov"}) EXPECT_TRUE(scan::is_supported_archive_entry(yes)) << yes;
    for (const char* no : {"zip", "txt", "srt", "", "cbz"}) EXPECT_FALSE(scan::is_supported_archive_entry(no)) << no;
}

}  // namespace
}  // namespace kz::source
