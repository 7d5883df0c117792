/*
 * Follows effects from the core's queue to the shell: map_effect turns each into a shell case, and
 * draining the handle also updates what it keeps beside the queue, such as the dialog text, the
 * recorded dialog kind and the clipboard payload. The tests that use the queue push onto
 * core().effects, drain, and only then look at those records. The mapping table calls map_effect
 * directly and leaves the queue alone. The last test builds its own handle over a temporary config
 * directory and a clock it moves by hand, to see that quitting writes the settings file.
 */
#include <filesystem>

#include "../engine/temp_config_dir.h"
#include "handle_fixture.h"

namespace kz::bridge {
namespace {

using testing::HandleTest;
using E = engine::CoreEffect;
using F = CoreEffectFfi;
using Case = CoreEffectFfi::Case;

TEST_F(HandleTest, FreshHandleHasEmptyCachesAndNoDialog) {
    EXPECT_EQ(handle_.dialog_message(), "");
    EXPECT_EQ(handle_.dialog_password_error(), "");
    EXPECT_EQ(handle_.shown_dialog(), std::nullopt);
    const MenuStateFfi menu = handle_.menu_state();
    EXPECT_EQ(menu, MenuStateFfi{});
    // The default value is not blank: it already carries the label "Undo" with undo disabled.
    // Comparing with MenuStateFfi{} alone would not pin that wording down.
    EXPECT_EQ(menu.undo_label, "Undo");
    EXPECT_FALSE(menu.undo_enabled);
    EXPECT_EQ(handle_.clipboard_image_width(), 0u);
    EXPECT_EQ(handle_.take_clipboard_text(), "");
    EXPECT_TRUE(handle_.take_clipboard_image().empty());
    EXPECT_EQ(handle_.launch_path_count(), 0u);
    // With a count of 0, index 0 is already past the end; it must give an empty string.
    EXPECT_EQ(handle_.launch_path_at(0), "");
    // The shell draws its own panels.
    EXPECT_TRUE(core().panels.shell_help);
    EXPECT_TRUE(core().panels.shell_side_panels);
    EXPECT_TRUE(core().panels.shell_info_line);
    EXPECT_FALSE(handle_.next_effect());
    // Asked twice because the shell polls until nothing comes back: an empty queue has to stay
    // empty on the next call too.
    EXPECT_FALSE(handle_.next_effect());
}

// Two rows end in a case of another name: SetWake without a time becomes ClearWake, and
// ConfirmDelete becomes ShowDialog. SetWake with a time is not in the table; the wake test below
// covers it.
TEST_F(HandleTest, MapsEveryEffectToItsShellCase) {
    const struct {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers, and each row's
        // effect is built only when the loop reaches it.
        E (*make)();
        Case expect;
    } cases[] = {
        {"render", [] { return E{E::RequestRender{}}; }, Case::RequestRender},
        {"title", [] { return E{E::SetTitle{"a.jpg (1/3)"}}; }, Case::SetTitle},
        {"no wake", [] { return E{E::SetWake{std::nullopt}}; }, Case::ClearWake},
        {"cursor", [] { return E{E::SetCursor{engine::CursorShape::Grabbing}}; }, Case::SetCursor},
        {"window mode", [] { return E{E::SetWindowMode{true}}; }, Case::SetWindowMode},
        {"hide", [] { return E{E::HideWindow{}}; }, Case::HideWindow},
        {"quit", [] { return E{E::Quit{}}; }, Case::Quit},
        {"file panel", [] { return E{E::OpenFilePanel{"/tmp"}}; }, Case::OpenFilePanel},
        {"folder panel", [] { return E{E::OpenFolderPanel{"/tmp"}}; }, Case::OpenFolderPanel},
        {"dialog", [] { return E{E::ShowDialog{engine::DialogKind::Settings}}; }, Case::ShowDialog},
        {"confirm", [] { return E{E::ConfirmDelete{"a.jpg"}}; }, Case::ShowDialog},
        {"close", [] { return E{E::CloseDialog{}}; }, Case::CloseDialog},
        {"checking", [] { return E{E::SetDialogChecking{}}; }, Case::SetDialogChecking},
        {"menu", [] { return E{E::MenuStateChanged{}}; }, Case::MenuStateChanged},
        {"panels", [] { return E{E::PanelsChanged{}}; }, Case::PanelsChanged},
        {"error", [] { return E{E::ReportError{"bad"}}; }, Case::ReportError},
        {"clipboard", [] { return E{E::WriteClipboard{}}; }, Case::WriteClipboard},
        {"reveal", [] { return E{E::RevealPath{"/tmp/a.jpg"}}; }, Case::RevealPath},
        {"context menu", [] { return E{E::ShowContextMenu{}}; }, Case::ShowContextMenu},
        {"live audio",
         [] {
             return E{E::StartLiveAudio{1.5, "/tmp/a.mov"}};
         },
         Case::StartLiveAudio},
        {"stop live", [] { return E{E::StopLiveAudio{}}; }, Case::StopLiveAudio},
        {"pause live", [] { return E{E::PauseLiveAudio{}}; }, Case::PauseLiveAudio},
        {"resume live", [] { return E{E::ResumeLiveAudio{}}; }, Case::ResumeLiveAudio},
        {"video audio",
         [] {
             return E{E::StartVideoAudio{7, true, {}}};
         },
         Case::StartVideoAudio},
        {"audio track", [] { return E{E::SelectAudioTrack{2}}; }, Case::SelectAudioTrack},
        {"stop video audio", [] { return E{E::StopVideoAudio{}}; }, Case::StopVideoAudio},
        {"pause video audio", [] { return E{E::PauseVideoAudio{}}; }, Case::PauseVideoAudio},
        {"seek video audio", [] { return E{E::SeekVideoAudio{std::chrono::milliseconds(1500)}}; },
         Case::SeekVideoAudio},
        {"resume video audio", [] { return E{E::ResumeVideoAudio{}}; }, Case::ResumeVideoAudio},
        {"mute video audio", [] { return E{E::SetVideoAudioMuted{true}}; }, Case::SetVideoAudioMuted},
        {"play",
         [] {
             return E{E::PlayVideo{false, 3, 0, "/tmp/a.mp4"}};
         },
         Case::PlayVideo},
        {"play bytes",
         [] {
             return E{E::PlayVideoBytes{false, 3, "a.mp4", 0}};
         },
         Case::PlayVideoBytes},
        {"sample buffer",
         [] {
             return E{E::PlaySampleBuffer{3, false, 0, {}}};
         },
         Case::PlaySampleBuffer},
        {"poster",
         [] {
             return E{E::RequestVideoPoster{1, 2, "a.mp4", 512}};
         },
         Case::RequestVideoPoster},
        {"pause video", [] { return E{E::PauseVideo{3}}; }, Case::PauseVideo},
        {"resume video", [] { return E{E::ResumeVideo{3}}; }, Case::ResumeVideo},
        {"seek video",
         [] {
             return E{E::SeekVideoBy{3, 4, -2000}};
         },
         Case::SeekVideoBy},
        {"step video",
         [] {
             return E{E::StepVideo{3, false}};
         },
         Case::StepVideo},
        {"mute video",
         [] {
             return E{E::SetVideoMuted{3, true}};
         },
         Case::SetVideoMuted},
        {"stop video", [] { return E{E::StopVideo{3}}; }, Case::StopVideo},
        {"shell action", [] { return E{E::ShellFlowAction{engine::Action::ToggleToolbar}}; }, Case::ShellFlowAction},
    };
    for (const auto& c : cases) {
        // Names the row in a failure. The check below is an EXPECT, so one wrong row does not hide
        // the ones after it.
        SCOPED_TRACE(c.what);
        const F out = map_effect(c.make(), now_);
        EXPECT_EQ(out.case_of(), c.expect);
    }
    // Payloads travel with their case.
    EXPECT_EQ(map_effect({E::SetCursor{engine::CursorShape::Grabbing}}, now_).get_if<F::SetCursor>()->cursor,
              "grabbing");
    // Enumerators cross to the shell as lower-case words joined by underscores: AskImage arrives
    // as "ask_image".
    EXPECT_EQ(map_effect({E::ShowDialog{engine::DialogKind::AskImage}}, now_).get_if<F::ShowDialog>()->kind,
              "ask_image");
    EXPECT_EQ(map_effect({E::ShellFlowAction{engine::Action::Quit}}, now_).get_if<F::ShellFlowAction>()->action,
              "quit");
    // The unit changes on the way: 1500 milliseconds in the engine are 1.5 seconds for the shell.
    EXPECT_DOUBLE_EQ(
        map_effect({E::SeekVideoAudio{std::chrono::milliseconds(1500)}}, now_).get_if<F::SeekVideoAudio>()->seconds,
        1.5);
    // A relative seek, unlike the audio seek above, stays in milliseconds and keeps its sign:
    // -2000 is two seconds back. The 4 must come out as seek_seq.
    const auto seek = map_effect({E::SeekVideoBy{3, 4, -2000}}, now_);
    EXPECT_EQ(seek.get_if<F::SeekVideoBy>()->offset_ms, -2000);
    EXPECT_EQ(seek.get_if<F::SeekVideoBy>()->seek_seq, 4u);
}

TEST_F(HandleTest, WakeIsSecondsFromNowAndNeverNegative) {
    // The engine names a moment, the shell gets a delay: now plus 1250 ms becomes 1.25 seconds.
    core().effects.push(E::SetWake{now_ + std::chrono::milliseconds(1250)});
    // A deadline already 3 seconds past must come out as 0, not as -3.
    core().effects.push(E::SetWake{now_ - std::chrono::seconds(3)});
    const auto out = drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[0].get_if<F::SetWake>()->seconds, 1.25);
    EXPECT_EQ(out[1].get_if<F::SetWake>()->seconds, 0.0);
}

TEST_F(HandleTest, DialogKindIsRecordedExceptAbout) {
    core().effects.push(E::ShowDialog{engine::DialogKind::Scanning});
    // About comes second on purpose: were it recorded, it would replace Scanning, and a later
    // dismissal would answer for the wrong dialog.
    core().effects.push(E::ShowDialog{engine::DialogKind::About});
    const auto out = drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].get_if<F::ShowDialog>()->kind, "about");
    EXPECT_EQ(handle_.shown_dialog(), engine::DialogKind::Scanning);
    EXPECT_TRUE(core().input.dialog_shown);

    // Dismissing answers for the scanning dialog: the engine cancels the scan and closes it.
    handle_.dialog_dismissed();
    // Dismissing queues exactly one CloseDialog. The recorded kind and the core's dialog_shown
    // flag are checked once that effect has been drained.
    EXPECT_EQ(drain_cases(), std::vector<Case>{Case::CloseDialog});
    EXPECT_EQ(handle_.shown_dialog(), std::nullopt);
    EXPECT_FALSE(core().input.dialog_shown);
}

