// The main road in real use: folders of real JPEGs opened, browsed and left alone through the handle,
// on the real decode pool and the EGL renderer, driven only by the events and ticks the shell sends.

#include <sched.h>

#include <cstring>
#include <iterator>
#include <thread>

#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;
using Key = DecodeLog::Key;

constexpr std::uint32_t kBigW = 6000, kBigH = 4000;

Key fit_of(std::size_t item) { return {item, Purpose::Display, RepKind::Fit}; }

// Makes `folder` anew with the named files below it (subfolders as the names say); `fill` (index, path)
// writes each one.
template <typename Fill>
void make_folder(const std::filesystem::path& folder, const std::vector<std::string>& files, Fill&& fill) {
    std::filesystem::remove_all(folder);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::filesystem::create_directories((folder / files[i]).parent_path());
        fill(i, folder / files[i]);
    }
}

// A plain ustar archive of the files: names, sizes and data, nothing else.
void write_tar(const std::filesystem::path& out, const std::vector<std::filesystem::path>& files) {
    std::ofstream tar(out, std::ios::binary);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        char h[512] = {};
        std::snprintf(h, 100, "%s", file.filename().c_str());
        std::snprintf(h + 100, 8, "%07o", 0644u);
        std::snprintf(h + 108, 8, "%07o", 0u);
        std::snprintf(h + 116, 8, "%07o", 0u);
        std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
        std::snprintf(h + 136, 12, "%011o", 0u);
        std::memset(h + 148, ' ', 8);
        h[156] = '0';
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        unsigned sum = 0;
        for (char c : h) sum += static_cast<unsigned char>(c);
        std::snprintf(h + 148, 8, "%06o", sum);
        tar.write(h, sizeof h);
        tar.write(data.data(), static_cast<std::streamsize>(data.size()));
        const std::string pad((512 - data.size() % 512) % 512, '\0');
        tar.write(pad.data(), static_cast<std::streamsize>(pad.size()));
    }
    const std::string end(1024, '\0');
    tar.write(end.data(), static_cast<std::streamsize>(end.size()));
}

// Runs the calling thread, and every thread it starts meanwhile, on one core; puts it back at the end.
class OneCore {
public:
    OneCore() {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
            return;
        }
    }
    ~OneCore() {
        if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

// Opened, on screen, and every decode the engine wanted done.
void open_and_rest(MainRoad& road, const std::filesystem::path& folder) {
    road.open(folder);
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle()) << "the engine never went idle";
}

TEST(MainRoad, OpeningAFolderShowsItsFirstPictureAndPrefetchesTheNext) {
    MainRoad road;
    open_and_rest(road, jpeg_folder(8, kBigW, kBigH));
    EXPECT_EQ(road.core().content.displayed, 0u);
    // A 6000 x 4000 picture fitted into 640 x 400.
    EXPECT_EQ(road.image_size(), (Size{600, 400}));
    const auto& ring = road.core().pipeline.ring;
    EXPECT_TRUE(ring.slot_for_rep(1, RepKind::Fit)) << "the next picture was never decoded ahead";
    EXPECT_TRUE(ring.original_slot(0)) << "the picture shown never got its full resolution";

    // Next is served from the ring: shown at the press, no decode of its own.
    const std::size_t decodes = road.decodes().total();
    road.key("Space");
    EXPECT_TRUE(road.settled());
    EXPECT_EQ(road.core().content.displayed, 1u);
    EXPECT_EQ(road.decodes().starts(fit_of(1)), 1u);
    ASSERT_TRUE(road.idle());
    EXPECT_EQ(road.decodes().sync_decodes(), 0u);
    EXPECT_TRUE(road.decodes().repeated().empty());
    EXPECT_GE(road.decodes().total(), decodes);
}

TEST(MainRoad, AFileListPrefetchesTooAfterItsFirstPicture) {
    MainRoad road;
    const auto& folder = jpeg_folder(8, kBigW, kBigH);
    road.handle().open_paths(
        {(folder / "img0002.jpg").string(), (folder / "img0003.jpg").string(), (folder / "img0004.jpg").string()});
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    EXPECT_EQ(road.core().content.source->len(), 3u);
    EXPECT_TRUE(road.core().pipeline.ring.slot_for_rep(1, RepKind::Fit));
}

// An archive's first picture comes from the pool, like a folder's, never from the GUI thread; its
// neighbours come next.
TEST(MainRoad, AnArchivePrefetchesAfterItsFirstPicture) {
    MainRoad road;
    const auto& folder = jpeg_folder(8, kBigW, kBigH);
    const auto tar = folder.parent_path() / "four.tar";
    write_tar(tar, {folder / "img0000.jpg", folder / "img0001.jpg", folder / "img0002.jpg", folder / "img0003.jpg"});
    road.open(tar);
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    EXPECT_EQ(road.core().content.source->len(), 4u);
    EXPECT_EQ(road.decodes().sync_decodes(), 0u);
    EXPECT_EQ(road.core().content.displayed, 0u);
    EXPECT_TRUE(road.core().pipeline.ring.slot_for_rep(1, RepKind::Fit));
    road.key("Space");
    EXPECT_TRUE(road.settled());
}

