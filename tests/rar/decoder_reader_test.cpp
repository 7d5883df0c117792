// The pull adapter over a push decoder, driven by a scripted decoder and a scripted source.
#include "rar/decoder_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace kz::rar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Kept outside the decoder because the reader takes ownership of that. The decoder holds a pointer
// to these counts, so they must outlive it.
struct Calls {
    int decode = 0;
    int finish = 0;
};

// Decodes by copying, keeping what it was offered until there is room for it. The byte 0xEE fails the
// stream; a stream shorter than `expected` ends early (raw_finish produces nothing, not finished).
class CopyDecoder final : public RawDecoder {
public:
    CopyDecoder(Calls& calls, std::uint64_t expected) : calls_(&calls), expected_(expected) {}

    // Takes all of the input even when the output area is small, and holds the surplus for later
    // calls. On 0xEE it returns InvalidDistance once and sets failed_, after which every call
    // answers Corrupt. Good bytes ahead of 0xEE in the same call are held but not handed out.
    Result<DecodeProgress> raw_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        ++calls_->decode;
        if (failed_) return std::unexpected(Error::Corrupt);
        for (auto b : in) {
            if (b == 0xEE) {
                failed_ = true;
                return std::unexpected(Error::InvalidDistance);
            }
            held_.push_back(b);
        }
        // Never reports the end, even when the expected total is reached; only raw_finish does
        // that.
        return DecodeProgress{in.size(), hand_out(out), false};
    }

    Result<DecodeProgress> raw_finish(std::span<std::uint8_t> out) override {
        ++calls_->finish;
        if (failed_) return std::unexpected(Error::Corrupt);
        const auto n = hand_out(out);
        // Finished needs both an empty queue and enough bytes handed out. With 5 expected and no
        // input, this gives 0 bytes and false, which the reader must turn into an error.
        return DecodeProgress{0, n, held_.empty() && total_ >= expected_};
    }

private:
    std::uint64_t hand_out(std::span<std::uint8_t> out) {
        std::uint64_t n = 0;
        while (n < out.size() && !held_.empty()) {
            out[n++] = held_.front();
            held_.pop_front();
        }
        // Counts bytes handed out, not bytes taken in, so held bytes do not yet count towards the
        // expected total.
        total_ += n;
        return n;
    }

    Calls* calls_;
    std::uint64_t expected_;
    std::deque<std::uint8_t> held_;
    std::uint64_t total_ = 0;
    bool failed_ = false;
};

struct SourceError {
    std::string text;
};

// Hands out `bytes` at most `chunk` at a time; fails once before the read numbered `fail_at`.
struct ScriptedSource {
    // The tests fill these fields by position, so their order matters.
    Bytes bytes;
    std::size_t chunk = 1 << 20;
    // Read numbers start at 0, so -1 matches none of them.
    int fail_at = -1;
    int reads = 0;
    std::size_t pos = 0;

    std::expected<std::size_t, SourceError> read(std::span<std::uint8_t> out) {
        // The count goes up on the failing read too, so the failure happens once. It returns
        // before pos moves, so a retry gets the bytes that the failed read would have given.
        if (reads++ == fail_at) return std::unexpected(SourceError{"disk on fire"});
        // Gives 0 once pos reaches the end, which is how the source signals that it is exhausted.
        const auto n = std::min({chunk, out.size(), bytes.size() - pos});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), n, out.begin());
        pos += n;
        return n;
    }
};

// Turns decoder errors into the source's error type, so callers of the reader handle a single
// type.
auto to_source_error = [](Error e) { return SourceError{std::string(message(e))}; };

auto make_reader(ScriptedSource& source, Calls& calls, std::uint64_t expected, std::size_t buffer = 16) {
    return DecoderReader(std::make_unique<CopyDecoder>(calls, expected), buffer, source, to_source_error);
}

