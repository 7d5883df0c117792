// Holding a navigation key on the main road: the pictures stepped through go into their textures a
// slice a tick (new storage in one tick, the pixels over the next ones), so no frame of the hold waits
// for a whole upload, and every picture the hold shows is the whole picture, as a single press shows it.
#include <malloc.h>
#include <sys/prctl.h>

#include <algorithm>
#include <optional>

#include "decode/pixel_recycler.h"
#include "main_road_harness.h"
#include "render/gl_renderer.h"

namespace kz::bridge::testing {
namespace {

render::GlRenderer& gl(MainRoad& road) { return static_cast<render::GlRenderer&>(*road.core().surface.renderer); }

// A road whose ring holds some 20 fit images beside the full-resolution window, opened on `folder` and
// settled: fewer targets than a hold through a long folder steps through.
void open_with_a_small_ring(std::optional<MainRoad>& road, const std::filesystem::path& folder) {
    MainRoad::Options options;
    options.decode_budget = 40 << 20;
    options.attach = false;
    road.emplace(options);
    road->core().pipeline.image_budget = options.decode_budget + decode::recycle_room() + (24 << 20);
    road->attach();
    road->open(folder);
    ASSERT_TRUE(road->settle());
}

// The two pictures of `folder` (they alternate) as a press shows them, each uploaded at once.
void screens_of_a_press(const std::filesystem::path& folder, std::vector<std::uint8_t> (&expected)[2]) {
    MainRoad reference;
    reference.open(folder);
    ASSERT_TRUE(reference.settle());
    expected[0] = reference.read_without_pie();
    reference.key("Space");
    ASSERT_TRUE(reference.settle());
    ASSERT_EQ(reference.core().content.displayed, 1u);
    expected[1] = reference.read_without_pie();
    ASSERT_NE(expected[0], expected[1]);
}

TEST(HoldUploadRoad, AHeldKeyUploadsASliceATickAndShowsEveryPictureWhole) {
    // 1600 x 1000 pictures fit the 640 x 400 screen at 1 MB: a new texture is four slices, and so are
    // its pixels.
    const auto& folder = jpeg_folder(40, 1600, 1000);
    constexpr std::uint64_t slice = 256 << 10;

    std::vector<std::uint8_t> expected[2];
    screens_of_a_press(folder, expected);
    if (HasFatalFailure()) return;

    MainRoad road;
    road.core().pipeline.hold_upload_slice = slice;
    // New storage on pages new to the process, which costs what a slice does (storage on warm pages
    // costs next to nothing and goes with a slice: see NewStorageDuringAHoldFindsItsPagesWarm).
    gl(road).set_storage_warming(false);
    road.open(folder);
    ASSERT_TRUE(road.settle());
    ASSERT_EQ(road.read_without_pie(), expected[0]);

    road.key_down("Space");
    const engine::Instant repeating_from = road.now() + road.core().time.hold_delay;
    std::size_t shown = 0, storage_alone = 0, slices = 0;
    std::optional<std::size_t> last = road.core().content.displayed;
    for (int i = 0; i < 4000 && shown < 12; ++i) {
        const auto before = gl(road).upload_counts();
        road.tick();
        const auto after = gl(road).upload_counts();
        const std::uint64_t made = after.bytes_made - before.bytes_made;
        const std::uint64_t copied = after.bytes_copied - before.bytes_copied;
        // The picture a press waits for before the hold repeats goes in at once; from then on a tick
        // makes new storage or copies a slice, never more.
        if (road.now() >= repeating_from) {
            EXPECT_LE(made + copied, std::max(made, slice)) << "tick " << i << ": " << made << " bytes of new "
                                                            << "storage and " << copied << " copied";
            storage_alone += made > 0 && copied == 0;
            slices += copied > 0;
        }
        const auto displayed = road.core().content.displayed;
        // A picture the hold waited for too long lands under the closing progress pie: the next is compared.
        if (road.settled() && displayed != last && !road.core().panels.pie_shown) {
            last = displayed;
            ++shown;
            EXPECT_EQ(road.host().read_rgba8(), expected[*displayed % 2]) << "picture " << *displayed;
        }
        road.wait_for_pool();
    }
    EXPECT_GE(shown, 12u);
    EXPECT_GE(storage_alone, 3u) << "new textures made in ticks of their own";
    EXPECT_GE(slices, 4 * (storage_alone - 1)) << "each picture's pixels a slice a tick (the last may be under way)";

    // Released, the last picture stays whole and the engine settles as after any hold.
    road.key_up("Space");
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    EXPECT_EQ(road.host().read_rgba8(), expected[*road.core().content.displayed % 2]);
    EXPECT_FALSE(gl(road).slot_upload_running());
    EXPECT_EQ(road.decodes().sync_decodes(), 0u);
}

// On the software rasteriser a new texture's storage is process memory that the driver allocates and
// clears on the GUI thread: on pages new to the process a fault each (some 1,700 for a 1620 x 1080
// picture, 25 ms here). While a key is held the renderer keeps heap blocks warm for it, so the new
// storage the hold makes finds its pages present, goes in with a slice of its pixels, and every picture
// shows whole. Where the ring still fills (nothing left behind to take a texture from), that is from the
// press on, tap or hold: the textures made before the hold repeats are warm too.
TEST(HoldUploadRoad, NewStorageDuringAHoldFindsItsPagesWarm) {
    // The heap as the viewer sets it (shell/heap_tuning.h); huge pages, when the kernel has some free,
    // fault 2 MiB at a time: without them the faults count the pages.
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 16 << 20), 1);
    ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, 32 << 20), 1);
    ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
    const auto& folder = jpeg_folder(40, 1600, 1000);
    constexpr std::uint64_t slice = 256 << 10;
    constexpr std::uint64_t storage_pages = 640 * 400 * 4 / 4096;

    std::vector<std::uint8_t> expected[2];
    screens_of_a_press(folder, expected);
    if (HasFatalFailure()) return;

    MainRoad road;
    road.core().pipeline.hold_upload_slice = slice;
    road.open(folder);
    ASSERT_TRUE(road.settle());
    auto& renderer = gl(road);

    // The worker warms its blocks in real time, while the test's clock moves 16 ms a tick whatever time
    // the tick took: as the pool, it is let catch up before the clock moves on, as a frame's time lets
    // it in the viewer (on a busy machine a tick here may take far less time than a frame there).
    const auto catch_up = [&] {
        road.wait_for_pool();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (renderer.warm_blocks_ready() < renderer.warm_block_count() &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Released, the blocks go (those still with the worker when they come back).
    const auto blocks_gone = [&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (renderer.warm_blocks_ready() + renderer.warm_block_count() > 0 &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return renderer.warm_block_count() == 0;
    };
    // The ticks of a tap: the key down for a few frames, less than the hold delay. Answers the most
    // blocks kept warm or on their way meanwhile.
    const auto tap = [&] {
        const engine::Instant pressed = road.now();
        std::size_t most = 0;
        road.key_down("Space");
        for (int i = 0; i < 4; ++i) {
            road.tick();
            most = std::max(most, renderer.warm_block_count());
            catch_up();
        }
        road.key_up("Space");
        EXPECT_LT(road.now(), pressed + road.core().time.hold_delay);
        return most;
    };

    // Just opened, the ring still fills: a tap's next picture needs new storage, warmed from the press.
    EXPECT_GT(tap(), 0u) << "blocks for a tap where the ring still fills";
    ASSERT_TRUE(road.settle());
    EXPECT_TRUE(blocks_gone());

    road.key_down("Space");
    const engine::Instant pressed = road.now();
    const engine::Instant repeating_from = pressed + road.core().time.hold_delay;
    const engine::Instant early_until = pressed + std::chrono::milliseconds(200);
    std::optional<render::GlRenderer::UploadCounts> from;  // once the hold repeats
    // The press's own tick makes its storage before the worker can have warmed anything for it: its
    // pages are warm only where the heap kept warm free memory from earlier, which a loaded machine
    // does not promise. What the warming answers for starts with the tick after the press.
    std::optional<render::GlRenderer::UploadCounts> at_press;
    std::optional<render::GlRenderer::UploadCounts> early;  // the first 200 ms of the hold
    std::size_t shown = 0, wrong = 0, storage_with_pixels = 0;
    std::uint64_t worst_faults = 0;  // the most a tick's new storage took
    int worst_tick = -1, ticks = 0;
    std::size_t warm_before_worst = 0;  // blocks warm when that tick began
    std::optional<std::size_t> last = road.core().content.displayed;
    for (int i = 0; i < 4000 && shown < 16; ++i, ++ticks) {
        const auto before = renderer.upload_counts();
        const std::size_t warm_before = renderer.warm_blocks_ready();
        road.tick();
        const auto after = renderer.upload_counts();
        if (!at_press) {
            at_press = after;
        } else if (after.making_faults - before.making_faults > worst_faults) {
            worst_faults = after.making_faults - before.making_faults;
            worst_tick = ticks;
            warm_before_worst = warm_before;
        }
        if (road.now() <= early_until) early = after;
        if (road.now() < repeating_from) {
            catch_up();
            continue;
        }
        if (!from) from = before;
        const std::uint64_t made = after.bytes_made - before.bytes_made;
        const std::uint64_t copied = after.bytes_copied - before.bytes_copied;
        EXPECT_LE(copied, slice) << "tick " << i << ": the pixels still go a slice a tick";
        storage_with_pixels += made > 0 && copied > 0;
        const auto displayed = road.core().content.displayed;
        if (road.settled() && displayed != last && !road.core().panels.pie_shown) {
            last = displayed;
            ++shown;
            wrong += road.host().read_rgba8() != expected[*displayed % 2];
        }
        catch_up();
    }
    road.key_up("Space");
    ASSERT_GE(shown, 16u);
    ASSERT_TRUE(from);
    ASSERT_TRUE(early);
    EXPECT_EQ(wrong, 0u) << "pictures shown other than a press shows them";
    const auto now = renderer.upload_counts();
    const std::uint64_t fresh = now.fresh - from->fresh;
    ASSERT_GE(fresh, 4u) << "the hold made new storage";
    // The first 200 ms: the ring still fills, new storage is made before the hold repeats.
    const std::uint64_t early_made = (early->bytes_made - at_press->bytes_made) / (storage_pages * 4096);
    ASSERT_GE(early_made, 1u) << "new storage in the hold's first 200 ms";
    EXPECT_LT(early->making_faults - at_press->making_faults, early_made * storage_pages / 16)
        << "page faults making " << early_made << " new textures of " << storage_pages
        << " pages in the hold's first 200 ms";
    EXPECT_LT(worst_faults, storage_pages / 16)
        << "page faults making a new texture of " << storage_pages << " pages, in tick " << worst_tick
        << " of the hold, with " << warm_before_worst << " blocks warm before it";
    EXPECT_LT(now.making_faults - from->making_faults, fresh * storage_pages / 64)
        << "page faults making " << fresh << " new textures of " << storage_pages << " pages";
    EXPECT_GE(storage_with_pixels, fresh / 2) << "new storage on warm pages goes in with a slice";

    // Released, the blocks go.
    ASSERT_TRUE(road.settle());
    EXPECT_TRUE(blocks_gone());
}

// A picture going into its texture over several ticks is not in its slot yet, but it is decoded: the
// pool is not asked for it again meanwhile. Each picture the hold steps through is decoded once, so the
// workers' time goes to the pictures ahead.
TEST(HoldUploadRoad, APictureGoingIntoItsTextureIsNotDecodedAgain) {
    const auto& folder = jpeg_folder(30, 1600, 1000);
    MainRoad road;
    road.core().pipeline.hold_upload_slice = 128 << 10;  // a picture's pixels take eight ticks
    road.open(folder);
    ASSERT_TRUE(road.settle());

    road.key_down("Space");
    std::size_t staged_ticks = 0;
    for (int i = 0; i < 4000 && road.core().content.displayed.value_or(0) < 12; ++i) {
        road.tick();
        staged_ticks += road.core().pipeline.staged.has_value();
        road.wait_for_pool();
    }
    road.key_up("Space");
    ASSERT_GE(road.core().content.displayed.value_or(0), 12u);
    EXPECT_GE(staged_ticks, 12u * 4) << "the pictures went in a step a tick";
    for (const auto& key : road.decodes().repeated())
        EXPECT_FALSE(key.purpose == Purpose::Display && key.rep == RepKind::Fit)
            << "picture " << key.item << " decoded " << road.decodes().starts(key) << " times";
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(road.decodes().sync_decodes(), 0u);
}

// Holding a key through more same-sized pictures than the ring's targets reach: the pictures the hold
// has left behind (kept by the ring, wanted by no target) give their textures to the pictures ahead, so
// once the hold is past the first window no picture needs new texture storage, and every picture shows
// whole and right in the texture another one had.
TEST(HoldUploadRoad, PicturesLeftBehindGiveTheirTexturesToThoseAhead) {
    const auto& folder = jpeg_folder(80, 800, 500);
    std::vector<std::uint8_t> expected[2];
    screens_of_a_press(folder, expected);
    if (HasFatalFailure()) return;

    std::optional<MainRoad> small_ring;
    open_with_a_small_ring(small_ring, folder);
    if (HasFatalFailure()) return;
    MainRoad& road = *small_ring;
    auto& renderer = gl(road);

    road.key_down("Space");
    std::size_t most_targets = 0, wrong = 0;
    std::optional<std::size_t> last = road.core().content.displayed;
    std::optional<render::GlRenderer::UploadCounts> from;  // once the hold is past the first window
    std::size_t shown_since = 0;                             // pictures shown after that
    for (int i = 0; i < 6000 && road.core().content.displayed.value_or(0) < 70; ++i) {
        road.tick();
        most_targets = std::max(most_targets, road.core().pipeline.targets.size());
        const auto displayed = road.core().content.displayed;
        if (road.settled() && displayed != last) {
            last = displayed;
            // (a picture under the closing progress pie is not the picture alone: not compared)
            if (!road.core().panels.pie_shown && road.host().read_rgba8() != expected[*displayed % 2]) ++wrong;
            if (from) ++shown_since;
            if (!from && *displayed > 2 * most_targets) from = renderer.upload_counts();
        }
        road.wait_for_pool();
    }
    road.key_up("Space");
    ASSERT_GE(road.core().content.displayed.value_or(0), 70u);
    ASSERT_LT(most_targets, 30u) << "the hold never left the ring's targets behind";
    ASSERT_TRUE(from);
    EXPECT_EQ(wrong, 0u) << "pictures shown other than they are";
    const auto now = renderer.upload_counts();
    EXPECT_EQ(now.fresh - from->fresh, 0u) << "new texture storage after picture " << 2 * most_targets;
    // Most pictures shown are filled into a texture already there; the rest were filled before `from`, and
    // on a busy machine the pool runs further ahead of the screen, so how many varies.
    EXPECT_GE(now.reused - from->reused, shown_since / 2)
        << "pictures filled into textures already there, of " << shown_since << " shown";

    // The textures kept for reuse stay within what the ring leaves of its budget.
    ASSERT_TRUE(road.settle());
    const ResidentRing& ring = road.core().pipeline.ring;
    const std::uint64_t taken = ring.used_bytes() + ring.external_bytes();
    EXPECT_LE(renderer.spare_bytes(), ring.budget() > taken ? ring.budget() - taken : 0);
    EXPECT_EQ(road.read_without_pie(), expected[*road.core().content.displayed % 2]);

    // A tap here leaves a picture behind (the ring is full): the next picture takes its texture, and no
    // heap block is warmed for new storage.
    road.key_down("Space");
    std::size_t blocks = 0;
    for (int i = 0; i < 4; ++i) {
        road.tick();
        blocks = std::max(blocks, renderer.warm_block_count());
        road.wait_for_pool();
    }
    road.key_up("Space");
    EXPECT_EQ(blocks, 0u) << "blocks warmed for a tap where a picture was left behind";
    ASSERT_TRUE(road.settle());
}

// Holding a key through pictures that are each of another size and shape: during the hold pictures
// share texture storage (of a size that holds them all), so that the one left behind fits whichever
// comes next. New storage is made only while the ring grows, not for each picture (as storage of a
// picture's own size would need here), and each picture shows exactly as a single press shows it,
// edges and letterbox included.
TEST(HoldUploadRoad, PicturesOfEveryShapeShareTheirTexturesDuringAHold) {
    // Landscapes of falling height and, every third, portraits of falling width: their fit images in the
    // 640 x 400 screen are 640 x (400 - 4i) and (300 - 2i) x 400, no two alike, and sit on whole pixels.
    constexpr std::size_t kCount = 60;
    const auto& folder = jpeg_folder_of_shapes("shapes", kCount, [](std::size_t i) {
        const auto j = static_cast<std::uint32_t>(i);
        return i % 3 == 2 ? std::pair{600 - 4 * j, 800u} : std::pair{800u, 500 - 5 * j};
    });
    std::vector<std::vector<std::uint8_t>> expected(kCount);
    {
        MainRoad reference;
        reference.open(folder);
        for (std::size_t i = 0; i < kCount; ++i) {
            if (i > 0) reference.key("Space");
            ASSERT_TRUE(reference.settle());
            ASSERT_EQ(reference.core().content.displayed, i);
            expected[i] = reference.read_without_pie();
        }
    }

    std::optional<MainRoad> small_ring;
    open_with_a_small_ring(small_ring, folder);
    if (HasFatalFailure()) return;
    MainRoad& road = *small_ring;
    auto& renderer = gl(road);

    const auto from = renderer.upload_counts();
    road.key_down("Space");
    std::size_t most_targets = 0, shown = 0;
    std::vector<std::size_t> wrong;
    std::optional<std::size_t> last = road.core().content.displayed;
    for (int i = 0; i < 6000 && road.core().content.displayed.value_or(0) < kCount - 5; ++i) {
        road.tick();
        most_targets = std::max(most_targets, road.core().pipeline.targets.size());
        const auto displayed = road.core().content.displayed;
        if (road.settled() && displayed != last) {
            last = displayed;
            ++shown;
            // (a picture under the closing progress pie is not the picture alone: not compared)
            if (!road.core().panels.pie_shown && road.host().read_rgba8() != expected[*displayed])
                wrong.push_back(*displayed);
        }
        road.wait_for_pool();
    }
    road.key_up("Space");
    ASSERT_GE(road.core().content.displayed.value_or(0), kCount - 5);
    ASSERT_LT(most_targets, 25u) << "the hold never left the ring's targets behind";
    EXPECT_GE(shown, 20u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pictures shown other than a press shows them, the first "
                               << (wrong.empty() ? 0 : wrong.front());
    // At most as many textures as the ring holds pictures of the screen's size.
    const auto now = renderer.upload_counts();
    const std::uint64_t ring_pictures = road.core().pipeline.ring.budget() / (640 * 400 * 4);
    EXPECT_LE(now.fresh - from.fresh, ring_pictures) << "new texture storage during a hold through " << kCount - 6
                                                     << " pictures, of " << now.reused - from.reused + now.fresh - from.fresh;
    EXPECT_GE(now.reused - from.reused, kCount - 6 - ring_pictures) << "pictures filled into textures already there";

    // Released, a press shows the next picture as ever. The ring's books hold what its textures take
    // (shared storage is larger than a picture), so the spares stay within what is left of the budget.
    ASSERT_TRUE(road.settle());
    road.key("Space");
    ASSERT_TRUE(road.settle());
    EXPECT_EQ(road.read_without_pie(), expected[*road.core().content.displayed]);
    const ResidentRing& ring = road.core().pipeline.ring;
    for (std::size_t s = 0; s < ring.capacity(); ++s) {
        const SlotState& st = ring.slots()[s];
        if (!st.is_resident()) continue;
        EXPECT_LE(renderer.slot_texture_bytes(s), ring.slot_bytes()[s]) << "slot " << s << ", item " << st.item;
    }
    const std::uint64_t taken = ring.used_bytes() + ring.external_bytes();
    EXPECT_LE(renderer.spare_bytes(), ring.budget() > taken ? ring.budget() - taken : 0);
}

}  // namespace
}  // namespace kz::bridge::testing
