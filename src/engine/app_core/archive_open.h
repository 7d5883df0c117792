#pragma once
// The engine's record of an archive load running on its worker (owned by the archive-open control,
// archive_open.cpp), and the answers an open attempt gives the bridge. The worker owns its copies of
// the path and password and shares only `progress` (the engine reads its counters for the loading
// dialog and requests cancellation on it) and the sending end of `rx`. Dropping the record closes the
// queue; the worker then finds nobody to send to and ends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/channel.h"
#include "common/secret_string.h"
#include "source/archive_loader.h"
#include "source/open_progress.h"

namespace kz::engine {

// One message of the worker: its load generation and what the load gave, with the remembered
// password that opened the archive when one did.
using ArchiveLoadMessage = std::pair<std::uint64_t, source::ArchiveLoadOutcome>;

struct ArchiveOpenState {
    source::OpenProgress progress;
    std::uint64_t generation = 0;  // from the engine's archive-load counter
    std::optional<Receiver<ArchiveLoadMessage>> rx;
    std::filesystem::path path;
    std::optional<SecretString> password;  // the password the user typed for this attempt
    std::uint64_t token = 0;               // the id of the PendingOpen made for this open
};

// What an open attempt gives the bridge; the codes are the ones that cross to the shell.
struct [[nodiscard]] ArchiveOutcome {
    struct Pending {};     // 0: the load runs on
    struct Opened {};      // 1: the archive is now the playlist
    struct NeedPassword {  // 2
        std::filesystem::path path;
        bool incorrect = false;  // this attempt used a typed password
    };
    struct Failed {  // 3
        source::ArchiveOpenError error;
    };
    struct Abandoned {};  // 4: cancelled or superseded; nothing to show

    std::variant<Pending, Opened, NeedPassword, Failed, Abandoned> what;

    std::uint8_t code() const { return static_cast<std::uint8_t>(what.index()); }
};

// The loading dialog's content.
struct ArchiveStatus {
    std::string name;
    float fraction = 0;  // 0..1
    bool show = false;   // 500 ms or more since the open began
};

}  // namespace kz::engine
