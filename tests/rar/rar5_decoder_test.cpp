// The RAR5 decoder on the fixture archives (every compressed member to its CRC, fed in several ways,
// the solid group as one stream) and on hand-built streams for the edge cases of blocks and filters.
#include "rar/rar5/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "rar5_fixture.h"

namespace kz::rar::rar5 {
namespace {

using testing::Bytes;
using testing::StreamWriter;

std::uint32_t crc_of(const Bytes& b) {
    return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// Feeds `packed` in_chunk bytes at a time and collects `want` bytes out_chunk at a time (all of the
// stream when want is kUnknownSize), then finishes once the input is spent.
Result<Bytes> run(Decoder& d, const Bytes& packed, std::size_t in_chunk, std::size_t out_chunk,
                  std::uint64_t want = kUnknownSize, std::size_t* max_held = nullptr) {
    Bytes out, area(out_chunk);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(out_chunk, want - out.size()));
        if (room == 0) return out;
        const std::size_t n = std::min(in_chunk, packed.size() - pos);
        auto p = d.raw_decode({packed.data() + pos, n}, {area.data(), room});
        if (!p) return std::unexpected(p.error());
        EXPECT_EQ(p->consumed, n);
        pos += n;
        out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(p->produced));
        if (max_held) *max_held = std::max(*max_held, d.held_output());
        if (p->produced == 0 && pos == packed.size()) break;
    }
    for (;;) {
        auto p = d.raw_finish(area);
        if (!p) return std::unexpected(p.error());
        out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(p->produced));
        if (p->finished) return out;
        if (p->produced == 0) return std::unexpected(Error::UnexpectedEnd);
    }
}

TEST(Rar5Decoder, WindowFollowsTheDictionary) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 131072}, {131072, 131072}, {131073, 262144}, {3ull << 30, 1ull << 30}, {64u << 20, 64u << 20}};
    for (auto [dict, window] : cases) {
        SCOPED_TRACE(dict);
        EXPECT_EQ(Decoder::with_unpack_size_and_window(0, dict)->window_size(), window);
    }
}

TEST(Rar5Decoder, DecodesTheFixtureMembers) {
    for (const char* name : {"rar5-lz-e8.rar", "rar5.cbr", "rar5-recovery-record.cbr", "rar5-blake2.rar"}) {
        for (const auto& m : testing::read_rar5(name)) {
            if (m.method == 0 || m.solid) continue;
            SCOPED_TRACE(std::string(name) + ": " + m.name);
            for (auto [in_chunk, out_chunk] :
                 {std::pair<std::size_t, std::size_t>{1 << 20, 1 << 16}, {1, 7}, {13, 4096}}) {
                auto d = Decoder::with_unpack_size_and_window(m.unpacked_size, m.dictionary);
                auto out = run(*d, m.packed, in_chunk, out_chunk);
                ASSERT_TRUE(out) << name << " " << message(out.error());
                EXPECT_EQ(out->size(), m.unpacked_size);
                // BLAKE2 archives carry no CRC: both of its members unpack to c5b7e6a2.
                EXPECT_EQ(crc_of(*out), m.has_crc ? m.crc : 0xc5b7e6a2u);
            }
        }
    }
}

TEST(Rar5Decoder, DecodesASolidGroupAsOneStream) {
    const auto members = testing::read_rar5("rar5-solid.rar");
    ASSERT_EQ(members.size(), 7u);
    std::uint64_t total = 0;
    Bytes packed;
    for (const auto& m : members)
        total += m.unpacked_size, packed.insert(packed.end(), m.packed.begin(), m.packed.end());
    for (std::size_t in_chunk : {std::size_t{1}, std::size_t{64}, packed.size()}) {
        auto d = Decoder::with_unpack_size_and_window(total, members[0].dictionary);
        std::uint64_t at = 0;
        for (const auto& m : members) d->add_file_boundary(at), at += m.unpacked_size;
        auto out = run(*d, packed, in_chunk, 1000, total);
        ASSERT_TRUE(out) << message(out.error());
        ASSERT_EQ(out->size(), total);
        std::size_t off = 0;
        for (const auto& m : members) {
            EXPECT_EQ(crc_of(Bytes(out->begin() + off, out->begin() + off + m.unpacked_size)), m.crc) << m.name;
            off += m.unpacked_size;
        }
    }
}

