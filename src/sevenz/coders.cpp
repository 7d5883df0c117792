// The small coders: the size limit every coder output gets, Deflate through zlib and BZip2 through
// libbz2.

#include "sevenz/coders.h"

#include "common/bzip2_library.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace kz::sevenz {
namespace {

constexpr std::size_t kInputBuffer = 128 * 1024;

// Bytes of the input beyond the limit stay unread. what_ is kept as a bare pointer for the error
// text, so the string behind it must outlive the stream.
class LimitedStream final : public InStream {
public:
    LimitedStream(StreamPtr in, std::uint64_t size, const char* what) : in_(std::move(in)), left_(size), what_(what) {}
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // The comparison is made in 64 bits and the result is at most out.size(), so storing it as
        // size_t loses nothing. With left_ at 10 and a 4096-byte out, 10 bytes are asked for.
        const std::size_t want = std::min<std::uint64_t>(out.size(), left_);
        // Leaving here before the input is touched means that a zero from in_ below can only be an
        // input that ran out too soon.
        if (want == 0) return std::size_t{0};
        const auto n = KZ_TRY(in_->read(out.first(want)));
        if (n == 0) return fail_corrupt(std::string("7z: ") + what_ + " ends early");
        left_ -= n;
        return n;
    }

private:
    StreamPtr in_;
    std::uint64_t left_;
    const char* what_;
};

class DeflateStream final : public InStream {
public:
    explicit DeflateStream(StreamPtr input) : input_(std::move(input)), in_(*input_, kInputBuffer) {}
    ~DeflateStream() override {
        // zlib's state exists only after a successful init(), so ready_ decides whether there is
        // anything to release.
        if (ready_) inflateEnd(&z_);
    }
    [[nodiscard]] Result<void> init() {
        // Negative window bits select raw Deflate, without zlib header or checksum, with a 32 KiB
        // window.
        if (inflateInit2(&z_, -15) != Z_OK) return fail_corrupt("7z: cannot start the Deflate decoder");
        ready_ = true;
        return {};
    }
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (done_ || out.empty()) return std::size_t{0};
        z_.next_out = out.data();
        // avail_out is narrower than size_t on 64-bit systems: without the cap, a span of exactly
        // 4 GiB would be cast to 0. A larger request just gets a short read.
        z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
        const uInt start = z_.avail_out;
        // inflate may take input, a block header for instance, without giving output. Returning 0
        // then would look like the end of the data, so the loop runs until there is a byte, the
        // end or an error.
        while (z_.avail_out == start) {
            if (z_.avail_in == 0) {
                const auto avail = KZ_TRY(in_.next_piece());
                if (avail.empty()) return fail_corrupt("7z: Deflate data ends early");
                z_.next_in = const_cast<Bytef*>(avail.data());
                z_.avail_in = static_cast<uInt>(avail.size());
            }
            const int r = inflate(&z_, Z_NO_FLUSH);
            // The last bytes can arrive together with the end mark. They are counted below, and
            // done_ makes the next call answer 0.
            if (r == Z_STREAM_END) {
                done_ = true;
                break;
            }
            // Z_BUF_ERROR only says that this call could make no progress; the loop goes on and
            // fetches the next piece.
            if (r != Z_OK && r != Z_BUF_ERROR) return fail_corrupt("7z: Deflate data is corrupt");
        }
        return std::size_t{start - z_.avail_out};
    }

private:
    // in_ is built from *input_, so input_ has to stay declared first.
    StreamPtr input_;
    InputBuffer in_;
    z_stream z_{};
    bool ready_ = false, done_ = false;
};

class Bzip2Stream final : public InStream {
public:
    explicit Bzip2Stream(StreamPtr input) : input_(std::move(input)), in_(*input_, kInputBuffer) {}
    ~Bzip2Stream() override {
        if (ready_) bz2_->decompress_end(&bz_);
    }
    // Runs once from the factory and again before each further BZip2 stream. The library is looked
    // up the first time only; the previous decoder is released before bz_ is cleared, or its
    // memory would leak.
    [[nodiscard]] Result<void> start() {
        if (!bz2_) {
            auto library = bzip2::library();
            if (!library) return std::unexpected(Error::unsupported("7z: " + library.error()));
            bz2_ = *library;
        }
        if (ready_) bz2_->decompress_end(&bz_);
        ready_ = false;
        // The unread input survives the clearing of bz_, because the next stream usually starts
        // inside the same piece. If 1000 bytes are left after one stream ends, they are the
        // beginning of the next.
        char* next_in = bz_.next_in;
        const unsigned avail_in = bz_.avail_in;
        bz_ = {};
        bz_.next_in = next_in;
        bz_.avail_in = avail_in;
        if (bz2_->decompress_init(&bz_, 0, 0) != BZ_OK) return fail_corrupt("7z: cannot start the BZip2 decoder");
        ready_ = true;
        return {};
    }
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (out.empty()) return std::size_t{0};
        bz_.next_out = reinterpret_cast<char*>(out.data());
        bz_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
        const unsigned start_avail = bz_.avail_out;
        while (bz_.avail_out == start_avail) {
            if (bz_.avail_in == 0) {
                const auto avail = KZ_TRY(in_.next_piece());
                if (avail.empty()) {
                    // Running out of input is a proper end only after a complete stream. This is
                    // tested before start(), so no decoder is set up for a stream that never
                    // comes.
                    if (between_streams_) return std::size_t{0};
                    return fail_corrupt("7z: BZip2 data ends early");
                }
                bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(avail.data()));
                bz_.avail_in = static_cast<unsigned>(avail.size());
            }
            if (between_streams_) {
                // Writers that compress on several threads concatenate whole BZip2 streams.
                KZ_TRY_VOID(start());
                between_streams_ = false;
            }
            const int r = bz2_->decompress(&bz_);
            if (r == BZ_STREAM_END) {
                between_streams_ = true;
                // Back to the loop condition: output already produced by the finished stream is
                // returned first, and the restart waits for the next call.
                continue;
            }
            if (r != BZ_OK) return fail_corrupt("7z: BZip2 data is corrupt");
        }
        return std::size_t{start_avail - bz_.avail_out};
    }

private:
    StreamPtr input_;
    InputBuffer in_;
    const bzip2::Library* bz2_ = nullptr;
    bz_stream bz_{};
    bool ready_ = false, between_streams_ = false;
};

}  // namespace

StreamPtr make_limited(StreamPtr input, std::uint64_t size, const char* what) {
    return std::make_unique<LimitedStream>(std::move(input), size, what);
}

Result<StreamPtr> make_deflate(StreamPtr input) {
    auto s = std::make_unique<DeflateStream>(std::move(input));
    KZ_TRY_VOID(s->init());
    return StreamPtr(std::move(s));
}

Result<StreamPtr> make_bzip2(StreamPtr input) {
    auto s = std::make_unique<Bzip2Stream>(std::move(input));
    KZ_TRY_VOID(s->start());
    return StreamPtr(std::move(s));
}

}  // namespace kz::sevenz
