// Hand-built RAR 2.9/3.x streams for the edges of the format: block headers and code lengths, match
// copies at the ends of the window and the member, filters, PPM headers, solid members, and the
// decoder's failed state. Every stream is written with simple tables: all main symbols 9 bits long
// (so the code of symbol s is s itself), distances 6 bits, low distances and lengths 5 bits.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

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

Bytes from_hex(const char* hex) {
    Bytes b;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return b;
}

// The standard E8 and DELTA programs as encoders write them.
const Bytes kE8Program = from_hex(
    "971b012807069808000000d13a101592ec50cb9920b925f0291915530312ae511035592b6004156d4066ab023449043602523e9700");
const Bytes kDeltaProgram = from_hex("2f019a4180ec27482f09766dd3ea415b5944e8175ce16c914c4e3f7700");

void vm_number(BitWriter& w, std::uint32_t v) {
    if (v < 16) {
        w.put(0, 2), w.put(v, 4);
    } else if (v < 256) {
        w.put(1, 2), w.put(v, 8);
    } else if (v < 65536) {
        w.put(2, 2), w.put(v, 16);
    } else {
        w.put(3, 2), w.put(v, 32);
    }
}

struct Declaration {
    std::optional<std::uint32_t> program_number;  // flag 0x80: 0 forgets every program, n selects n - 1
    std::uint32_t start = 0;
    std::optional<std::uint32_t> length;    // flag 0x20
    std::optional<std::uint32_t> channels;  // flag 0x10, register 0
    const Bytes* new_code = nullptr;        // a program defined by this declaration
};

// Symbol 257 and its declaration.
void declare(BitWriter& w, const Declaration& d) {
    BitWriter p;
    std::uint8_t flags = 0;
    if (d.program_number) flags |= 0x80, vm_number(p, *d.program_number);
    vm_number(p, d.start);
    if (d.length) flags |= 0x20, vm_number(p, *d.length);
    if (d.channels) flags |= 0x10, p.put(1, 7), vm_number(p, *d.channels);
    if (d.new_code) {
        vm_number(p, static_cast<std::uint32_t>(d.new_code->size()));
        for (auto b : *d.new_code) p.put(b, 8);
    }
    const Bytes payload = p.bytes();
    sym(w, 257);
    if (payload.size() <= 6) {
        w.put(flags | static_cast<std::uint8_t>(payload.size() - 1), 8);
    } else if (payload.size() <= 262) {
        w.put(flags | 6, 8), w.put(static_cast<std::uint32_t>(payload.size() - 7), 8);
    } else {
        w.put(flags | 7, 8), w.put(static_cast<std::uint32_t>(payload.size()), 16);
    }
    for (auto b : payload) w.put(b, 8);
}

void raw_literals(BitWriter& w, const Bytes& bytes) {
    for (auto b : bytes) sym(w, b);
}

Result<Bytes> decode_filtered(const std::function<void(BitWriter&)>& body, std::uint64_t size) {
    BitWriter w;
    lz_header(w);
    body(w);
    Decoder d(size, false);
    return decode_all(d, w.bytes());
}