// With fewer cores than decodes, the picture Next would show is decoded first: the decodes further down
// the list wait for it instead of taking an equal share of the cores. Four workers on one core, each
// decode a fixed amount of CPU work; only the current picture's full resolution runs beside the next
// picture's fit image.
TEST(MainRoad, TheNextPictureIsDecodedFirstWhenTheCoresAreScarce) {
    const OneCore one_core;
    if (!one_core.pinned()) GTEST_SKIP() << "the threads cannot be held to one core";
    MainRoad road(MainRoad::Options{.workers = 4, .cpu_work = std::chrono::milliseconds(100)});
    road.open(jpeg_folder(8, 160, 120));
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.decodes().wait_finished([](auto finished) { return finished(fit_of(1)) > 0; }));
    const auto behind = road.decodes().work_at_finish(fit_of(1));
    for (std::size_t item : {2u, 3u, 4u}) {
        SCOPED_TRACE(item);
        EXPECT_LT(behind.contains(fit_of(item)) ? behind.at(fit_of(item)) : 0.0, 0.5)
            << "took a share of the core from the next picture";
    }
    // The rest is not starved: everything wanted is done, and Next is served from the ring.
    ASSERT_TRUE(road.idle());
    EXPECT_TRUE(road.core().pipeline.ring.slot_for_rep(3, RepKind::Fit));
    road.key("Space");
    EXPECT_TRUE(road.settled());
}

// The first picture's full resolution and its neighbours' fit images land together: the neighbours are
// uploaded first, so that Next right after opening is shown from the ring, not after a long upload.
TEST(MainRoad, NeighboursAreUploadedBeforeTheFirstPicturesFullResolution) {
    MainRoad road;
    road.open(jpeg_folder(8, kBigW, kBigH));
    ASSERT_TRUE(road.settle());
    ASSERT_EQ(road.core().content.displayed, 0u);
    // On a fast machine the full resolution may finish while the first picture is still settling, before
    // any neighbour: it is then taken in at once, rightly, and there is no order left to check.
    if (road.core().pipeline.ring.original_slot(0))
        GTEST_SKIP() << "the full resolution arrived before the neighbours were asked for";
    // No tick while the pool works: everything it finished arrives at the next one.
    ASSERT_TRUE(road.decodes().wait_finished([](auto finished) {
        return finished(Key{0, Purpose::Display, RepKind::Original}) && finished(fit_of(1)) && finished(fit_of(2));
    }));
    ASSERT_TRUE(road.wait_outcomes_sent(1));  // the first picture's was taken in
    road.tick();
    const auto& ring = road.core().pipeline.ring;
    EXPECT_TRUE(ring.slot_for_rep(1, RepKind::Fit));
    EXPECT_TRUE(ring.slot_for_rep(2, RepKind::Fit));
    EXPECT_FALSE(ring.original_slot(0)) << "the full resolution went before the pictures Next shows";
    road.key("Space");
    EXPECT_TRUE(road.settled());
    EXPECT_EQ(road.core().content.displayed, 1u);
    ASSERT_TRUE(road.idle());
    EXPECT_TRUE(ring.original_slot(1));
}

// Taps of Next plan while the key is down (no full resolution then); the release plans again, so the
// picture the user stops on zooms into its own pixels, not the fit image blown up.
TEST(MainRoad, ZoomAfterTapsShowsTheFullResolution) {
    MainRoad road;
    open_and_rest(road, jpeg_folder(8, kBigW, kBigH));
    road.key("Space");  // onto item 1, resident: shown at once
    road.key("Space");  // onto item 2
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    EXPECT_EQ(road.core().content.displayed, 2u);
    road.menu("zoom_in");
    EXPECT_EQ(road.core().pipeline.presented_rep, RepKind::Original);
    EXPECT_EQ(road.image_size(), (Size{kBigW, kBigH}));
}

