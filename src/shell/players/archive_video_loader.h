#pragma once
// One archive entry served to the file player under a private URL, "kzarchive://entry/<name>": the
// player opens that URL, and each open gets its own cursor over the entry's one shared reader (a bounded
// block cache the engine owns and cancels when it leaves the item), so the entry is never held whole.
// The player reads on its own threads; the reader serves them all.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/range_reader.h"

namespace kz::shell {

class ArchiveVideoLoader {
public:
    using Reader = std::shared_ptr<RangeReader>;

    static constexpr std::string_view kScheme = "kzarchive";

    // `name`: the entry's name ("clip" stands in for an empty one). No reader reads as an empty entry.
    ArchiveVideoLoader(Reader reader, std::string_view name);

    const std::string& url() const { return url_; }
    // The MIME type named by the name's extension; none for one the player does not take.
    const std::optional<std::string>& content_type() const { return content_type_; }
    std::uint64_t size() const { return size_; }
    const Reader& reader() const { return reader_; }

    // One open of the URL: a read position over the shared reader.
    class Cursor {
    public:
        Cursor(Reader reader, std::uint64_t size) : reader_(std::move(reader)), size_(size) {}
        // Copies up to `n` bytes at the position and moves past them; 0 at the end, -1 when the reader
        // fails (a damaged entry, or reads stopped because the item was left).
        std::int64_t read(std::uint8_t* out, std::size_t n);
        // False (position kept) for an offset outside [0, size].
        [[nodiscard]] bool seek(std::int64_t offset);
        std::uint64_t size() const { return size_; }
        std::uint64_t position() const { return pos_; }

    private:
        Reader reader_;
        std::uint64_t size_ = 0;
        std::uint64_t pos_ = 0;
    };
    Cursor open() const { return Cursor(reader_, size_); }

private:
    Reader reader_;
    std::uint64_t size_ = 0;
    std::string url_;
    std::optional<std::string> content_type_;
};

}  // namespace kz::shell
