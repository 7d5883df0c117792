#pragma once
// The delete commands' bookkeeping (owned by files/commands.cpp; the dialog answer in events.cpp
// takes the confirmation): what the permanent-delete question is about, the retry of a delete a
// video's reader still blocks, and the deleter itself, which tests may replace.
//
// The question and the retry name their file by path and by the content generation they were made
// in: a list that shifted meanwhile (a removal applied, a rebuild) must never make them act on
// whichever file now sits at the old index.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "engine/contract.h"
#include "engine/files/trash.h"

namespace kz::engine {

struct DeleteConfirm {
    std::filesystem::path path;
    std::size_t item = 0;
    std::uint64_t content_gen = 0;
};

struct DeleteRetry {
    std::filesystem::path path;
    Instant deadline;
    std::size_t item = 0;
    std::uint32_t attempts_left = 0;
    bool permanent = false;
    std::uint64_t content_gen = 0;  // a record from another list is dropped
};

// The three file operations the delete commands use; the real Trash by default.
struct Deleter {
    std::function<std::expected<trash::RestoreHandle, trash::Error>(const std::filesystem::path&)> recycle =
        [](const std::filesystem::path& p) { return trash::recycle(p); };
    std::function<std::expected<void, trash::Error>(const trash::RestoreHandle&)> restore =
        [](const trash::RestoreHandle& h) { return trash::restore(h); };
    std::function<std::expected<void, trash::Error>(const std::filesystem::path&)> remove =
        [](const std::filesystem::path& p) { return trash::delete_permanently(p); };
};

}  // namespace kz::engine
