/*
 * Exercises the static functions of AppCoreHandle, which need no handle or engine instance. The
 * endpoint probe talks to a small server on the loopback interface, and its whole result is
 * compared: verdict, message and model list. The font, limit and artwork functions are checked for
 * fixed values, for agreement with the functions behind them, and for their answers past the end
 * of a list.
 */
#include <gtest/gtest.h>

#include "../engine/describe/mock_chat_server.h"
#include "bridge/app_core_handle.h"
#include "engine/artwork.h"
#include "hud/font_family.h"

namespace kz::bridge {
namespace {

using engine::describe::testing::LoopbackSocket;
using engine::describe::testing::MockChatServer;

TEST(FreeExports, ProbeSumsUpTheServer) {
    MockChatServer server;
    const std::string base = server.base() + "/v1";
    // A server that answers is not enough for a true verdict: it takes a model whose id looks
    // vision-capable. Three text models give false but are still listed. In the "vision first"
    // row, "LLaVA" matches despite its capitals and moves ahead of "llama3". A reply without a
    // "data" array counts as no models.
    const struct {
        const char* what;
        std::string reply;
        ProbeResultFfi result;
    } cases[] = {
        {"one vision model",
         R"({"data": [{"id": "qwen2.5-vl:7b"}]})",
         {true, "Reachable \u00B7 1 model \u00B7 vision model present", "qwen2.5-vl:7b"}},
        {"text models only",
         R"({"data": [{"id": "a"}, {"id": "b"}, {"id": "c"}]})",
         {false,
          "Reachable \u00B7 3 models, but none look vision-capable \u2014 describe needs a VLM (e.g. qwen2.5-vl).",
          "a\nb\nc"}},
        {"vision first",
         R"({"data": [{"id": "llama3"}, {"id": "LLaVA"}]})",
         {true, "Reachable \u00B7 2 models \u00B7 vision model present", "LLaVA\nllama3"}},
        {"no models", R"({"object": "list"})", {false, "Reachable, but no models are loaded.", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply has to be set before the probe, which asks the server during the call.
        server.answer(200, c.reply);
        EXPECT_EQ(AppCoreHandle::probe_describe_endpoint(base), c.result);
    }
    // An HTTP error is reported by its status, unlike the refused connection below, whose message
    // names the address that was tried.
    server.answer(404, "{}");
    EXPECT_EQ(AppCoreHandle::probe_describe_endpoint(base),
              (ProbeResultFfi{false, "The endpoint returned an error (HTTP 404).", ""}));

    LoopbackSocket closed(false);
    const auto refused = AppCoreHandle::probe_describe_endpoint(closed.base());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message,
              "Can't reach the model server for AI descriptions. Check that it is running at " + closed.base() + ".");
    EXPECT_EQ(refused.models, "");
}

TEST(FreeExports, SubtitleFontsSayWhatTheyAreDrawnIn) {
    // Which families stand in depends on the fonts installed; the labels must say so either way.
    const std::string fallback = hud::resolve_font_family("");
    for (std::size_t i = 0; i < AppCoreHandle::subtitle_font_count(); ++i) {
        const std::string name = AppCoreHandle::subtitle_font_name(i);
        const std::string shown = AppCoreHandle::subtitle_font_resolved(i);
        SCOPED_TRACE(name + " -> " + shown);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown, hud::resolve_font_family(name));
        // Three label forms, and their order matters: a family drawn in its own font gets a plain
        // label even if it is also the default font. The "default font" wording is left for
        // families that really are replaced.
        const std::string label = AppCoreHandle::subtitle_font_label(i);
        if (shown == name)
            EXPECT_EQ(label, name);
        else if (shown == fallback)
            EXPECT_EQ(label, name + " (shown as " + shown + ", the default font)");
        else
            EXPECT_EQ(label, name + " (shown as " + shown + ")");
    }
    // Index 8 equals the font count, so it is the first one past the end.
    EXPECT_EQ(AppCoreHandle::subtitle_font_resolved(8), "");
    EXPECT_EQ(AppCoreHandle::subtitle_font_label(8), "");
}

TEST(FreeExports, SubtitleEditorLimitsAndDefaults) {
    EXPECT_EQ(AppCoreHandle::subtitle_font_count(), 8u);
    EXPECT_EQ(AppCoreHandle::subtitle_font_name(0), "Helvetica");
    EXPECT_EQ(AppCoreHandle::subtitle_font_name(7), "Courier New");
    EXPECT_EQ(AppCoreHandle::subtitle_font_name(8), "");
    EXPECT_FLOAT_EQ(AppCoreHandle::subtitle_max_size_pct(), 0.17f);
    EXPECT_FLOAT_EQ(AppCoreHandle::subtitle_max_shadow_blur_px(), 10.0f);
    EXPECT_FLOAT_EQ(AppCoreHandle::subtitle_max_shadow_offset_px(), 5.0f);
    EXPECT_FLOAT_EQ(AppCoreHandle::subtitle_max_line_spacing(), 2.0f);

    const SubtitleStyleFfi d = AppCoreHandle::subtitle_style_defaults();
    EXPECT_EQ(d.font_family, "");
    EXPECT_FLOAT_EQ(d.size_pct, 0.04f);
    EXPECT_EQ((std::array{d.color_r, d.color_g, d.color_b}), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_FLOAT_EQ(d.opacity, 1.0f);
    // Pixel sizes are worked out from stored ratios, so they are compared with a small tolerance
    // instead of as nearly exact floats.
    EXPECT_NEAR(d.outline_px, 2.0f, 1e-4f);
    EXPECT_EQ((std::array{d.outline_r, d.outline_g, d.outline_b, d.outline_a}),
              (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    // The shadow is off, yet its offset, blur and colour carry usable values, the same 2 px and
    // alpha 204 that the handle's form offers when no shadow is stored.
    EXPECT_FALSE(d.shadow_on);
    EXPECT_NEAR(d.shadow_dx_px, 0.0f, 1e-4f);
    EXPECT_NEAR(d.shadow_dy_px, 2.0f, 1e-4f);
    EXPECT_NEAR(d.shadow_blur_px, 2.0f, 1e-4f);
    EXPECT_EQ((std::array{d.shadow_r, d.shadow_g, d.shadow_b, d.shadow_a}),
              (std::array<std::uint8_t, 4>{0, 0, 0, 204}));
    // Alpha 0 makes the background fully transparent, so by default no box shows behind the text.
    EXPECT_EQ(d.background_a, 0);
    EXPECT_FLOAT_EQ(d.vertical_offset_pct, 0.07f);
    EXPECT_FLOAT_EQ(d.max_line_pct, 0.9f);
    EXPECT_FLOAT_EQ(d.line_spacing, 1.2f);
}

TEST(FreeExports, BuiltInPicturesComeWhole) {
    for (auto [w, h, px] :
         {std::tuple{AppCoreHandle::door_art_width(), AppCoreHandle::door_art_height(), AppCoreHandle::door_art_rgba()},
          std::tuple{AppCoreHandle::fire_art_width(), AppCoreHandle::fire_art_height(),
                     AppCoreHandle::fire_art_rgba()}}) {
        EXPECT_GT(w, 0u);
        EXPECT_GT(h, 0u);
        // Four bytes a pixel with no padding between rows. Widening w first keeps the product from
        // being computed in a narrower type.
        EXPECT_EQ(px.size(), std::size_t{w} * h * 4);
    }
    // A fixed width tells that this is the expected picture, which the size check alone cannot: it
    // would hold for any complete image.
    EXPECT_EQ(AppCoreHandle::fire_art_width(), 742u);
    // Decoded once: the same shared picture answers every call.
    EXPECT_EQ(engine::door_artwork().get(), engine::door_artwork().get());
}

}  // namespace
}  // namespace kz::bridge
