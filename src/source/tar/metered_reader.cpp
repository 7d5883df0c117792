/*
 * Passes reads through to an inner stream while keeping count: MeteredReader charges what it reads
 * to the allowance and the total, CountingReader reports it as progress.
 */
#include "source/tar/metered_reader.h"

#include <algorithm>

namespace kz::source {

IoResult<std::size_t> MeteredReader::read(std::span<std::uint8_t> buf) {
    const std::uint64_t allowance = allowance_.load(std::memory_order_relaxed);
    // An error, because a count of 0 would read as the end of the stream.
    if (allowance == 0)
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, "archive metadata exceeds sanity limits"));
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(allowance, buf.size()));
    auto n = inner_.read(buf.first(want));
    if (!n) return n;
    if (allowance != kUnlimited) allowance_.fetch_sub(*n, std::memory_order_relaxed);
    // Saturates at kUnlimited, so a wrapped sum cannot slip under limit_.
    total_ = total_ > kUnlimited - *n ? kUnlimited : total_ + *n;
    if (total_ > limit_)
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, "the archive expands past the sanity limit"));
    return n;
}

IoResult<std::size_t> CountingReader::read(std::span<std::uint8_t> buf) {
    auto n = inner_.read(buf);
    if (n && progress_) progress_->add_done(*n);
    return n;
}

}  // namespace kz::source
