/*
 * Decodes the seven Netpbm kinds, P1 to P7, to 8-bit RGBA. A text cursor reads the header into a
 * Layout, which is checked before any pixel code uses it. The layout then goes to one of three
 * readers: text samples, packed bits, or binary samples. Each of them compares the bytes the image
 * needs with those present before it allocates, and the binary ones start exactly where the cursor
 * stopped.
 */
#include "decode/raster/pnm_reader.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/try.h"

namespace kz::decode::raster {
namespace {

[[nodiscard]] std::unexpected<std::string> pnm_fail(std::string what) { return read_fail("pnm: " + std::move(what)); }

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Header and plain-format text: numbers separated by whitespace, with comments from '#' to the end of
// the line. Not a ByteReader: it reads tokens of text, never fields of a known width, and its reads past the
// end (skipping space, a keyword) stop there rather than fail.
class TextCursor {
public:
    // `pos` must not lie past the end, or remaining() would wrap. The methods below advance only
    // after checking the bounds, which keeps this true.
    explicit TextCursor(std::span<const std::uint8_t> bytes, std::size_t pos = 0) : bytes_(bytes), pos_(pos) {}
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }

    // A comment stops at its line break, which the next turn of the loop skips as space, so runs
    // of comments and blank lines go in one call.
    void skip_space_and_comments() {
        while (pos_ < bytes_.size()) {
            if (is_space(bytes_[pos_])) {
                ++pos_;
            } else if (bytes_[pos_] == '#') {
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n' && bytes_[pos_] != '\r') ++pos_;
            } else {
                break;
            }
        }
    }

    [[nodiscard]] ReadResult<std::uint32_t> number(std::string_view what) {
        skip_space_and_comments();
        // A sign or a letter fails here; only decimal digits start a number.
        if (pos_ >= bytes_.size() || bytes_[pos_] < '0' || bytes_[pos_] > '9')
            return pnm_fail("expected " + std::string(what) + " at offset " + std::to_string(pos_));
        std::uint64_t v = 0;
        while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
            v = v * 10 + (bytes_[pos_++] - '0');
            // Checked after each digit, so `v` is at most 0xFFFFFFFF before the next
            // multiplication and the 64-bit sum cannot overflow however many digits follow.
            if (v > 0xFFFFFFFFu) return pnm_fail(std::string(what) + " is too large");
        }
        return static_cast<std::uint32_t>(v);
    }

    // One bit of a plain bitmap: '0' or '1', digits need no separator.
    [[nodiscard]] ReadResult<std::uint32_t> bit() {
        skip_space_and_comments();
        if (pos_ >= bytes_.size()) return pnm_fail("pixel data truncated");
        // Takes exactly one byte, so "101" gives three bits in three calls where number() would
        // read one hundred and one.
        const std::uint8_t c = bytes_[pos_++];
        if (c != '0' && c != '1') return pnm_fail("bad bitmap digit at offset " + std::to_string(pos_ - 1));
        return static_cast<std::uint32_t>(c - '0');
    }

    // A PAM header line's keyword, or an empty text at the end.
    std::string_view word() {
        // A '#' starts a comment only before a word; inside one it is part of the text. The view
        // returned points into the file's bytes and lives no longer than they do.
        skip_space_and_comments();
        const std::size_t start = pos_;
        while (pos_ < bytes_.size() && !is_space(bytes_[pos_])) ++pos_;
        return {reinterpret_cast<const char*>(bytes_.data()) + start, pos_ - start};
    }

    // Stops on the newline without consuming it, which leaves it for end_of_header() or the next
    // skip.
    void skip_line() {
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
    }

