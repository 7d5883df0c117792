#pragma once
// Our TAR header reader: ustar, GNU (././@LongLink names and link targets, base-256 sizes) and PAX (per-entry
// path and size records) headers, checksums checked, ending at the first all-zero block or a clean end of
// the stream. A damaged header after the first (a checksum or size field that does not hold, as when an
// earlier size field lied) is stepped over block by block to the next header that holds, as a sequential
// reader recovers what follows; a damaged first header means the stream is no TAR. It reads one entry header at a time from a stream; the entry's data is then either read by
// the caller through data() (streaming) or skipped by seeking (seeking mode, when the caller gives a seek
// function). Extension headers (long names, PAX records) are bounded before their bytes are allocated.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "source/read_stream.h"

namespace kz::source::tar {

struct TarHeader {
    char type = '0';            // '0' or '\0' regular, '5' folder, '2' symlink, ...
    std::string path;           // raw bytes: a PAX path, a GNU long name, or the ustar prefix and name
    std::uint64_t size = 0;     // of the entry's data
    std::uint64_t data_offset = 0;  // of the data in the stream

    bool is_regular() const { return type == '0' || type == '\0'; }
};

class TarReader {
public:
    // Seeks the stream to an absolute offset; given only in seeking mode.
    using SeekFn = std::function<IoResult<void>(std::uint64_t offset)>;

    explicit TarReader(ReadStream& in, SeekFn seek = {}) : in_(in), seek_(std::move(seek)) {}

    // Called when a search for the next good header starts and after every further MiB it reads; its
    // error ends the search and is the result of next(). A search reads data as headers, so a caller
    // that bounds header reads widens the bound here.
    using ResyncFn = std::function<IoResult<void>()>;
    void on_resync(ResyncFn hook) { resync_ = std::move(hook); }

    // The next entry, skipping what is left of the previous one; none at the end of the archive.
    [[nodiscard]] IoResult<std::optional<TarHeader>> next();

    // The current entry's data, as a stream that ends with it (streaming mode).
    ReadStream& data() { return data_; }

private:
    class EntryData final : public ReadStream {
    public:
        explicit EntryData(TarReader& owner) : owner_(owner) {}
        [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

    private:
        TarReader& owner_;
    };

    [[nodiscard]] IoResult<std::size_t> read_raw(std::span<std::uint8_t> buf);
    [[nodiscard]] IoResult<void> skip(std::uint64_t n);
    // The data of an extension header whose size is `size`, capped before it is allocated.
    [[nodiscard]] IoResult<std::string> read_extension(std::uint64_t size);

    ReadStream& in_;
    SeekFn seek_;
    ResyncFn resync_;
    EntryData data_{*this};
    std::uint64_t pos_ = 0;         // position in the stream
    std::uint64_t data_left_ = 0;   // bytes of the current entry's data not yet read
    std::uint64_t padding_ = 0;     // zero bytes after the current entry's data
    bool done_ = false;
    bool seen_header_ = false;      // a good header has been read: a bad one after it is searched past
};

// The numeric header field as the formats write it: octal text (spaces and NULs around it) or GNU base-256.
std::optional<std::uint64_t> parse_numeric(std::span<const std::uint8_t> field);

}  // namespace kz::source::tar
