/*
 * Decodes gzip, bzip2 and xz data pulled from another ReadStream, one caller's buffer at a time.
 * The three stream classes share one input side, Feed, which hands out bytes already taken from
 * the input before it reads more. Each read loops until it has output, a verified end or an error,
 * so a result of 0 for a non-empty buffer means the end. Files made of several members or streams
 * come out as one. For xz, the dictionary check runs first on the raw input, and the bytes it took
 * must then be passed to make_decompressor as the replay, or the decoder would start mid-stream.
 */
#include "source/tar/decompressors.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/bzip2_library.h"
#include "common/try.h"

namespace kz::source {
namespace {

constexpr std::size_t kInput = 131'072;

IoError invalid(std::string m) { return IoError::make(IoErrorKind::InvalidData, std::move(m)); }
IoError truncated(const char* what) {
    return IoError::make(IoErrorKind::UnexpectedEof, std::string(what) + ": the compressed stream ends early");
}

// The input side shared by the three: replayed bytes first, then the input in chunks.
class Feed {
public:
    // The buffer grows to hold a replay longer than one chunk, so the replay is served whole
    // before the input is first read.
    Feed(ReadStream& input, std::vector<std::uint8_t> replay) : input_(input), buf_(std::max(kInput, replay.size())) {
        std::copy(replay.begin(), replay.end(), buf_.begin());
        end_ = replay.size();
    }
    // Pending bytes, reading more when none are; empty at the end of the input.
    [[nodiscard]] IoResult<std::span<std::uint8_t>> pending() {
        // A refill overwrites the buffer, so a span from an earlier call is valid only until then.
        // Bytes not consumed are offered again by the next call.
        if (pos_ == end_) {
            pos_ = 0;
            end_ = KZ_TRY(input_.read(buf_));
        }
        return std::span(buf_).subspan(pos_, end_ - pos_);
    }
    void consume(std::size_t n) { pos_ += n; }

private:
    ReadStream& input_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Gzip through zlib, members joined. init must succeed before the first read; live_ records that,
// so the destructor ends only a state that was set up.
class GzipStream final : public ReadStream {
public:
    GzipStream(ReadStream& input, std::vector<std::uint8_t> replay) : feed_(input, std::move(replay)) {}
    ~GzipStream() override {
        if (live_) inflateEnd(&z_);
    }
    [[nodiscard]] IoResult<void> init() {
        // 15 selects the largest window, 32 KiB, and adding 16 makes zlib accept gzip framing
        // alone and check each member's trailer.
        if (inflateInit2(&z_, 15 + 16) != Z_OK) return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "gzip: no memory"));
        live_ = true;
        return {};
    }
    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (buf.empty() || done_) return 0;
        while (true) {
            auto in = KZ_TRY(feed_.pending());
            if (in.empty()) {
                // Input may end only after a finished member. An empty input never had one, so it
                // counts as truncated.
                if (between_members_) {
                    done_ = true;
                    return 0;
                }
                return std::unexpected(truncated("gzip"));
            }
            // The reset waits until more input is there; resetting at the member's end would make
            // a normal end of file look like a truncated member.
            if (between_members_) {
                inflateReset(&z_);
                between_members_ = false;
            }
            z_.next_in = in.data();
            z_.avail_in = static_cast<uInt>(in.size());
            z_.next_out = buf.data();
            // zlib counts in 32 bits: without the cap a 4 GiB buffer would be cast to 0 bytes of
            // room.
            z_.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), 1u << 30));
            const uInt before_out = z_.avail_out;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            // zlib may stop before the end of the chunk, at a member's end or with the output
            // full; what it left stays pending for the next round.
            feed_.consume(in.size() - z_.avail_in);
            const std::size_t produced = before_out - z_.avail_out;
            if (rc == Z_STREAM_END) {
                between_members_ = true;  // another member may follow
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return std::unexpected(invalid(std::string("gzip: ") + (z_.msg ? z_.msg : "corrupt data")));
            }
            // A header or trailer can use up input without giving output. Returning 0 then would
            // tell the caller that the data has ended, so the loop goes on.
            if (produced > 0) return produced;
        }
    }

private:
    Feed feed_;
    z_stream z_{};
    bool live_ = false;
    bool between_members_ = false;
    bool done_ = false;
};