    // The single whitespace byte that ends a binary header.
    [[nodiscard]] ReadResult<void> end_of_header() {
        if (pos_ >= bytes_.size() || !is_space(bytes_[pos_])) return pnm_fail("header not followed by whitespace");
        // Just one byte is consumed, since the next may be a sample that looks like space: a gray
        // of 10 is the same byte as '\n'.
        ++pos_;
        return {};
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 1;  // 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
    // The default stands for bitmaps, whose header has no maxval.
    std::uint32_t max_value = 1;
};

// Has to run before the pixel readers: nonzero sides keep `samples * 2 - 1` in read_plain from
// wrapping, and a maxval of at most 0xFFFF is what lets read_binary assume two bytes are enough
// for a sample. The channel count is not looked at here.
[[nodiscard]] ReadResult<void> check_geometry(const Layout& l) {
    if (l.width == 0 || l.height == 0)
        return pnm_fail("bad geometry " + std::to_string(l.width) + "x" + std::to_string(l.height));
    if (l.max_value == 0 || l.max_value > 0xFFFF) return pnm_fail("bad maxval " + std::to_string(l.max_value));
    return {};
}

// Writes one pixel from `channels` samples already scaled to 8 bits.
void put(std::uint8_t* dst, const std::uint8_t* s, std::uint32_t channels) {
    switch (channels) {
        case 1:
            dst[0] = dst[1] = dst[2] = s[0], dst[3] = 255;
            break;
        case 2:
            dst[0] = dst[1] = dst[2] = s[0], dst[3] = s[1];
            break;
        case 3:
            dst[0] = s[0], dst[1] = s[1], dst[2] = s[2], dst[3] = 255;
            break;
        // Reached with 4 only, as read_pam refuses other depths and the older kinds have 1 or 3.
        default:
            dst[0] = s[0], dst[1] = s[1], dst[2] = s[2], dst[3] = s[3];
            break;
    }
}

[[nodiscard]] ReadResult<std::uint8_t> scaled(std::uint32_t v, std::uint32_t max_value) {
    // A sample above maxval is an error, not clamped: 16 with a maxval of 15 ends the read.
    if (v > max_value) return pnm_fail("sample " + std::to_string(v) + " exceeds maxval " + std::to_string(max_value));
    return scale_to_8(v, max_value);
}

// P1, P2, P3: every sample is text, at least one byte (a bitmap digit) or two (a number and its separator,
// but the last), which bounds what a small file can make us allocate.
[[nodiscard]] ReadResult<RgbaPixels> read_plain(TextCursor& text, const Layout& l, bool bitmap, std::uint64_t limit,
                                                CancelRef cancel) {
    const std::uint64_t samples = std::uint64_t{l.width} * l.height * l.channels;
    // A 2x1 pixmap has 6 samples and needs at least 11 bytes: six digits and five separators. A
    // 4x2 bitmap needs 8.
    const std::uint64_t min_bytes = bitmap ? samples : samples * 2 - 1;
    if (min_bytes > text.remaining())
        return pnm_fail("pixel data truncated: " + std::to_string(samples) + " samples in " +
                        std::to_string(text.remaining()) + " bytes");
    RgbaPixels out = KZ_TRY(allocate_rgba("pnm", l.width, l.height, limit, false));  // all written or failed
    std::uint8_t s[4];
    CancelCheck check(cancel);
    for (std::size_t p = 0; p < out.pixels.size(); p += 4) {
        if (check.stop_after(1)) return read_cancelled("pnm");
        for (std::uint32_t c = 0; c < l.channels; ++c) {
            if (bitmap) {
                s[c] = KZ_TRY(text.bit()) ? 0 : 255;  // 1 is black
            } else {
                s[c] = KZ_TRY(scaled(KZ_TRY(text.number("sample")), l.max_value));
            }
        }
        put(&out.pixels[p], s, l.channels);
    }
    return out;
}

[[nodiscard]] ReadResult<RgbaPixels> read_packed_bitmap(std::span<const std::uint8_t> data, const Layout& l,
                                                        std::uint64_t limit, CancelRef cancel) {
    // Rows are padded to whole bytes: a width of 10 takes 2 bytes, and the last 6 bits are never
    // read.
    const std::uint64_t stride = (std::uint64_t{l.width} + 7) / 8;
    if (stride * l.height > data.size())
        return pnm_fail("pixel data truncated: " + std::to_string(stride * l.height) + " bytes needed, " +
                        std::to_string(data.size()) + " present");
    RgbaPixels out = KZ_TRY(allocate_rgba("pnm", l.width, l.height, limit, false));  // all written or failed
    CancelCheck check(cancel);
    for (std::uint32_t y = 0; y < l.height; ++y) {
        // Looked at once a row, passing the row's pixel count, which keeps the inner loop free of
        // the check.
        if (check.stop_after(l.width)) return read_cancelled("pnm");
        const std::uint8_t* row = data.data() + stride * y;
        std::uint8_t* dst = out.pixels.data() + std::size_t{y} * l.width * 4;
        for (std::uint32_t x = 0; x < l.width; ++x, dst += 4) {
            // The leftmost pixel is the highest bit. For x = 10 this tests byte 1 with mask 0x20;
            // a set bit is black.
            const std::uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
            dst[0] = dst[1] = dst[2] = v;
            dst[3] = 255;
        }
    }
    return out;
}

// P5, P6 and P7: big-endian samples of one byte, or two when maxval exceeds 255.
[[nodiscard]] ReadResult<RgbaPixels> read_binary(std::span<const std::uint8_t> data, const Layout& l,
                                                 std::uint64_t limit, CancelRef cancel) {
    CancelCheck check(cancel);
    const std::uint32_t sample_bytes = l.max_value > 0xFF ? 2 : 1;
    // A 2x2 pixmap with a maxval of 65535 needs 2 * 2 * 3 * 2 = 24 bytes. Bytes beyond that are
    // ignored.
    const std::uint64_t needed = std::uint64_t{l.width} * l.height * l.channels * sample_bytes;
    if (needed > data.size())
        return pnm_fail("pixel data truncated: " + std::to_string(needed) + " bytes needed, " +
                        std::to_string(data.size()) + " present");
    RgbaPixels out = KZ_TRY(allocate_rgba("pnm", l.width, l.height, limit, false));  // all written or failed
    // With a maxval of 255 no byte can be out of range, so scaling and checking are both skipped.
    // Two and four channels take the general loop below, where put() handles alpha.
    if (sample_bytes == 1 && l.max_value == 0xFF && (l.channels == 1 || l.channels == 3)) {
        // The common graymap and pixmap: every byte is already a valid 8-bit sample.
        const std::uint8_t* src = data.data();
        std::uint8_t* dst = out.pixels.data();
        const std::size_t count = std::size_t{l.width} * l.height;
        // In bands, so that a lent flag is looked at between them.
        constexpr std::size_t kBand = std::size_t{1} << 18;
        // `src` and `dst` run on from band to band and are not reset. An image of 600000 pixels
        // goes in bands of 262144, 262144 and 75712.
        for (std::size_t start = 0; start < count; start += kBand) {
            if (check.stop_after(kBand)) return read_cancelled("pnm");
            const std::size_t end = std::min(count, start + kBand);
            if (l.channels == 3) {
                for (std::size_t i = start; i < end; ++i, src += 3, dst += 4)
                    dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
            } else {
                for (std::size_t i = start; i < end; ++i, ++src, dst += 4)
                    dst[0] = dst[1] = dst[2] = src[0], dst[3] = 255;
            }
        }
        return out;
    }
    // One-byte samples go through a table; 256 marks a value above maxval.
    std::uint16_t table[256];
    // The entries are 16 bits wide because the marker 256 does not fit in a byte. With a maxval of
    // 15, entries 0 to 15 hold scaled values and 16 to 255 hold the marker.
    for (std::uint32_t v = 0; v < 256; ++v) table[v] = v <= l.max_value ? scale_to_8(v, l.max_value) : 256;
    const std::uint8_t* src = data.data();
    std::uint8_t s[4];
    for (std::size_t p = 0; p < out.pixels.size(); p += 4) {
        if (check.stop_after(1)) return read_cancelled("pnm");
        for (std::uint32_t c = 0; c < l.channels; ++c, src += sample_bytes) {
            const std::uint32_t v = sample_bytes == 2 ? std::uint32_t{src[0]} << 8 | src[1] : src[0];
            const std::uint32_t scaled =
                sample_bytes == 2 ? (v <= l.max_value ? scale_to_8(v, l.max_value) : 256u) : table[v];
            // Both sample widths use the same marker, so this one test catches either, and the
            // cast below cannot lose bits.
            if (scaled > 255)
                return pnm_fail("sample " + std::to_string(v) + " exceeds maxval " + std::to_string(l.max_value));
            s[c] = static_cast<std::uint8_t>(scaled);
        }
        put(&out.pixels[p], s, l.channels);
    }
    return out;
}

[[nodiscard]] ReadResult<RgbaPixels> read_pam(std::span<const std::uint8_t> file, TextCursor& text, std::uint64_t limit,
                                              CancelRef cancel) {
    // Fields may come in any order, and a repeated one overwrites the earlier value.
    Layout l;
    bool have[4] = {};
    for (;;) {
        const std::string_view key = text.word();
        // word() is empty only at the end of the file, so a header that never closes stops here
        // instead of looping.
        if (key.empty()) return pnm_fail("PAM header has no ENDHDR");
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {  // the depth decides the layout; the tuple type is only a name
            text.skip_line();
            continue;
        }
        std::uint32_t* field = key == "WIDTH"    ? &l.width
                               : key == "HEIGHT" ? &l.height
                               : key == "DEPTH"  ? &l.channels
                               : key == "MAXVAL" ? &l.max_value
                                                 : nullptr;
        // The name is cut to 32 characters because a "word" met in stray binary data can be very
        // long.
        if (!field) return pnm_fail("unknown PAM header field " + std::string(key.substr(0, 32)));
        *field = KZ_TRY(text.number(key));
        have[field == &l.width ? 0 : field == &l.height ? 1 : field == &l.channels ? 2 : 3] = true;
    }
    // Tracked apart from the values, since a missing DEPTH or MAXVAL would otherwise pass
    // unnoticed as its default of 1.
    if (!have[0] || !have[1] || !have[2] || !have[3])
        return pnm_fail("PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    text.skip_line();
    // Moves past the newline after ENDHDR so that the samples start on the next byte. A file that
    // ends right there is left to read_binary, which reports the missing pixels.
    if (text.remaining() > 0) KZ_TRY_VOID(text.end_of_header());
    KZ_TRY_VOID(check_geometry(l));
    // Needed before read_binary, whose sample buffer holds four entries.
    if (l.channels < 1 || l.channels > 4) return pnm_fail("unsupported PAM depth " + std::to_string(l.channels));
    return read_binary(file.subspan(text.position()), l, limit, cancel);
}

}  // namespace

ReadResult<RgbaPixels> read_pnm(std::span<const std::uint8_t> file, std::uint64_t limit, CancelRef cancel) {
    if (file.size() < 2 || file[0] != 'P' || file[1] < '1' || file[1] > '7')
        return pnm_fail("missing P1 to P7 signature");
    const char kind = static_cast<char>(file[1]);
    // Starts just past the two signature bytes.
    TextCursor text(file, 2);
    if (kind == '7') return read_pam(file, text, limit, cancel);

    Layout l;
    // The calls follow the file's order, width, height, maxval, as each one moves the cursor on.
    l.width = KZ_TRY(text.number("width"));
    l.height = KZ_TRY(text.number("height"));
    const bool bitmap = kind == '1' || kind == '4';
    if (!bitmap) l.max_value = KZ_TRY(text.number("maxval"));
    l.channels = (kind == '3' || kind == '6') ? 3 : 1;
    KZ_TRY_VOID(check_geometry(l));
    switch (kind) {
        case '1':
        case '2':
        case '3':
            // No end_of_header() here: the text readers skip leading space and comments before
            // each sample themselves.
            return read_plain(text, l, bitmap, limit, cancel);
        case '4': {
            KZ_TRY_VOID(text.end_of_header());
            return read_packed_bitmap(file.subspan(text.position()), l, limit, cancel);
        }
        // P5 and P6, told apart from here on only by the channel count.
        default: {
            KZ_TRY_VOID(text.end_of_header());
            return read_binary(file.subspan(text.position()), l, limit, cancel);
        }
    }
}

}  // namespace kz::decode::raster
