#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <thread>

#include "../../source/zip_writer.h"
#include "../temp_config_dir.h"
#include "engine/app_core.h"
#include "source/fs_source.h"

// Watches one heap block: when it is given back, records whether every byte was zero by then. This
// is how the tests see that a dropped password was wiped without reading freed memory.
namespace {
const void* g_watched = nullptr;
std::size_t g_watched_size = 0;
bool g_watched_freed = false;
bool g_watched_was_zero = false;

void note_free(void* p) {
    if (!p || p != g_watched) return;
    const auto* bytes = static_cast<const unsigned char*>(p);
    g_watched_was_zero = std::all_of(bytes, bytes + g_watched_size, [](unsigned char b) { return b == 0; });
    g_watched_freed = true;
    g_watched = nullptr;
}
}  // namespace

void operator delete[](void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    note_free(p);
    std::free(p);
}

namespace kz::engine {
namespace {

using kz::testing::ZipItem;
using kz::testing::ZipWriter;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

const fs::path kFixtures = fs::path(KZ_SOURCE_DIR) / "tests" / "data" / "archives";

// Polls the worker until it answers; a real load of a small archive takes milliseconds.
ArchiveOutcome wait_for(AppCore& core) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ArchiveOutcome out = core.poll_archive_load();
    while (std::holds_alternative<ArchiveOutcome::Pending>(out.what) && core.content.archive_open &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        out = core.poll_archive_load();
    }
    return out;
}

std::vector<std::string> remembered(const AppCore& core) {
    std::vector<std::string> out;
    for (const auto& p : core.content.remembered_passwords) out.emplace_back(p.view());
    return out;
}

class ArchiveOpen : public testing::TempConfigDir {
protected:
    void SetUp() override {
        TempConfigDir::SetUp();
        fs::create_directories(dir());
        core = AppCore::headless(800, 600, 1.0f);
        t0 = core->now();
    }
    fs::path write_zip(const std::string& name, const std::vector<ZipItem>& items) {
        const fs::path p = dir() / name;
        std::ofstream(p, std::ios::binary) << ZipWriter::build(items);
        return p;
    }
    std::unique_ptr<AppCore> core;
    Instant t0;
};

TEST_F(ArchiveOpen, APlainZipOpensInlineWithoutRememberedPasswords) {
    const fs::path zip = write_zip("c.zip", {{"b.jpg", "xx", 0}, {"a.jpg", "yy", 0}});
    const ArchiveOutcome out = core->begin_archive_open(zip, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::Opened>(out.what)) << int(out.code());
    EXPECT_FALSE(core->content.archive_open);  // no worker, so no loading dialog
    EXPECT_FALSE(core->content.pending_open);
    EXPECT_EQ(core->content.playlist.len, 2u);
    EXPECT_EQ(core->content.root, zip);
    ASSERT_TRUE(core->content.archive_scope);
    EXPECT_EQ(core->content.archive_scope->archive, core->content.source);

    // With a password remembered the same ZIP goes to the worker, so that it can be tried.
    core->remember_archive_password(SecretString("pw"));
    EXPECT_TRUE(std::holds_alternative<ArchiveOutcome::Pending>(core->begin_archive_open(zip, std::nullopt).what));
    ASSERT_TRUE(core->content.archive_open);
    EXPECT_TRUE(std::holds_alternative<ArchiveOutcome::Opened>(wait_for(*core).what));

    // Anything that is not an archive fails with its sentence, and the list stays.
    std::ofstream(dir() / "junk.zip") << "not a zip";
    const ArchiveOutcome bad = core->begin_archive_open(dir() / "junk.zip", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::Pending>(bad.what));  // a password is remembered: on the worker
    const ArchiveOutcome failed = wait_for(*core);
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::Failed>(failed.what));
    EXPECT_FALSE(std::get_if<ArchiveOutcome::Failed>(&failed.what)->error.user_message().empty());
    EXPECT_EQ(core->content.playlist.len, 2u);
}