// Holding Next right after opening: the pictures are shown as the pool delivers them, nothing is
// decoded on the GUI thread and no full-resolution image is taken in until the key is released. The
// GUI thread's work per frame stays bounded: one upload at most, and only of a fit-sized picture.
TEST(MainRoad, HoldingNextStepsThroughThePicturesAsThePoolDeliversThem) {
    MainRoad road;
    road.core().pipeline.stage_times.enable();  // counts the uploads
    road.open(jpeg_folder(12, kBigW, kBigH));
    ASSERT_TRUE(road.settle());
    auto originals = [&] {
        std::size_t n = 0;
        for (const auto& slot : road.core().pipeline.ring.slots())
            n += slot.is_resident() && slot.rep == RepKind::Original;
        return n;
    };
    auto uploads = [&] {
        const auto& samples = road.core().pipeline.stage_times.samples();
        const auto it = samples.find("upload");
        return it == samples.end() ? std::size_t{0} : it->second.size();
    };
    const std::size_t originals_before = originals();
    // Pictures the settling already took in need no upload in the hold; every other one does.
    std::size_t to_upload = 0;
    for (std::size_t item = 1; item <= 6; ++item) to_upload += !road.core().pipeline.ring.slot_for_rep(item, RepKind::Fit);
    road.key_down("Space");
    std::size_t most_uploads_in_a_frame = 0, uploads_in_hold = 0;
    for (int i = 0; i < 3000 && road.core().content.displayed < 6u; ++i) {
        const std::size_t before = uploads();
        road.tick();
        if (i % 2) road.key_down("Space", true);  // the keyboard's repeat
        most_uploads_in_a_frame = std::max(most_uploads_in_a_frame, uploads() - before);
        uploads_in_hold += uploads() - before;
        road.wait_for_pool();
    }
    EXPECT_GE(road.core().content.displayed, 6u);
    EXPECT_EQ(originals(), originals_before);
    EXPECT_LE(most_uploads_in_a_frame, 1u);
    EXPECT_GE(uploads_in_hold, to_upload);  // the pictures stepped through came up one frame at a time
    const auto& ring = road.core().pipeline.ring;
    for (std::size_t i = 0; i < ring.slots().size(); ++i)
        if (ring.slots()[i].is_resident() && ring.slots()[i].rep == RepKind::Fit)
            EXPECT_LE(ring.slot_bytes()[i], 640u * 400u * 4u);
    road.key_up("Space");
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    EXPECT_TRUE(road.core().pipeline.ring.original_slot(*road.core().content.displayed));
    EXPECT_EQ(road.decodes().sync_decodes(), 0u);
}

// 500 items: more targets than the ring holds beside the full-resolution window. The engine settles:
// no wake, no decode asked for twice, and nothing new however long it stays.
TEST(MainRoad, ALongListGoesIdleWithoutDecodingAnythingTwice) {
    MainRoad road;
    road.open(jpeg_folder(500, 160, 120));
    ASSERT_TRUE(road.settle());
    const auto ticks = road.idle(3000);
    ASSERT_TRUE(ticks) << "still waking after 3000 ticks";
    EXPECT_TRUE(road.decodes().repeated().empty());
    const std::size_t decodes = road.decodes().total();
    for (int i = 0; i < 50; ++i) road.tick(std::chrono::milliseconds(100));
    EXPECT_EQ(road.decodes().total(), decodes);
    EXPECT_FALSE(road.wake_requested());
    EXPECT_EQ(road.take_effects().back(), CoreEffectFfi::Case::ClearWake);

    // A move to the next item is shown from the ring; the engine decodes only what the move brought
    // into reach (the item now ahead, the full resolution of the new neighbour) and rests again.
    road.key("Space");
    EXPECT_TRUE(road.settled());
    ASSERT_TRUE(road.idle(3000));
    EXPECT_LE(road.decodes().total(), decodes + 4);
    EXPECT_EQ(road.decodes().starts({2, Purpose::Display, RepKind::Original}), 1u);
}

// The launch options of a folder act on the whole listing the real scan finds, however early its
// first picture is shown: `vorla DIR --reverse --start-at 100` opens on item 100.
TEST(MainRoad, LaunchStartsApplyThroughTheFolderScan) {
    const auto& folder = jpeg_folder(120, 160, 120);
    const struct {
        std::vector<std::string> options;
        std::optional<std::size_t> start;  // none: a random item
        std::uint8_t direction;            // what a slideshow step or a held move repeats
    } cases[] = {
        {{"--start-at", "5"}, 4, 0},
        {{"--start-at", "img0107.jpg"}, 107, 0},
        {{"--start-at", "no-such-name.jpg"}, 0, 0},
        {{"--reverse"}, 119, 1},
        {{"--reverse", "--start-at", "100"}, 99, 1},
        {{"--shuffle"}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front() + (c.options.size() > 1 ? " " + c.options.back() : std::string()));
        MainRoad road;
        std::vector<std::string> args{"vorla", folder.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        road.handle().apply_launch_args(args, "1.0");
        ASSERT_TRUE(road.handle().open_launch_paths());
        ASSERT_TRUE(road.settle());
        const auto& content = road.core().content;
        EXPECT_EQ(content.source->len(), 120u);
        ASSERT_TRUE(content.displayed);
        if (c.start) EXPECT_EQ(*content.displayed, *c.start);
        EXPECT_EQ(static_cast<std::size_t>(content.playlist.cursor), *content.displayed);
        EXPECT_EQ(road.core().time.slideshow_direction, c.direction);
        // Used once: the user's own move goes on from there.
        road.key("Space");
        ASSERT_TRUE(road.settle());
        if (c.direction == 0) EXPECT_EQ(content.displayed, *c.start + 1);
    }
}

// A folder of three pictures with a subfolder of two, under the scratch folder; `name` is the folder's
// name as bytes (any but "/" and NUL). Made once per name.
std::filesystem::path folder_with_subfolder(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path top = main_road_detail::scratch_root() / "trees" / name;
    if (fs::exists(top / "sub" / "e.jpg")) return top;
    fs::create_directories(top / "sub");
    const fs::path& pictures = jpeg_folder(2, 160, 120);
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg", "sub/d.jpg", "sub/e.jpg"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        fs::copy_file(pictures / (i % 2 ? "img0001.jpg" : "img0000.jpg"), top / names[i],
                      fs::copy_options::overwrite_existing);
    return top;
}

