/*
 * Walks a TAR stream from header to header. Each next() first skips what the caller left of the
 * previous entry, then reads 512-byte blocks until one is an ordinary header, folding the
 * extension headers before it into the result. The caller may read all, part or none of the entry
 * through data() in between. That works because EntryData and next() share pos_ and data_left_, so
 * code that takes bytes from in_ must keep both right.
 */
#include "source/tar/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/try.h"

namespace kz::source::tar {
namespace {

constexpr std::size_t kBlock = 512;
// An extension header's data is read whole into memory: one this large is no name or record set we serve.
constexpr std::uint64_t kMaxExtension = 524'288;

IoError bad(std::string message) { return IoError::make(IoErrorKind::InvalidData, "tar: " + std::move(message)); }

std::string field_text(std::span<const std::uint8_t> f) {
    const auto* p = reinterpret_cast<const char*>(f.data());
    return std::string(p, strnlen(p, f.size()));
}

bool all_zero(std::span<const std::uint8_t> block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

// An unset optional means the header gave no such record, which next() needs to tell from an empty
// path or a size of 0.
struct PaxRecords {
    std::optional<std::string> path;
    std::optional<std::uint64_t> size;
};

// Walks the records by their own lengths and ignores keys other than path and size; a repeated key
// keeps its last value. In "12 path=a.b\n" the space is at 2, the record is the 9 bytes after it,
// and the 12 counts the digits, the space and the line end too.
[[nodiscard]] IoResult<PaxRecords> parse_pax(std::string_view data) {
    PaxRecords pax;
    while (!data.empty()) {
        // "<length> <key>=<value>\n", the length counting the whole record.
        const std::size_t space = data.find(' ');
        if (space == std::string_view::npos || space == 0 || space > 20) return std::unexpected(bad("malformed PAX record"));
        std::uint64_t len = 0;
        for (char c : data.substr(0, space)) {
            if (c < '0' || c > '9') return std::unexpected(bad("malformed PAX record length"));
            len = len * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // The lower bound keeps the subtraction below from wrapping; the upper one keeps the
        // record inside data.
        if (len <= space + 1 || len > data.size()) return std::unexpected(bad("PAX record runs past its header"));
        std::string_view record = data.substr(space + 1, static_cast<std::size_t>(len) - space - 1);
        data.remove_prefix(static_cast<std::size_t>(len));
        if (!record.ends_with('\n')) return std::unexpected(bad("PAX record without its line end"));
        record.remove_suffix(1);
        const std::size_t eq = record.find('=');
        if (eq == std::string_view::npos) return std::unexpected(bad("PAX record without a key"));
        const std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path") {
            pax.path = std::string(value);
        } else if (key == "size") {
            std::uint64_t v = 0;
            // Nineteen digits stay below 2^64, so the sum below cannot overflow.
            if (value.empty() || value.size() > 19) return std::unexpected(bad("bad PAX size"));
            for (char c : value) {
                if (c < '0' || c > '9') return std::unexpected(bad("bad PAX size"));
                v = v * 10 + static_cast<std::uint64_t>(c - '0');
            }
            pax.size = v;
        }
    }
    return pax;
}

}  // namespace

// A first byte with its top bit set selects base-256, anything else octal; no value means a
// malformed or overflowing field. Octal "00000001750" gives 1000.
std::optional<std::uint64_t> parse_numeric(std::span<const std::uint8_t> field) {
    if (!field.empty() && (field[0] & 0x80)) {
        if (field[0] != 0x80) return std::nullopt;  // negative or unknown base-256 form
        std::uint64_t v = 0;
        for (std::size_t i = 1; i < field.size(); ++i) {
            if (v >> 56) return std::nullopt;
            v = v << 8 | field[i];
        }
        return v;
    }
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == 0)) ++i;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        if (v >> 61) return std::nullopt;
        v = v << 3 | static_cast<std::uint64_t>(field[i] - '0');
    }
    // Only padding may follow the digits: "12x" and "9" are both refused.
    for (; i < field.size(); ++i) {
        if (field[i] != ' ' && field[i] != 0) return std::nullopt;
    }
    if (digits == 0) return 0;  // an empty field
    return v;
}

IoResult<std::size_t> TarReader::read_raw(std::span<std::uint8_t> buf) {
    auto n = KZ_TRY(read_full(in_, buf));
    pos_ += n;
    return n;
}

// Seeks when a seek function was given, else reads the bytes away. Zero returns first, so no
// needless seek makes index_tar drop its buffer.
IoResult<void> TarReader::skip(std::uint64_t n) {
    if (n == 0) return {};
    if (seek_) {
        KZ_TRY_VOID(seek_(pos_ + n));
        pos_ += n;
        return {};
    }
    std::array<std::uint8_t, 8192> sink;
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, sink.size()));
        const std::size_t got = KZ_TRY(read_raw(std::span(sink).first(want)));
        if (got == 0) return {};  // the stream ended inside the entry: the next header read finds the end
        n -= got;
    }
    return {};
}

