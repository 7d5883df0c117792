/*
 * Turns a run of zstd frames into one stream of decoded bytes. Between frames, read() calls
 * start_frame(), which checks the next header but leaves it unconsumed, and then feeds the decoder
 * from the same buffer. Both work on buf_[pos_, end_), so pos_ may only move past bytes that are
 * finished with. One decoder context serves all the frames.
 */
#include "source/tar/multi_frame_zstd.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/try.h"

namespace kz::source {
namespace {

constexpr std::uint32_t kFrameMagic = 0xFD2FB528;
constexpr std::size_t kInputChunk = 131'072;

IoError invalid(std::string m) { return IoError::make(IoErrorKind::InvalidData, std::move(m)); }

}  // namespace

// With bit 0x20 set there is no window byte and the content size is the window; otherwise the
// sixth byte gives it. For w = 0x85 the exponent part is 16 and the low bits are 5, so the result
// is 64 MiB + 5 × 8 MiB = 104 MiB, over kWindowLimit.
std::uint64_t zstd_frame_window(std::span<const std::uint8_t> h) {
    if (h.size() < 5) return 0;
    const std::uint8_t d = h[4];
    if (d & 0x20) {
        static constexpr std::size_t kDictBytes[4] = {0, 1, 2, 4};
        static constexpr std::size_t kSizeBytes[4] = {1, 2, 4, 8};
        const std::size_t at = 5 + kDictBytes[d & 3];
        const std::size_t n = kSizeBytes[d >> 6];
        if (h.size() < at + n) return 0;
        std::uint64_t size = 0;
        for (std::size_t i = n; i-- > 0;) size = size << 8 | h[at + i];
        // The two-byte size form is stored less 256, so a stored 44 means 300.
        return n == 2 ? size + 256 : size;
    }
    if (h.size() < 6) return 0;
    const std::uint8_t w = h[5];
    const std::uint64_t base = std::uint64_t{1} << (10 + (w >> 3));
    return base + (base / 8) * (w & 7);
}

MultiFrameZstd::MultiFrameZstd(ReadStream& input) : input_(input), buf_(kInputChunk) {}

MultiFrameZstd::~MultiFrameZstd() { ZSTD_freeDCtx(dctx_); }

// A false return leaves the shorter remainder pending, which start_frame() relies on for its
// second call near the end of the input.
IoResult<bool> MultiFrameZstd::fill_pending(std::size_t want) {
    if (end_ - pos_ >= want) return true;
    if (pos_ > 0) {  // move what is pending to the front
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (buf_.size() < want) buf_.resize(want);
    while (end_ < want) {
        const std::size_t n = KZ_TRY(input_.read(std::span(buf_).subspan(end_)));
        if (n == 0) return false;
        end_ += n;
    }
    return true;
}

IoResult<bool> MultiFrameZstd::start_frame() {
    while (true) {
        if (!KZ_TRY(fill_pending(1))) return false;  // a clean end between frames, or an empty file
        KZ_TRY(fill_pending(18));  // the longest header start the window check reads; fewer at the end
        const auto p = pending();
        if (p.size() < 4) return std::unexpected(invalid("zstd: truncated frame header"));
        const std::uint32_t magic = le32(p.data());
        // Sixteen magics, 0x184D2A50 to 0x184D2A5F, mark skippable frames; the four bytes after
        // the magic give the length to drop.
        if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
            if (p.size() < 8) return std::unexpected(invalid("zstd: truncated skippable frame header"));
            std::uint64_t skip = le32(p.data() + 4);
            pos_ += 8;
            // What is already buffered goes first, the rest comes from the input: skipping 20000
            // bytes with 100 pending reads 19900 through sink.
            const std::size_t from_pending = static_cast<std::size_t>(std::min<std::uint64_t>(skip, end_ - pos_));
            pos_ += from_pending;
            skip -= from_pending;
            std::uint8_t sink[8192];
            while (skip > 0) {
                const std::size_t n =
                    KZ_TRY(input_.read(std::span(sink).first(static_cast<std::size_t>(std::min<std::uint64_t>(skip, sizeof sink)))));
                if (n == 0) return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "truncated zstd skippable frame"));
                skip -= n;
            }
            continue;
        }
        if (magic != kFrameMagic) return std::unexpected(invalid("zstd: unknown frame magic"));
        if (p.size() >= 5 && (p[4] & 3) != 0) {
            // A dictionary id of 0 means none; any other needs a dictionary we do not have.
            static constexpr std::size_t kDictBytes[4] = {0, 1, 2, 4};
            // A single-segment frame has no window byte, so its dictionary id starts at 5 instead
            // of 6.
            const std::size_t at = 5 + ((p[4] & 0x20) ? 0 : 1);
            const std::size_t n = kDictBytes[p[4] & 3];
            if (p.size() < at + n) return std::unexpected(invalid("zstd: truncated frame header"));
            std::uint32_t id = 0;
            for (std::size_t i = n; i-- > 0;) id = id << 8 | p[at + i];
            if (id != 0) return std::unexpected(invalid("zstd: the frame needs a dictionary"));
        }
        // A header too short to tell gives 0 and passes here; the cut-off frame then fails in
        // read().
        if (zstd_frame_window(p) > kWindowLimit) return std::unexpected(invalid("zstd window too large"));
        if (!dctx_) {
            dctx_ = ZSTD_createDCtx();
            if (!dctx_) return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "zstd: no memory for a decoder"));
            ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, 27);  // a backstop above the 100 MiB test
        } else {
            // Resets the session only, so the window parameter set for the first frame stays in
            // force.
            ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_only);
        }
        in_frame_ = true;
        return true;
    }
}

IoResult<std::size_t> MultiFrameZstd::read(std::span<std::uint8_t> buf) {
    if (buf.empty() || finished_) return 0;
    while (true) {
        if (!in_frame_) {
            if (!KZ_TRY(start_frame())) {
                finished_ = true;
                return 0;
            }
        }
        ZSTD_outBuffer out{buf.data(), buf.size(), 0};
        // Goes on until there is output, since returning 0 would tell the caller that the stream
        // has ended.
        while (out.pos == 0) {
            if (pos_ == end_) {
                pos_ = end_ = 0;
                const std::size_t n = KZ_TRY(input_.read(std::span(buf_).first(std::min(buf_.size(), kInputChunk))));
                // The input may end only between frames, where start_frame() sees it.
                if (n == 0) return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "zstd: truncated frame"));
                end_ = n;
            }
            ZSTD_inBuffer in{buf_.data() + pos_, end_ - pos_, 0};
            const std::size_t rc = ZSTD_decompressStream(dctx_, &out, &in);
            // The decoder may stop before the end of the buffered input; what it leaves belongs to
            // the next call or the next frame.
            pos_ += in.pos;
            if (ZSTD_isError(rc)) {
                switch (ZSTD_getErrorCode(rc)) {
                    case ZSTD_error_checksum_wrong: return std::unexpected(invalid("zstd frame checksum mismatch"));
                    case ZSTD_error_frameParameter_windowTooLarge: return std::unexpected(invalid("zstd window too large"));
                    case ZSTD_error_memory_allocation:
                        return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "zstd: out of memory"));
                    default: return std::unexpected(invalid(std::string("zstd: ") + ZSTD_getErrorName(rc)));
                }
            }
            if (rc == 0) {  // the frame is decoded, verified and flushed
                in_frame_ = false;
                break;
            }
        }
        // An empty frame leaves out.pos at 0, and the outer loop goes on to the next frame.
        if (out.pos > 0) return out.pos;
    }
}

}  // namespace kz::source
