/*
 * Gives an archive entry a URL and a MIME type made from its name, and reads its bytes through
 * cursors. The size is taken from the reader once, at construction, and passed to each cursor, so
 * the end of the entry and the seek limit both rest on that number. A cursor adds just its own
 * position.
 */
#include "shell/players/archive_video_loader.h"

#include <algorithm>
#include <cstring>

#include "common/ascii_text.h"

namespace kz::shell {
namespace {

// Percent-encodes every byte but the unreserved ones and "/", so that any entry name makes a URL.
std::string url_path(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a byte above 0x7F could be negative as a plain char and index kHex out of
    // range.
    for (const unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High four bits first: a space, 0x20, becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> mime_of(std::string_view name) {
    // The last dot decides: "a.b.MP4" gives "mp4", while "a.b/clip" gives "b/clip", which matches
    // no type.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string ext = ascii_lower(name.substr(dot + 1));
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"mp4", "video/mp4"},   {"m4v", "video/x-m4v"},       {"mov", "video/quicktime"}, {"qt", "video/quicktime"},
        {"avi", "video/x-msvideo"}, {"3gp", "video/3gpp"},    {"3g2", "video/3gpp2"},     {"mkv", "video/x-matroska"},
        {"webm", "video/webm"}, {"wmv", "video/x-ms-wmv"},    {"mpg", "video/mpeg"},      {"mpeg", "video/mpeg"},
        {"ts", "video/mp2t"},   {"m2ts", "video/mp2t"},       {"mts", "video/mp2t"},
    };
    for (const auto& [e, type] : kTypes)
        if (e == ext) return std::string(type);
    return std::nullopt;
}

}  // namespace

// size_ must read the member, since the parameter has been moved from by then; this relies on
// reader_ being declared before size_.
ArchiveVideoLoader::ArchiveVideoLoader(Reader reader, std::string_view name)
    : reader_(std::move(reader)),
      size_(reader_ ? reader_->size() : 0),
      url_(std::string(kScheme) + "://entry/" + url_path(name.empty() ? std::string_view("clip") : name)),
      content_type_(mime_of(name)) {}

std::int64_t ArchiveVideoLoader::Cursor::read(std::uint8_t* out, std::size_t n) {
    if (!reader_ || pos_ >= size_ || n == 0) return 0;
    // The test above keeps this subtraction from wrapping. With size 100 and position 90, a
    // request for 64 bytes becomes 10.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos_));
    const auto got = reader_->read_at(pos_, std::span(out, want));
    if (!got) return -1;
    // A short read advances by what arrived; a failed one leaves the position where it was.
    pos_ += *got;
    return static_cast<std::int64_t>(*got);
}

bool ArchiveVideoLoader::Cursor::seek(std::int64_t offset) {
    // The sign is tested before the cast, which would turn -1 into a huge offset. Seeking to the
    // size itself is allowed, and the next read returns 0.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > size_) return false;
    pos_ = static_cast<std::uint64_t>(offset);
    return true;
}

}  // namespace kz::shell
