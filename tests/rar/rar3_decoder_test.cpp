// The RAR 1.5-4.x decoder on real archives (every compressed member of the fixtures, to its CRC, fed
// in several ways) and on hand-built streams for the edge cases of the format.
#include "rar/rar3/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "rar/decoder_reader.h"
#include "rar4_fixture.h"

namespace kz::rar::rar3 {
namespace {

using testing::Bytes;
using testing::Rar4Member;

// Decodes one member (or the next member of a solid group) the way a caller streaming a member does:
// input `in_chunk` bytes at a time, output `out_chunk` at a time, finishing once the input is spent.
Result<Bytes> run(Decoder& d, const Bytes& packed, std::size_t in_chunk, std::size_t out_chunk,
                  std::size_t* max_held = nullptr) {
    // The input is offered again from pos, so bytes the decoder did not consume come back in the
    // next call. max_held, if given, receives the peak of held_output() over the raw_decode calls.
    Bytes out, area(out_chunk);
    std::size_t pos = 0;
    for (;;) {
        // Becomes 0 once the input is spent; the calls then go on with empty input to drain
        // pending output. If each offer is consumed whole, 2500 bytes at in_chunk 1000 go in as
        // 1000, 1000 and 500.
        const std::size_t n = std::min(in_chunk, packed.size() - pos);
        auto p = d.raw_decode({packed.data() + pos, n}, area);
        if (!p) return std::unexpected(p.error());
        pos += static_cast<std::size_t>(p->consumed);
        out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(p->produced));
        if (max_held) *max_held = std::max(*max_held, d.held_output());
        // No output alone is not the end, since the decoder may just have taken input. The loop
        // stops when there is also no input left, or when none was consumed, which would otherwise
        // repeat forever.
        if (p->produced == 0 && (pos == packed.size() || p->consumed == 0)) break;
    }
    for (;;) {
        auto p = d.raw_finish(area);
        if (!p) return std::unexpected(p.error());
        out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(p->produced));
        if (p->finished) return out;
        // A finish call that neither produces nor finishes would loop endlessly, so it counts as
        // truncated data.
        if (p->produced == 0) return std::unexpected(Error::UnexpectedEnd);
    }
}

// The volumes of one archive, in the order they are read.
struct FixtureCase {
    std::vector<std::string> volumes;
};

TEST(Rar3Decoder, DecodesEveryCompressedFixtureMemberToItsCrc) {
    const FixtureCase cases[] = {
        {{"rar15-lz.rar"}},
        {{"rar20-normal.rar"}},
        {{"rar3-lz-e8.rar"}},
        {{"rar3-solid-delta.rar"}},
        {{"rar3-ppmd.rar"}},
        {{"rar3-ppmd.cbr"}},
        {{"rar3-recovery-record.cbr"}},
        {{"rar3-unicode-names.rar"}},
        {{"rar3-filter-e8e9-delta.rar"}},
        {{"rar3-filter-audio-delta.rar"}},
        {{"rar3-lz-multitable.rar"}},
        {{"rar3-multivolume.part01.rar", "rar3-multivolume.part02.rar", "rar3-multivolume.part03.rar",
          "rar3-multivolume.part04.rar", "rar3-multivolume.part05.rar", "rar3-multivolume.part06.rar",
          "rar3-multivolume.part07.rar"}},
    };
    struct Feed {
        std::size_t in, out;
    };
    // The first feed offers a whole member at once, as run clamps the chunk to what is left. The
    // last uses unequal sizes that are no powers of two, so calls stop at uneven places in both
    // streams.
    const Feed feeds[] = {{1u << 30, 1u << 16}, {4096, 4096}, {1000, 777}};
    for (const auto& c : cases) {
        const auto members = testing::read_rar4(c.volumes);
        ASSERT_FALSE(members.empty()) << c.volumes[0];
        for (const Feed& feed : feeds) {
            // One decoder serves a whole solid group, carrying its state from member to member. It
            // starts empty for each feed, so no feed can profit from an earlier one.
            std::unique_ptr<Decoder> group;
            for (std::size_t i = 0; i < members.size(); ++i) {
                const Rar4Member& m = members[i];
                SCOPED_TRACE(c.volumes[0] + ": " + m.name + " in " + std::to_string(feed.in) + " out " +
                             std::to_string(feed.out));
                // Skipped members leave group as it is, so a later solid member can still continue
                // it.
                if (m.method == 0x30 || m.encrypted) continue;
                // The decoder is told at construction whether another member will continue from
                // it; the last member of the archive gets false.
                const bool solid_next = i + 1 < members.size() && members[i + 1].solid;
                if (m.solid && group) {
                    auto begun = group->begin_solid_member(m.unpacked_size);
                    ASSERT_TRUE(begun) << name(begun.error());
                } else {
                    group = std::make_unique<Decoder>(m.unpacked_size, solid_next, m.version);
                }
                auto out = run(*group, m.packed, feed.in, feed.out);
                EXPECT_TRUE(out) << name(out.error());
                if (!out) {
                    // A failed decoder cannot be continued. Dropping it makes the next member
                    // build its own, even if that member is marked solid.
                    group.reset();
                    continue;
                }
                EXPECT_EQ(out->size(), m.unpacked_size);
                EXPECT_EQ(testing::crc_of(*out), m.crc);
            }
        }
    }
}

