#include "decode/ffmpeg/riff_sizes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/byte_order.h"

namespace kz::decode::ffmpeg::riff {
namespace {

constexpr int kMaxDepth = 4;  // RIFF > LIST hdrl > LIST strl > chunk, with room for one more level

bool tag_is(const std::uint8_t* p, std::string_view tag) { return std::memcmp(p, tag.data(), 4) == 0; }

// A four-character code as text; bytes outside printable ASCII read as '?'.
std::string tag_text(const std::uint8_t* p) {
    std::string out(4, '?');
    for (int i = 0; i < 4; ++i)
        if (p[i] >= 0x20 && p[i] < 0x7F) out[i] = static_cast<char>(p[i]);
    return out;
}

struct Walk {
    std::uint64_t file_size;
    const ReadAt& read_at;
    bool big_endian;  // RIFX: chunk sizes big-endian (the INFO tags inside stay little-endian)
    int budget = kMaxChunks;

    [[nodiscard]] std::expected<void, std::string> chunks(std::uint64_t pos, std::uint64_t end, int depth, bool in_info,
                                                          const std::string& where) {
        while (pos + 8 <= end && budget-- > 0) {
            std::array<std::uint8_t, 12> head{};
            if (read_at(pos, std::span(head.data(), 8)) < 8) return {};
            const std::uint64_t size = big_endian && !in_info ? be32(head.data() + 4) : le32(head.data() + 4);
            const std::uint64_t body = pos + 8;
            const bool is_list = tag_is(head.data(), "LIST") || tag_is(head.data(), "list");
            bool has_type = false;
            if (is_list && size >= 4 && read_at(body, std::span(head.data() + 8, 4)) == 4) has_type = true;
            // The stream payload may run past the end of a file cut short; nothing is allocated by its size.
            const bool payload = (depth == 0 && (tag_is(head.data(), "data") || tag_is(head.data(), "RIFF"))) ||
                                 (has_type && (tag_is(head.data() + 8, "movi") || tag_is(head.data() + 8, "MOVI")));
            if (!payload && size > file_size) {
                std::string name = where + tag_text(head.data());
                if (has_type) name += "/" + tag_text(head.data() + 8);
                return std::unexpected("chunk '" + name + "' claims " + std::to_string(size) +
                                       " bytes, the file has " + std::to_string(file_size));
            }
            if (has_type && !payload && depth < kMaxDepth) {
                const bool info = tag_is(head.data() + 8, "INFO");
                const std::uint64_t list_end = std::min(body + size, end);
                auto inner = chunks(body + 4, list_end, depth + 1, info,
                                    where + tag_text(head.data()) + "/" + tag_text(head.data() + 8) + "/");
                if (!inner) return inner;
            }
            pos = body + size + (size & 1);
        }
        return {};
    }
};

}  // namespace

std::expected<void, std::string> check_chunk_sizes(std::uint64_t file_size, const ReadAt& read_at) {
    std::array<std::uint8_t, 12> head{};
    if (file_size < 12 || read_at(0, head) < 12) return {};
    const bool little = tag_is(head.data(), "RIFF") || tag_is(head.data(), "RF64") || tag_is(head.data(), "BW64");
    const bool big = tag_is(head.data(), "RIFX");
    if (!little && !big) return {};
    // The readers go on past the size the RIFF header gives (a WAV's trailing tags), so the whole file is walked.
    Walk walk{file_size, read_at, big};
    return walk.chunks(12, file_size, 0, false, "");
}

std::expected<void, std::string> check_chunk_sizes(std::span<const std::uint8_t> bytes) {
    return check_chunk_sizes(bytes.size(), [bytes](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::uint64_t>(out.size(), bytes.size() - offset);
        std::memcpy(out.data(), bytes.data() + offset, n);
        return n;
    });
}

}  // namespace kz::decode::ffmpeg::riff
