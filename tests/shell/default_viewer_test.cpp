// The default-viewer registration against private XDG folders: the count, the registration, and
// the user's own mimeapps.list lines and desktop entries kept.
#include "shell/settings/default_viewer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTemporaryDir>

namespace kz::shell {
namespace {

namespace fs = std::filesystem;

// Points the XDG variables at a private temporary tree for one test, then puts the old values
// back. The destructor body runs before dir_ is removed, so the variables stop naming the tree
// while it still exists.
class ScopedXdg {
public:
    ScopedXdg() {
        for (const char* v : kVars) old_.emplace_back(v, qgetenv(v));
        const QByteArray root = dir_.path().toUtf8();
        qputenv("XDG_CONFIG_HOME", root + "/config");
        qputenv("XDG_DATA_HOME", root + "/data");
        qputenv("XDG_CONFIG_DIRS", root + "/etc");
        qputenv("XDG_DATA_DIRS", root + "/share");
        // A colon-separated list in order of preference; the first name is what makes
        // test-mimeapps.list count in CountShowsWhatTheDesktopReallyOpens.
        qputenv("XDG_CURRENT_DESKTOP", "Test:Other");
    }
    ~ScopedXdg() {
        for (const auto& [v, value] : old_) {
            // qgetenv gives a null array for an unset variable, so such a variable is removed
            // again and not left set but empty.
            if (value.isNull())
                qunsetenv(v);
            else
                qputenv(v, value);
        }
    }
    fs::path root() const { return dir_.path().toStdString(); }
    fs::path list() const { return root() / "config" / "mimeapps.list"; }
    fs::path entry() const { return root() / "data" / "applications" / "vorla-viewer.desktop"; }
    // Installs under XDG_DATA_DIRS, apart from entry(), which lies in XDG_DATA_HOME. A bare header
    // is enough for the id to count as present.
    void install_app(const std::string& id) const {
        write(root() / "share" / "applications" / id, "[Desktop Entry]\n");
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    static constexpr const char* kVars[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
                                            "XDG_CURRENT_DESKTOP"};
    QTemporaryDir dir_;
    std::vector<std::pair<const char*, QByteArray>> old_;
};

TEST(DefaultViewer, TargetTypesAreKnownAndDistinct) {
    const auto& types = default_target_types();
    EXPECT_GE(types.size(), 10u);
    EXPECT_LE(types.size(), 30u);
    EXPECT_EQ(types.front(), "image/jpeg");
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_NE(types[i], "application/octet-stream");
        for (std::size_t j = i + 1; j < types.size(); ++j) EXPECT_NE(types[i], types[j]);
    }
}

TEST(DefaultViewer, RegistersEveryTypeAndKeepsTheRestOfTheList) {
    const ScopedXdg xdg;
    const std::vector<std::string> types = {"image/jpeg", "image/png", "image/gif"};
    FreedesktopDefaultViewer viewer(types, "/opt/vorla dir/bin/vorla");
    EXPECT_FALSE(viewer.entry_installed());
    EXPECT_EQ(viewer.count_ours(), 0u);

    xdg.install_app("other.desktop");
    // Mixes a target type that has another default, a foreign type, a comment and an unrelated
    // section, so a rewrite that drops one of them shows up.
    const std::string hand =
        "# mine\n[Default Applications]\nimage/png=other.desktop;\ntext/plain=editor.desktop;\n\n"
        "[Added Associations]\nimage/png=other.desktop;\n\n[Removed Associations]\nimage/x=foo.desktop;\n";
    ScopedXdg::write(xdg.list(), hand);
    ASSERT_TRUE(viewer.set_as_default());
    EXPECT_TRUE(viewer.entry_installed());
    EXPECT_EQ(viewer.count_ours(), 3u);
    const std::string list = ScopedXdg::read(xdg.list());
    // image/png is changed where it stands, while image/jpeg and image/gif, which had no line, go
    // to the end of the section ahead of its blank line. Under Added Associations the viewer's id
    // goes in front and other.desktop stays second.
    EXPECT_EQ(list,
              "# mine\n[Default Applications]\nimage/png=vorla-viewer.desktop;\ntext/plain=editor.desktop;\n"
              "image/jpeg=vorla-viewer.desktop;\nimage/gif=vorla-viewer.desktop;\n\n"
              "[Added Associations]\nimage/png=vorla-viewer.desktop;other.desktop;\nimage/jpeg=vorla-viewer.desktop;\n"
              "image/gif=vorla-viewer.desktop;\n\n[Removed Associations]\nimage/x=foo.desktop;\n");
    const std::string entry = ScopedXdg::read(xdg.entry());
    // The space in the path calls for quotes, and %F stays outside them so that the launcher still
    // expands it.
    EXPECT_NE(entry.find("Exec=\"/opt/vorla dir/bin/vorla\" %F\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=image/jpeg;image/png;image/gif;\n"), std::string::npos);
    // A second registration changes nothing.
    ASSERT_TRUE(viewer.set_as_default());
    EXPECT_EQ(ScopedXdg::read(xdg.list()), list);
}

TEST(DefaultViewer, CountShowsWhatTheDesktopReallyOpens) {
    const ScopedXdg xdg;
    xdg.install_app("other.desktop");
    const std::vector<std::string> types = {"image/jpeg", "image/png", "image/gif", "image/webp"};
    FreedesktopDefaultViewer viewer(types, "/usr/bin/vorla");
    // The desktop's own list outranks ours for two types; a missing entry is passed over.
    ScopedXdg::write(xdg.root() / "config" / "test-mimeapps.list",
                     "[Default Applications]\nimage/png=other.desktop\nimage/gif=gone.desktop;other.desktop;\n");
    // Registration succeeds although test-mimeapps.list still wins for two types, so the count has
    // to follow what each type resolves to: image/jpeg and image/webp are ours, image/png and
    // image/gif are not, giving 2 of 4.
    ASSERT_TRUE(viewer.set_as_default());
    EXPECT_EQ(viewer.count_ours(), 2u);
    EXPECT_EQ(default_desktop_ids(types), (std::vector<std::string>{"vorla-viewer.desktop", "other.desktop",
                                                                    "other.desktop", "vorla-viewer.desktop"}));
}

TEST(DefaultViewer, AnEntryForAnotherCopyIsWrittenAgain) {
    const ScopedXdg xdg;
    FreedesktopDefaultViewer build_copy({"image/jpeg"}, "/home/u/src/vorla/build/src/shell/vorla");
    ASSERT_TRUE(build_copy.set_as_default());
    EXPECT_TRUE(build_copy.entry_installed());
    FreedesktopDefaultViewer installed({"image/jpeg"}, "/usr/bin/vorla");
    // Both viewers share one entry path, so the check has to look at the program in the file and
    // not just at the file's presence.
    EXPECT_FALSE(installed.entry_installed()) << "the entry would start the build folder's copy";
    ASSERT_TRUE(installed.set_as_default());
    EXPECT_TRUE(installed.entry_installed());
    EXPECT_NE(ScopedXdg::read(xdg.entry()).find("\nExec=/usr/bin/vorla %F\n"), std::string::npos);
    EXPECT_EQ(installed.count_ours(), 1u);
}

TEST(DefaultViewer, HostileFilesAreLeftAlone) {
    const ScopedXdg xdg;
    FreedesktopDefaultViewer viewer({"image/jpeg"}, "/usr/bin/vorla");
    // A mimeapps.list that cannot be read is not replaced.
    fs::create_directories(xdg.list());
    EXPECT_FALSE(viewer.set_as_default());
    EXPECT_TRUE(fs::is_directory(xdg.list()));
    fs::remove(xdg.list());
    // One too long to be a list we understand is kept, and the refusal says so.
    const std::string huge = "[Default Applications]\n" + std::string(std::size_t{1} << 20, '#') + "\n";
    ScopedXdg::write(xdg.list(), huge);
    const auto refused = viewer.set_as_default();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), xdg.list().string() + " is larger than 1 MB, so it is left as it is");
    EXPECT_EQ(ScopedXdg::read(xdg.list()), huge);
    fs::remove(xdg.list());
    // Someone else's desktop entry of our name stays as it is.
    ScopedXdg::write(xdg.entry(), "[Desktop Entry]\nExec=/somewhere/else\n");
    ASSERT_TRUE(viewer.set_as_default());
    EXPECT_EQ(ScopedXdg::read(xdg.entry()), "[Desktop Entry]\nExec=/somewhere/else\n");
    // Without any home there is nowhere to register.
    const QByteArray home = qgetenv("HOME");
    // Both must go, since the config folder falls back to one under HOME. ScopedXdg does not save
    // HOME, so the test puts it back itself.
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("HOME");
    EXPECT_FALSE(viewer.set_as_default());
    qputenv("HOME", home);
}

TEST(DefaultViewer, ExecLineQuoting) {
    // Two layers of escaping apply. Inside quotes a backslash goes before a double quote, dollar,
    // backtick or backslash; the desktop file's own string escaping then doubles every backslash.
    // So a dollar ends up behind two backslashes, and a single backslash becomes four. A percent
    // sign is doubled because it starts a field code, and needs no quotes. A line feed, a byte
    // that is not UTF-8 and an empty path give no value at all.
    const struct {
        const char* program;
        std::optional<std::string> exec;
    } cases[] = {
        {"/usr/bin/vorla", "/usr/bin/vorla"},
        {"/a b/vorla", "\"/a b/vorla\""},
        {"/a\"$`/vorla", "\"/a\\\\\"\\\\$\\\\`/vorla\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%/vorla", "/100%%/vorla"},
        {"/a\nb", std::nullopt},
        {"/a\xff", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_line(c.program), c.exec) << c.program;
}

}  // namespace
}  // namespace kz::shell
