// Delete, Trash and undo through events and ticks, on real files: the home trash lives under a
// temporary XDG_DATA_HOME; a fake deleter stands in where a video reader's lock or a failing disk
// must be shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "../pipeline_fixture.h"
#include "../private_mount.h"
#include "engine/files/undo_action.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PipelineFixture;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DeleteTest : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        std::string pattern = (fs::temp_directory_path() / "kz-delete-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        dir_ = root_ / "pics";
        fs::create_directories(dir_);
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_xdg_ = old;
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        t_ = core->now();
    }
    void TearDown() override {
        if (saved_xdg_)
            ::setenv("XDG_DATA_HOME", saved_xdg_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path file(std::size_t i) const { return dir_ / ("f" + std::to_string(i) + ".jpg"); }

    // Files f0.jpg … with their own bytes, opened as one list with the cursor on `cursor`.
    void open_files(std::size_t n, std::size_t cursor, const char* ext = ".jpg") {
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < n; ++i) {
            paths.push_back(dir_ / ("f" + std::to_string(i) + ext));
            std::ofstream(paths.back(), std::ios::binary) << "bytes of " << i;
        }
        core->rebuild_playlist(std::make_shared<const source::FsSource>(std::move(paths)), dir_, dir_, false, cursor);
    }

    void action(Action a) { core->handle(CoreEvent{CoreEvent::MenuAction{a}}); }
    void answer(bool yes) { core->handle(CoreEvent{CoreEvent::Dialog{DialogAnswer{DialogAnswer::Confirmed{yes}}}}); }
    void after(Duration d) {
        t_ += d;
        core->handle(CoreEvent{CoreEvent::Tick{t_}});
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < core->content.source->len(); ++i)
            out.push_back(core->content.source->path(i)->filename().string());
        return out;
    }
    std::string toast() const {
        return core->panels.toast
                   ? core->panels.toast->text + "#" + std::to_string(std::to_underlying(core->panels.toast->icon))
                   : "";
    }
    std::size_t displayed() const { return core->content.displayed.value_or(999); }
    std::size_t confirms() const {
        std::size_t n = 0;
        for (const auto& e : core->effects.items()) n += e.get_if<CoreEffect::ConfirmDelete>() != nullptr;
        return n;
    }

    fs::path root_, dir_;
    Instant t_;
    std::optional<std::string> saved_xdg_;
};

TEST_F(DeleteTest, TrashThenUndoBringsTheFileBackToItsPlaceByteForByte) {
    open_files(5, 1);
    action(Action::Delete);
    EXPECT_FALSE(fs::exists(file(1)));
    EXPECT_EQ(toast(), "#6");
    EXPECT_EQ(displayed(), 1u);  // still on screen under the toast
    EXPECT_EQ(names().size(), 5u);
    after(159ms);
    EXPECT_EQ(names().size(), 5u);
    after(1ms);
    EXPECT_EQ(names(), (std::vector<std::string>{"f0.jpg", "f2.jpg", "f3.jpg", "f4.jpg"}));
    EXPECT_EQ(displayed(), 1u);  // the former third
    ASSERT_EQ(core->content.undo.size(), 1u);
    EXPECT_EQ(core->content.undo.back().menu_label(), "Undo Delete f1.jpg");

    action(Action::Undo);
    EXPECT_EQ(slurp(file(1)), "bytes of 1");
    EXPECT_EQ(names(), (std::vector<std::string>{"f0.jpg", "f1.jpg", "f2.jpg", "f3.jpg", "f4.jpg"}));
    EXPECT_EQ(displayed(), 1u);
    EXPECT_EQ(toast(), "Restored f1.jpg#4");
    EXPECT_TRUE(core->content.undo.empty());
    EXPECT_TRUE(fs::is_empty(root_ / "data" / "Trash" / "files"));
    EXPECT_TRUE(fs::is_empty(root_ / "data" / "Trash" / "info"));
    action(Action::Undo);
    EXPECT_EQ(toast(), "Nothing to undo#0");
}

