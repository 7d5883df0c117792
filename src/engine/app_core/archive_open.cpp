// Archive-open control: where an archive open runs, how its result becomes the playlist, the password
// cycle, and the passwords that opened archives before. A ZIP opened with no password and none
// remembered reads only its directory, inline; every other open (any other kind, a typed password,
// remembered passwords to try) runs on a worker thread of its own and is polled once per frame. A
// newer folder scan or archive open supersedes a running one through the shared PendingOpen.
//
// Remembered passwords live only in memory, newest first, at most kMaxRememberedPasswords, each a
// SecretString that zeroes its bytes when dropped. A password is remembered once it is proven: the
// archive opened with it (or was merely empty), or, on a cancel, an entry already decrypted with it and
// passed its check.
//
// Writes: archive_open, pending_open, open_tokens, archive_generations, remembered_passwords and
// password_archive of the content group; through supersede, a running folder scan.

#include <algorithm>

#include "common/spawn.h"

#include "engine/app_core.h"
#include "source/archive_kind.h"

namespace kz::engine {
namespace {

constexpr Duration kLoadingDialogDelay = std::chrono::nanoseconds(499'999'999);

// The worker: owns its copies of the path and passwords (each wipes itself when the thread ends) and
// answers once; a receiver that is gone is no error.
void run_archive_load(std::filesystem::path path, source::ArchiveKind kind, std::optional<SecretString> password,
                      std::vector<SecretString> remembered, source::OpenProgress progress, std::uint64_t generation,
                      Sender<ArchiveLoadMessage> tx) {
    source::ArchiveLoadOutcome outcome;
    if (password)
        outcome.result = source::scan::load_archive(path, kind, std::move(password), progress);
    else
        outcome = source::scan::load_archive_with_cache(path, kind, remembered, progress);
    (void)tx.send(ArchiveLoadMessage{generation, std::move(outcome)});
}

}  // namespace

ArchiveOutcome AppCore::begin_archive_open(std::filesystem::path path, std::optional<SecretString> password) {
    // A name that is no archive name is read as ZIP.
    const source::ArchiveKind kind = source::kind::archive_kind(path).value_or(source::ArchiveKind::Zip);
    std::vector<SecretString> remembered;
    if (!password) remembered = archive_passwords_snapshot();
    const std::uint64_t token = start_pending_open(OpenKind::ArchiveOpen);

    // Only a directory read stays on this thread: a typed password is checked by decrypting an entry,
    // which can be large, so it goes to the worker like every other load.
    if (kind == source::ArchiveKind::Zip && !password && remembered.empty()) {
        source::ArchiveLoadResult result = source::scan::load_archive(path, kind, std::nullopt, source::OpenProgress());
        if (content.pending_open && content.pending_open->id == token) content.pending_open.reset();
        return finish_archive_open(std::move(result), std::nullopt, std::nullopt, path);
    }

    ArchiveOpenState state;
    state.generation = ++content.archive_generations;
    state.path = path;
    state.token = token;
    auto [tx, rx] = channel<ArchiveLoadMessage>();
    state.rx = std::move(rx);
    std::optional<SecretString> worker_password;
    if (password) worker_password = password->clone();
    state.password = std::move(password);
    const bool started = spawn_detached([path, kind, worker_password = std::move(worker_password),
                                         remembered = std::move(remembered), progress = state.progress,
                                         generation = state.generation, tx = std::move(tx)]() mutable {
        run_archive_load(std::move(path), kind, std::move(worker_password), std::move(remembered),
                         std::move(progress), generation, std::move(tx));
    });
    if (!started) {
        if (content.pending_open && content.pending_open->id == token) content.pending_open.reset();
        return {ArchiveOutcome::Failed{source::ArchiveOpenError::of(
            source::ArchiveOpenError::Kind::Io, "The system could not start a thread to read it.")}};
    }
    content.archive_open = std::move(state);
    return {ArchiveOutcome::Pending{}};
}

ArchiveOutcome AppCore::poll_archive_load() {
    if (!content.archive_open) return {ArchiveOutcome::Pending{}};
    ArchiveOpenState& load = *content.archive_open;
    auto message = load.rx->try_recv();
    const bool ours = content.pending_open && content.pending_open->id == load.token;
    if (!ours) {  // superseded or cancelled: a late answer finds nobody
        content.archive_open.reset();
        return {ArchiveOutcome::Abandoned{}};
    }
    if (!message) {
        if (message.error() == TryRecvError::Empty) return {ArchiveOutcome::Pending{}};
        content.archive_open.reset();  // the worker ended without answering
        content.pending_open.reset();
        return {ArchiveOutcome::Abandoned{}};
    }
    if (message->first != load.generation) return {ArchiveOutcome::Pending{}};
    ArchiveOpenState done = std::move(*content.archive_open);
    content.archive_open.reset();
    content.pending_open.reset();
    source::ArchiveLoadOutcome& outcome = message->second;
    return finish_archive_open(std::move(outcome.result), std::move(outcome.password), std::move(done.password),
                               done.path);
}

ArchiveOutcome AppCore::finish_archive_open(source::ArchiveLoadResult result, std::optional<SecretString> used,
                                            std::optional<SecretString> typed, const std::filesystem::path& path) {
    using K = source::ArchiveOpenError::Kind;
    // An archive that opened, or that was right about the password and merely holds nothing to show,
    // proves the password.
    if (result || result.error().kind == K::Empty) {
        if (typed)
            remember_archive_password(*typed);
        else if (used)
            remember_archive_password(*used);
    }
    if (result) {
        content.password_archive.reset();
        if (!result->source || result->source->is_empty())
            return {ArchiveOutcome::Failed{source::ArchiveOpenError::of(K::Empty)}};
        handle(CoreEvent{CoreEvent::ArchiveOpened{std::move(*result)}});
        return {ArchiveOutcome::Opened{}};
    }
    source::ArchiveOpenError error = std::move(result.error());
    if (error.kind == K::PasswordRequired) {
        content.password_archive = path.string();
        return {ArchiveOutcome::NeedPassword{path, typed.has_value()}};
    }
    content.password_archive.reset();
    if (error.kind == K::Cancelled) return {ArchiveOutcome::Abandoned{}};
    return {ArchiveOutcome::Failed{std::move(error)}};
}

void AppCore::cancel_archive_load() {
    if (content.archive_open) {
        ArchiveOpenState load = std::move(*content.archive_open);
        content.archive_open.reset();
        load.progress.request_cancel();
        // Bytes done prove nothing about a password; an entry that decrypted and checked does.
        if (load.password && load.progress.password_checked()) remember_archive_password(*load.password);
    }
    if (content.pending_open && content.pending_open->kind == OpenKind::ArchiveOpen) content.pending_open.reset();
}

std::optional<ArchiveStatus> AppCore::archive_status() const {
    if (!content.archive_open) return std::nullopt;
    const ArchiveOpenState& load = *content.archive_open;
    ArchiveStatus status;
    status.name = source::archive_open::archive_display_name(load.path);
    status.fraction = load.progress.fraction();
    status.show = content.pending_open && now() - content.pending_open->started > kLoadingDialogDelay;
    return status;
}

void AppCore::remember_archive_password(const SecretString& password) {
    if (password.empty()) return;
    auto& list = content.remembered_passwords;
    std::erase(list, password);  // each dropped copy zeroes itself
    list.insert(list.begin(), password.clone());
    if (list.size() > kMaxRememberedPasswords) list.resize(kMaxRememberedPasswords);
}

std::vector<SecretString> AppCore::archive_passwords_snapshot() const {
    std::vector<SecretString> copies;
    copies.reserve(content.remembered_passwords.size());
    for (const SecretString& p : content.remembered_passwords) copies.push_back(p.clone());
    return copies;
}

void AppCore::clear_archive_passwords() { content.remembered_passwords.clear(); }

}  // namespace kz::engine
