// Archive open control: loading an archive on a worker thread, taking in its answer at a tick, the
// loading dialog's status, the password cycle and the remembered passwords. The least form the bridge
// needs: every load runs on the worker (the GUI thread never reads an archive), one load at a time on
// its own channel; the open-control work grows it.
//
// Writes: archive_open, password_archive, remembered_passwords; the playlist through ArchiveOpened.

#include <thread>

#include "engine/app_core.h"
#include "source/archive_kind.h"

namespace kz::engine {

namespace {
constexpr Duration kLoadingDialogDelay = std::chrono::milliseconds(500);
}  // namespace

ArchiveOutcome AppCore::begin_archive_open(std::filesystem::path path, std::optional<SecretString> password) {
    supersede(0);
    supersede(1);
    const source::ArchiveKind kind = source::kind::archive_kind(path).value_or(source::ArchiveKind::Zip);
    std::vector<kz::SecretString> remembered;
    if (!password)
        for (const auto& p : content.remembered_passwords) remembered.emplace_back(p.expose());
    std::optional<kz::SecretString> typed;
    if (password) typed.emplace(password->expose());

    ArchiveOpenState state;
    state.generation = content.archive_open ? content.archive_open->generation + 1 : 1;
    state.path = path;
    state.password = std::move(password);
    state.started = now();
    auto [tx, rx] = channel<ArchiveLoadMessage>();
    state.rx = std::move(rx);
    std::thread([path, kind, remembered = std::move(remembered), typed = std::move(typed), progress = state.progress,
                 generation = state.generation, tx = std::move(tx)]() mutable {
        source::ArchiveLoadOutcome outcome{source::ArchiveLoadResult(std::unexpected(source::ArchiveOpenError{})), {}};
        if (typed)
            outcome.result = source::scan::load_archive(path, kind, std::move(typed), progress);
        else
            outcome = source::scan::load_archive_with_cache(path, kind, remembered, progress);
        (void)tx.send(ArchiveLoadMessage{generation, std::move(outcome)});
    }).detach();
    content.archive_open = std::move(state);
    return {ArchiveOutcome::Pending{}};
}

ArchiveOutcome AppCore::poll_archive_load() {
    if (!content.archive_open || !content.archive_open->rx) return {ArchiveOutcome::Pending{}};
    auto message = content.archive_open->rx->try_recv();
    if (!message) {
        if (message.error() == TryRecvError::Empty) return {ArchiveOutcome::Pending{}};
        content.archive_open.reset();
        return {ArchiveOutcome::Abandoned{}};
    }
    if (message->first != content.archive_open->generation) return {ArchiveOutcome::Pending{}};
    ArchiveOpenState state = std::move(*content.archive_open);
    content.archive_open.reset();
    std::optional<SecretString> used;
    if (message->second.password) used.emplace(message->second.password->view());
    return finish_archive_open(std::move(message->second.result), std::move(used), std::move(state.password),
                               state.path);
}

ArchiveOutcome AppCore::finish_archive_open(source::ArchiveLoadResult result, std::optional<SecretString> used,
                                            std::optional<SecretString> typed, const std::filesystem::path& path) {
    const bool right = result || result.error().kind == source::ArchiveOpenError::Kind::Empty;
    if (right) {
        if (typed)
            remember_archive_password(*typed);
        else if (used)
            remember_archive_password(*used);
    }
    const bool was_typed = typed.has_value();
    if (typed) typed->wipe();
    if (result && (!result->source || result->source->is_empty())) {
        content.password_archive.reset();
        return {ArchiveOutcome::Failed{source::ArchiveOpenError::of(source::ArchiveOpenError::Kind::Empty)}};
    }
    if (result) {
        content.password_archive.reset();
        handle(CoreEvent{CoreEvent::ArchiveOpened{std::move(*result)}});
        return {ArchiveOutcome::Opened{}};
    }
    switch (result.error().kind) {
        case source::ArchiveOpenError::Kind::PasswordRequired:
            content.password_archive = path.string();
            return {ArchiveOutcome::NeedPassword{path, was_typed}};
        case source::ArchiveOpenError::Kind::Cancelled:
            content.password_archive.reset();
            return {ArchiveOutcome::Abandoned{}};
        default:
            content.password_archive.reset();
            return {ArchiveOutcome::Failed{std::move(result.error())}};
    }
}

void AppCore::cancel_archive_load() { supersede(1); }

std::optional<ArchiveStatus> AppCore::archive_status() const {
    if (!content.archive_open) return std::nullopt;
    const ArchiveOpenState& s = *content.archive_open;
    return ArchiveStatus{source::archive_open::archive_display_name(s.path), s.progress.fraction(),
                         now() - s.started >= kLoadingDialogDelay};
}

void AppCore::remember_archive_password(const SecretString& password) {
    if (password.empty()) return;
    std::erase_if(content.remembered_passwords, [&](const SecretString& p) { return p == password; });
    content.remembered_passwords.insert(content.remembered_passwords.begin(), password.clone());
    if (content.remembered_passwords.size() > kMaxRememberedPasswords)
        content.remembered_passwords.resize(kMaxRememberedPasswords);
}

void AppCore::clear_archive_passwords() { content.remembered_passwords.clear(); }

}  // namespace kz::engine