TEST(Rar5Decoder, DecodesTheArmFilterFixture) {
    const auto members = testing::read_rar5("rar5-filter-arm.rar");
    ASSERT_EQ(members.size(), 1u);
    auto d = Decoder::with_unpack_size_and_window(members[0].unpacked_size, members[0].dictionary);
    auto out = run(*d, members[0].packed, 1 << 20, 1 << 16);
    ASSERT_TRUE(out) << message(out.error());
    EXPECT_EQ(out->size(), members[0].unpacked_size);
    EXPECT_EQ(crc_of(*out), members[0].crc);
}

// A stream of fixed-table blocks: `body` writes the symbols of the first block.
template <class Body>
Bytes stream(Body body, bool last = true) {
    StreamWriter w;
    w.tables();
    body(w);
    w.end_block(true, last);
    return w.stream();
}

TEST(Rar5Decoder, CopiesLiteralsMatchesAndRepeats) {
    const Bytes s = stream([](StreamWriter& w) {
        w.literals("abc");
        w.match(6, 3);  // abcabc
        w.symbol(257);  // repeat: abcabc
        w.literals("xy");
        w.repeat_old(0, 4);  // distance 3 again
    });
    // 3 literals, twice 6 bytes from distance 3, "xy", then 4 bytes from distance 3 again.
    std::string expect = "abcabcabcabcabcxy";
    for (int i = 0; i < 4; ++i) expect += expect[expect.size() - 3];
    for (std::size_t in_chunk : {std::size_t{1}, std::size_t{2}, s.size()}) {
        auto d = Decoder::with_unpack_size_and_window(expect.size(), 0);
        auto out = run(*d, s, in_chunk, 5);
        ASSERT_TRUE(out) << message(out.error());
        EXPECT_EQ(std::string(out->begin(), out->end()), expect);
    }
}

// Matches of every short length, from near and far (also from the far end of a wrapped window, where the
// source lies ahead of the destination), give what a byte-by-byte copy gives.
TEST(Rar5Decoder, CopiesShortMatchesOfEveryLength) {
    std::string expect;
    const Bytes s = stream([&](StreamWriter& w) {
        for (int i = 0; i < 200; ++i) {
            const char c = static_cast<char>('a' + i % 26 + (i / 26) % 3);
            w.literal(static_cast<std::uint8_t>(c));
            expect += c;
        }
        for (std::uint32_t length = 2; length <= 40; ++length)
            for (std::uint32_t distance : {length, length + 1, length + 7, 150u}) {
                w.match(length, distance);
                for (std::uint32_t i = 0; i < length; ++i) expect += expect[expect.size() - distance];
            }
    });
    auto d = Decoder::with_unpack_size_and_window(expect.size(), 0);
    auto out = run(*d, s, s.size(), 1 << 16);
    ASSERT_TRUE(out) << message(out.error());
    EXPECT_EQ(std::string(out->begin(), out->end()), expect);

    // A window far smaller than the stream wraps many times: sources ahead of the destination.
    std::string wrapped;
    const Bytes long_stream = stream([&](StreamWriter& w) {
        for (int i = 0; i < 300'000; ++i) {
            const char c = static_cast<char>(i * 7 % 251);
            w.literal(static_cast<std::uint8_t>(c));
            wrapped += c;
            if (i % 1000 == 999) {
                const std::uint32_t length = 4 + i / 1000 % 29, distance = (128u << 10) - 3 - i / 1000 % 5;
                if (distance < wrapped.size()) {
                    w.match(length, distance);
                    for (std::uint32_t k = 0; k < length; ++k) wrapped += wrapped[wrapped.size() - distance];
                }
            }
        }
    });
    auto small = Decoder::with_unpack_size_and_window(wrapped.size(), 0);
    ASSERT_EQ(small->window_size(), 128u << 10);
    auto got = run(*small, long_stream, long_stream.size(), 1 << 16);
    ASSERT_TRUE(got) << message(got.error());
    EXPECT_EQ(std::string(got->begin(), got->end()), wrapped);
}

// A thread reuses its last window: a later stream never sees the earlier one's bytes, even through a
// match that reaches before its own start.
TEST(Rar5Decoder, AReusedWindowShowsNothingOfTheStreamBefore) {
    const Bytes first = stream([](StreamWriter& w) { w.literals(std::string(5000, 'Z')); });
    {
        auto d = Decoder::with_unpack_size_and_window(5000, 0);
        ASSERT_TRUE(run(*d, first, first.size(), 4096));
    }
    const Bytes second = stream([](StreamWriter& w) {
        w.literals("ab");
        w.match(6, 4);  // two bytes before the start, then "ab" twice
    });
    auto d = Decoder::with_unpack_size_and_window(8, 0);
    auto out = run(*d, second, second.size(), 64);
    ASSERT_TRUE(out) << message(out.error());
    EXPECT_EQ(*out, (Bytes{'a', 'b', 0, 0, 'a', 'b', 0, 0}));
}

