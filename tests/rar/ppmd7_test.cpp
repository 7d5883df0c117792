// The variant H model driven by two range decoders: 7z's (over the PPMd stream of a real 7z archive)
// and RAR's (over hand-made bytes, where only the failure paths are checked).
#include "rar/ppmd/ppmd7.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "rar/ppmd/ppmd7_decode.h"
#include "rar/ppmd/range_dec.h"

namespace kz::rar::ppmd {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_fixture(const char* name) {
    std::ifstream in(std::string(KZ_SOURCE_DIR "/tests/data/archives/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 7z's range decoder for PPMd: a carry-propagating coder whose first byte is always 0.
class SevenZipRangeDec {
public:
    explicit SevenZipRangeDec(std::span<const std::uint8_t> in) : in_(in) {
        if (next() != 0) bad_ = true;
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next();
    }
    std::uint32_t get_threshold(std::uint32_t total) { return code_ / (range_ /= total); }
    void decode(std::uint32_t start, std::uint32_t size) {
        code_ -= start * range_;
        range_ *= size;
        normalize();
    }
    std::uint32_t decode_bit(std::uint32_t size0, std::uint32_t total) {
        const std::uint32_t bound = (range_ / total) * size0;
        std::uint32_t bit;
        if (code_ < bound) {
            bit = 0;
            range_ = bound;
        } else {
            bit = 1;
            code_ -= bound;
            range_ -= bound;
        }
        normalize();
        return bit;
    }
    bool bad() const { return bad_; }

private:
    void normalize() {
        while (range_ < (1u << 24)) {
            code_ = (code_ << 8) | next();
            range_ <<= 8;
        }
    }
    std::uint32_t next() { return pos_ < in_.size() ? in_[pos_++] : (bad_ = true, 0u); }

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint32_t code_ = 0;
    bool bad_ = false;
};

TEST(Ppmd7, DecodesA7zPpmdStreamToItsCrc) {
    // 7z-ppmd.7z: one PPMd folder (order 6, 16 MiB) whose packed stream starts right after the
    // 32-byte signature header and runs 10,280 bytes; it unpacks to 102,400 bytes with CRC 0f4923f7.
    const Bytes archive = read_fixture("7z-ppmd.7z");
    ASSERT_GE(archive.size(), 32u + 10280u);
    SevenZipRangeDec rc(std::span<const std::uint8_t>(archive).subspan(32, 10280));
    auto model = Ppmd7::create(16u << 20, 6);
    ASSERT_TRUE(model);
    Bytes out;
    for (int i = 0; i < 102400; ++i) {
        const int sym = (*model)->decode_symbol(rc);
        ASSERT_GE(sym, 0) << "at byte " << i;
        out.push_back(static_cast<std::uint8_t>(sym));
    }
    EXPECT_FALSE(rc.bad());
    EXPECT_EQ(crc32(0, out.data(), static_cast<uInt>(out.size())), 0x0f4923f7u);
}

TEST(Ppmd7, RejectsSizesAndOrdersOutsideTheModel) {
    EXPECT_EQ(Ppmd7::create(11, 6).error(), Error::BadHeader);
    EXPECT_EQ(Ppmd7::create(1u << 20, 1).error(), Error::Corrupt);
    EXPECT_EQ(Ppmd7::create(1u << 20, 65).error(), Error::Corrupt);
    auto small = Ppmd7::create(12, 64);
    ASSERT_TRUE(small);
    EXPECT_EQ((*small)->max_order(), 64u);
}

TEST(Ppmd7, HostileBytesEndInSymbolsOrErrorsNeverOutsideTheArena) {
    // A tiny arena restarts constantly; whatever the coder reads, decoding keeps to the arena and
    // ends in symbols or a clean error.
    for (std::uint32_t memory : {12u, 2048u, 1u << 16}) {
        auto model = Ppmd7::create(memory, 8);
        ASSERT_TRUE(model);
        Bytes noise(4096);
        std::uint32_t x = 12345;
        for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        RangeDec rc(noise, 0);
        SCOPED_TRACE(memory);
        int last = 0;
        for (int i = 0; i < 20000 && !rc.stuck() && last >= 0; ++i) {
            last = (*model)->decode_symbol(rc);
            ASSERT_TRUE((last >= 0 && last <= 255) || last == kEndMark || last == kDataError) << last;
        }
        // A model that left its arena says so, and keeps saying so: the error sticks.
        if ((*model)->memory_error()) {
            EXPECT_EQ(last, kDataError);
            EXPECT_EQ((*model)->decode_symbol(rc), kDataError);
        }
    }
}

}  // namespace
}  // namespace kz::rar::ppmd
