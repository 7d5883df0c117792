/*
 * Pins down the agreement between the engine and its host: how a key press becomes a kind of
 * action, which number each sampled effect carries, how effects wait in their queue, and how a
 * secret string gives up its contents. Key resolution is called with a keymap and flags alone, so
 * its tests need no running core. The queue tests depend on the order of pushes and pops, because
 * a waiting PanelsChanged absorbs later ones.
 */
#include "engine/contract.h"

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

using Code = CoreEffect::Code;
using K = KeyResolution::Kind;

TEST(ResolveKeyDown, GroupsBoundActionsUnderTheDefaultKeymap) {
    const Keymap keymap = Keymap::defaults();
    const struct {
        const char* what;
        KzKey key;
        bool ctrl, shift;
        KeyResolution expect;
    } cases[] = {
        {"Shift+Left pans while held", KzKey::Left, false, true, {K::Hold, Action::PanLeft}},
        {"Space steps forward", KzKey::Space, false, false, {K::NavPress, Action::Next}},
        {"full stop steps a frame", KzKey::Period, false, false, {K::FrameStep, Action::FrameNext}},
        {"Ctrl+C copies", KzKey::C, true, false, {K::Action, Action::Copy}},
        {"an unbound chord does nothing", KzKey::F7, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last three arguments are off here: the third and fourth modifiers of a KeyChord,
        // then auto-repeat.
        EXPECT_EQ(contract::resolve_key_down(keymap, c.key, c.ctrl, c.shift, false, false, false), c.expect);
    }
}

// The keys cover a navigation press, a plain action, a frame step and a hold. Repeats must yield
// Nothing even for bound chords, or holding Ctrl+C would copy again and again.
TEST(ResolveKeyDown, AutoRepeatNeverDispatches) {
    const Keymap keymap = Keymap::defaults();
    for (KzKey key : {KzKey::Space, KzKey::C, KzKey::Period, KzKey::Left}) {
        for (bool ctrl : {false, true}) {
            for (bool shift : {false, true}) {
                EXPECT_EQ(contract::resolve_key_down(keymap, key, ctrl, shift, false, false, true).kind, K::Nothing);
            }
        }
    }
}

// The kind follows the action and not the key: ZoomIn stays a Hold on Z, and FramePrev stays a
// FrameStep on B. Each chord is matched with its own modifier switched on.
TEST(ResolveKeyDown, UsesTheKeymapItIsGiven) {
    Keymap keymap = Keymap::defaults();
    keymap.set_slot(Action::ZoomIn, 0, KeyChord{false, false, false, true, KzKey::Z});
    EXPECT_EQ(contract::resolve_key_down(keymap, KzKey::Z, false, false, false, true, false),
              (KeyResolution{K::Hold, Action::ZoomIn}));
    keymap.set_slot(Action::FramePrev, 0, KeyChord{false, false, true, false, KzKey::B});
    EXPECT_EQ(contract::resolve_key_down(keymap, KzKey::B, false, false, true, false, false),
              (KeyResolution{K::FrameStep, Action::FramePrev}));
    keymap.set_slot(Action::Quit, 0, KeyChord{false, false, false, false, KzKey::Q});
    EXPECT_EQ(contract::resolve_key_down(keymap, KzKey::Q, false, false, false, false, false),
              (KeyResolution{K::Action, Action::Quit}));
}

// The host sees these numbers, so the order of the cases is part of the contract. A case inserted
// before position 46 shifts those after it, and at least the last row then fails. The table is a
// sample and does not list each code.
TEST(CoreEffect, CodesAreTheCasePositionsOfTheContract) {
    const struct {
        CoreEffect effect;
        int code;
    } cases[] = {
        {{CoreEffect::RequestRender{}}, 0},
        {{CoreEffect::SetWake{}}, 1},
        {{CoreEffect::SetTitle{"x"}}, 2},
        {{CoreEffect::Quit{}}, 6},
        {{CoreEffect::BeginArchiveOpen{}}, 9},
        {{CoreEffect::BeginDirScan{}}, 10},
        {{CoreEffect::ShowDialog{DialogKind::Scanning}}, 11},
        {{CoreEffect::CancelArchiveLoad{}}, 16},
        {{CoreEffect::PanelsChanged{}}, 18},
        {{CoreEffect::WriteClipboard{{ClipboardPayload::Text{"t", std::nullopt}}}}, 20},
        {{CoreEffect::ShowContextMenu{}}, 22},
        {{CoreEffect::PlaySampleBuffer{}}, 36},
        {{CoreEffect::SeekVideoBy{1, 2, -2000}}, 40},
        {{CoreEffect::StepVideo{}}, 42},
        {{CoreEffect::StopVideo{}}, 44},
        {{CoreEffect::ShellFlowAction{Action::ToggleToolbar}}, 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect.name());
        EXPECT_EQ(static_cast<int>(c.effect.code()), c.code);
    }
}

// The second PanelsChanged is dropped and the first keeps its place at the front; the titles are
// not merged, even though the later one replaces the earlier.
TEST(EffectQueue, KeepsOrderAndDuplicatesButOnlyOnePanelsChanged) {
    EffectQueue q;
    q.push(CoreEffect::PanelsChanged{});
    q.push(CoreEffect::SetTitle{"a"});
    q.push(CoreEffect::PanelsChanged{});
    q.push(CoreEffect::SetTitle{"b"});
    EXPECT_EQ(q.codes(), (std::vector<Code>{Code::PanelsChanged, Code::SetTitle, Code::SetTitle}));

    auto first = q.pop_front();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->is<CoreEffect::PanelsChanged>());
    // Once the waiting one has been taken, the next request is queued again.
    q.push(CoreEffect::PanelsChanged{});
    EXPECT_EQ(q.codes(), (std::vector<Code>{Code::SetTitle, Code::SetTitle, Code::PanelsChanged}));
    EXPECT_EQ(q.pop_front()->get_if<CoreEffect::SetTitle>()->title, "a");
    EXPECT_EQ(q.pop_front()->get_if<CoreEffect::SetTitle>()->title, "b");
    EXPECT_TRUE(q.pop_front());
    EXPECT_FALSE(q.pop_front());
}

TEST(SecretString, MovesLeaveNoCopyBehindAndWipeEmpties) {
    SecretString a("hunter2");
    SecretString b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the source is wiped on purpose
    EXPECT_EQ(b.view(), "hunter2");
    // A copy has to be asked for with clone(). It owns its own characters, so wiping b leaves c
    // readable.
    SecretString c = b.clone();
    b.wipe();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.view(), "hunter2");
}

}  // namespace
}  // namespace kz::engine