// One file given opens its own folder one level deep with that file current, whatever the recursive
// setting or flag; a folder given is walked as the flag, else the setting, says.
TEST(MainRoad, OneFileOpensItsFolderOneLevelDeepAndAFolderAsAsked) {
    const auto top = folder_with_subfolder("levels");
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool recursive_setting;
        std::size_t items;
        const char* current;
    } cases[] = {
        {"a file", {(top / "b.jpg").string()}, true, 3, "b.jpg"},
        {"a file with --recursive", {"--recursive", (top / "b.jpg").string()}, false, 3, "b.jpg"},
        {"a folder, recursive setting", {top.string()}, true, 5, "a.jpg"},
        {"a folder, flat setting", {top.string()}, false, 3, "a.jpg"},
        {"a folder with --no-recursive", {"--no-recursive", top.string()}, true, 3, "a.jpg"},
        {"a folder with --recursive", {"--recursive", top.string()}, false, 5, "a.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainRoad road;
        road.core().prefs.settings.recursive = c.recursive_setting;
        road.launch(c.args, false);
        ASSERT_TRUE(road.settle());
        const auto& content = road.core().content;
        EXPECT_EQ(content.source->len(), c.items);
        ASSERT_TRUE(content.displayed);
        EXPECT_EQ(content.source->name(*content.displayed), c.current);
    }
}

// Launch paths relative to the working folder open as absolute paths with their bytes kept: the
// copied file path, the remembered folder and the folder the list came from all name the real place.
TEST(MainRoad, RelativeLaunchPathsOpenAsAbsolutePaths) {
    namespace fs = std::filesystem;
    const fs::path top = folder_with_subfolder("rel \xff\xfe photos");  // not UTF-8
    const fs::path was = fs::current_path();
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{was};
    const struct {
        const char* what;
        fs::path cwd;
        std::string arg;
        const char* current;
    } cases[] = {
        {"the working folder", top, ".", "a.jpg"},
        {"a folder with a slash", top.parent_path(), top.filename().string() + "/", "a.jpg"},
        {"a file through . and ..", top / "sub", "./../b.jpg", "b.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::current_path(c.cwd);
        MainRoad road;
        road.launch({"--no-recursive", c.arg}, false);
        ASSERT_TRUE(road.settle());
        const auto& content = road.core().content;
        ASSERT_TRUE(content.displayed);
        EXPECT_EQ(content.source->name(*content.displayed), c.current);
        EXPECT_EQ(content.root.native(), top.native());
        EXPECT_EQ(road.core().prefs.settings.last_folder, std::nullopt) << "a folder that is not UTF-8 is not stored";
        road.menu("copy_path");
        EXPECT_EQ(road.handle().clipboard_text_file(), (top / c.current).native());
    }
    // A UTF-8 folder is remembered as its absolute path.
    const fs::path named = folder_with_subfolder("rel photos");
    fs::current_path(named);
    MainRoad road;
    road.launch({"."}, false);
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(road.core().prefs.settings.last_folder, named);
}

// A folder move right after a delete, before the deleted picture has left the list (160 ms), lands
// on the next folder's first picture and stays there: the removal is applied first, not after.
TEST(MainRoad, AFolderMoveRightAfterADeleteIsNotUndoneByTheRemoval) {
    namespace fs = std::filesystem;
    // Made anew on each run: a repeated run would otherwise find the last run's folders as it left them.
    const fs::path top = main_road_detail::scratch_root() / "delete-then-move";
    const fs::path home = main_road_detail::scratch_root() / "delete-then-move-home";
    fs::remove_all(top);
    fs::remove_all(home);
    fs::create_directories(top / "A");
    fs::create_directories(top / "B");
    const fs::path& pictures = jpeg_folder(2, 160, 120);
    for (const char* name : {"A/a1.jpg", "A/a2.jpg", "A/a3.jpg", "B/b1.jpg", "B/b2.jpg"})
        fs::copy_file(pictures / "img0000.jpg", top / name, fs::copy_options::overwrite_existing);
    // The Trash of a home of the test's own, outside the folder opened with its subfolders.
    const char* old = std::getenv("XDG_DATA_HOME");
    struct Back {
        std::optional<std::string> value;
        ~Back() { value ? ::setenv("XDG_DATA_HOME", value->c_str(), 1) : ::unsetenv("XDG_DATA_HOME"); }
    } back{old ? std::optional<std::string>(old) : std::nullopt};
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);

    MainRoad road;
    road.launch({"--recursive", top.string()}, false);
    ASSERT_TRUE(road.settle());
    road.key("Space");
    ASSERT_TRUE(road.settle());
    const auto& content = road.core().content;
    ASSERT_EQ(content.source->name(*content.displayed), "a2.jpg");
    road.menu("delete");
    ASSERT_FALSE(fs::exists(top / "A/a2.jpg"));
    road.tick(std::chrono::milliseconds(40));
    road.menu("next_folder");
    road.tick(std::chrono::milliseconds(200));
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(content.source->len(), 4u);
    EXPECT_EQ(content.source->path(*content.displayed), top / "B/b1.jpg");
}

