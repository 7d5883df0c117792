#pragma once
// Test-only reading of RAR 1.5-4.x archives: walks the header chain of the fixture archives and
// returns each file member's packed bytes with what the decoder needs (unpack version, sizes, CRC,
// solid flag). Members split over volumes are joined when the volumes are given in order.

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kz::rar::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string fixture_path(const std::string& name) {
    return std::string(KZ_SOURCE_DIR "/tests/data/archives/") + name;
}

struct Rar4Member {
    std::string name;
    unsigned version = 0;
    unsigned method = 0;
    bool solid = false;  // continues the previous member's stream
    bool encrypted = false;
    std::uint64_t unpacked_size = 0;
    std::uint32_t crc = 0;
    Bytes packed;
};

inline std::uint32_t le(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// The file members of the given volumes (one name for a single archive), in archive order.
inline std::vector<Rar4Member> read_rar4(const std::vector<std::string>& volumes) {
    std::vector<Rar4Member> members;
    bool continuing = false;
    for (const auto& volume : volumes) {
        const Bytes b = read_file(fixture_path(volume));
        std::size_t o = 7;
        while (o + 7 <= b.size()) {
            const unsigned type = b[o + 2];
            const unsigned flags = le(b, o + 3, 2);
            const std::size_t head_size = le(b, o + 5, 2);
            if (head_size < 7 || o + head_size > b.size()) break;
            std::uint64_t add = (flags & 0x8000) && head_size >= 11 ? le(b, o + 7, 4) : 0;
            if (type == 0x7B) break;
            if (type != 0x74) {
                o += head_size + add;
                continue;
            }
            std::uint64_t pack = le(b, o + 7, 4), unp = le(b, o + 11, 4);
            std::size_t name_at = o + 32;
            if (flags & 0x100) {
                pack |= std::uint64_t{le(b, o + 32, 4)} << 32;
                unp |= std::uint64_t{le(b, o + 36, 4)} << 32;
                name_at = o + 40;
            }
            const std::size_t name_size = le(b, o + 26, 2);
            std::string name(b.begin() + static_cast<std::ptrdiff_t>(name_at),
                             b.begin() + static_cast<std::ptrdiff_t>(name_at + name_size));
            if (auto z = name.find('\0'); z != std::string::npos) name.resize(z);
            const std::size_t data = o + head_size;
            const bool dir = (flags & 0xE0) == 0xE0;
            if (!dir) {
                if (!(continuing && (flags & 0x01))) {
                    members.push_back({});
                    Rar4Member& m = members.back();
                    m.name = name;
                    m.version = b[o + 24];
                    m.method = b[o + 25];
                    m.solid = flags & 0x10;
                    m.encrypted = flags & 0x04;
                }
                Rar4Member& m = members.back();
                m.unpacked_size = unp;
                m.crc = le(b, o + 16, 4);  // the last part's CRC covers the whole file
                m.packed.insert(m.packed.end(), b.begin() + static_cast<std::ptrdiff_t>(data),
                                b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data + pack, b.size())));
                continuing = flags & 0x02;
            }
            o = data + pack;
        }
    }
    return members;
}

inline std::uint32_t crc_of(const Bytes& b) {
    return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

}  // namespace kz::rar::testing
