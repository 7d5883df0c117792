/*
 * Follows an open from the paths the shell passes in to the effects it gets back. The first tests
 * classify paths and launch arguments against a scratch folder. The next ones put a hand-made
 * archive load into the core and answer it through a channel, with time moved by hand, to check
 * when dialogs show and close. The last ones open real archives and poll the worker in wall time.
 * Effects queue in the core until they are drained, so tests drain between steps to tell one
 * step's effects from the next one's.
 */
#include <filesystem>
#include <fstream>
#include <thread>

#include "handle_fixture.h"

namespace kz::bridge {
namespace {

namespace fs = std::filesystem;
using testing::HandleTest;
using Case = CoreEffectFfi::Case;
using E = engine::CoreEffect;

// Gives each test its own folder with two subfolders and three one-byte files. The files have no
// valid content, so classing b.zip as an archive rests on its name.
class OpenTest : public HandleTest {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so it needs a writable string, and pattern
        // holds the real folder name after the call.
        std::string pattern = (fs::temp_directory_path() / "kz-bridge-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "one");
        fs::create_directories(dir_ / "two");
        std::ofstream(dir_ / "a.jpg") << "x";
        std::ofstream(dir_ / "b.zip") << "x";
        std::ofstream(dir_ / "c.mp4") << "x";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string p(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(OpenTest, PathsBecomeOneOpenRequest) {
    using S = open::OpenSource;
    auto kind = [](const S& s) { return s.request.index(); };
    // The kind column is the index of the request's variant: 0 nothing to open, 1 files, 2 a
    // folder, 3 an archive. When a folder and a file come together the folder is dropped, and an
    // archive gets its own kind when it is the sole path.
    const struct {
        const char* what;
        std::vector<std::string> paths;
        std::size_t kind;
        std::vector<fs::path> expect;
    } cases[] = {
        {"nothing but empty strings", {"", ""}, 0, {}},
        {"one folder", {p("one")}, 2, {dir_ / "one"}},
        {"two folders: the first", {p("one"), p("two")}, 2, {dir_ / "one"}},
        {"a folder and a file: the file alone", {p("one"), p("a.jpg")}, 1, {dir_ / "a.jpg"}},
        {"an archive name", {p("b.zip")}, 3, {dir_ / "b.zip"}},
        {"a missing path is a file", {p("gone.png")}, 1, {dir_ / "gone.png"}},
        {"an archive among files is a file", {p("b.zip"), p("a.jpg")}, 1, {dir_ / "b.zip", dir_ / "a.jpg"}},
        {"a video is a file", {p("c.mp4")}, 1, {dir_ / "c.mp4"}},
        {"a folder and a video: the video alone", {p("two"), p("c.mp4")}, 1, {dir_ / "c.mp4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const S s = AppCoreHandle::classify_paths(c.paths);
        ASSERT_EQ(kind(s), c.kind);
        // One list serves all kinds: a folder or an archive gives its single path, files give
        // theirs in the order passed, and kind 0 leaves it empty.
        std::vector<fs::path> got;
        if (auto* f = std::get_if<S::Folder>(&s.request)) got = {f->path};
        if (auto* a = std::get_if<S::Archive>(&s.request)) got = {a->path};
        if (auto* f = std::get_if<S::Files>(&s.request)) got = f->paths;
        EXPECT_EQ(got, c.expect);
    }
}

TEST_F(OpenTest, EmptyPathsOnlyStampTheClock) {
    handle_.open_paths({"", ""});
    EXPECT_EQ(core().input.event_time, now_);
    EXPECT_TRUE(core().effects.empty());
}

TEST_F(OpenTest, LaunchFlagsDecideRecursionOnce) {
    // The saved setting is turned on so that the false seen in the scan below has to come from the
    // flag.
    core().prefs.settings.recursive = true;
    handle_.apply_launch_args({"vorla", "--no-recursive", p("one")}, "1.0");
    EXPECT_EQ(handle_.launch_path_count(), 1u);
    EXPECT_EQ(handle_.launch_path_at(0), p("one"));
    EXPECT_EQ(handle_.launch_path_at(1), "");
    // This call queues the scan and uses up the launch request, so the next one returns false
    // although the path list is still there.
    ASSERT_TRUE(handle_.open_launch_paths());
    ASSERT_EQ(core().effects.size(), 1u);
    const auto* scan = core().effects.items().front().get_if<E::BeginDirScan>();
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->source.recursive);
    EXPECT_FALSE(handle_.open_launch_paths());
    EXPECT_EQ(handle_.launch_path_count(), 1u);  // the list stays for the shell to read

    // An unparsable command line changes nothing.
    handle_.apply_launch_args({"vorla", "--no-such-flag"}, "1.0");
    EXPECT_EQ(handle_.launch_path_count(), 1u);
    EXPECT_FALSE(handle_.open_launch_paths());
}

TEST_F(HandleTest, NoLoadAndNoScanMeansNoProgress) {
    EXPECT_EQ(handle_.dialog_progress(), DialogProgressFfi{});
    EXPECT_FALSE(handle_.scan_pill_visible());
    EXPECT_EQ(handle_.scan_pill_found(), 0);
}

// A load whose answer the test sends itself, as a fake loader.
class ArchiveOutcomeTest : public HandleTest {
protected:
    // Puts a load into the core as though one were running and returns the sending end, through
    // which the test gives the answer. The tests send generation 1 to match the state's.
    // start_pending_open has to run before the start time is set, since that line needs
    // pending_open to be filled.
    Sender<engine::ArchiveLoadMessage> start_load() {
        engine::ArchiveOpenState state;
        state.generation = 1;
        state.path = "/photos/trip.zip";
        auto [tx, rx] = channel<engine::ArchiveLoadMessage>();
        state.rx = std::move(rx);
        state.token = core().start_pending_open(engine::OpenKind::ArchiveOpen);
        core().content.pending_open->started = now_;  // the open's start, for the dialog's delay
        core().content.archive_open = std::move(state);
        return std::move(tx);
    }
    static source::ArchiveLoadOutcome failed(source::ArchiveOpenError::Kind kind) {
        return {std::unexpected(source::ArchiveOpenError::of(kind)), std::nullopt};
    }
};

TEST_F(ArchiveOutcomeTest, LoadingDialogShowsOnceAfterHalfASecond) {
    auto tx = start_load();
    advance(std::chrono::milliseconds(200));
    handle_.tick();
    for (const auto& c : drain_cases()) EXPECT_NE(c, Case::ShowDialog);
    // 200 ms + 400 ms puts the load 600 ms past its start, beyond the half second; the tick at 200
    // ms came too early.
    advance(std::chrono::milliseconds(400));
    handle_.tick();
    auto out = drain();
    std::size_t shown = 0;
    for (const auto& e : out)
        if (auto* d = e.get_if<CoreEffectFfi::ShowDialog>()) shown += d->kind == "loading";
    EXPECT_EQ(shown, 1u);
    EXPECT_EQ(handle_.dialog_message(), "Opening “trip.zip”…");
    handle_.tick();
    for (const auto& c : drain_cases()) EXPECT_NE(c, Case::ShowDialog);

    // A failure closes the dialog, then reports.
    ASSERT_TRUE(tx.send({1, failed(source::ArchiveOpenError::Kind::Corrupt)}));
    handle_.tick();
    std::vector<Case> closing;
    // Other effects are filtered out, so the check covers just the order of these two.
    for (const auto& c : drain_cases())
        if (c == Case::CloseDialog || c == Case::ReportError) closing.push_back(c);
    EXPECT_EQ(closing, (std::vector<Case>{Case::CloseDialog, Case::ReportError}));
}

TEST_F(ArchiveOutcomeTest, AQuickLoadNeverShowsTheDialog) {
    auto tx = start_load();
    // The answer is already in the channel when the tick at 100 ms runs, so the load ends before
    // the dialog falls due.
    ASSERT_TRUE(tx.send({1, failed(source::ArchiveOpenError::Kind::Cancelled)}));
    advance(std::chrono::milliseconds(100));
    handle_.tick();
    for (const auto& c : drain_cases()) EXPECT_NE(c, Case::ShowDialog);
    EXPECT_FALSE(core().content.archive_open);
}

// The steps build on each other: an outcome meets whatever dialog the steps before it left up, so
// moving a step can change what the later ones emit.
TEST_F(ArchiveOutcomeTest, OutcomesTable) {
    using O = engine::ArchiveOutcome;
    const auto loading = engine::DialogKind::Loading;
    auto show = [&](engine::DialogKind kind) {
        core().effects.push(E::ShowDialog{kind});
        drain();
    };
    // Pending does nothing.
    handle_.apply_archive_outcome({O::Pending{}});
    EXPECT_TRUE(core().effects.empty());
    // Opened closes a loading dialog; with none up, nothing.
    handle_.apply_archive_outcome({O::Opened{}});
    EXPECT_TRUE(core().effects.empty());
    show(engine::DialogKind::Loading);
    handle_.apply_archive_outcome({O::Opened{}});
    EXPECT_EQ(drain_cases(), std::vector<Case>{Case::CloseDialog});
    // A first prompt has no error text; a rejected password has.
    handle_.apply_archive_outcome({O::NeedPassword{"/photos/trip.zip", false}});
    EXPECT_EQ(handle_.dialog_password_error(), "");
    EXPECT_EQ(drain_cases(), std::vector<Case>{Case::ShowDialog});
    // Abandoned closes only the loading dialog.
    handle_.apply_archive_outcome({O::Abandoned{}});
    // The password dialog from the step before is still up, and it stays.
    EXPECT_TRUE(core().effects.empty());
    show(engine::DialogKind::Loading);
    ASSERT_EQ(handle_.shown_dialog(), loading);
    handle_.apply_archive_outcome({O::Abandoned{}});
    EXPECT_EQ(drain_cases(), std::vector<Case>{Case::CloseDialog});
    // A failure without a dialog up only reports.
    handle_.apply_archive_outcome({O::Failed{source::ArchiveOpenError::of(source::ArchiveOpenError::Kind::Corrupt)}});
    EXPECT_EQ(drain_cases(), std::vector<Case>{Case::ReportError});
    // A path without a file name.
    handle_.apply_archive_outcome({O::NeedPassword{"/", false}});
    // The root path has no last part to name, so the message falls back to general words.
    EXPECT_EQ(handle_.dialog_message(), "Enter the password for\n“this archive”");
}

}  // namespace
}  // namespace kz::bridge

namespace kz::bridge {
namespace {

// Real archives from other tools, opened through the handle on the archive worker.
class ArchiveFixtures : public HandleTest {
protected:
    static std::string fixture(const char* name) {
        return std::string(KZ_SOURCE_DIR "/tests/data/archives/") + name;
    }
    // Ticks and drains until `done` holds, collecting every case; bounded by wall time, since the load
    // runs on its own thread.
    template <class Done>
    std::vector<CoreEffectFfi> pump(Done done) {
        // The condition is tested before the first tick and gets the effects gathered so far in
        // this call. The list starts empty each time, so a dialog seen by an earlier call cannot
        // satisfy a later wait.
        std::vector<CoreEffectFfi> seen;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done(seen)) {
            if (std::chrono::steady_clock::now() > give_up) {
                // ADD_FAILURE rather than FAIL, because FAIL returns without a value and this
                // function has to return a vector.
                ADD_FAILURE() << "the archive never answered";
                break;
            }
            handle_.tick();
            while (auto e = handle_.next_effect()) seen.push_back(std::move(*e));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return seen;
    }
    static bool has_dialog(const std::vector<CoreEffectFfi>& seen, std::string_view kind) {
        for (const auto& e : seen)
            if (auto* d = e.get_if<CoreEffectFfi::ShowDialog>(); d && d->kind == kind) return true;
        return false;
    }
};

TEST_F(ArchiveFixtures, AZipBecomesThePlaylist) {
    handle_.open_path(fixture("zip-deflate.zip"));
    drain();
    // The playlist length is what tells that the archive has become the content, so the wait needs
    // none of the collected effects.
    pump([&](const std::vector<CoreEffectFfi>&) { return core().content.playlist.len > 0; });
    EXPECT_EQ(core().content.playlist.len, 1u);
    EXPECT_EQ(handle_.thumb_name(0), "test.jpg");
    EXPECT_TRUE(core().content.archive_scope);
    EXPECT_FALSE(core().content.archive_open);
}

TEST_F(ArchiveFixtures, PasswordCycleOnAnEncrypted7z) {
    handle_.open_path(fixture("7z-aes256-headers-encrypted.7z"));
    drain();
    auto seen = pump([&](const std::vector<CoreEffectFfi>& s) { return has_dialog(s, "password"); });
    EXPECT_EQ(handle_.dialog_message(), "Enter the password for\n“7z-aes256-headers-encrypted.7z”");
    EXPECT_EQ(handle_.dialog_password_error(), "");

    handle_.password_submitted("wrong");
    seen = pump([&](const std::vector<CoreEffectFfi>& s) { return has_dialog(s, "password"); });
    // Submitting puts the dialog into its checking state ahead of the worker's answer, so that
    // effect is the first of this round.
    EXPECT_EQ(seen.front().case_of(), CoreEffectFfi::Case::SetDialogChecking);
    EXPECT_EQ(handle_.dialog_password_error(), "Incorrect password. Please try again.");
    EXPECT_TRUE(core().content.remembered_passwords.empty());

    // The right password opens it; it holds no images, which is reported, and the password is kept.
    handle_.password_submitted("12345678");
    // The wait ends on the error report, because an archive that opens without images brings no
    // playlist to wait for.
    seen = pump([&](const std::vector<CoreEffectFfi>& s) {
        for (const auto& e : s)
            if (e.is<CoreEffectFfi::ReportError>()) return true;
        return false;
    });
    std::vector<CoreEffectFfi::Case> closing;
    for (const auto& e : seen)
        if (e.is<CoreEffectFfi::CloseDialog>() || e.is<CoreEffectFfi::ReportError>()) closing.push_back(e.case_of());
    EXPECT_EQ(closing, (std::vector<Case>{Case::CloseDialog, Case::ReportError}));
    // One entry, the right password: the rejected one was not kept.
    ASSERT_EQ(core().content.remembered_passwords.size(), 1u);
    EXPECT_EQ(core().content.remembered_passwords.front().view(), "12345678");
    EXPECT_EQ(handle_.dialog_password_error(), "");
}

}  // namespace
}  // namespace kz::bridge
