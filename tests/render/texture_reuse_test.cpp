// Textures of ring slots that nothing draws any more are kept as spares and filled by the next upload
// of their storage: the new picture must land whole (every mip level), only matching storage may be
// reused, the list stays within its limits, and nothing still on screen is ever handed out.
#include "render/gl_api.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/prctl.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "render/gl_renderer.h"
#include "render/image_texture.h"
#include "render/texture_spares.h"
#include "render_fixture.h"

namespace kz::render {
namespace {

using testing_support::Rgba;
using testing_support::solid_rgba8;

SlotIdentity id(std::size_t item, RepKind rep = RepKind::Fit) { return {item, 1, rep}; }

// Pixels no two seeds share, so a stale texel shows.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>((i + seed) * 2654435761u >> 24);
    return px;
}

// One level of a texture of the current context, RGBA8, rows as stored.
std::vector<std::uint8_t> read_level(std::uint32_t texture, std::uint32_t level, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out(std::size_t{std::max(w >> level, 1u)} * std::max(h >> level, 1u) * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

class TextureReuseTest : public testing_support::RendererFixture {
protected:
    void SetUp() override { start(40, 30); }

    bool upload(std::size_t slot, const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h,
                std::size_t item, bool mips = false) {
        return r_->upload_slot(slot, px, w, h, {}, false, 1.0f, mips,
                               id(item, mips ? RepKind::Original : RepKind::Fit));
    }
    bool upload(std::size_t slot, Rgba colour, std::uint32_t w, std::uint32_t h, std::size_t item) {
        return upload(slot, solid_rgba8(w, h, colour), w, h, item);
    }
    std::uint32_t texture(std::size_t slot) { return r_->slot_info(slot)->texture; }
    void release(std::size_t slot) { r_->release_slots(std::span<const std::size_t>(&slot, 1)); }

    static constexpr Rgba kRed{255, 0, 0, 255};
    static constexpr Rgba kGreen{0, 255, 0, 255};
    static constexpr Rgba kBlue{0, 0, 255, 255};
};

TEST_F(TextureReuseTest, AReusedTextureHoldsTheNewPictureAtEveryLevel) {
    constexpr std::uint32_t w = 96, h = 64;  // seven levels
    r_->reserve_ring(4, 40, 30);
    ASSERT_TRUE(upload(0, pattern(w, h, 1), w, h, 1, true));
    const std::uint32_t old = texture(0);
    release(0);
    EXPECT_FALSE(r_->slot_info(0));
    EXPECT_EQ(r_->spare_count(), 1u);
    EXPECT_EQ(r_->spare_bytes(), texture_bytes({w, h, false, 7}));

    const auto next = pattern(w, h, 2);
    ASSERT_TRUE(upload(2, next, w, h, 2, true));
    ASSERT_EQ(texture(2), old) << "the spare of that storage is filled";
    EXPECT_EQ(r_->spare_count(), 0u);
    EXPECT_EQ(r_->slot_info(2)->levels, 7u);

    // The same picture in fresh storage is the reference for the mip levels our shader makes.
    ASSERT_TRUE(upload(3, next, w, h, 3, true));
    ASSERT_NE(texture(3), old);
    EXPECT_EQ(read_level(old, 0, w, h), next) << "level 0 is the new picture, byte for byte";
    for (std::uint32_t level = 1; level < 7; ++level)
        EXPECT_EQ(read_level(old, level, w, h), read_level(texture(3), level, w, h)) << "level " << level;

    ASSERT_TRUE(r_->present_slot(2, id(2, RepKind::Original)));
    const auto reused_frame = frame();
    ASSERT_TRUE(r_->present_slot(3, id(3, RepKind::Original)));
    EXPECT_EQ(frame(), reused_frame);
}

TEST_F(TextureReuseTest, ADerivedFitDrawsIntoSparesOfItsSizes) {
    r_->reserve_ring(4, 40, 30);
    ASSERT_TRUE(upload(0, pattern(96, 64, 3), 96, 64, 1, true));
    const auto derive = [&](std::size_t target) { return r_->derive_fit(0, target, 24, 24, 3, -1, id(1)); };
    ASSERT_TRUE(derive(1));
    EXPECT_EQ(r_->spare_count(), 1u) << "the horizontal pass's target is kept";
    ASSERT_TRUE(derive(2));
    EXPECT_EQ(r_->spare_count(), 1u) << "and used again";
    const std::uint32_t first = texture(1);
    release(1);
    ASSERT_EQ(r_->spare_count(), 2u);
    ASSERT_TRUE(derive(3));
    EXPECT_EQ(texture(3), first) << "the fit let go of is drawn into";
    EXPECT_EQ(r_->spare_count(), 1u);
    EXPECT_EQ(read_level(texture(3), 0, 24, 16), read_level(texture(2), 0, 24, 16)) << "the same fit, texel for texel";
    ASSERT_TRUE(r_->present_slot(2, id(1)));
    const auto fresh_frame = frame();
    ASSERT_TRUE(r_->present_slot(3, id(1)));
    EXPECT_EQ(frame(), fresh_frame);
}

TEST_F(TextureReuseTest, OnlyTheSameSizeFormatAndLevelsAreReused) {
    constexpr std::uint32_t w = 16, h = 8;
    const struct {
        const char* what;
        std::uint32_t w, h;
        bool is_float;
        bool mips;
    } cases[] = {
        {"wider", w + 1, h, false, false}, {"taller", w, h + 1, false, false},     {"turned", h, w, false, false},
        {"half float", w, h, true, false}, {"with mip levels", w, h, false, true},
    };
    r_->reserve_ring(4, 40, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(upload(0, kRed, w, h, 1));
        const std::uint32_t spare = texture(0);
        release(0);
        ASSERT_EQ(r_->spare_count(), 1u);
        const std::vector<std::uint8_t> px(std::size_t{c.w} * c.h * (c.is_float ? 8 : 4), 0);
        ASSERT_TRUE(r_->upload_slot(1, px, c.w, c.h, {}, c.is_float, 1.0f, c.mips, id(2)));
        EXPECT_NE(texture(1), spare);
        EXPECT_EQ(r_->spare_count(), 1u) << "the spare waits for its own size";
        r_->set_spare_room(0);
        release(1);
        r_->set_spare_room(UINT64_MAX);
    }
}

TEST_F(TextureReuseTest, TheSpareListStaysWithinItsLimits) {
    const auto bytes = [](std::uint32_t side) { return texture_bytes({side, side, false, 1}); };
    start(40, 30, {.spare_textures = 3, .spare_texture_bytes = bytes(32) + bytes(16) + bytes(8)});
    r_->reserve_ring(8, 40, 30);
    const std::uint32_t sides[] = {64, 32, 16, 8, 4};
    for (std::size_t s = 0; s < 5; ++s) ASSERT_TRUE(upload(s, kBlue, sides[s], sides[s], s));
    const std::vector<std::size_t> all{0, 1, 2, 3, 4};
    r_->release_slots(all);
    EXPECT_EQ(r_->spare_count(), 3u) << "at most three; the 64 x 64 one was never kept";
    EXPECT_EQ(r_->spare_bytes(), bytes(16) + bytes(8) + bytes(4)) << "the oldest go first";

    // Less room (the engine's budget filled up) drops the oldest; none drops them all.
    r_->set_spare_room(bytes(8) + bytes(4));
    EXPECT_EQ(r_->spare_count(), 2u);
    EXPECT_EQ(r_->spare_bytes(), bytes(8) + bytes(4));
    ASSERT_TRUE(upload(5, kGreen, 32, 32, 5));
    release(5);
    EXPECT_EQ(r_->spare_bytes(), bytes(8) + bytes(4)) << "a texture beyond the room is not kept";
    r_->set_spare_room(0);
    EXPECT_EQ(r_->spare_count(), 0u);
    EXPECT_EQ(r_->spare_bytes(), 0u);

    // A renderer made to keep none keeps none.
    start(40, 30, {.spare_textures = 0});
    r_->reserve_ring(2, 40, 30);
    ASSERT_TRUE(upload(0, kBlue, 4, 4, 1));
    release(0);
    EXPECT_EQ(r_->spare_count(), 0u);
}

TEST_F(TextureReuseTest, APictureStillShownIsNeverOverwritten) {
    r_->reserve_ring(6, 40, 30);
    const auto shown_on_screen = [&](Rgba colour) { EXPECT_EQ(at(frame(), 20, 15), colour); };

    // The presented slot: the engine releasing it changes nothing, and an upload of its size gets
    // other storage.
    ASSERT_TRUE(upload(0, kRed, 8, 8, 1));
    ASSERT_TRUE(r_->present_slot(0, id(1)));
    const std::uint32_t red = texture(0);
    release(0);
    ASSERT_TRUE(r_->slot_info(0));
    EXPECT_EQ(r_->present_index(), 0u);
    ASSERT_TRUE(upload(1, kGreen, 8, 8, 2));
    EXPECT_NE(texture(1), red);
    shown_on_screen(kRed);

    // Stashed while shown, then replaced on screen: the stash keeps it out of the spares.
    ASSERT_TRUE(r_->stash_fit(0, 0));
    ASSERT_TRUE(r_->present_slot(1, id(2)));
    release(0);
    EXPECT_EQ(r_->spare_count(), 0u);
    ASSERT_TRUE(upload(2, kBlue, 8, 8, 3));
    EXPECT_NE(texture(2), red);
    ASSERT_TRUE(r_->present_stash(0));
    shown_on_screen(kRed);

    // Held across a ring rebuild: the rebuilt ring's uploads never take the held texture.
    ASSERT_TRUE(r_->present_slot(1, id(2)));
    const std::uint32_t green = texture(1);
    r_->clear_stash(0);  // the red picture is nowhere now: a spare
    r_->reserve_ring(4, 40, 30);
    ASSERT_TRUE(r_->held_info());
    EXPECT_EQ(r_->held_info()->texture, green);
    for (std::size_t s = 0; s < 4; ++s) {
        ASSERT_TRUE(upload(s, kBlue, 8, 8, 10 + s));
        EXPECT_NE(texture(s), green) << s;
    }
    EXPECT_EQ(r_->draw_source(), DrawSource::Held);
    shown_on_screen(kGreen);
}

// A staged upload fills its slot in steps: the slot keeps what it showed until the last step, and then
// holds what upload_slot would have put there, at every mip level, whatever the size of the steps and
// whether fresh storage or a spare is filled.
TEST_F(TextureReuseTest, AStagedUploadLandsWholeAtItsLastStep) {
    const struct {
        const char* what;
        std::uint32_t w, h;
        bool mips;
        std::uint64_t budget;
        bool spare;
    } cases[] = {
        {"odd sizes, a row a step", 37, 23, true, 1, false},
        {"odd sizes, a few rows a step", 37, 23, true, 37 * 4 * 5, false},
        {"into a spare", 96, 64, true, 96 * 4 * 7, true},
        {"no mip levels", 16, 8, false, 16 * 4 * 3, false},
        {"all in one step", 96, 64, true, 1u << 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        r_->reserve_ring(4, 40, 30);
        r_->set_spare_room(0);  // no spare from the case before
        r_->set_spare_room(UINT64_MAX);
        const auto px = pattern(c.w, c.h, 7);
        ASSERT_TRUE(upload(0, px, c.w, c.h, 1, c.mips)) << "the reference, at once";
        ASSERT_TRUE(upload(1, kBlue, 4, 4, 9)) << "what the slot shows before";
        std::uint32_t spare = 0;
        if (c.spare) {
            ASSERT_TRUE(upload(2, pattern(c.w, c.h, 8), c.w, c.h, 8, c.mips));
            spare = texture(2);
            release(2);
            ASSERT_EQ(r_->spare_count(), 1u);
        }
        const auto ident = id(2, c.mips ? RepKind::Original : RepKind::Fit);
        ASSERT_TRUE(r_->begin_slot_upload(1, px, c.w, c.h, {}, false, 1.0f, c.mips, ident));
        int steps = 1;
        StagedUpload step;
        while ((step = r_->step_slot_upload(c.budget)) == StagedUpload::Running) {
            ASSERT_EQ(r_->slot_info(1)->identity, id(9)) << "the slot keeps its image meanwhile";
            ASSERT_LT(++steps, 1000);
        }
        ASSERT_EQ(step, StagedUpload::Done);
        EXPECT_FALSE(r_->slot_upload_running());
        if (c.budget == 1) EXPECT_GT(steps, static_cast<int>(c.h)) << "a row of level 0 a step, then the levels";
        if (c.budget == 1u << 30) EXPECT_LE(steps, static_cast<int>(r_->slot_info(0)->levels));
        if (c.spare) EXPECT_EQ(texture(1), spare);
        ASSERT_EQ(r_->slot_info(1)->identity, ident);
        const std::uint32_t levels = r_->slot_info(0)->levels;
        ASSERT_EQ(r_->slot_info(1)->levels, levels);
        for (std::uint32_t level = 0; level < levels; ++level)
            EXPECT_EQ(read_level(texture(1), level, c.w, c.h), read_level(texture(0), level, c.w, c.h))
                << "level " << level;
        ASSERT_TRUE(r_->present_slot(0, id(1, ident.rep)));
        const auto at_once = frame();
        ASSERT_TRUE(r_->present_slot(1, ident));
        EXPECT_EQ(frame(), at_once) << "drawn the same";
    }
}

// Shared storage (a navigation hold): pictures of any shape up to the box go into one another's
// textures, each filling the corner of one a larger picture had, and draw exactly as in storage of their
// own size, also where a zoom or a turn samples their edges between texels, whatever the texture held
// before.
TEST_F(TextureReuseTest, PicturesInSharedStorageDrawAsInTheirOwn) {
    start(64, 48);
    const struct {
        const char* what;
        std::uint32_t w, h;
        bool staged;
    } pictures[] = {
        {"the whole box, into new storage", 32, 24, false},
        {"a landscape where it was", 29, 17, false},
        {"a portrait", 11, 23, false},
        {"a small one, staged", 7, 5, true},
        {"a portrait, staged", 13, 21, true},
    };
    const ViewTransform views[] = {{}, {.zoom = 2.3f}, {.zoom = 0.7f, .rotation = Rotation::R90}, {.zoom = 3.0f}};
    r_->reserve_ring(4, 64, 48);
    std::uint32_t shared = 0;
    std::uint32_t seed = 20;
    for (const auto& c : pictures) {
        SCOPED_TRACE(c.what);
        const auto px = pattern(c.w, c.h, ++seed);
        // In storage of its own size, then into slot 1, whose texture only the pictures before had.
        r_->set_shared_storage(std::nullopt);
        ASSERT_TRUE(upload(0, px, c.w, c.h, 1));
        ASSERT_EQ(r_->slot_texture_bytes(0), std::uint64_t{c.w} * c.h * 4);
        r_->set_spare_room(0);
        r_->set_spare_room(UINT64_MAX);
        r_->set_shared_storage(Size2{32, 24});
        const auto counts = r_->upload_counts();
        if (c.staged) {
            release(1);  // its texture waits as the one spare
            ASSERT_TRUE(r_->begin_slot_upload(1, px, c.w, c.h, {}, false, 1.0f, false, id(2)));
            while (r_->step_slot_upload(c.w * 4) == StagedUpload::Running) {
            }
        } else {
            ASSERT_TRUE(upload(1, px, c.w, c.h, 2));
        }
        ASSERT_EQ(r_->slot_info(1)->identity, id(2));
        EXPECT_EQ(r_->slot_texture_bytes(1), 32u * 24 * 4) << "the first picture's storage";
        EXPECT_EQ(r_->slot_info(1)->texture_width, c.w);
        if (shared) {
            EXPECT_EQ(texture(1), shared) << "the texture the pictures before had";
            EXPECT_EQ(r_->upload_counts().fresh, counts.fresh);
        }
        shared = texture(1);
        for (const auto& view : views) {
            r_->set_view(view);
            ASSERT_TRUE(r_->present_slot(0, id(1)));
            const auto own = frame();
            ASSERT_TRUE(r_->present_slot(1, id(2)));
            EXPECT_EQ(frame(), own) << "zoom " << view.zoom;
        }
        r_->set_view({});
        ASSERT_TRUE(r_->present_slot(0, id(1)));
    }
    // Without the box again, storage fits the picture alone: the larger spare is not taken.
    r_->set_shared_storage(std::nullopt);
    release(1);
    ASSERT_TRUE(upload(2, pattern(9, 9, 1), 9, 9, 3));
    EXPECT_NE(texture(2), shared);
    EXPECT_EQ(r_->slot_texture_bytes(2), 9u * 9 * 4);
}

// A full-resolution image's new storage is large (a 24 MP picture's with its mip levels takes 128 MB):
// made on pages new to the process, it held the thread half a second and more on a loaded machine,
// however small the steps after it, and a key pressed meanwhile waited as long. Where new storage takes
// fresh process memory (the software rasteriser), the first steps wait, doing nothing, for a heap block a
// worker warms, and the storage is made on its pages. The picture lands whole, as one uploaded at once.
TEST_F(TextureReuseTest, ALargeStagedUploadMakesItsStorageOnWarmPages) {
    // The heap as the viewer sets it (shell/heap_tuning.h); without huge pages the faults count pages.
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 16 << 20), 1);
    ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, 32 << 20), 1);
    ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
    constexpr std::uint32_t w = 3000, h = 2000;  // 32 MB with its levels
    const auto px = pattern(w, h, 3);
    const auto ident = id(2, RepKind::Original);
    r_->reserve_ring(4, 40, 30);
    ASSERT_TRUE(upload(1, kBlue, 4, 4, 9)) << "what the slot shows before";

