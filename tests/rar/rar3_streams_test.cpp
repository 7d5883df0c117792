// Hand-built RAR 2.9/3.x streams for the edges of the format: block headers and code lengths, match
// copies at the ends of the window and the member, filters, PPM headers, solid members, and the
// decoder's failed state. Every stream is written with simple tables: all main symbols 9 bits long
// (so the code of symbol s is s itself), distances 6 bits, low distances and lengths 5 bits.
#include <gtest/gtest.h>

#include <functional>

#include "ppmd7_encode.h"
#include "rar/rar3/decoder.h"
#include "rar/rar3/filters.h"
#include "rar/rar_filters.h"

namespace kz::rar::rar3 {
namespace {

using Bytes = std::vector<std::uint8_t>;

class BitWriter {
public:
    void put(std::uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            cur_ = static_cast<std::uint8_t>((cur_ << 1) | ((value >> i) & 1));
            if (++bits_ == 8) flush();
        }
    }
    void align() {
        while (bits_ != 0) put(0, 1);
    }
    Bytes bytes() {
        Bytes b = out_;
        if (bits_) b.push_back(static_cast<std::uint8_t>(cur_ << (8 - bits_)));
        return b;
    }
    std::size_t bit_count() const { return out_.size() * 8 + bits_; }

private:
    void flush() {
        out_.push_back(cur_);
        cur_ = 0;
        bits_ = 0;
    }
    Bytes out_;
    std::uint8_t cur_ = 0;
    unsigned bits_ = 0;
};

// An LZ block header with the simple tables.
void lz_header(BitWriter& w) {
    w.align();
    w.put(0, 1);                               // LZ
    w.put(0, 1);                               // lengths start from zero
    for (int i = 0; i < 20; ++i) w.put(5, 4);  // every bit-length symbol is 5 bits: code = symbol
    for (int i = 0; i < 404; ++i) w.put(i < 299 ? 9 : i < 359 ? 6 : 5, 5);
}
void sym(BitWriter& w, unsigned s) { w.put(s, 9); }
void literals(BitWriter& w, const std::string& text) {
    for (unsigned char ch : text) sym(w, ch);
}
// A match of length 2 with distance 1 + (short base k) + extra.
void short_match(BitWriter& w, unsigned k, unsigned extra, unsigned extra_bits) {
    sym(w, 263 + k);
    w.put(extra, extra_bits);
}

Result<Bytes> decode_all(Decoder& d, const Bytes& packed, std::size_t out_chunk = 4096) {
    Bytes out, area(out_chunk);
    auto p = d.raw_decode(packed, area);
    if (!p) return std::unexpected(p.error());
    out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(p->produced));
    while (p->produced != 0) {
        p = d.raw_decode({}, area);
        if (!p) return std::unexpected(p.error());
        out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(p->produced));
    }
    for (;;) {
        p = d.raw_finish(area);
        if (!p) return std::unexpected(p.error());
        out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(p->produced));
        if (p->finished) return out;
        if (p->produced == 0) return std::unexpected(Error::UnexpectedEnd);
    }
}