TEST_F(ArchiveOpen, ThePasswordCycleOnAnEncryptedZip) {
    const fs::path zip = write_zip("locked.zip", {{"p.jpg", "picture", 8, ZipItem::Crypt::Ae2, "right"}});
    const ArchiveOutcome first = core->begin_archive_open(zip, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::NeedPassword>(first.what)) << int(first.code());
    EXPECT_FALSE(std::get_if<ArchiveOutcome::NeedPassword>(&first.what)->incorrect);  // nothing was typed yet
    EXPECT_EQ(core->content.password_archive, zip.string());

    // A typed password goes to the worker; the GUI thread never decrypts.
    for (const char* wrong : {"wrong", "also wrong"}) {
        SCOPED_TRACE(wrong);
        EXPECT_TRUE(
            std::holds_alternative<ArchiveOutcome::Pending>(core->begin_archive_open(zip, SecretString(wrong)).what));
        const ArchiveOutcome again = wait_for(*core);
        ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::NeedPassword>(again.what));
        EXPECT_TRUE(std::get_if<ArchiveOutcome::NeedPassword>(&again.what)->incorrect);
    }
    EXPECT_TRUE(core->content.remembered_passwords.empty());

    EXPECT_TRUE(
        std::holds_alternative<ArchiveOutcome::Pending>(core->begin_archive_open(zip, SecretString("right")).what));
    EXPECT_TRUE(std::holds_alternative<ArchiveOutcome::Opened>(wait_for(*core).what));
    EXPECT_EQ(remembered(*core), std::vector<std::string>{"right"});
    EXPECT_FALSE(core->content.password_archive);
    EXPECT_EQ(core->content.playlist.len, 1u);

    // Reopening asks for nothing: the remembered password is tried.
    core->rebuild_playlist(std::make_shared<const source::FsSource>(std::vector<fs::path>{"/x/a.jpg"}), "/x",
                           std::nullopt, false, 0);
    EXPECT_TRUE(std::holds_alternative<ArchiveOutcome::Pending>(core->begin_archive_open(zip, std::nullopt).what));
    EXPECT_TRUE(std::holds_alternative<ArchiveOutcome::Opened>(wait_for(*core).what));
    EXPECT_EQ(core->content.root, zip);
}

// The shared fixtures hold text files only. A ZIP lists its entries in the clear, so one without images
// is empty before any password matters; a 7z with an encrypted header must be decrypted to list them.
TEST_F(ArchiveOpen, RealEncryptedArchivesWithoutImages) {
    using K = source::ArchiveOpenError::Kind;
    for (const char* file : {"zip-aes256-stored.zip", "zip-zipcrypto-stored.zip", "7z-aes256-data.7z"}) {
        SCOPED_TRACE(file);
        ArchiveOutcome out = core->begin_archive_open(kFixtures / file, std::nullopt);
        if (std::holds_alternative<ArchiveOutcome::Pending>(out.what)) out = wait_for(*core);
        ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::Failed>(out.what)) << int(out.code());
        EXPECT_EQ(std::get_if<ArchiveOutcome::Failed>(&out.what)->error.kind, K::Empty);
        EXPECT_FALSE(core->content.password_archive);
    }

    const fs::path path = kFixtures / "7z-aes256-headers-encrypted.7z";
    ArchiveOutcome out = core->begin_archive_open(path, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::Pending>(out.what));  // a 7z always loads on the worker
    out = wait_for(*core);
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::NeedPassword>(out.what)) << int(out.code());
    EXPECT_FALSE(std::get_if<ArchiveOutcome::NeedPassword>(&out.what)->incorrect);

    ASSERT_TRUE(
        std::holds_alternative<ArchiveOutcome::Pending>(core->begin_archive_open(path, SecretString("nope")).what));
    out = wait_for(*core);
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::NeedPassword>(out.what)) << int(out.code());
    EXPECT_TRUE(std::get_if<ArchiveOutcome::NeedPassword>(&out.what)->incorrect);
    EXPECT_TRUE(core->content.remembered_passwords.empty());

    // The right password: the archive is empty of images, and that still proves the password.
    ASSERT_TRUE(
        std::holds_alternative<ArchiveOutcome::Pending>(core->begin_archive_open(path, SecretString("12345678")).what));
    out = wait_for(*core);
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::Failed>(out.what)) << int(out.code());
    EXPECT_EQ(std::get_if<ArchiveOutcome::Failed>(&out.what)->error.kind, K::Empty);
    EXPECT_EQ(remembered(*core), std::vector<std::string>{"12345678"});

    // Reopened, it asks for nothing: the remembered password opens it.
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::Pending>(core->begin_archive_open(path, std::nullopt).what));
    out = wait_for(*core);
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::Failed>(out.what)) << int(out.code());
    EXPECT_EQ(std::get_if<ArchiveOutcome::Failed>(&out.what)->error.kind, K::Empty);
}

TEST_F(ArchiveOpen, TheLoadingDialogWaitsHalfASecond) {
    EXPECT_FALSE(core->archive_status());
    const fs::path path = kFixtures / "7z-aes256-data.7z";
    ASSERT_TRUE(std::holds_alternative<ArchiveOutcome::Pending>(core->begin_archive_open(path, std::nullopt).what));
    core->input.event_time = t0 + milliseconds(499);
    auto status = core->archive_status();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->show);
    EXPECT_EQ(status->name, "7z-aes256-data.7z");
    core->input.event_time = t0 + milliseconds(500);
    EXPECT_TRUE(core->archive_status()->show);

    // A folder scan started now supersedes the load: nothing is shown for it.
    const source::OpenProgress progress = core->content.archive_open->progress;
    core->arm_dir_scan(DirScanState{});
    EXPECT_TRUE(progress.is_cancelled());
    EXPECT_FALSE(core->archive_status());
    EXPECT_TRUE(
        std::holds_alternative<ArchiveOutcome::Pending>(core->poll_archive_load().what));  // no load left to answer
}