    // The fault: the same storage made at once, on fresh pages.
    auto counts = r_->upload_counts();
    ASSERT_TRUE(upload(0, px, w, h, 1, true)) << "the reference, at once";
    const std::uint64_t made = r_->upload_counts().bytes_made - counts.bytes_made;
    const std::uint64_t pages = made / 4096;
    ASSERT_GE(r_->upload_counts().making_faults - counts.making_faults, pages / 2);

    counts = r_->upload_counts();
    ASSERT_TRUE(r_->begin_slot_upload(1, px, w, h, {}, false, 1.0f, true, ident));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    StagedUpload step;
    std::uint64_t worst_faults = 0;
    while (true) {
        const auto before = r_->upload_counts();
        step = r_->step_slot_upload(4 << 20);
        const auto after = r_->upload_counts();
        worst_faults = std::max(worst_faults, after.making_faults - before.making_faults);
        if (step != StagedUpload::Running) break;
        ASSERT_EQ(r_->slot_info(1)->identity, id(9)) << "the slot keeps its image meanwhile";
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
        if (after.bytes_made == before.bytes_made && after.bytes_copied == before.bytes_copied)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // waiting for the worker
    }
    ASSERT_EQ(step, StagedUpload::Done);
    EXPECT_EQ(r_->upload_counts().bytes_made - counts.bytes_made, made) << "new storage was made";
    EXPECT_LT(worst_faults, pages / 16) << "page faults making storage of " << pages << " pages";
    EXPECT_EQ(r_->warm_block_count(), 0u);