TEST(Rar3Filters, DeclarationsInTheStream) {
    // 16 bytes with one call at offset 3 to 0x100: E8 turns it into 0x100 - 4.
    const Bytes call = {0x90, 0x90, 0x90, 0xE8, 0x00, 0x01, 0x00, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    Bytes once = call;
    once[4] = 0xFC, once[5] = 0x00;
    Bytes twice = call;  // a second E8 on the same range sees the first one's result: 0xFC - 4
    twice[4] = 0xF8, twice[5] = 0x00;
    Bytes second_block = call;  // the same code 16 bytes on: the offset is 20, so 0x100 - 20
    second_block[4] = 0xEC, second_block[5] = 0x00;
    struct Case {
        const char* what;
        std::function<void(BitWriter&)> body;
        std::uint64_t size;
        Bytes expect;
    };
    const Case cases[] = {
        {"E8 over a declared range",
         [&](BitWriter& w) {
             declare(w, {.program_number = 0, .start = 0, .length = 16, .new_code = &kE8Program});
             raw_literals(w, call);
         },
         16, once},
        {"a declaration without a length reuses the program's last one",
         [&](BitWriter& w) {
             declare(w, {.program_number = 0, .start = 0, .length = 16, .new_code = &kE8Program});
             raw_literals(w, call);
             declare(w, {.start = 0});
             raw_literals(w, call);
         },
         32,
         [&] {
             Bytes b = once;
             b.insert(b.end(), second_block.begin(), second_block.end());
             return b;
         }()},
        {"two filters on one range apply in declaration order",
         [&](BitWriter& w) {
             declare(w, {.program_number = 0, .start = 0, .length = 16, .new_code = &kE8Program});
             declare(w, {.program_number = 1, .start = 0, .length = 16});
             raw_literals(w, call);
         },
         16, twice},
        {"a fresh program declared without a length filters nothing",
         [&](BitWriter& w) {
             declare(w, {.program_number = 0, .start = 0, .new_code = &kE8Program});
             raw_literals(w, call);
         },
         16, call},
        {"DELTA with one channel",
         [&](BitWriter& w) {
             declare(w, {.program_number = 0, .start = 1, .length = 3, .channels = 1, .new_code = &kDeltaProgram});
             raw_literals(w, {0x00, 0xFF, 0xFF, 0xFF});
         },
         4, Bytes{0x00, 0x01, 0x02, 0x03}},
        {"program number 0 forgets the filters declared before it",
         [&](BitWriter& w) {
             declare(w, {.program_number = 0, .start = 100, .length = 16, .new_code = &kE8Program});
             declare(w, {.program_number = 0, .start = 0, .length = 16, .new_code = &kE8Program});
             raw_literals(w, call);
         },
         16, once},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = decode_filtered(c.body, c.size);
        ASSERT_TRUE(out) << name(out.error());
        EXPECT_EQ(*out, c.expect);
    }
}

TEST(Rar3Filters, RefusesDeclarationsOutsideTheirBounds) {
    Bytes look_alike = kE8Program;  // same length and check byte, other CRC
    look_alike[1] ^= 0x01, look_alike[2] ^= 0x01;
    struct Case {
        const char* what;
        Declaration d;
        Error error;
    };
    const Case cases[] = {
        {"a range running past the member",
         {.program_number = 0, .start = 0, .length = 17, .new_code = &kE8Program},
         Error::Corrupt},
        {"E8 longer than 256 KiB",
         {.program_number = 0, .start = 0, .length = 0x40001, .new_code = &kE8Program},
         Error::Corrupt},
        {"DELTA longer than 128 KiB",
         {.program_number = 0, .start = 0, .length = 0x20001, .new_code = &kDeltaProgram},
         Error::Corrupt},
        {"DELTA without channels",
         {.program_number = 0, .start = 0, .length = 8, .new_code = &kDeltaProgram},
         Error::Corrupt},
        {"a program number beyond the known ones", {.program_number = 3, .start = 0, .length = 8}, Error::Corrupt},
        {"a program of E8's length and check byte but not its CRC",
         {.program_number = 0, .start = 0, .length = 8, .new_code = &look_alike},
         Error::Unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = decode_filtered(
            [&](BitWriter& w) {
                declare(w, c.d);
                raw_literals(w, Bytes(16, 0x90));
            },
            16);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
}

TEST(Rar3Filters, AFilterFarAheadHoldsBackOnlyItsOwnRange) {
    // An E8 range declared 1 MiB ahead, then a megabyte of output: everything before that range is
    // handed out as it is decoded.
    constexpr std::uint32_t kAhead = 1u << 20;
    BitWriter w;
    lz_header(w);
    declare(w, {.program_number = 0, .start = kAhead, .length = 16, .new_code = &kE8Program});
    literals(w, "a");
    sym(w, 271 + 27), w.put(31, 5);  // length 224 + 31 + 3 = 258
    w.put(0, 6);                     // distance 1
    for (std::uint32_t made = 259; made < kAhead + 16; made += 258) sym(w, 258);
    Decoder d(kAhead + 16, false);
    const Bytes packed = w.bytes();
    Bytes area(4096);
    std::size_t held = 0, total = 0;
    auto p = d.raw_decode(packed, area);
    ASSERT_TRUE(p);
    total += p->produced;
    while (p->produced) {
        held = std::max(held, d.held_output());
        p = d.raw_decode({}, area);
        ASSERT_TRUE(p);
        total += p->produced;
    }
    for (;;) {
        held = std::max(held, d.held_output());
        p = d.raw_finish(area);
        ASSERT_TRUE(p) << name(p.error());
        total += p->produced;
        if (p->finished) break;
        ASSERT_NE(p->produced, 0u);
    }
    EXPECT_EQ(total, kAhead + 16);
    EXPECT_LT(held, std::size_t{256} << 10);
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

TEST(Rar3Ppm, ASolidMemberCanHandItsSuccessorAnLzBlock) {
    // The first member ends in PPM with escape 0 and an LZ header; the second starts right in LZ.
    PpmWriter w;
    w.reset(6, 0);
    w.text("ppm");
    w.sym(2), w.sym(0);
    w.end_block();
    Bytes first = w.take();
    BitWriter header;
    lz_header(header);
    const Bytes tables = header.bytes();
    first.insert(first.end(), tables.begin(), tables.end());
    BitWriter second;
    literals(second, "lz");
    sym(second, 271 + 1), second.put(3, 6);  // 4 bytes from distance 4: back into "ppm" and "l"
    Decoder d(3, true);
    auto one = decode_all(d, first);
    ASSERT_TRUE(one) << name(one.error());
    EXPECT_EQ(text(*one), "ppm");
    ASSERT_TRUE(d.begin_solid_member(6));
    auto two = decode_all(d, second.bytes());
    ASSERT_TRUE(two) << name(two.error());
    EXPECT_EQ(text(*two), "lzpmlz");

    // The same marker followed by another PPM header is not supported.
    PpmWriter p;
    p.reset(6, 0);
    p.text("ppm");
    p.sym(2), p.sym(0);
    p.end_block();
    p.keep();
    p.end_block();
    Decoder again(3, true);
    EXPECT_EQ(decode_all(again, p.take()).error(), Error::Unsupported);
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
