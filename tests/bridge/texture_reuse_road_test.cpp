// Browsing a folder of same-sized pictures on the main road: once the ring has been through pictures of
// the folder's size, uploads fill textures that are already there (a slot's own, or one the engine let
// go of) instead of making new ones; the renderer keeps no texture for a slot the engine let go of
// (but the one on screen), and the textures it keeps for reuse stay within the image budget.
#include "main_road_harness.h"
#include "render/gl_renderer.h"

namespace kz::bridge::testing {
namespace {

TEST(TextureReuseRoad, BrowsingSameSizedPicturesFillsTexturesAlreadyThere) {
    MainRoad road;
    road.open(jpeg_folder(90, 1600, 1000));
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    auto& renderer = static_cast<render::GlRenderer&>(*road.core().surface.renderer);
    const auto books_agree = [&](int step) {
        const ResidentRing& ring = road.core().pipeline.ring;
        const std::uint64_t taken = ring.used_bytes() + ring.external_bytes();
        EXPECT_LE(renderer.spare_bytes(), ring.budget() > taken ? ring.budget() - taken : 0) << "step " << step;
        for (std::size_t s = 0; s < ring.capacity(); ++s)
            if (ring.slots()[s].is_free() && renderer.present_index() != s)
                EXPECT_FALSE(renderer.slot_info(s)) << "step " << step << ": slot " << s << " the engine let go of";
    };
    books_agree(-1);

    // Forward until the ring lets go of pictures behind the cursor for those ahead, then on.
    const auto step = [&](int i) {
        road.key("Space");
        ASSERT_TRUE(road.settle());
        ASSERT_TRUE(road.idle());
        books_agree(i);
    };
    for (int i = 0; i < 10; ++i) step(i);
    const auto before = renderer.upload_counts();
    for (int i = 10; i < 30; ++i) step(i);
    const auto after = renderer.upload_counts();
    const std::uint64_t reused = after.reused - before.reused;
    EXPECT_GE(reused, 40u) << "a fit and an Original at least for each picture";
    EXPECT_EQ(after.fresh - before.fresh, 0u) << reused << " uploads filled a texture already there";
}

}  // namespace
}  // namespace kz::bridge::testing