TEST_F(HandleTest, ConfirmDeleteBuildsItsQuestion) {
    core().effects.push(E::ConfirmDelete{"beach.jpg"});
    const auto out = drain();
    ASSERT_EQ(out.size(), 1u);
    // The shell sees an ordinary ShowDialog of kind "confirm"; the question itself is read
    // separately through dialog_message().
    EXPECT_EQ(out[0].get_if<F::ShowDialog>()->kind, "confirm");
    EXPECT_EQ(handle_.dialog_message(),
              "Are you sure you want to delete “beach.jpg”?\nThis item will be deleted immediately. You can’t undo "
              "this action.");
    EXPECT_EQ(handle_.shown_dialog(), engine::DialogKind::Confirm);

    // Asked because the Trash refused: the reason follows the question's own sentence.
    core().effects.push(E::ConfirmDelete{"beach.jpg", "No space left on device"});
    // Drained only for what it does to the handle. The new message replaces the first one rather
    // than being added to it, hence the comparison of the whole text below.
    drain();
    EXPECT_EQ(handle_.dialog_message(),
              "Are you sure you want to delete “beach.jpg”?\nThis item will be deleted immediately. You can’t undo "
              "this action.\nIt can’t be moved to the Trash: No space left on device.");
}

TEST_F(HandleTest, CloseDialogForgetsThePasswordError) {
    // With the second field true the handle reports an incorrect password besides asking for one.
    // The prompt uses only the file name: "/photos/trip.zip" gives "trip.zip".
    handle_.apply_archive_outcome({engine::ArchiveOutcome::NeedPassword{"/photos/trip.zip", true}});
    EXPECT_EQ(drain_cases(), std::vector<Case>{Case::ShowDialog});
    EXPECT_EQ(handle_.dialog_password_error(), "Incorrect password. Please try again.");
    EXPECT_EQ(handle_.dialog_message(), "Enter the password for\n“trip.zip”");
    core().effects.push(E::CloseDialog{});
    drain();
    // An error left over here would greet the user in the next password dialog, before anything
    // was typed.
    EXPECT_EQ(handle_.dialog_password_error(), "");
}

