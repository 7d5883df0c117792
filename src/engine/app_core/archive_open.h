#pragma once
// The engine's record of a running archive load (owned by the archive-open control,
// archive_open.cpp): its shared progress, on which a newer open requests cancellation, and the
// receiving end of the worker's one answer. Dropping the record closes the load's result queue.
// ArchiveOutcome is what each open attempt and each poll tells the bridge.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/channel.h"
#include "common/secret_string.h"
#include "engine/contract.h"
#include "source/archive_loader.h"
#include "source/open_progress.h"

namespace kz::engine {

// The worker's answer: the load's result and the remembered password that opened it, if one did.
using ArchiveLoadMessage = std::pair<std::uint64_t, source::ArchiveLoadOutcome>;

struct ArchiveOpenState {
    source::OpenProgress progress;
    std::uint64_t generation = 0;
    std::optional<Receiver<ArchiveLoadMessage>> rx;
    std::filesystem::path path;
    std::optional<SecretString> password;  // the password typed for this attempt
    Instant started;                       // the open's start, for the loading dialog's delay
};

struct ArchiveOutcome {
    struct Pending {};  // the load runs on
    struct Opened {};   // the archive is now the playlist
    struct NeedPassword {
        std::filesystem::path path;
        bool incorrect = false;  // this attempt used a typed password
    };
    struct Failed {
        source::ArchiveOpenError error;
    };
    struct Abandoned {};  // cancelled or superseded
    std::variant<Pending, Opened, NeedPassword, Failed, Abandoned> what;
};

// The loading dialog's state while a worker load runs.
struct ArchiveStatus {
    std::string name;
    float fraction = 0;
    bool show = false;  // 500 ms have passed since the load began
};

}  // namespace kz::engine