TEST_F(DeleteTest, RemovalsLandOnTheRightItem) {
    // The last of five: the cursor on the new last item.
    open_files(5, 4);
    action(Action::Delete);
    after(200ms);
    EXPECT_EQ(names().size(), 4u);
    EXPECT_EQ(displayed(), 3u);

    // Two deletes in quick succession: the second applies the first's removal before it acts.
    action(Action::Delete);  // f3
    action(Action::Delete);  // the item now displayed after f3 left: f2
    after(200ms);
    EXPECT_EQ(names(), (std::vector<std::string>{"f0.jpg", "f1.jpg"}));
    EXPECT_FALSE(fs::exists(file(3)));
    EXPECT_FALSE(fs::exists(file(2)));

    // Undo right after a delete, before its removal was applied: no doubled item.
    action(Action::Delete);
    action(Action::Undo);
    EXPECT_EQ(names(), (std::vector<std::string>{"f0.jpg", "f1.jpg"}));
    after(500ms);
    EXPECT_EQ(names(), (std::vector<std::string>{"f0.jpg", "f1.jpg"}));

    // Undo after the list shrank below the old index: at the end.
    open_files(3, 2);
    action(Action::Delete);  // f2, index 2
    after(200ms);
    core->rebuild_playlist(std::make_shared<const source::FsSource>(std::vector<fs::path>{file(0)}), dir_, dir_, false,
                           0);  // the same folder, one item left
    action(Action::Undo);
    EXPECT_EQ(names(), (std::vector<std::string>{"f0.jpg", "f2.jpg"}));
    EXPECT_EQ(displayed(), 1u);

    // The only item: the empty state after the delay.
    for (int i = 0; i < 3; ++i) fs::remove(file(i));
    open_files(1, 0);
    action(Action::Delete);
    after(200ms);
    EXPECT_EQ(core->content.source->len(), 0u);
    EXPECT_FALSE(core->content.displayed);
}

TEST_F(DeleteTest, TheAnswerDeletesTheFileItWasAskedAboutEvenAfterTheListShifted) {
    open_files(4, 1);
    action(Action::Delete);             // f1 to the Trash, removal pending
    action(Action::DeletePermanent);    // the removal applies first; the question is about f2
    EXPECT_EQ(confirms(), 1u);
    ASSERT_TRUE(core->content.pending_delete);
    EXPECT_EQ(core->content.pending_delete->path, file(2));
    // While the dialog is up the list changes under it: the index now means another file.
    core->rebuild_playlist(std::make_shared<const source::FsSource>(std::vector<fs::path>{file(0), file(3), file(2)}),
                           dir_, dir_, false, 0);
    answer(true);
    EXPECT_FALSE(fs::exists(file(2)));
    EXPECT_TRUE(fs::exists(file(3)));  // the file at the old index stays
    EXPECT_EQ(toast(), "#5");
    after(200ms);
    EXPECT_EQ(names(), (std::vector<std::string>{"f0.jpg", "f3.jpg"}));

    // A question whose file has left the list meanwhile deletes nothing.
    action(Action::DeletePermanent);  // about f3
    core->rebuild_playlist(std::make_shared<const source::FsSource>(std::vector<fs::path>{file(0)}), dir_, dir_, false,
                           0);
    answer(true);
    EXPECT_TRUE(fs::exists(file(0)));
    EXPECT_TRUE(fs::exists(file(3)));

    // No, and dismissing, delete nothing either.
    action(Action::DeletePermanent);
    answer(false);
    EXPECT_TRUE(fs::exists(file(3)));
    EXPECT_FALSE(core->content.pending_delete);
}

TEST_F(DeleteTest, AVideoReaderBlockingTheDeleteIsRetriedAndALateRetryTouchesNothingElse) {
    open_files(3, 1, ".mp4");
    int refusals = 2;
    std::vector<fs::path> tried;
    core->content.deleter.recycle = [&](const fs::path& p) -> std::expected<trash::RestoreHandle, trash::Error> {
        tried.push_back(p);
        if (refusals-- > 0) return std::unexpected(trash::Error{EBUSY, "busy"});
        return trash::recycle(p);
    };
    action(Action::Delete);
    EXPECT_TRUE(core->content.delete_retry);
    EXPECT_EQ(toast(), "");
    after(299ms);
    EXPECT_EQ(tried.size(), 1u);
    after(1ms);
    EXPECT_EQ(tried.size(), 2u);
    after(300ms);
    EXPECT_EQ(tried.size(), 3u);
    EXPECT_FALSE(fs::exists(dir_ / "f1.mp4"));
    EXPECT_EQ(toast(), "#6");
    after(200ms);
    EXPECT_EQ(names(), (std::vector<std::string>{"f0.mp4", "f2.mp4"}));

    // Six attempts, then "Delete failed".
    refusals = 100;
    tried.clear();
    action(Action::Delete);
    for (int i = 0; i < 10; ++i) after(300ms);
    EXPECT_EQ(tried.size(), 7u);  // the delete and its 6 retries
    EXPECT_EQ(toast(), "Delete failed: Device or resource busy#0");
    EXPECT_TRUE(fs::exists(dir_ / "f2.mp4"));

    // A retry pending when another list is opened is dropped: nothing of the new list leaves.
    tried.clear();
    action(Action::Delete);
    open_files(3, 1, ".mp4");
    refusals = 0;
    for (int i = 0; i < 3; ++i) after(300ms);
    EXPECT_EQ(tried.size(), 1u);
    EXPECT_EQ(names().size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(dir_ / ("f" + std::to_string(i) + ".mp4")));
}

