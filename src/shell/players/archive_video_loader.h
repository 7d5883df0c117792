#pragma once
// The bytes of one archive entry served to the file player from memory under a private URL,
// "kzarchive://entry/<name>": the player opens that URL, and each open gets its own cursor over the one
// shared, immutable copy of the bytes (the player reads on its own threads). Ranges are answered the
// way a byte-range server would: a request at or past the end gets nothing; a request for everything to
// the end gets the remainder; otherwise at most the requested length.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kz::shell {

class ArchiveVideoLoader {
public:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

    static constexpr std::string_view kScheme = "kzarchive";

    // `name`: the entry's name ("clip" stands in for an empty one).
    ArchiveVideoLoader(Bytes bytes, std::string_view name);

    const std::string& url() const { return url_; }
    // The MIME type named by the name's extension; none for one the player does not take.
    const std::optional<std::string>& content_type() const { return content_type_; }
    std::uint64_t size() const { return bytes_->size(); }
    const Bytes& bytes() const { return bytes_; }

    // The answer to a range request at `offset`: the remainder with `to_end`, else at most `length`
    // bytes; nothing at or past the end. A view into the shared bytes (no copy).
    std::span<const std::uint8_t> range(std::uint64_t offset, std::uint64_t length, bool to_end) const;

    // One open of the URL: a read position over the shared bytes.
    class Cursor {
    public:
        explicit Cursor(Bytes bytes) : bytes_(std::move(bytes)) {}
        // Copies up to `n` bytes at the position and moves past them; 0 at the end.
        std::size_t read(std::uint8_t* out, std::size_t n);
        // False (position kept) for an offset outside [0, size].
        bool seek(std::int64_t offset);
        std::uint64_t size() const { return bytes_->size(); }
        std::uint64_t position() const { return pos_; }

    private:
        Bytes bytes_;
        std::uint64_t pos_ = 0;
    };
    Cursor open() const { return Cursor(bytes_); }

private:
    Bytes bytes_;
    std::string url_;
    std::optional<std::string> content_type_;
};

}  // namespace kz::shell
