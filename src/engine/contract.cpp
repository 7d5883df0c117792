/*
 * Ties each effect's position in the variant to its bridge code and its name through two parallel
 * tables, so code() and name() are plain lookups by index. The queue builds on code() to find
 * waiting effects and to list them. Compile-time checks guard the code table against gaps at its
 * end and misordered entries. Separately, key presses are looked up in the keymap and sorted into
 * kinds by the numeric code of the bound action.
 */
#include "engine/contract.h"

#include <array>

namespace kz::engine {
namespace {

using C = CoreEffect::Code;

// Alternative position -> code; the variant lists the cases in code order, skipping 41 and 45.
constexpr std::array<C, std::variant_size_v<decltype(CoreEffect::what)>> kCodes = {
    C::RequestRender,
    C::SetWake,
    C::SetTitle,
    C::SetCursor,
    C::SetWindowMode,
    C::HideWindow,
    C::Quit,
    C::OpenFilePanel,
    C::OpenFolderPanel,
    C::BeginArchiveOpen,
    C::BeginDirScan,
    C::ShowDialog,
    C::ConfirmDelete,
    C::CloseDialog,
    C::SetDialogChecking,
    C::CancelDirScan,
    C::CancelArchiveLoad,
    C::MenuStateChanged,
    C::PanelsChanged,
    C::ReportError,
    C::WriteClipboard,
    C::RevealPath,
    C::ShowContextMenu,
    C::StartLiveAudio,
    C::StopLiveAudio,
    C::PauseLiveAudio,
    C::ResumeLiveAudio,
    C::StartVideoAudio,
    C::SelectAudioTrack,
    C::StopVideoAudio,
    C::PauseVideoAudio,
    C::SeekVideoAudio,
    C::ResumeVideoAudio,
    C::SetVideoAudioMuted,
    C::PlayVideo,
    C::PlayVideoBytes,
    C::PlaySampleBuffer,
    C::RequestVideoPoster,
    C::PauseVideo,
    C::ResumeVideo,
    C::SeekVideoBy,
    C::StepVideo,
    C::SetVideoMuted,
    C::StopVideo,
    C::ShellFlowAction,
};

// Indexed like kCodes, so a new case goes at the same position in the variant and in both tables.
// An entry left off the end would still compile, as a null pointer.
constexpr std::array<const char*, kCodes.size()> kNames = {
    "RequestRender",
    "SetWake",
    "SetTitle",
    "SetCursor",
    "SetWindowMode",
    "HideWindow",
    "Quit",
    "OpenFilePanel",
    "OpenFolderPanel",
    "BeginArchiveOpen",
    "BeginDirScan",
    "ShowDialog",
    "ConfirmDelete",
    "CloseDialog",
    "SetDialogChecking",
    "CancelDirScan",
    "CancelArchiveLoad",
    "MenuStateChanged",
    "PanelsChanged",
    "ReportError",
    "WriteClipboard",
    "RevealPath",
    "ShowContextMenu",
    "StartLiveAudio",
    "StopLiveAudio",
    "PauseLiveAudio",
    "ResumeLiveAudio",
    "StartVideoAudio",
    "SelectAudioTrack",
    "StopVideoAudio",
    "PauseVideoAudio",
    "SeekVideoAudio",
    "ResumeVideoAudio",
    "SetVideoAudioMuted",
    "PlayVideo",
    "PlayVideoBytes",
    "PlaySampleBuffer",
    "RequestVideoPoster",
    "PauseVideo",
    "ResumeVideo",
    "SeekVideoBy",
    "StepVideo",
    "SetVideoMuted",
    "StopVideo",
    "ShellFlowAction",
};

// Strictly ascending, so duplicates fail too. A missing last entry is filled with code 0 and fails
// here as well.
constexpr bool codes_ascend() {
    for (std::size_t i = 1; i < kCodes.size(); ++i)
        if (static_cast<int>(kCodes[i]) <= static_cast<int>(kCodes[i - 1])) return false;
    return true;
}
static_assert(codes_ascend(), "effect cases must be listed in code order");
// Pins the last code, so a case added after ShellFlowAction must update this number.
static_assert(static_cast<int>(kCodes.back()) == 46);

}  // namespace

// Position and code part ways after 40: StepVideo sits at index 41 but has code 42, and
// ShellFlowAction at 44 has 46.
CoreEffect::Code CoreEffect::code() const { return kCodes[what.index()]; }

const char* CoreEffect::name() const { return kNames[what.index()]; }

void EffectQueue::push(CoreEffect effect) {
    // PanelsChanged carries no data, so the one waiting stands for both and keeps its earlier
    // place. Other cases skip the scan.
    if (effect.is<CoreEffect::PanelsChanged>() && contains(C::PanelsChanged)) return;
    effects_.push_back(std::move(effect));
}

bool EffectQueue::contains(CoreEffect::Code code) const {
    for (const auto& e : effects_)
        if (e.code() == code) return true;
    return false;
}

std::optional<CoreEffect> EffectQueue::pop_front() {
    if (effects_.empty()) return std::nullopt;
    // Moved out first, because pop_front destroys the element.
    CoreEffect first = std::move(effects_.front());
    effects_.pop_front();
    return first;
}

std::vector<CoreEffect::Code> EffectQueue::codes() const {
    std::vector<CoreEffect::Code> out;
    out.reserve(effects_.size());
    for (const auto& e : effects_) out.push_back(e.code());
    return out;
}

namespace contract {

KeyResolution resolve_key_down(const Keymap& keymap, KzKey key, bool ctrl, bool shift, bool alt, bool cmd,
                               bool repeat) {
    using K = KeyResolution::Kind;
    // The default result has kind Nothing; its action still reads Next, so check the kind first.
    if (repeat) return {};
    const auto action = keymap.action_for(KeyChord{ctrl, shift, alt, cmd, key});
    if (!action) return {};
    const auto code = action_code(*action);
    // The order of the tests matters: codes 0 to 3 leave here, so the next test catches just 4 to
    // 9.
    if (code <= 3) return {K::NavPress, *action};
    if (code <= 9) return {K::Hold, *action};
    if (code == 50 || code == 51) return {K::FrameStep, *action};
    return {K::Action, *action};
}

}  // namespace contract

}  // namespace kz::engine