// Bzip2 through a library looked up at run time. Each stream gets a fresh decoder state: live_
// says one is open, started_ that at least one was opened.
class Bzip2Stream final : public ReadStream {
public:
    Bzip2Stream(ReadStream& input, std::vector<std::uint8_t> replay) : feed_(input, std::move(replay)) {}
    ~Bzip2Stream() override {
        if (live_) bz2_->decompress_end(&bz_);
    }
    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (buf.empty() || done_) return 0;
        while (true) {
            auto in = KZ_TRY(feed_.pending());
            if (in.empty()) {
                // No open state and at least one begun means the last stream finished, so this is
                // the real end; empty input fails as truncated.
                if (!live_ && started_) {
                    done_ = true;
                    return 0;
                }
                return std::unexpected(truncated("bzip2"));
            }
            // The lookup waits for the first input byte, so a missing library shows up as a read
            // error and not when the decompressor is made.
            if (!bz2_) {
                auto library = bzip2::library();
                if (!library) return std::unexpected(IoError::make(IoErrorKind::Unsupported, library.error()));
                bz2_ = *library;
            }
            if (!live_) {
                bz_ = bz_stream{};
                if (bz2_->decompress_init(&bz_, 0, 0) != BZ_OK)
                    return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "bzip2: no memory"));
                live_ = true;
                started_ = true;
            }
            bz_.next_in = reinterpret_cast<char*>(in.data());
            bz_.avail_in = static_cast<unsigned>(in.size());
            bz_.next_out = reinterpret_cast<char*>(buf.data());
            bz_.avail_out = static_cast<unsigned>(std::min<std::size_t>(buf.size(), 1u << 30));
            const unsigned before_out = bz_.avail_out;
            const int rc = bz2_->decompress(&bz_);
            feed_.consume(in.size() - bz_.avail_in);
            const std::size_t produced = before_out - bz_.avail_out;
            if (rc == BZ_STREAM_END) {
                bz2_->decompress_end(&bz_);  // a further stream starts afresh
                // Cleared together with the end call, so the destructor does not end the state
                // twice and the next input byte opens a new one.
                live_ = false;
            } else if (rc == BZ_MEM_ERROR) {
                return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "bzip2: out of memory"));
            } else if (rc != BZ_OK) {
                return std::unexpected(invalid("bzip2: corrupt data (error " + std::to_string(rc) + ")"));
            }
            if (produced > 0) return produced;
        }
    }

private:
    Feed feed_;
    const bzip2::Library* bz2_ = nullptr;
    bz_stream bz_{};
    bool live_ = false;
    bool started_ = false;
    bool done_ = false;
};

// Xz through liblzma, which itself joins concatenated streams, so no state between streams is kept
// here.
class XzStream final : public ReadStream {
public:
    XzStream(ReadStream& input, std::vector<std::uint8_t> replay) : feed_(input, std::move(replay)) {}
    // lzma_end accepts a state that was only set to LZMA_STREAM_INIT, so no flag is needed when
    // init failed or never ran.
    ~XzStream() override { lzma_end(&xz_); }
    [[nodiscard]] IoResult<void> init() {
        // With LZMA_CONCATENATED the decoder reports its end only after being told LZMA_FINISH,
        // which is why read calls it even with no input left.
        if (lzma_stream_decoder(&xz_, kXzMemoryLimit, LZMA_CONCATENATED) != LZMA_OK)
            return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "xz: no memory"));
        return {};
    }
    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
        if (buf.empty() || done_) return 0;
        while (true) {
            auto in = KZ_TRY(feed_.pending());
            xz_.next_in = in.data();
            xz_.avail_in = in.size();
            xz_.next_out = buf.data();
            xz_.avail_out = buf.size();
            const lzma_ret rc = lzma_code(&xz_, in.empty() ? LZMA_FINISH : LZMA_RUN);
            feed_.consume(in.size() - xz_.avail_in);
            const std::size_t produced = buf.size() - xz_.avail_out;
            if (rc == LZMA_STREAM_END) {
                done_ = true;
                // The last call may still carry output; done_ makes the following read return 0.
                return produced;
            }
            if (rc == LZMA_MEMLIMIT_ERROR) return std::unexpected(invalid("xz dictionary too large"));
            if (rc == LZMA_MEM_ERROR) return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "xz: out of memory"));
            // No progress with input left is harmless and the loop feeds more; with none left, the
            // stream was cut short.
            if (rc == LZMA_BUF_ERROR && in.empty()) return std::unexpected(truncated("xz"));
            if (rc != LZMA_OK && rc != LZMA_BUF_ERROR)
                return std::unexpected(invalid("xz: corrupt data (error " + std::to_string(static_cast<int>(rc)) + ")"));
            if (produced > 0) return produced;
            if (in.empty()) return std::unexpected(truncated("xz"));
        }
    }

private:
    Feed feed_;
    lzma_stream xz_ = LZMA_STREAM_INIT;
    bool done_ = false;
};