// Closing while a slow decode runs (an input that takes 5 s but stops when cancelled): dropping the
// handle cancels it rather than waiting for it.
TEST(MainRoad, DroppingTheHandleCancelsARunningDecode) {
    std::shared_ptr<DecodeLog> log;
    {
        MainRoad road(MainRoad::Options{.stall = std::chrono::seconds(5)});
        log = road.decode_log();
        road.open(jpeg_folder(8, 160, 120));
        // Bounded by the wall clock, not a count of ticks: on a loaded machine a worker may take a
        // while to be scheduled at all.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (log->total() == 0 && std::chrono::steady_clock::now() < give_up) {
            road.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(log->total(), 0u) << "no decode started";
    }
    EXPECT_GE(log->stalls_cancelled(), 1u);
    EXPECT_EQ(log->stalls_timed_out(), 0u) << "the drop waited for a decode to run out";
}

// A compare flip that carries the zoom shows the pinned item's full resolution, which is resident.
TEST(MainRoad, ACompareFlipAtZoomShowsThePinnedOriginal) {
    MainRoad road;
    open_and_rest(road, jpeg_folder(8, kBigW, kBigH));
    road.menu("compare_pin");  // item 0
    road.key("Space");
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    road.menu("zoom_in");
    ASSERT_EQ(road.image_size(), (Size{kBigW, kBigH}));
    road.menu("compare_toggle");  // back to the pin, same size: the zoom is carried
    EXPECT_EQ(road.core().content.displayed, 0u);
    EXPECT_GT(road.core().view.zoom, 1.001f);
    EXPECT_EQ(road.core().pipeline.presented_rep, RepKind::Original);
    EXPECT_EQ(road.image_size(), (Size{kBigW, kBigH}));
}

// In Fill mode a strip click on a picture not decoded yet shows its thumbnail at once; the whole
// picture replaces it once decoded, and stays.
TEST(MainRoad, AStripClickInFillEndsOnTheWholePicture) {
    MainRoad road;
    open_and_rest(road, jpeg_folder(100, 1600, 1200));
    road.menu("thumbnails");
    road.handle().thumbs_set_viewport(60, 75, 55, 80);  // the strip scrolled there
    ASSERT_TRUE(road.idle());
    ASSERT_NE(road.core().pipeline.thumbs.cache().find(70), nullptr) << "no thumbnail to stand in";
    road.menu("scale_fill");
    road.handle().thumb_click(70);
    EXPECT_EQ(road.core().content.displayed, 70u);
    // The thumbnail stands in, unless a worker finished the whole picture while the click was being
    // handled (a busy machine may hold the GUI thread back that long): then it may already show.
    const bool whole_ready = road.decodes().finishes({70, Purpose::Display, RepKind::Original}) > 0;
    if (!whole_ready) EXPECT_LE(road.image_size().first, 512u);
    EXPECT_TRUE(road.tick_until([&] { return road.image_size() == Size{1600, 1200}; }));
    EXPECT_FALSE(road.core().pipeline.preview_resident.contains(70));
    EXPECT_EQ(road.core().content.displayed, 70u);
}


// --- The launch's first picture, decoded while the canvas still has no GL context ---

// A launch of `paths` as the shell makes it, with the early first picture or without: the canvas attaches
// after the early decode starts and before the launch paths open; ticked until the first item is
// resolved (shown, or its error card up) and the engine is idle.
std::unique_ptr<MainRoad> launched(MainRoad::Options options, const std::vector<std::string>& paths, bool early) {
    options.attach = false;
    auto road = std::make_unique<MainRoad>(std::move(options));
    road->start_launch(paths, early);
    road->attach();
    road->open_launch();
    EXPECT_TRUE(road->tick_until([&] { return road->settled(); })) << paths.front();
    EXPECT_TRUE(road->idle()) << "the engine never went idle";
    return road;
}

std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header (with a correct checksum) announces 100000 x 100000 pixels, and nothing else.
std::string huge_png() {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string ihdr = "IHDR" + be32(100000) + be32(100000) + std::string{8, 6, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32_of(ihdr));
}

