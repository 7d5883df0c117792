// The GL driver's disk cache is turned off before GL loads wherever its index could not be written:
// where the driver would put it, what room that place has, and a user's own settings left alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <map>
#include <string>

#include "shell/shader_cache_guard.h"

namespace kz::shell::launch {
namespace {

EnvLookup env_of(std::map<std::string, std::string, std::less<>> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ShaderCacheGuard, FindsTheFolderTheDriverWouldUse) {
    const struct {
        const char* what;
        std::map<std::string, std::string, std::less<>> env;
        std::optional<std::string> passwd_home;
        std::optional<std::string> dir;
    } cases[] = {
        {"the driver's own variable first",
         {{"MESA_SHADER_CACHE_DIR", "/fast/cache"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}},
         {},
         "/fast/cache/mesa_shader_cache"},
        {"its older name", {{"MESA_GLSL_CACHE_DIR", "/old/"}, {"HOME", "/h"}}, {}, "/old/mesa_shader_cache"},
        {"the XDG cache folder", {{"XDG_CACHE_HOME", "/home/u/.cache"}, {"HOME", "/h"}}, {}, "/home/u/.cache/mesa_shader_cache"},
        {"an empty XDG folder is passed over", {{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, {}, "/h/.cache/mesa_shader_cache"},
        {"the home folder's .cache", {{"HOME", "/home/u"}}, "/elsewhere", "/home/u/.cache/mesa_shader_cache"},
        {"the password database without HOME", {}, "/var/lib/u", "/var/lib/u/.cache/mesa_shader_cache"},
        {"no home at all", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mesa_cache_dir(env_of(c.env), c.passwd_home), c.dir);
    }
}

TEST(ShaderCacheGuard, RefusesARoomWhereTheIndexCouldNotBeWritten) {
    constexpr std::uint64_t kIndex = kMesaIndexBytes;
    constexpr std::uint64_t kSlack = kCacheSlackBytes;
    const struct {
        const char* what;
        CacheRoom room;
        bool refused;
    } cases[] = {
        {"a full disk", {true, true, 0, 0}, true},
        {"124 KiB free", {true, true, 124 << 10, 0}, true},
        {"room for the index but nothing more", {true, true, kIndex, 0}, true},
        {"room for the index and the slack", {true, true, kIndex + kSlack, 0}, false},
        {"a full disk under an index already written", {true, true, kSlack, kIndex}, false},
        {"a half-written index on a nearly full disk", {true, true, kSlack, kIndex / 2}, true},
        {"a read-only file system", {true, false, 1ull << 40, 0}, true},
        {"nowhere to make the folder", {false, false, 0, 0}, true},
        {"a roomy home", {true, true, 50ull << 30, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cache_refusal(c.room).has_value(), c.refused);
    }
    EXPECT_EQ(cache_refusal({true, true, 124 << 10, 0}), "124 KiB free where it needs 2 MiB");
}

TEST(ShaderCacheGuard, LeavesTheUsersOwnChoiceAlone) {
    const auto full = [](const std::string&) { return CacheRoom{true, true, 0, 0}; };
    const auto roomy = [](const std::string&) { return CacheRoom{true, true, 1ull << 34, 0}; };
    std::string examined;
    const auto full_noting = [&](const std::string& dir) {
        examined = dir;
        return CacheRoom{true, true, 0, 0};
    };
    // Set to anything, the driver's switch is the user's: "false" on a full disk stays.
    EXPECT_FALSE(shader_cache_verdict(env_of({{"MESA_SHADER_CACHE_DISABLE", "false"}, {"HOME", "/h"}}), {}, full));
    EXPECT_FALSE(shader_cache_verdict(env_of({{"MESA_GLSL_CACHE_DISABLE", "1"}, {"HOME", "/h"}}), {}, full));
    EXPECT_FALSE(shader_cache_verdict(env_of({{"HOME", "/h"}}), {}, roomy));
    EXPECT_FALSE(shader_cache_verdict(env_of({}), {}, full)) << "no home: the driver keeps no cache";
    // The user's own cache folder is where the room is looked for.
    const auto verdict =
        shader_cache_verdict(env_of({{"MESA_SHADER_CACHE_DIR", "/mine"}, {"HOME", "/h"}}), {}, full_noting);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(examined, "/mine/mesa_shader_cache");
    EXPECT_EQ(*verdict, "/mine/mesa_shader_cache: 0 KiB free where it needs 2 MiB");
}

TEST(ShaderCacheGuard, ExaminesTheNearestFolderThatExists) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // Nothing of the cache exists yet: the temporary folder answers for it.
    const CacheRoom fresh = cache_room(root + "/cache/mesa_shader_cache");
    EXPECT_TRUE(fresh.found);
    EXPECT_TRUE(fresh.writable);
    EXPECT_GT(fresh.free_bytes, 0u);
    EXPECT_EQ(fresh.index_allocated, 0u);
    // An index written whole counts as on disk; a sized but unwritten one does not.
    ASSERT_EQ(::mkdir((root + "/cache").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/cache/mesa_shader_cache").c_str(), 0700), 0);
    const std::string index = root + "/cache/mesa_shader_cache/index";
    const int fd = ::open(index.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMesaIndexBytes)), 0);
    EXPECT_LT(cache_room(root + "/cache/mesa_shader_cache").index_allocated, kMesaIndexBytes / 2) << "sparse";
    const std::string zeros(kMesaIndexBytes, '\1');
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
    ::fsync(fd);
    ::close(fd);
    EXPECT_GE(cache_room(root + "/cache/mesa_shader_cache").index_allocated, kMesaIndexBytes);
    // A file where a folder must go: the driver cannot make its cache there.
    EXPECT_FALSE(cache_room(index + "/mesa_shader_cache").found);
}

}  // namespace
}  // namespace kz::shell::launch