    ASSERT_EQ(r_->slot_info(1)->identity, ident);
    const std::uint32_t levels = r_->slot_info(0)->levels;
    ASSERT_EQ(r_->slot_info(1)->levels, levels);
    for (std::uint32_t level = 0; level < levels; ++level)
        EXPECT_EQ(read_level(texture(1), level, w, h), read_level(texture(0), level, w, h)) << "level " << level;
}

TEST_F(TextureReuseTest, ADroppedOrOverrunStagedUploadLeavesTheSlotAsItWas) {
    constexpr std::uint32_t w = 37, h = 23;
    const auto px = pattern(w, h, 5);
    const auto ident = id(2, RepKind::Original);
    r_->reserve_ring(4, 40, 30);
    ASSERT_TRUE(upload(1, kBlue, 4, 4, 9));
    ASSERT_TRUE(r_->present_slot(1, id(9)));
    const auto before = frame();

    ASSERT_TRUE(r_->begin_slot_upload(1, px, w, h, {}, false, 1.0f, true, ident));
    ASSERT_EQ(r_->step_slot_upload(w * 4), StagedUpload::Running);
    r_->drop_slot_upload();
    EXPECT_EQ(r_->step_slot_upload(1u << 30), StagedUpload::Failed) << "nothing left to step";
    EXPECT_EQ(r_->slot_info(1)->identity, id(9));
    EXPECT_EQ(frame(), before);

    ASSERT_TRUE(r_->begin_slot_upload(1, px, w, h, {}, false, 1.0f, true, ident));
    ASSERT_TRUE(r_->begin_slot_upload(2, px, w, h, {}, false, 1.0f, true, id(3, RepKind::Original)));
    ASSERT_EQ(r_->step_slot_upload(1u << 30), StagedUpload::Running);
    while (r_->step_slot_upload(1u << 30) == StagedUpload::Running) {
    }
    EXPECT_EQ(r_->slot_info(1)->identity, id(9)) << "a new begin dropped the first upload";
    EXPECT_EQ(r_->slot_info(2)->identity, id(3, RepKind::Original));

    ASSERT_TRUE(r_->begin_slot_upload(3, px, w, h, {}, false, 1.0f, true, id(4, RepKind::Original)));
    r_->reserve_ring(4, 40, 30);
    EXPECT_EQ(r_->step_slot_upload(1u << 30), StagedUpload::Failed) << "a new ring drops it";
    EXPECT_FALSE(r_->slot_info(3));

    EXPECT_FALSE(r_->begin_slot_upload(4, px, w, h, {}, false, 1.0f, true, ident)) << "past the ring";
    EXPECT_FALSE(r_->begin_slot_upload(0, std::span(px).first(10), w, h, {}, false, 1.0f, true, ident))
        << "pixels that do not fill the image";
    EXPECT_FALSE(r_->slot_upload_running());
}

}  // namespace
}  // namespace kz::render