// The launch file starts decoding before the canvas has a GL context; the pool takes that result rather
// than decoding the file again, and the screen is the one the ordinary launch shows.
TEST(MainRoad, TheLaunchFileDecodesBeforeTheRendererAndShowsTheSamePicture) {
    const std::filesystem::path file = jpeg_folder(8, kBigW, kBigH) / "img0003.jpg";
    MainRoad road(MainRoad::Options{.attach = false});
    road.start_launch({file.string()}, true);
    // Its own one-item source: item 0, the display size of a 640 x 400 canvas.
    ASSERT_TRUE(road.decodes().wait_finished([](auto finishes) { return finishes(fit_of(0)) == 1; }));
    EXPECT_FALSE(road.core().surface.renderer);
    EXPECT_EQ(road.decodes().total(), 1u);

    road.attach();
    road.open_launch();
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    EXPECT_EQ(road.core().content.displayed, 3u);
    EXPECT_EQ(road.image_size(), (Size{600, 400}));
    EXPECT_EQ(road.decodes().starts(fit_of(3)), 0u) << "the launch file was decoded again";
    EXPECT_FALSE(road.core().pipeline.first_decode->holds());

    const auto ordinary = launched({}, {file.string()}, false);
    EXPECT_EQ(ordinary->decodes().starts(fit_of(3)), 1u);
    EXPECT_EQ(ordinary->core().content.displayed, 3u);
    EXPECT_TRUE(road.host().read_rgba8() == ordinary->host().read_rgba8()) << "the screens differ";
}

// A launch of a folder decodes the folder's first item while the canvas has no GL context yet, finding it
// from the folder's listing as the launch's scan does (the least name in the viewer's order, files before
// subfolders); the pool takes that result rather than decoding it again, and the screen is the one the
// ordinary launch shows. A folder with no picture of its own decodes nothing early.
TEST(MainRoad, TheLaunchFolderDecodesItsFirstItemBeforeTheRenderer) {
    namespace fs = std::filesystem;
    const fs::path small_a = jpeg_folder(2, 160, 120) / "img0000.jpg", small_b = jpeg_folder(2, 160, 120) / "img0001.jpg";
    const struct {
        const char* name;
        std::vector<std::string> files;  // below the folder; the pictures alternate
        const char* first;               // the item shown first, below the folder
        bool early;                      // its picture is decoded before the canvas attaches
    } cases[] = {
        {"names in the viewer's order", {"img10.jpg", "b.jpg", "img9.jpg", "A.jpg", "0/z.jpg"}, "A.jpg", true},
        {"a camera's names", {"IMG_0002.JPG", "IMG_0010.JPG", "IMG_0001.JPG", "notes.txt"}, "IMG_0001.JPG", true},
        {"pictures only in a subfolder", {"sub/a.jpg", "sub/b.jpg", "readme.txt"}, "sub/a.jpg", false},
    };
    const fs::path root = main_road_detail::scratch_root() / "launch-folders";
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.name);
        const fs::path folder = root / std::to_string(k);
        make_folder(folder, c.files,
                    [&](std::size_t i, const fs::path& to) { fs::copy_file(i % 2 ? small_b : small_a, to); });
        MainRoad road(MainRoad::Options{.attach = false});
        road.start_launch({folder.string()}, true);
        if (c.early)
            ASSERT_TRUE(road.decodes().wait_finished([](auto finishes) { return finishes(fit_of(0)) == 1; }));
        EXPECT_FALSE(road.core().surface.renderer);
        road.attach();
        road.open_launch();
        ASSERT_TRUE(road.settle());
        ASSERT_TRUE(road.idle());
        ASSERT_EQ(road.core().content.displayed, 0u);
        EXPECT_EQ(road.core().content.source->path(0), std::optional(folder / c.first));
        EXPECT_EQ(road.decodes().starts(fit_of(0)), 1u) << "the first item was decoded twice";
        EXPECT_FALSE(road.core().pipeline.first_decode->holds());
        const auto ordinary = launched({}, {folder.string()}, false);
        EXPECT_TRUE(road.host().read_rgba8() == ordinary->host().read_rgba8()) << "the screens differ";
    }
}

// The shell starts the early decode before it shows the window, and the canvas attaches and ticks before
// the launch paths open: those ticks must not throw the early result away.
TEST(MainRoad, TicksBeforeTheLaunchOpensKeepTheEarlyDecode) {
    const std::filesystem::path file = jpeg_folder(8, kBigW, kBigH) / "img0005.jpg";
    MainRoad road(MainRoad::Options{.attach = false});
    road.start_launch({file.string()}, true);
    road.attach();
    for (int i = 0; i < 20; ++i) road.tick();
    ASSERT_TRUE(road.core().pipeline.first_decode->holds());
    road.open_launch();
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(road.core().content.displayed, 5u);
    EXPECT_EQ(road.decodes().starts(fit_of(5)), 0u) << "the launch file was decoded again";
    EXPECT_FALSE(road.core().pipeline.first_decode->holds());
}

// An early decode the engine does not ask for (the canvas has another size by the time it attaches) is
// dropped once the picture is shown, which the ordinary road brings.
TEST(MainRoad, AFirstDecodeOfAnotherSizeIsDroppedAndTheOrdinaryRoadRuns) {
    const std::filesystem::path file = jpeg_folder(8, 160, 120) / "img0002.jpg";
    MainRoad road(MainRoad::Options{.attach = false});
    std::vector<std::string> args{"vorla", file.string()};
    road.handle().apply_launch_args(args, "0.0");
    (void)road.handle().prepare_first_picture(320, 200);  // no frame is asked for, only the decode
    road.attach();  // 640 x 400
    road.open_launch();
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(road.core().content.displayed, 2u);
    EXPECT_EQ(road.decodes().starts(fit_of(2)), 1u);
    EXPECT_FALSE(road.core().pipeline.first_decode->holds());
}