TEST_F(ArchiveOpen, StaleAnswersAndAbandonedLoads) {
    // A load whose answer is played by the test.
    auto install = [&](std::uint64_t generation, std::optional<SecretString> typed) {
        auto [tx, rx] = channel<ArchiveLoadMessage>();
        ArchiveOpenState state;
        state.rx = std::move(rx);
        state.generation = generation;
        state.path = "/a/x.7z";
        state.password = std::move(typed);
        state.token = core->start_pending_open(OpenKind::ArchiveOpen);
        core->content.archive_open = std::move(state);
        return std::move(tx);
    };
    auto tx = install(5, std::nullopt);
    source::ArchiveLoadOutcome stale{
        std::unexpected(source::ArchiveOpenError::of(source::ArchiveOpenError::Kind::Corrupt)), std::nullopt};
    ASSERT_TRUE(tx.send({4, std::move(stale)}));
    EXPECT_TRUE(std::holds_alternative<ArchiveOutcome::Pending>(
        core->poll_archive_load().what));  // another generation: dropped
    ASSERT_TRUE(core->content.archive_open);
    source::ArchiveLoadOutcome cancelled{
        std::unexpected(source::ArchiveOpenError::of(source::ArchiveOpenError::Kind::Cancelled)), std::nullopt};
    ASSERT_TRUE(tx.send({5, std::move(cancelled)}));
    EXPECT_TRUE(std::holds_alternative<ArchiveOutcome::Abandoned>(core->poll_archive_load().what));
    EXPECT_FALSE(core->content.pending_open);

    tx = install(6, std::nullopt);
    tx = Sender<ArchiveLoadMessage>();  // the worker ended without answering
    EXPECT_TRUE(std::holds_alternative<ArchiveOutcome::Abandoned>(core->poll_archive_load().what));
    EXPECT_FALSE(core->content.archive_open);

    // Cancelling with a typed password: progress alone proves nothing; a checked entry does.
    tx = install(7, SecretString("typed"));
    core->content.archive_open->progress.add_done(4096);
    core->cancel_archive_load();
    EXPECT_TRUE(core->content.remembered_passwords.empty());
    EXPECT_FALSE(core->content.pending_open);
    tx = install(8, SecretString("typed"));
    const source::OpenProgress progress = core->content.archive_open->progress;
    progress.mark_password_checked();
    core->cancel_archive_load();
    EXPECT_TRUE(progress.is_cancelled());
    EXPECT_EQ(remembered(*core), std::vector<std::string>{"typed"});
}

TEST(RememberedPasswords, NewestFirstAtMostEightEachWipedWhenDropped) {
    auto core = AppCore::headless(800, 600, 1.0f);
    core->remember_archive_password(SecretString(""));
    EXPECT_TRUE(core->content.remembered_passwords.empty());
    for (int i = 1; i <= 8; ++i) core->remember_archive_password(SecretString("password-number-" + std::to_string(i)));
    core->remember_archive_password(SecretString("password-number-3"));  // again: one entry, at the front
    auto list = remembered(*core);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list.front(), "password-number-3");
    EXPECT_EQ(std::count(list.begin(), list.end(), "password-number-3"), 1);

    // The ninth distinct one pushes out the oldest, whose bytes are zero when they are freed.
    const SecretString& oldest = core->content.remembered_passwords.back();
    ASSERT_EQ(oldest.view(), "password-number-1");
    g_watched = oldest.view().data();
    g_watched_size = oldest.view().size();
    g_watched_freed = false;
    core->remember_archive_password(SecretString("password-number-9"));
    list = remembered(*core);
    EXPECT_EQ(list.front(), "password-number-9");
    EXPECT_EQ(std::find(list.begin(), list.end(), "password-number-1"), list.end());
    EXPECT_TRUE(g_watched_freed);
    EXPECT_TRUE(g_watched_was_zero);

    const auto copies = core->archive_passwords_snapshot();
    ASSERT_EQ(copies.size(), 8u);
    EXPECT_EQ(copies.front().view(), "password-number-9");
    EXPECT_NE(copies.front().view().data(), core->content.remembered_passwords.front().view().data());

    g_watched = core->content.remembered_passwords.front().view().data();
    g_watched_size = core->content.remembered_passwords.front().view().size();
    g_watched_freed = false;
    core->clear_archive_passwords();
    EXPECT_TRUE(core->content.remembered_passwords.empty());
    EXPECT_TRUE(g_watched_freed);
    EXPECT_TRUE(g_watched_was_zero);
}

}  // namespace
}  // namespace kz::engine