// An xz variable-length number: 7 bits a byte, low group first, at most 9 bytes.
bool xz_number(std::span<const std::uint8_t> in, std::size_t& pos, std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < 9; ++i) {
        if (pos >= in.size()) return false;
        const std::uint8_t b = in[pos++];
        out |= std::uint64_t{b & 0x7Fu} << (7 * i);
        // A final zero byte after the first is a needlessly long form and is refused. Example:
        // 0x80 0x01 gives 0 + (1 << 7) = 128, while 0x80 0x00 fails.
        if (!(b & 0x80)) return !(b == 0 && i > 0);
    }
    return false;
}

}  // namespace

// The returned stream keeps a reference to input, which must outlive it. Gzip and xz set up their
// decoder here and can fail at once; bzip2 does so on its first read.
IoResult<std::unique_ptr<ReadStream>> make_decompressor(Compression kind, ReadStream& input,
                                                        std::vector<std::uint8_t> replay) {
    switch (kind) {
        case Compression::Gzip: {
            auto s = std::make_unique<GzipStream>(input, std::move(replay));
            KZ_TRY_VOID(s->init());
            return s;
        }
        case Compression::Bzip2: return std::make_unique<Bzip2Stream>(input, std::move(replay));
        case Compression::Xz: {
            auto s = std::make_unique<XzStream>(input, std::move(replay));
            KZ_TRY_VOID(s->init());
            return s;
        }
    }
    return std::unexpected(invalid("unknown compression"));
}

// Refuses an oversized dictionary from the first block's header, before any decoder exists.
// Malformed or short headers return success, leaving the verdict to the decoder. Whatever was read
// is in peeked, on success and on refusal alike.
IoResult<void> check_xz_dictionary(ReadStream& input, std::vector<std::uint8_t>& peeked) {
    const auto take = [&](std::size_t n) -> IoResult<bool> {
        const std::size_t at = peeked.size();
        peeked.resize(at + n);
        const std::size_t got = KZ_TRY(read_full(input, std::span(peeked).subspan(at)));
        // Trimmed to what arrived, so that a short input is not replayed with zero padding.
        peeked.resize(at + got);
        return got == n;
    };
    static constexpr std::uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    if (!KZ_TRY(take(12)) || std::memcmp(peeked.data(), kMagic, 6) != 0) return {};
    // The 13th byte gives the block header's size; 0 there marks the index, so the file has no
    // blocks and no dictionary.
    if (!KZ_TRY(take(1)) || peeked[12] == 0) return {};
    // A size byte of 2 means (2 + 1) * 4 = 12 bytes. That byte is already in peeked, hence one
    // fewer is taken.
    const std::size_t header_size = (std::size_t{peeked[12]} + 1) * 4;
    if (!KZ_TRY(take(header_size - 1))) return {};
    // Made after the last take, since growing peeked could move its storage and leave the span
    // dangling.
    const auto block = std::span<const std::uint8_t>(peeked).subspan(12, header_size);
    std::size_t pos = 1;
    const std::uint8_t flags = block[pos++];
    std::uint64_t ignored = 0;
    // Flags 0x40 and 0x80 announce optional compressed and uncompressed sizes, skipped to reach
    // the filters.
    if ((flags & 0x40) && !xz_number(block, pos, ignored)) return {};
    if ((flags & 0x80) && !xz_number(block, pos, ignored)) return {};
    for (int f = 0; f < (flags & 3) + 1; ++f) {
        std::uint64_t id = 0, props = 0;
        if (!xz_number(block, pos, id) || !xz_number(block, pos, props)) return {};
        // Keeps pos inside the block, both for the property byte read below and for the step to
        // the next filter.
        if (props > block.size() - pos) return {};
        if (id == 0x21 && props >= 1) {
            const std::uint8_t d = block[pos] & 0x3F;
            if (d > 40) return {};
            // 40 is the format's special value for 4 GiB less one byte, which the formula below
            // does not give, so it is refused outright.
            if (d == 40) return std::unexpected(invalid("xz dictionary too large"));
            // The low bit picks 2 or 3, the rest the shift: d = 22 gives 2 << 22 = 8 MiB, d = 23
            // gives 3 << 22 = 12 MiB. The 64-bit operand holds the largest, 3 << 30 for d = 39.
            const std::uint64_t dict = std::uint64_t{2u | (d & 1u)} << ((d >> 1) + 11);
            if (dict > kXzDictionaryCap) return std::unexpected(invalid("xz dictionary too large"));
            return {};
        }
        pos += static_cast<std::size_t>(props);
    }
    return {};
}

}  // namespace kz::source