// A launch picture is offered a first frame on the CPU where the renderer draws it as one plain pass:
// below a toolbar over the canvas too, where a photo fitted to the whole canvas is drawn a little
// smaller than its pixels (a fit image has no mip levels, so that is plain bilinear sampling as well).
// The info line over the picture is drawn by the renderer alone: no frame is offered. Every picture
// that is offered one gets it.
TEST(MainRoad, AFirstFrameIsOfferedOnlyForAPictureThatCanHaveOne) {
    const struct {
        const char* name;
        std::uint32_t width, height, inset;
        const char* option;
        bool offered;
    } cases[] = {
        {"a photo without a toolbar over it", 640, 480, 0, nullptr, true},
        {"a small picture below the toolbar", 160, 120, 20, nullptr, true},
        {"a photo drawn smaller below the toolbar", 640, 480, 20, nullptr, true},
        {"a panorama low enough below the toolbar", 2000, 400, 20, nullptr, true},
        {"a photo under the info line", 640, 480, 0, "--info", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = jpeg_folder(1, c.width, c.height) / "img0000.jpg";
        MainRoad road(MainRoad::Options{.width = 320, .height = 200, .attach = false});
        std::vector<std::string> args{"vorla"};
        if (c.option) args.emplace_back(c.option);
        args.push_back(file.string());
        road.handle().apply_launch_args(args, "0.0");
        road.handle().set_content_top_inset(c.inset);
        auto ready = std::make_shared<std::atomic<bool>>(false);
        EXPECT_EQ(road.handle().prepare_first_picture(320, 200, [ready] { ready->store(true); }), c.offered);
        if (!c.offered) continue;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(ready->load());
        const auto frame = road.handle().take_first_frame();
        ASSERT_TRUE(frame.has_value()) << "offered a frame that did not come";
        EXPECT_EQ(std::pair(frame->width, frame->height), std::pair(320u, 200u));
    }
}

// The first frame a launch of `path` offers for a 320 x 200 canvas, waited for: none when none was offered.
struct OfferedFrame {
    bool offered = false;
    std::optional<engine::FirstFrame> frame;
};

OfferedFrame first_frame_of(const std::filesystem::path& path) {
    MainRoad road(MainRoad::Options{.width = 320, .height = 200, .attach = false});
    road.handle().apply_launch_args({"vorla", path.string()}, "0.0");
    auto ready = std::make_shared<std::atomic<int>>(0);
    OfferedFrame out;
    out.offered = road.handle().prepare_first_picture(320, 200, [ready] { ready->fetch_add(1); });
    if (!out.offered) return out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ready->load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ready->load(), 1) << "the frame's readiness was told " << ready->load() << " times";
    out.frame = road.handle().take_first_frame();
    return out;
}

// A launch of a folder is offered the first frame on the CPU as a launch of one file is: the frame of the
// item the folder's scan puts first, the same frame a launch of that file draws. A folder whose first item
// is no still picture it can decode (pictures only in a subfolder, a clip first, a broken picture first,
// nothing at all) is told that no frame is coming, so that the canvas comes up at once.
TEST(MainRoad, ALaunchFolderIsOfferedTheFirstFrameOfItsFirstItem) {
    namespace fs = std::filesystem;
    const fs::path other = jpeg_folder(2, 160, 120) / "img0000.jpg", first = jpeg_folder(2, 160, 120) / "img0001.jpg";
    const std::string broken("\xff\xd8\xff\xe0\x00\x10JFIF\x00garbage", 18);
    const struct {
        const char* name;
        std::vector<std::string> files;  // below the folder: the first picture is `first`, the rest `other`
        const char* shown;               // the item whose frame comes, below the folder; none without
    } cases[] = {
        {"a camera's names", {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0010.JPG"}, "IMG_0001.JPG"},
        {"names in the viewer's order", {"A.jpg", "b.jpg", "img9.jpg", "img10.jpg", "0/z.jpg"}, "A.jpg"},
        {"pictures only in a subfolder", {"sub/a.jpg", "sub/b.jpg", "readme.txt"}, nullptr},
        {"a clip first", {"a.mov", "b.jpg"}, nullptr},
        {"a broken picture first", {"a.jpg", "b.jpg"}, nullptr},
        {"nothing to show", {"readme.txt"}, nullptr},
    };
    const fs::path root = main_road_detail::scratch_root() / "launch-folder-frames";
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.name);
        const fs::path folder = root / std::to_string(k);
        make_folder(folder, c.files, [&](std::size_t i, const fs::path& to) {
            if (std::string_view(c.name) == "a broken picture first" && i == 0)
                std::ofstream(to, std::ios::binary).write(broken.data(), std::ssize(broken));
            else
                fs::copy_file(i == 0 ? first : other, to);
        });
        const OfferedFrame offered = first_frame_of(folder);
        ASSERT_TRUE(offered.offered) << "no frame offered for a folder";
        if (!c.shown) {
            EXPECT_FALSE(offered.frame.has_value()) << "a frame came for a folder without a first still";
            continue;
        }
        ASSERT_TRUE(offered.frame.has_value()) << "offered a frame that did not come";
        const OfferedFrame file = first_frame_of(folder / c.shown);
        ASSERT_TRUE(file.frame.has_value());
        EXPECT_EQ(std::pair(offered.frame->width, offered.frame->height), std::pair(320u, 200u));
        EXPECT_TRUE(offered.frame->pixels == file.frame->pixels) << "the frame is not the first item's";
    }
}