// Reads until a read gives 0 bytes, which for a non-empty area means the end. On an error, the
// bytes collected so far are dropped.
template <class Reader>
std::expected<Bytes, SourceError> read_all(Reader& reader, std::size_t area = 7) {
    Bytes out;
    Bytes buf(area);
    for (;;) {
        auto n = reader.read(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

TEST(DecoderReader, CopiesWholeStreamsWhateverTheChunking) {
    Bytes data(100);
    // The values stop at 99, so 0xEE, which the decoder rejects, does not occur.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    // With the default buffer of 16, the chunks lie below, at and above its size. The areas run
    // from a single byte to more than the whole stream.
    for (std::size_t chunk : {1u, 5u, 16u, 1000u}) {
        for (std::size_t area : {1u, 7u, 300u}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " area " + std::to_string(area));
            ScriptedSource source{data, chunk};
            Calls calls;
            auto reader = make_reader(source, calls, data.size());
            auto got = read_all(reader, area);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, data);
            EXPECT_TRUE(reader.finished());
        }
    }
}

TEST(DecoderReader, EmptyAreaReadsNothingAndCallsNoDecoder) {
    ScriptedSource source{{1, 2, 3}};
    Calls calls;
    // The source has bytes waiting, so the 0 below comes from the empty area and does not mean the
    // end of the stream.
    auto reader = make_reader(source, calls, 3);
    auto n = reader.read({});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(calls.decode + calls.finish, 0);
    EXPECT_EQ(source.reads, 0);
}

TEST(DecoderReader, EmptySourceEndsOrFailsByWhatTheDecoderExpects) {
    {
        ScriptedSource source;
        Calls calls;
        // Nothing is expected, so the first raw_finish already reports finished: the queue is
        // empty and 0 >= 0.
        auto reader = make_reader(source, calls, 0);
        Bytes buf(4);
        auto n = reader.read(buf);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, 0u);
        EXPECT_EQ(calls.finish, 1);
        // Finished: later reads touch neither the source nor the decoder.
        const int reads = source.reads;
        const int decoder_calls = calls.decode + calls.finish;
        EXPECT_EQ(*reader.read(buf), 0u);
        EXPECT_EQ(source.reads, reads);
        EXPECT_EQ(calls.decode + calls.finish, decoder_calls);
    }
    {
        ScriptedSource source;
        Calls calls;
        auto reader = make_reader(source, calls, 5);
        Bytes buf(4);
        auto n = reader.read(buf);
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().text, "unexpected end of input");
    }
}

TEST(DecoderReader, DecoderErrorsBecomeIoErrorsAndStick) {
    // A chunk of 1 brings 0xEE in by itself, so the bytes 1 and 2 are delivered before the error.
    ScriptedSource source{{1, 2, 0xEE, 4}, 1};
    Calls calls;
    auto reader = make_reader(source, calls, 4);
    Bytes buf(8);
    auto first = reader.read(buf);
    ASSERT_TRUE(first);
    // The area has room for 8, but the read returns as soon as it has something to give and does
    // not wait to fill it.
    EXPECT_EQ(*first, 1u);
    std::expected<std::size_t, SourceError> n;
    // Stops on 0 as well, so an end reported in place of the error fails the assertion below and
    // does not loop forever.
    do n = reader.read(buf);
    while (n && *n != 0);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text, "invalid LZ77 back-reference distance");
    auto again = reader.read(buf);
    ASSERT_FALSE(again);
    // The first error names the cause; reads after it get the general message for a corrupt
    // stream.
    EXPECT_EQ(again.error().text, "encoded stream is corrupt");
}

TEST(DecoderReader, SourceErrorsPassThroughAndARetryResumes) {
    Bytes data{10, 20, 30, 40, 50, 60};
    // The source gives 10 and 20, fails on its second read, then continues with 30 and 40 on the
    // third.
    ScriptedSource source{data, 2, /*fail_at=*/1};
    Calls calls;
    auto reader = make_reader(source, calls, data.size(), 4);
    Bytes out;
    Bytes buf(16);
    int failures = 0;
    for (;;) {
        auto n = reader.read(buf);
        if (!n) {
            EXPECT_EQ(n.error().text, "disk on fire");
            ++failures;
            continue;
        }
        if (*n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    EXPECT_EQ(failures, 1);
    // Equality shows that the failure neither lost nor repeated a byte.
    EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace kz::rar