TEST_F(HandleTest, ClipboardKeepsTheLastPayloadUntilTaken) {
    using P = engine::ClipboardPayload;
    core().effects.push(E::WriteClipboard{P{P::Text{"first", std::nullopt}}});
    // One pixel at four bytes, so the bytes 1, 2, 3, 4 fit the 1 x 1 size. Both payloads are
    // drained before either is taken, so this one must replace the text "first".
    core().effects.push(E::WriteClipboard{P{P::Image{{1, 2, 3, 4}, std::filesystem::path("/tmp/a.png"), 1, 1}}});
    EXPECT_EQ(drain_cases(), (std::vector<Case>{Case::WriteClipboard, Case::WriteClipboard}));
    // Text taken from an image payload: nothing, and the image stays.
    EXPECT_EQ(handle_.take_clipboard_text(), "");
    EXPECT_EQ(handle_.clipboard_image_width(), 1u);
    EXPECT_EQ(handle_.clipboard_image_file(), "/tmp/a.png");
    EXPECT_EQ(handle_.take_clipboard_image(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // Taking empties the cache: a second take finds no bytes.
    EXPECT_TRUE(handle_.take_clipboard_image().empty());

    // The optional second field of a text payload is what clipboard_text_toast() returns.
    core().effects.push(E::WriteClipboard{P{P::Text{"path", "Copied"}}});
    drain();
    EXPECT_EQ(handle_.clipboard_text_toast(), "Copied");
    EXPECT_EQ(handle_.take_clipboard_text(), "path");
    EXPECT_EQ(handle_.take_clipboard_text(), "");
}

TEST_F(HandleTest, QuitForgetsPasswordsButOtherShellActionsKeepThem) {
    core().remember_archive_password(engine::SecretString("hunter2"));
    // The control case: it is the same kind of effect as the quit below, so a handle that forgot
    // passwords on every ShellFlowAction would fail here.
    core().effects.push(E::ShellFlowAction{engine::Action::ToggleToolbar});
    drain();
    EXPECT_EQ(core().content.remembered_passwords.size(), 1u);
    core().effects.push(E::ShellFlowAction{engine::Action::Quit});
    // The passwords go while the effect is being drained, so a shell that quits on receiving it
    // finds them already forgotten.
    drain();
    EXPECT_TRUE(core().content.remembered_passwords.empty());
}

// Has no shared handle: the test needs a config directory it can read back and a clock it can move
// between calls.
class PendingSaveTest : public engine::testing::TempConfigDir {};

TEST_F(PendingSaveTest, QuitWritesASaveStillWaitingForItsDeadline) {
    engine::Instant now = engine::Instant{} + std::chrono::hours(1);
    // The clock lambda holds `now` by reference, so adding to `now` moves the handle's time. `now`
    // is declared first and therefore outlives the handle.
    AppCoreHandle handle(engine::AppCore::headless(800, 600, 1.0f), [&] { return now; });
    handle.core().prefs.persist = true;
    // Noting the geometry only sets a deadline; the two checks below show the save pending and no
    // file written yet.
    handle.note_window_geometry(10, 20, 1200, 800);
    ASSERT_TRUE(handle.core().time.settings_save_at);
    EXPECT_FALSE(exists("settings.toml"));
    // Quit arrives 100 ms later, before the deadline could pass in a tick.
    now += std::chrono::milliseconds(100);
    handle.core().effects.push(E::Quit{});
    // The loop body is empty because fetching the effects does the work: the file must exist once
    // the queue is empty, without a single tick.
    while (handle.next_effect()) {
    }
    ASSERT_TRUE(exists("settings.toml"));
    EXPECT_NE(read("settings.toml")->find("1200"), std::string::npos);
    // The deadline is cleared along with the write, so the same save is not left pending.
    EXPECT_FALSE(handle.core().time.settings_save_at);

    // The shell's own quit path writes the same way.
    now += std::chrono::milliseconds(100);
    // A width other than 1200 tells this write apart from the first, whose file is still there.
    handle.note_window_geometry(10, 20, 1300, 800);
    // No effect is queued or drained here: this call alone has to write the file.
    handle.about_to_quit();
    EXPECT_NE(read("settings.toml")->find("1300"), std::string::npos);
}

}  // namespace
}  // namespace kz::bridge