// A launch file that fails (unreadable bytes, a header past the pixel cap, a decoder that throws) gives
// the same error card with the early decode as without it, and the process goes on.
TEST(MainRoad, AFailingLaunchFileGivesTheOrdinaryErrorCard) {
    namespace fs = std::filesystem;
    const fs::path root = main_road_detail::scratch_root() / "failing-launch";
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string good;
    {
        std::ifstream in(jpeg_folder(8, 160, 120) / "img0000.jpg", std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const Case cases[] = {
        {"broken.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00garbage", 18)},
        {"huge.png", huge_png()},
        {"throws.jpg", good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root / c.name;
        fs::create_directories(dir);
        std::ofstream(dir / c.name, std::ios::binary).write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        MainRoad::Options options;
        options.throw_for = "throws.jpg";
        const std::vector<std::string> paths{(dir / c.name).string()};
        const auto early = launched(options, paths, true);
        const auto ordinary = launched(options, paths, false);
        const std::string error = early->handle().current_decode_error();
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error, ordinary->handle().current_decode_error());
        EXPECT_EQ(early->core().content.displayed, 0u);
        EXPECT_TRUE(early->host().read_rgba8() == ordinary->host().read_rgba8()) << "the screens differ";
    }
}

// Files named at launch that can be no item (an archive kind this viewer does not read) are named in a
// toast: alone in their folder, beside a picture in a file list, and all of a list. A folder with
// nothing to show says so even when nothing was on screen before.
TEST(MainRoad, LaunchFilesThatCanBeNoItemAreNamed) {
    namespace fs = std::filesystem;
    const fs::path root = main_road_detail::scratch_root() / "no-item";
    fs::create_directories(root / "alone");
    fs::create_directories(root / "list");
    fs::create_directories(root / "empty");
    std::ofstream(root / "alone" / "book.cb7") << "7z";
    std::ofstream(root / "list" / "book.cb7") << "7z";
    std::ofstream(root / "list" / "notes.cb7") << "7z";
    fs::copy_file(jpeg_folder(8, 160, 120) / "img0000.jpg", root / "list" / "a.jpg",
                  fs::copy_options::overwrite_existing);
    const struct {
        const char* what;
        std::vector<fs::path> paths;
        std::string toast;
        std::size_t items;
    } cases[] = {
        {"alone in its folder", {root / "alone" / "book.cb7"}, "\u201cbook.cb7\u201d isn't a picture or a video", 0},
        {"beside a picture", {root / "list" / "a.jpg", root / "list" / "book.cb7"},
         "\u201cbook.cb7\u201d isn't a picture or a video", 1},
        {"all of a list", {root / "list" / "book.cb7", root / "list" / "notes.cb7"},
         "\u201cbook.cb7\u201d and 1 other aren't pictures or videos", 0},
        {"a folder of nothing", {root / "empty"}, "No images in \u201cempty\u201d", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainRoad road;
        std::vector<std::string> paths;
        for (const auto& p : c.paths) paths.push_back(p.string());
        road.launch(paths, false);
        EXPECT_TRUE(road.tick_until([&] { return !toast(road).empty(); })) << "no word";
        EXPECT_EQ(toast(road), c.toast);
        EXPECT_EQ(road.core().content.playlist.len, c.items);
    }
}

// Quitting before the window appears: the early decode (an input that stops only when cancelled) is
// cancelled and its thread ends with the handle.
TEST(MainRoad, QuittingBeforeTheWindowAppearsLeavesNoFirstDecodeRunning) {
    std::shared_ptr<DecodeLog> log;
    {
        MainRoad road(MainRoad::Options{.stall = std::chrono::seconds(30), .attach = false});
        log = road.decode_log();
        road.launch({(jpeg_folder(8, 160, 120) / "img0001.jpg").string()}, true);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (log->total() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(log->total(), 1u);
    }
    EXPECT_EQ(log->stalls_cancelled(), 1u);
    EXPECT_EQ(log->stalls_timed_out(), 0u);
    EXPECT_EQ(log->finished_count(), 1u) << "the decode outlived the handle";
}

}  // namespace
}  // namespace kz::bridge::testing
