// The multi-frame zstd reader: frames in a row, skippable frames anywhere, the 100 MiB window rule
// (descriptor and single-segment forms), checksums and what may follow the last frame.
#include "source/tar/multi_frame_zstd.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "tar_writer.h"

namespace kz::source {
namespace {

using testing::TarWriter;

// Everything the reader gives, or its error message.
std::expected<std::string, std::string> decode(const std::string& input) {
    SpanStream in(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    MultiFrameZstd z(in);
    std::string out;
    std::vector<std::uint8_t> buf(1 << 20);
    while (true) {
        auto n = z.read(buf);
        if (!n) return std::unexpected(n.error().message);
        if (*n == 0) return out;
        // Only about the first mebibyte or two are kept, so the 100 MiB frame is not held in
        // memory. Reading goes on to the end all the same, because checksums and trailing data
        // must still be checked.
        if (out.size() < (1u << 20)) out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
}

// A frame of `data` whose header carries a window descriptor (no content size), set to `descriptor`.
std::string frame_with_window(const std::string& data, std::uint8_t descriptor) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    // With the content size recorded, zstd would write an input this small as a single segment,
    // which has no window descriptor to overwrite.
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size()));
    ZSTD_freeCCtx(c);
    // Byte 4 follows the magic number, and its bit 0x20 marks a single segment. It must be clear,
    // or byte 5 would not be the window descriptor.
    EXPECT_EQ(out[4] & 0x20, 0);
    // This changes only the window the frame declares, not the data, so the reader's limit can be
    // tested with a few bytes of input.
    out[5] = static_cast<char>(descriptor);
    return out;
}

TEST(MultiFrameZstd, FramesAndSkippableFramesFormOneStream) {
    const std::string a = TarWriter::zstd("first "), b = TarWriter::zstd("second", false);
    const struct {
        const char* what;
        std::string input;
        std::string output;
    } cases[] = {
        {"empty", "", ""},
        {"two frames", a + b, "first second"},
        {"skippable before, between and after", TarWriter::zstd_skippable("x") + a + TarWriter::zstd_skippable("") + b +
                                                     TarWriter::zstd_skippable(std::string(10'000, 's')),
         "first second"},
        {"an empty frame", TarWriter::zstd("") + a, "first "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode(c.input);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.output);
    }
}

TEST(MultiFrameZstd, RefusesBrokenStreams) {
    std::string altered = TarWriter::zstd("checked data");
    altered.back() ^= 1;  // the last byte belongs to the checksum
    std::string big_single(4, '\0');
    std::memcpy(big_single.data(), "\x28\xb5\x2f\xfd", 4);
    big_single += "\xe0";  // single segment, 8-byte content size
    // Writes 104,857,601, one byte more than 100 MiB, in little-endian order. In a single-segment
    // frame the content size is also the window, so this is the smallest size over the limit.
    for (int i = 0; i < 8; ++i) big_single += static_cast<char>((104'857'601ull >> (8 * i)) & 0xFF);
    big_single += std::string(8, '\0');
    // A descriptor has the exponent in its upper five bits and the mantissa in the lower three.
    // 0x85 gives 2^(10+16) = 64 MiB plus 5 eighths of that, 104 MiB; 0x88 gives 2^(10+17) = 128
    // MiB. The cut skippable frame has 8 header bytes and 3 of content, so 10 bytes lack the last
    // one.
    const struct {
        const char* what;
        std::string input;
        std::string message;
    } cases[] = {
        {"checksum", altered, "zstd frame checksum mismatch"},
        {"trailing zero byte", TarWriter::zstd("a") + std::string(1, '\0'), "zstd: truncated frame header"},
        {"trailing garbage", TarWriter::zstd("a") + "garbage!", "zstd: unknown frame magic"},
        {"skippable frame longer than the file", TarWriter::zstd_skippable("abc").substr(0, 10),
         "truncated zstd skippable frame"},
        {"window 104 MiB (exponent 16, mantissa 5)", frame_with_window("w", 0x85), "zstd window too large"},
        {"window 128 MiB (exponent 17)", frame_with_window("w", 0x88), "zstd window too large"},
        {"content size above 100 MiB", big_single, "zstd window too large"},
        {"frame cut off", TarWriter::zstd(std::string(5000, 'z')).substr(0, 12), "zstd: truncated frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode(c.input);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(MultiFrameZstd, WindowsUpToTheLimitDecode) {
    // 96 MiB: exponent 16, mantissa 4, the largest descriptor window within the limit.
    auto w = decode(frame_with_window("window", 0x84));
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(*w, "window");
    // The six header bytes are enough to tell the window: 64 MiB plus 4 eighths of it is 96 MiB,
    // or 100,663,296.
    EXPECT_EQ(zstd_frame_window(std::vector<std::uint8_t>{0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x84}), 100'663'296u);

    // A single-segment frame of exactly 100 MiB.
    const std::string zeros(MultiFrameZstd::kWindowLimit, '\0');
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 1);
    // A window log of 27 allows 128 MiB, which covers the whole input, so zstd writes a single
    // segment. The window then equals the content size of 100 MiB and not 128 MiB.
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 27);
    std::string frame(ZSTD_compressBound(zeros.size()), '\0');
    frame.resize(ZSTD_compress2(c, frame.data(), frame.size(), zeros.data(), zeros.size()));
    ZSTD_freeCCtx(c);
    ASSERT_NE(frame[4] & 0x20, 0);
    // 18 bytes is the longest a zstd frame header can be, so the slice holds the whole header
    // whatever fields were written.
    EXPECT_EQ(zstd_frame_window(std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), 18)),
              MultiFrameZstd::kWindowLimit);
    EXPECT_TRUE(decode(frame));
}

}  // namespace
}  // namespace kz::source