TEST(Rar3Decoder, MemoryStaysBoundedWhileStreamingLargeMembers) {
    // 20 MB of LZ out of 19 KB, and 5 MB under AUDIO and DELTA filters: the decoder holds neither the
    // member nor its input, only the window, a step of input and the filter blocks.
    for (const char* name : {"rar3-lz-multitable.rar", "rar3-filter-audio-delta.rar"}) {
        SCOPED_TRACE(name);
        const auto members = testing::read_rar4({name});
        ASSERT_EQ(members.size(), 1u);
        Decoder d(members[0].unpacked_size, false, members[0].version);
        std::size_t max_held = 0;
        // Small steps on both sides make the peak meaningful: at most 512 bytes go in and 8192
        // come out per call.
        auto out = run(d, members[0].packed, 512, 8192, &max_held);
        ASSERT_TRUE(out);
        EXPECT_EQ(testing::crc_of(*out), members[0].crc);
        // 2 MiB, far below the 20 MB and 5 MB the members unpack to, so holding a whole member
        // would fail here.
        EXPECT_LE(max_held, std::size_t{2} << 20);
        EXPECT_LE(d.buffered_input(), std::size_t{256} << 10);
    }
}

TEST(Rar3Decoder, TruncatedDataEndsShortAloneAndFailsInASolidGroup) {
    for (const char* archive : {"rar3-lz-e8.rar", "rar3-ppmd.cbr", "rar20-normal.rar", "rar15-lz.rar"}) {
        for (const Rar4Member& m : testing::read_rar4({archive})) {
            // With at least 16 packed bytes, the half fed below has at least 8.
            if (m.method == 0x30 || m.packed.size() < 16) continue;
            SCOPED_TRACE(std::string(archive) + ": " + m.name);
            const Bytes half(m.packed.begin(), m.packed.begin() + static_cast<std::ptrdiff_t>(m.packed.size() / 2));
            Decoder alone(m.unpacked_size, false, m.version);
            auto out = run(alone, half, 1u << 30, 4096);
            // Without a successor, a cut that falls on a symbol boundary may pass for the end of
            // the data, so both a short result and UnexpectedEnd are accepted.
            if (out)
                EXPECT_LT(out->size(), m.unpacked_size);
            else
                EXPECT_EQ(out.error(), Error::UnexpectedEnd);
            // The same bytes must fail once a successor is announced, because the next member
            // would build on state that was never completed.
            Decoder grouped(m.unpacked_size, true, m.version);
            auto failed = run(grouped, half, 1u << 30, 4096);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error(), Error::UnexpectedEnd);
        }
    }
}

TEST(Rar3Decoder, ReadsThroughTheAdapterFromAByteAtATimeSource) {
    // A source that returns a single byte per read, and 0 at the end of the data or for an empty
    // buffer. The reader therefore has to cope with short reads without taking them for the end.
    struct OneByte {
        const Bytes* bytes;
        std::size_t pos = 0;
        std::expected<std::size_t, Error> read(std::span<std::uint8_t> out) {
            if (pos == bytes->size() || out.empty()) return 0;
            out[0] = (*bytes)[pos++];
            return 1;
        }
    };
    for (const char* archive : {"rar3-ppmd.cbr", "rar3-lz-e8.rar"}) {
        for (const Rar4Member& m : testing::read_rar4({archive})) {
            if (m.method == 0x30) continue;
            SCOPED_TRACE(m.name);
            OneByte source{&m.packed};
            // The last argument passes source errors through unchanged, as this source already
            // uses Error.
            DecoderReader reader(std::make_unique<Decoder>(m.unpacked_size, false, m.version), 64 << 10, source,
                                 [](Error e) { return e; });
            Bytes out, area(1000);
            for (;;) {
                auto n = reader.read(area);
                ASSERT_TRUE(n) << kz::rar::name(n.error());
                // Zero bytes for a non-empty buffer is the end of the member; the checksum below
                // then shows whether it came too early.
                if (*n == 0) break;
                out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(*n));
            }
            EXPECT_EQ(testing::crc_of(out), m.crc);
        }
    }
}

}  // namespace
}  // namespace kz::rar::rar3
