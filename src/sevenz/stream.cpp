/*
 * Supplies the byte sources at the bottom of a chain of streams and two ways to consume one:
 * InputBuffer hands out pieces, read_exact fills a span.
 */
#include "sevenz/stream.h"

#include <algorithm>
#include <string>

namespace kz::sevenz {

Result<std::size_t> FileRangeStream::read(std::span<std::uint8_t> out) {
    const std::size_t want = std::min<std::uint64_t>(out.size(), left_);
    if (want == 0) return std::size_t{0};
    const auto got = KZ_TRY(file_.read_at(pos_, out.first(want)));
    // want is above zero here, so 0 bytes means the file stopped while left_ still promised some.
    if (got == 0) return fail_corrupt("7z: the archive ends inside a pack stream");
    pos_ += got;
    left_ -= got;
    return got;
}

Result<std::size_t> MemoryStream::read(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), bytes_.size());
    std::copy_n(bytes_.data(), n, out.data());
    bytes_ = bytes_.subspan(n);
    return n;
}

Result<std::span<const std::uint8_t>> InputBuffer::available() {
    // A refill overwrites buf_, so a span handed out earlier is stale after it. Once eof_ is set,
    // in_ is not read again.
    if (pos_ == len_ && !eof_) {
        pos_ = 0;
        len_ = KZ_TRY(in_.read(buf_));
        eof_ = len_ == 0;
    }
    return std::span<const std::uint8_t>(buf_.data() + pos_, len_ - pos_);
}

Result<void> read_exact(InStream& in, std::span<std::uint8_t> out, const char* what) {
    while (!out.empty()) {
        const auto n = KZ_TRY(in.read(out));
        if (n == 0) return fail_corrupt(std::string("7z: ") + what + " ends early");
        out = out.subspan(n);
    }
    return {};
}

}  // namespace kz::sevenz