IoResult<std::string> TarReader::read_extension(std::uint64_t size) {
    if (size > kMaxExtension) return std::unexpected(bad("archive metadata exceeds sanity limits"));
    std::string data(static_cast<std::size_t>(size), '\0');
    const std::size_t got = KZ_TRY(read_raw(std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size())));
    if (got != size) return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "tar: archive ends inside a header"));
    // Steps over the padding to the next block: 1000 bytes of data leave 24 to skip, 1024 leave
    // none.
    KZ_TRY_VOID(skip((kBlock - size % kBlock) % kBlock));
    return data;
}

// Loops because one entry may span several headers: extension headers only fill long_name and pax,
// damaged ones are stepped over, and the first ordinary header takes up what was gathered and
// returns.
IoResult<std::optional<TarHeader>> TarReader::next() {
    if (done_) return std::nullopt;
    KZ_TRY_VOID(skip(data_left_ + padding_));
    data_left_ = padding_ = 0;
    std::optional<std::string> long_name;
    PaxRecords pax;
    std::uint64_t searched = 0;  // blocks read past while searching for a good header
    while (true) {
        std::array<std::uint8_t, kBlock> h;
        const std::size_t got = KZ_TRY(read_raw(h));
        if (got == 0) {
            // An extension header describes the entry after it, so an end here means that entry is
            // lost.
            if (long_name || pax.path || pax.size) return std::unexpected(bad("archive ends after an extension header"));
            done_ = true;
            return std::nullopt;
        }
        if (got != kBlock) {
            // A search that runs into the end has recovered all there was.
            if (searched > 0) {
                done_ = true;
                return std::nullopt;
            }
            return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "tar: archive ends inside a header"));
        }
        if (all_zero(h)) {
            done_ = true;
            return std::nullopt;
        }
        const auto block = std::span<const std::uint8_t>(h);
        // The checksum counts its own field as spaces; old writers summed signed bytes.
        std::uint64_t unsigned_sum = 0;
        // The two sums differ only for bytes from 0x80 up: 0xE9 adds 233 to one and takes 23 from
        // the other.
        std::int64_t signed_sum = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint8_t b = i >= 148 && i < 156 ? ' ' : h[i];
            unsigned_sum += b;
            signed_sum += static_cast<std::int8_t>(b);
        }
        const auto stored = parse_numeric(block.subspan(148, 8));
        const bool sum_holds = stored && (*stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum);
        const auto size_field = sum_holds ? parse_numeric(block.subspan(124, 12)) : std::nullopt;
        if (!size_field) {
            if (!seen_header_) {
                if (!sum_holds)
                    return std::unexpected(bad("header checksum mismatch at offset " + std::to_string(pos_ - kBlock)));
                return std::unexpected(bad("bad size field at offset " + std::to_string(pos_ - kBlock)));
            }
            // An earlier size field may have lied, or this header is damaged: step over it block by block
            // to the next one that holds. What an extension header said belonged to the lost one.
            if (resync_ && searched % 2048 == 0) KZ_TRY_VOID(resync_());
            // Raised after the hook's test, so the first bad block calls the hook at once; 2048
            // blocks of 512 bytes then make the 1 MiB between calls.
            ++searched;
            long_name.reset();
            pax = {};
            continue;
        }
        // Extension headers count too: damage after one is searched past, not refused.
        seen_header_ = true;
        const char type = static_cast<char>(h[156]);
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            std::string data = KZ_TRY(read_extension(*size_field));
            if (type == 'L') {
                if (const std::size_t nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
                long_name = std::move(data);
            } else if (type == 'x') {
                PaxRecords records = KZ_TRY(parse_pax(data));
                // Merged key by key, so a second PAX header replaces only what it names.
                if (records.path) pax.path = std::move(records.path);
                if (records.size) pax.size = records.size;
            }
            continue;  // link targets and global records change no entry's path or size here
        }
        TarHeader header;
        header.type = type;
        // A PAX size replaces the header's own field, and data_left_ and the padding below follow
        // from it.
        header.size = pax.size.value_or(*size_field);
        header.data_offset = pos_;
        if (pax.path) {
            header.path = std::move(*pax.path);
        } else if (long_name) {
            header.path = std::move(*long_name);
        } else {
            header.path = field_text(block.subspan(0, 100));
            // Magic and version must both match: GNU headers have spaces after "ustar" and use the
            // bytes at 345 for other things. The literal is split so that the digits do not join
            // the \0 escape.
            const bool ustar = std::memcmp(h.data() + 257, "ustar\0" "00", 8) == 0;
            if (ustar && h[345] != 0) header.path = field_text(block.subspan(345, 155)) + "/" + header.path;
        }
        // Every type's data runs for its size field (PAX hard links may carry data); writers put 0 where none.
        data_left_ = header.size;
        padding_ = (kBlock - data_left_ % kBlock) % kBlock;
        return header;
    }
}

IoResult<std::size_t> TarReader::EntryData::read(std::span<std::uint8_t> buf) {
    // Capped at data_left_, so a read never reaches the padding or the next header; at 0 the
    // entry's stream has ended.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), owner_.data_left_));
    if (want == 0) return 0;
    auto n = KZ_TRY(owner_.in_.read(buf.first(want)));
    owner_.pos_ += n;
    owner_.data_left_ -= n;
    return n;
}

}  // namespace kz::source::tar
