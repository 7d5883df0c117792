#pragma once
// Two stream wrappers of the TAR opening paths. MeteredReader holds a listing to its sanity limits: a
// shared allowance of bytes that the indexing loop rewrites before each header (so one header cannot read
// without end), and a total that no stream may expand past. CountingReader adds every byte it passes to
// the open's progress.

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

#include "source/open_progress.h"
#include "source/read_stream.h"

namespace kz::source {

inline constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

class MeteredReader final : public ReadStream {
public:
    MeteredReader(ReadStream& inner, std::uint64_t limit) : inner_(inner), limit_(limit) {}

    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
    void set_allowance(std::uint64_t bytes) { allowance_.store(bytes, std::memory_order_relaxed); }
    std::uint64_t total() const { return total_; }

private:
    ReadStream& inner_;
    std::uint64_t total_ = 0;
    std::uint64_t limit_;
    std::atomic<std::uint64_t> allowance_{kUnlimited};
};

class CountingReader final : public ReadStream {
public:
    // Copies of a progress share its counters: this one adds to the open's.
    CountingReader(ReadStream& inner, std::optional<OpenProgress> progress)
        : inner_(inner), progress_(std::move(progress)) {}
    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

private:
    ReadStream& inner_;
    std::optional<OpenProgress> progress_;
};

}  // namespace kz::source