TEST(Rar5Decoder, ReportsBrokenStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        std::uint64_t size;
        Error error;
    };
    Bytes wrong_check = stream([](StreamWriter& w) { w.literals("a"); });
    wrong_check[1] ^= 1;
    Bytes no_tables;
    {
        StreamWriter w;
        w.literals("a");
        w.end_block(false, true);
        no_tables = w.stream();
    }
    const Case cases[] = {
        {"size-byte field 4", {0x18, 0x5A ^ 0x18, 1, 0, 0, 0, 0}, 10, Error::Corrupt},
        {"wrong check byte", wrong_check, 1, Error::BadHeader},
        {"block size 0", {0x00, 0x5A, 0x00}, 10, Error::Corrupt},
        {"no tables yet", no_tables, 1, Error::Corrupt},
        {"old distance 0", stream([](StreamWriter& w) { w.literals("a"), w.repeat_old(0, 2); }), 10,
         Error::InvalidDistance},
        {"repeat before a match", stream([](StreamWriter& w) { w.literals("a"), w.symbol(257); }), 10, Error::Corrupt},
        {"distance beyond the window", stream([](StreamWriter& w) { w.literals("a"), w.match(2, 200000); }), 10,
         Error::InvalidDistance},
        {"filter kind 5", stream([](StreamWriter& w) { w.filter(0, 8, 5); }), 10, Error::Unsupported},
        {"filter length 3", stream([](StreamWriter& w) { w.filter(0, 3, 1); }), 10, Error::Corrupt},
        {"filter above half the window", stream([](StreamWriter& w) { w.filter(0, 65537, 1); }), 10, Error::Corrupt},
        {"a filter overlapping a later one", stream([](StreamWriter& w) { w.filter(8, 8, 1), w.filter(4, 8, 1); }), 20,
         Error::Corrupt},
        {"overlapping filters", stream([](StreamWriter& w) { w.filter(0, 8, 1), w.filter(4, 8, 1); }), 20,
         Error::Corrupt},
        {"stream shorter than its size", stream([](StreamWriter& w) { w.literals("ab"); }), 3, Error::UnexpectedEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = Decoder::with_unpack_size_and_window(c.size, 0);
        auto out = run(*d, c.stream, c.stream.size(), 64);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
        Bytes area(8);
        EXPECT_EQ(d->raw_finish(area).error(), Error::Corrupt);
    }
}

TEST(Rar5Decoder, EndsByTheLastBlockOrTheSize) {
    // Unknown size: the stream ends with the block marked last.
    StreamWriter w;
    w.tables();
    w.literals("hello ");
    w.end_block(true, false);
    w.literals("world");
    w.end_block(false, true);
    auto d = Decoder::with_unpack_size_and_window(kUnknownSize, 0);
    auto out = run(*d, w.stream(), 3, 4);
    ASSERT_TRUE(out) << message(out.error());
    EXPECT_EQ(std::string(out->begin(), out->end()), "hello world");

    // A size smaller than the stream: decoding stops there and later input is ignored.
    Bytes tail = w.stream();
    tail.insert(tail.end(), {0xFF, 0xFF, 0xFF});
    d = Decoder::with_unpack_size_and_window(7, 0);
    out = run(*d, tail, tail.size(), 64);
    ASSERT_TRUE(out) << message(out.error());
    EXPECT_EQ(std::string(out->begin(), out->end()), "hello w");

    // Size 0 without input finishes at once.
    d = Decoder::with_unpack_size_and_window(0, 0);
    Bytes area(4);
    auto p = d->raw_finish(area);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->finished);
}

TEST(Rar5Decoder, WaitsForAHeaderSplitAcrossCalls) {
    const Bytes s = stream([](StreamWriter& w) { w.literals("split"); });
    auto d = Decoder::with_unpack_size_and_window(5, 0);
    Bytes area(16);
    auto p = d->raw_decode({s.data(), 1}, area);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->consumed, 1u);
    EXPECT_EQ(p->produced, 0u);
    p = d->raw_decode({s.data() + 1, s.size() - 1}, area);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(area.begin(), area.begin() + 5), "split");
}