Result<Bytes> decode_stream(const std::function<void(BitWriter&)>& body, std::uint64_t size) {
    BitWriter w;
    lz_header(w);
    body(w);
    Decoder d(size, false);
    return decode_all(d, w.bytes());
}

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(Rar3Streams, LzSymbolsAndMatches) {
    struct Case {
        const char* what;
        std::function<void(BitWriter&)> body;
        std::uint64_t size;
        std::string expect;
    };
    const Case cases[] = {
        {"literals", [](BitWriter& w) { literals(w, "hello"); }, 5, "hello"},
        {"short match overlapping itself",
         [](BitWriter& w) {
             literals(w, "ab");
             short_match(w, 0, 1, 2);
         },
         4, "abab"},
        {"a copy past the size is cut at it",
         [](BitWriter& w) {
             literals(w, "ab");
             short_match(w, 0, 1, 2);
             short_match(w, 0, 1, 2);
         },
         5, "ababa"},
        {"a distance before the first byte reads zeros",
         [](BitWriter& w) {
             literals(w, "x");
             short_match(w, 1, 0, 2);
         },
         3, std::string("x\0\0", 3)},
        {"repeat the last match (258)",
         [](BitWriter& w) {
             literals(w, "abc");
             short_match(w, 0, 1, 2);
             sym(w, 258);
         },
         7, "abcbcbc"},
        {"reuse an old distance (259) with a length symbol",
         [](BitWriter& w) {
             literals(w, "abcd");
             short_match(w, 1, 0, 2);  // distance 5: reaches one zero before "abcd"
             short_match(w, 0, 1, 2);  // distance 2
             sym(w, 260);              // old distance 1 (5) moves to the front
             w.put(1, 5);              // length symbol 1: 1 + 2 = 3
         },
         11, std::string("abcd\0a\0ad\0a", 11)},
        {"a long match: length symbol 271, distance symbol 3",
         [](BitWriter& w) {
             literals(w, "xyz");
             sym(w, 271 + 2);  // length 2 + 3 = 5
             w.put(2, 6);      // distance symbol 2: distance 3
         },
         8, "xyzxyzxy"},
        {"input ending at a symbol boundary ends a non-solid member", [](BitWriter& w) { literals(w, "abc"); }, 100,
         "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = decode_stream(c.body, c.size);
        ASSERT_TRUE(out) << name(out.error());
        EXPECT_EQ(text(*out), c.expect);
    }
}

TEST(Rar3Streams, RefusesBrokenStreamsAndStaysFailed) {
    struct Case {
        const char* what;
        std::function<void(BitWriter&)> body;
        Error error;
    };
    const Case cases[] = {
        {"258 before any match",
         [](BitWriter& w) {
             literals(w, "a");
             sym(w, 258);
         },
         Error::Corrupt},
        {"an unknown filter program",
         [](BitWriter& w) {
             sym(w, 257);
             w.put(0x80 | 3, 8);        // flags: program number follows, 4-byte payload
             w.put(0, 2), w.put(0, 4);  // program number 0: forget programs, define program 0
             w.put(0, 2), w.put(0, 4);  // block start 0
             w.put(0, 2), w.put(1, 4);  // code size 1
             w.put(0x00, 8);            // the code byte (its own check byte)
             w.put(0, 6);               // padding to the payload's 4 bytes
         },
         Error::Unsupported},
        {"a filter payload too short for its numbers",
         [](BitWriter& w) {
             sym(w, 257);
             w.put(0x80, 8);  // one payload byte
             w.put(0xFF, 8);  // tag 11: a 32-bit number that is not there
         },
         Error::Corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        lz_header(w);
        c.body(w);
        Decoder d(1000, false);
        auto out = decode_all(d, w.bytes());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
        Bytes area(16);
        EXPECT_EQ(d.raw_finish(area).error(), Error::Corrupt);
        EXPECT_EQ(d.raw_decode({}, area).error(), Error::Corrupt);
    }
}

TEST(Rar3Streams, CodeLengthsCanBeRelativeAndRepeated) {
    // Second header: lengths relative to the first (symbol 0 adds nothing), so the tables stay the same
    // and the literal after it still decodes.
    BitWriter w;
    lz_header(w);
    literals(w, "q");
    sym(w, 256);
    w.put(1, 1);  // a new header follows
    w.align();
    w.put(0, 1);
    w.put(1, 1);                // relative to the previous lengths
    w.put(15, 4), w.put(0, 4);  // bit-length entry 0: 15 followed by 0 means length 15 ...
    w.put(0, 4), w.put(0, 4), w.put(0, 4);
    w.put(15, 4), w.put(14, 4);  // ... entry 4: 15 followed by 14 clears the remaining 16 entries
    // Only symbol 0 has a code (length 15, code 0): write it 404 times (each adds 0 to the old length).
    for (int i = 0; i < 404; ++i) w.put(0, 15);
    literals(w, "r");
    Decoder d(2, false);
    auto out = decode_all(d, w.bytes());
    ASSERT_TRUE(out) << name(out.error());
    EXPECT_EQ(text(*out), "qr");
}

TEST(Rar3Streams, SizeZeroReadsNothing) {
    Decoder d(0, false);
    Bytes area(8);
    auto p = d.raw_finish(area);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->finished);
    EXPECT_EQ(p->produced, 0u);
}

TEST(Rar3Streams, SolidMembersShareTheWindow) {
    BitWriter w1;
    lz_header(w1);
    literals(w1, "abcd");
    sym(w1, 256), w1.put(0, 1), w1.put(0, 1);  // end of member; the next one keeps these tables
    BitWriter w2;
    sym(w2, 271 + 1);  // length 4
    w2.put(3, 6);      // distance 4: the previous member's bytes
    Decoder d(4, true);
    Bytes area(2);
    // Not yet handed out: the next member cannot begin.
    ASSERT_TRUE(d.raw_decode(w1.bytes(), area));
    EXPECT_EQ(d.begin_solid_member(4).error(), Error::Unsupported);
    auto rest = decode_all(d, {});
    ASSERT_TRUE(rest);
    ASSERT_TRUE(d.begin_solid_member(4));
    auto second = decode_all(d, w2.bytes());
    ASSERT_TRUE(second) << name(second.error());
    EXPECT_EQ(text(*second), "abcd");
    Decoder plain(4, false);
    EXPECT_EQ(plain.begin_solid_member(4).error(), Error::Unsupported);
}

TEST(Rar3Streams, PpmHeaders) {
    struct Case {
        const char* what;
        Bytes bytes;
        Error error;
    };
    const Case cases[] = {
        {"order 1 is refused", {0x80 | 0x20 | 0x00, 0x00, 0, 0, 0, 0}, Error::Corrupt},
        {"a block without reset needs a model", {0x80 | 0x05, 0, 0, 0, 0}, Error::Corrupt},
        {"fewer than 4 bytes for the range decoder", {0x80 | 0x20 | 0x05, 0x00, 0x11, 0x22}, Error::UnexpectedEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d(10, false);
        auto out = decode_all(d, c.bytes);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
}

TEST(Rar3Filters, TransformVectors) {
    {
        Bytes b(0x20, 0);
        b[0x0F] = 0xE8;
        b[0x10] = 0xFF, b[0x11] = 0xFF, b[0x12] = 0xFF, b[0x13] = 0x00;  // 0x00FFFFFF at offset 0x10
        e8_decode(b, 0, false);
        EXPECT_EQ(b[0x10], 0xEF);
        EXPECT_EQ(b[0x11], 0xFF);
        EXPECT_EQ(b[0x12], 0xFF);
        EXPECT_EQ(b[0x13], 0x00);
    }
    {
        Bytes b(0x20, 0);
        b[0x0F] = 0xE8;
        b[0x13] = 0x01;  // 0x01000000 stays as it is
        const Bytes before = b;
        e8_decode(b, 0, false);
        EXPECT_EQ(b, before);
    }
    {
        Bytes b = {0xE8, 1, 2, 3};  // four bytes or fewer: nothing changes
        e8_decode(b, 0, false);
        EXPECT_EQ(b, (Bytes{0xE8, 1, 2, 3}));
    }
    {
        Bytes b = {0xFF, 0xFF, 0xFF};
        delta_decode(1, b);
        EXPECT_EQ(b, (Bytes{0x01, 0x02, 0x03}));
        Bytes two = {1, 1, 2, 2};  // channel 0: 1, 1; channel 1: 2, 2 (as differences)
        delta_decode(2, two);
        EXPECT_EQ(two, (Bytes{0xFF, 0xFE, 0xFE, 0xFC}));
    }
    {
        Bytes code(53, 0x11);
        code[0] = 0;  // a valid check byte for 52 equal bytes, but not the E8 program
        EXPECT_FALSE(recognize_program(code));
    }
    Bytes data(8, 0);
    EXPECT_EQ(apply_filter(FilterKind::Delta, {0, 0}, 0, data).error(), Error::Corrupt);
    EXPECT_EQ(apply_filter(FilterKind::Delta, {1025, 0}, 0, data).error(), Error::Corrupt);
    EXPECT_EQ(apply_filter(FilterKind::Audio, {129, 0}, 0, data).error(), Error::Corrupt);
    EXPECT_EQ(apply_filter(FilterKind::Rgb, {3, 3}, 0, data).error(), Error::Corrupt);
}

// A PPM block writer: the header bytes, then symbols through the model and RAR's range encoder.
class PpmWriter {
public:
    // A header that resets the model: maximum order `order` (2 to 64), (mem + 1) MiB.
    void reset(unsigned order, unsigned mem, int esc = -1) {
        const unsigned x = order <= 16 ? order - 1 : (order + 29) / 3;
        out_.push_back(static_cast<std::uint8_t>(0x80 | 0x20 | x | (esc >= 0 ? 0x40 : 0)));
        out_.push_back(static_cast<std::uint8_t>(mem));
        if (esc >= 0) out_.push_back(static_cast<std::uint8_t>(esc));
        model_ = std::move(*ppmd::Ppmd7::create((mem + 1) << 20, order));
    }
    // A header that keeps the model.
    void keep() { out_.push_back(0x80); }
    void sym(int c) { model_->encode_symbol(rc_, c); }
    void text(const std::string& t) {
        for (unsigned char ch : t) sym(ch);
    }
    // Ends the coded run; what follows starts at a byte boundary.
    void end_block() {
        const Bytes b = rc_.finish();
        out_.insert(out_.end(), b.begin(), b.end());
        rc_ = ppmd::RangeEnc();
    }
    Bytes take() { return std::exchange(out_, {}); }

private:
    std::unique_ptr<ppmd::Ppmd7> model_;
    ppmd::RangeEnc rc_;
    Bytes out_;
};

TEST(Rar3Ppm, EscapeCodesCopyAndWriteTheEscapeByte) {
    PpmWriter w;
    w.reset(6, 0);
    w.text("xy");
    w.sym(2), w.sym(4), w.sym(0), w.sym(0), w.sym(0), w.sym(0);  // 32 bytes from distance 2
    w.sym(2), w.sym(5), w.sym(3);                                // 3 + 4 bytes from distance 1
    w.sym(2), w.sym(1);                                          // the escape byte itself
    w.text("z");
    w.text("never read");  // the member ends at its size, before these
    w.end_block();
    Decoder d(43, false);
    auto out = decode_all(d, w.take());
    ASSERT_TRUE(out) << name(out.error());
    std::string expect = "xy";
    for (int i = 0; i < 16; ++i) expect += "xy";
    expect += std::string(7, 'y') + "\x02" + "z";
    EXPECT_EQ(text(*out), expect);
}

TEST(Rar3Ppm, BlocksSwitchToLzAndLargeOrdersWork) {
    PpmWriter w;
    w.reset(64, 0, /*esc=*/'#');  // x = 31: order 64, and an escape byte of its own
    w.text("ab");
    w.sym('#'), w.sym(0);  // end of the PPM block: a new block header follows
    w.end_block();
    Bytes stream = w.take();
    BitWriter lz;
    lz_header(lz);
    literals(lz, "LZ");
    const Bytes tail = lz.bytes();
    stream.insert(stream.end(), tail.begin(), tail.end());
    Decoder d(4, false);
    auto out = decode_all(d, stream);
    ASSERT_TRUE(out) << name(out.error());
    EXPECT_EQ(text(*out), "abLZ");
}

TEST(Rar3Ppm, SolidMembersKeepTheModel) {
    PpmWriter w;
    w.reset(8, 1);
    w.text("hello, hello");
    w.sym(2), w.sym(2);  // end of the member's data
    w.end_block();
    const Bytes first = w.take();
    w.keep();
    w.text("hello again");
    w.sym(2), w.sym(2);
    w.end_block();
    const Bytes second = w.take();

    Decoder d(12, true);
    auto one = decode_all(d, first);
    ASSERT_TRUE(one) << name(one.error());
    EXPECT_EQ(text(*one), "hello, hello");
    ASSERT_TRUE(d.begin_solid_member(11));
    auto two = decode_all(d, second);
    ASSERT_TRUE(two) << name(two.error());
    EXPECT_EQ(text(*two), "hello again");
}

TEST(Rar3Ppm, RefusesBrokenBlocks) {
    {
        PpmWriter w;  // a filter declaration whose 16-bit payload length is 0
        w.reset(6, 0);
        w.text("a");
        w.sym(2), w.sym(3), w.sym(7), w.sym(0), w.sym(0);
        w.end_block();
        Decoder d(10, false);
        EXPECT_EQ(decode_all(d, w.take()).error(), Error::Corrupt);
    }
    {
        PpmWriter w;  // a solid member whose data ends without its marker
        w.reset(6, 0);
        w.text("abc");
        w.text("d");
        w.end_block();
        Decoder d(3, true);
        EXPECT_EQ(decode_all(d, w.take()).error(), Error::Corrupt);
    }
}

}  // namespace
}  // namespace kz::rar::rar3