TEST_F(DeleteTest, ARefusingTrashAsksAndAGoneFileOnlySaysSo) {
    open_files(3, 0);
    core->content.deleter.recycle = [](const fs::path&) -> std::expected<trash::RestoreHandle, trash::Error> {
        return std::unexpected(trash::Error{0, "no usable trash"});
    };
    core->content.deleter.remove = [](const fs::path& p) -> std::expected<void, trash::Error> {
        return std::unexpected(trash::Error{EROFS, p.string() + ": Read-only file system"});
    };
    action(Action::Delete);
    EXPECT_EQ(confirms(), 1u);
    answer(true);
    EXPECT_EQ(toast(), "Delete failed: Read-only file system#0");
    EXPECT_TRUE(fs::exists(file(0)));
    EXPECT_EQ(names().size(), 3u);

    core->content.deleter = Deleter{};
    core->effects.clear();
    fs::remove(file(0));
    action(Action::Delete);
    EXPECT_EQ(confirms(), 0u);
    EXPECT_EQ(toast(), "Delete failed: No such file or directory#0");
    EXPECT_EQ(names().size(), 3u);
}

// A photo on a read-only mount cannot be deleted either way: no permanent delete is offered, the
// toast says why. On a full disk the Trash cannot write its note, so the permanent delete is offered
// with that reason, and it works.
TEST_F(DeleteTest, AReadOnlyFolderOrAFullDiskSaysWhyAndOffersOnlyWhatCanWork) {
    const struct {
        testing::MountKind kind;
        const char* outcome;
    } cases[] = {
        {testing::MountKind::ReadOnly, "Delete failed: Read-only file system#0 | no question | kept"},
        {testing::MountKind::Full, "#5 | asked: No space left on device | deleted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.kind == testing::MountKind::ReadOnly) open_files(3, 1);
        const auto outcome = testing::with_private_mount(
            dir_,
            c.kind,
            [&] {
                core->effects.clear();
                action(Action::Delete);
                std::string out = toast();
                const CoreEffect::ConfirmDelete* asked = nullptr;
                for (const auto& e : core->effects.items())
                    if (auto* q = e.get_if<CoreEffect::ConfirmDelete>()) asked = q;
                out += asked ? " | asked: " + asked->trash_refusal : std::string(" | no question");
                if (asked) answer(true);
                if (asked) out = toast() + out.substr(out.find(" | "));
                return out + (fs::exists(file(1)) ? " | kept" : " | deleted");
            },
            [&] {
                own_core_after_fork();
                open_files(3, 1);
            });
        if (!outcome) GTEST_SKIP() << "mounting is not permitted here";
        EXPECT_EQ(*outcome, c.outcome);
    }
}

TEST_F(DeleteTest, RestoreRefusesToOverwriteAndDropsTheEntry) {
    open_files(3, 0);
    action(Action::Delete);
    after(200ms);
    std::ofstream(file(0), std::ios::binary) << "a new file of that name";
    action(Action::Undo);
    EXPECT_EQ(toast(), "Couldn't restore#0");
    EXPECT_EQ(slurp(file(0)), "a new file of that name");
    EXPECT_TRUE(core->content.undo.empty());
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(DeleteTest, ArchiveEntriesCannotBeDeleted) {
    open(3, 0);  // items without a path
    core->content.displayed = 0;
    action(Action::Delete);
    EXPECT_EQ(toast(), "Can't delete this#0");
    action(Action::DeletePermanent);
    EXPECT_EQ(toast(), "Can't delete this#0");
    EXPECT_EQ(confirms(), 0u);
}

TEST(UndoLabel, NamesAreElidedByCharactersNotBytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {std::string(32, 'a'), std::string(32, 'a')},
        {"abcdefghijklmnopqrstuvwxyz0123456.jpg", "abcdefghijklmnopqrstuvw\u20263456.jpg"},  // 37 → 32
        {std::string(33, 'b'), std::string(23, 'b') + "\u2026" + std::string(8, 'b')},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},  // 32 two-byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(undo::elide_name(c.in), c.out);
    }
    EXPECT_EQ((UndoAction{UndoAction::Rotate{"/p/x.jpg", 6}}.menu_label()), "Undo Rotate x.jpg");
    EXPECT_EQ(undo::file_label(fs::path("/p/caf\xe9.jpg")), "caf\uFFFD.jpg");
}

}  // namespace
}  // namespace kz::engine