TEST(Rar5Decoder, AppliesFilters) {
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<std::uint64_t> boundaries;
        Bytes want;
    };
    auto literals = [](StreamWriter& w, const Bytes& b) {
        for (auto x : b) w.literal(x);
    };
    // E8 at output offset 1000 in a group whose second member starts there: the address 0x10 at
    // offset 1 of that member becomes 0x10 - 2.
    Bytes e8_in(1000, 'z'), e8_want(1000, 'z');
    for (Bytes* b : {&e8_in, &e8_want}) b->insert(b->end(), {0xE8, 0x10, 0, 0, 0, 'q', 'q', 'q'});
    e8_want[1001] = 0x0F;
    const Case cases[] = {
        {"delta with 3 channels",
         stream([&](StreamWriter& w) {
             w.filter(0, 6, 0, 3);
             literals(w, {1, 1, 2, 2, 3, 3});
         }),
         {},
         {0xFF, 0xFE, 0xFD, 0xFE, 0xFC, 0xFA}},
        {"e8 of length 4 changes nothing",
         stream([&](StreamWriter& w) {
             w.filter(0, 4, 1);
             literals(w, {0xE8, 1, 2, 3});
         }),
         {},
         {0xE8, 1, 2, 3}},
        {"e8 counts from the member start",
         stream([&](StreamWriter& w) {
             w.filter(1000, 8, 1);
             literals(w, e8_in);
         }),
         {0, 1000},
         e8_want},
        // BL words (top byte 0xEB) at 4-byte steps become relative to their word offset; 1 - 3 wraps
        // within 24 bits.
        {"arm",
         stream([&](StreamWriter& w) {
             w.filter(0, 16, 3);
             literals(w, {0xEB, 2, 3, 4, 5, 6, 7, 8, 0x10, 0, 0, 0xEB, 1, 0, 0, 0xEB});
         }),
         {},
         {0xEB, 2, 3, 4, 5, 6, 7, 8, 0x0E, 0, 0, 0xEB, 0xFE, 0xFF, 0xFF, 0xEB}},
        {"the same range twice runs twice",
         stream([&](StreamWriter& w) {
             literals(w, {9});
             w.filter(0, 4, 0, 1);
             w.filter(0, 4, 0, 1);
             literals(w, {1, 1, 1, 1});
         }),
         {},
         {9, 1, 3, 6, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t out_chunk : {std::size_t{1}, std::size_t{4096}}) {
            auto d = Decoder::with_unpack_size_and_window(c.want.size(), 0);
            for (auto b : c.boundaries) d->add_file_boundary(b);
            auto out = run(*d, c.stream, 3, out_chunk);
            ASSERT_TRUE(out) << message(out.error());
            EXPECT_EQ(*out, c.want);
        }
    }
}

TEST(Rar5Decoder, HoldsFilteredBytesBackUntilTheRangeIsDecoded) {
    // The filter covers bytes 2..9: the first two bytes come out while the range is incomplete.
    StreamWriter w;
    w.tables();
    w.literals("ab");
    w.filter(0, 8, 1);
    w.literals("cdef");
    w.end_block(true, false);
    const Bytes first = w.stream();
    w.literals("ghij");
    w.end_block(false, true);
    const Bytes all = w.stream();
    auto d = Decoder::with_unpack_size_and_window(10, 0);
    Bytes area(16);
    auto p = d->raw_decode(first, area);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->produced, 2u);
    p = d->raw_decode({all.data() + first.size(), all.size() - first.size()}, area);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(area.begin(), area.begin() + 8), "cdefghij");
}

TEST(Rar5Decoder, KeepsHeldOutputBoundedWhileABlockExpands) {
    // One small block that expands to 64 MiB of long matches; the caller takes 4 KiB at a time.
    const std::uint64_t size = 64u << 20;
    const Bytes s = stream([&](StreamWriter& w) {
        w.literals("x");
        w.match(4000, 1);
        for (std::uint64_t n = 4001; n < size; n += 4000) w.symbol(257);
    });
    auto d = Decoder::with_unpack_size_and_window(size, 0);
    std::size_t max_held = 0;
    auto out = run(*d, s, s.size(), 4096, kUnknownSize, &max_held);
    ASSERT_TRUE(out) << message(out.error());
    EXPECT_EQ(out->size(), size);
    EXPECT_LT(max_held, 2u << 20);
}

}  // namespace
}  // namespace kz::rar::rar5
