#include "render/headless_gl_host.h"

#include "render/gl_api.h"
#include <gtest/gtest.h>

namespace kz::render {
namespace {

// The renderer's tests run on this host; CI has Mesa, so a host that cannot be made is a failure,
// never a skip.
TEST(HeadlessGlHost, GivesACoreContextThatDrawsIntoItsFramebuffer) {
    auto host = HeadlessGlHost::create(8, 4);
    ASSERT_TRUE(host) << host.error();
    ASSERT_TRUE((*host)->make_current());
    EXPECT_GE(kz::render::gl_version(), 33);
    EXPECT_FALSE((*host)->renderer_name().empty());

    glViewport(0, 0, 8, 4);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 2, 8, 2);  // GL rows count from the bottom: this is the top half
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    const auto px = (*host)->read_rgba8();
    ASSERT_EQ(px.size(), 8u * 4 * 4);
    EXPECT_EQ(px[2], 255) << "top row first";
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[(3 * 8) * 4 + 0], 255) << "bottom row last";

    (*host)->resize(3, 2);
    EXPECT_EQ((*host)->size_px(), (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
    EXPECT_EQ((*host)->read_rgba8().size(), 3u * 2 * 4);
}

TEST(HeadlessGlHost, HostsLiveSideBySide) {
    auto first = HeadlessGlHost::create(2, 2);
    ASSERT_TRUE(first) << first.error();
    {
        auto second = HeadlessGlHost::create(3, 3);
        ASSERT_TRUE(second) << second.error();
        ASSERT_TRUE((*second)->make_current());
    }
    ASSERT_TRUE((*first)->make_current()) << "closing one host leaves the other working";
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ((*first)->read_rgba8()[1], 255);
}

}  // namespace
}  // namespace kz::render
