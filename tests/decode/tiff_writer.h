#pragma once
// Builds TIFF/EXIF blocks for tests: directories of typed entries, with sub-directories (Exif, GPS,
// interoperability) hung under pointer tags and values longer than four bytes placed after each directory.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kz::decode::testing {

using Bytes = std::vector<std::uint8_t>;

struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint64_t> values;  // per element; rationals hold num << 32 | den
    Bytes raw;                          // ASCII and UNDEFINED bytes
};

struct TiffDir {
    std::vector<TiffEntry> entries;
    std::vector<std::pair<std::uint16_t, TiffDir>> children;  // pointer tag and the directory it points to
};

inline TiffEntry t_short(std::uint16_t tag, std::vector<std::uint64_t> v) {
    return {tag, 3, std::uint32_t(v.size()), v, {}};
}
inline TiffEntry t_long(std::uint16_t tag, std::vector<std::uint64_t> v) {
    return {tag, 4, std::uint32_t(v.size()), v, {}};
}
inline TiffEntry t_byte(std::uint16_t tag, std::vector<std::uint64_t> v) {
    return {tag, 1, std::uint32_t(v.size()), v, {}};
}
inline TiffEntry t_rational(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v,
                            bool is_signed = false) {
    TiffEntry e{tag, std::uint16_t(is_signed ? 10 : 5), std::uint32_t(v.size()), {}, {}};
    for (auto [n, d] : v) e.values.push_back(std::uint64_t{n} << 32 | d);
    return e;
}
// `text` as stored, NULs included (std::string with embedded NULs).
inline TiffEntry t_ascii(std::uint16_t tag, const std::string& text) {
    return {tag, 2, std::uint32_t(text.size()), {}, Bytes(text.begin(), text.end())};
}
inline TiffEntry t_undefined(std::uint16_t tag, Bytes bytes) {
    return {tag, 7, std::uint32_t(bytes.size()), {}, std::move(bytes)};
}

class TiffWriter {
public:
    explicit TiffWriter(bool little = true) : little_(little) {}

    // A whole block: header, then the chain of directories (IFD0, IFD1, ...).
    Bytes block(const std::vector<TiffDir>& chain) {
        out_ = little_ ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
        put32(4, 8);
        out_.resize(8);
        std::size_t next_slot = 4;
        for (const auto& dir : chain) {
            const std::uint32_t at = write(dir, &next_slot);
            (void)at;
        }
        return out_;
    }

    void put16(std::size_t at, std::uint32_t v) {
        if (out_.size() < at + 2) out_.resize(at + 2);
        out_[at] = little_ ? v & 0xFF : (v >> 8) & 0xFF;
        out_[at + 1] = little_ ? (v >> 8) & 0xFF : v & 0xFF;
    }
    void put32(std::size_t at, std::uint32_t v) {
        if (out_.size() < at + 4) out_.resize(at + 4);
        for (int i = 0; i < 4; ++i) out_[at + i] = little_ ? (v >> (8 * i)) & 0xFF : (v >> (8 * (3 - i))) & 0xFF;
    }

private:
    Bytes encode(const TiffEntry& e) {
        Bytes saved = std::move(out_);
        out_.clear();
        if (!e.raw.empty() || e.type == 2 || e.type == 7) {
            out_ = e.raw;
        } else {
            for (std::uint64_t v : e.values) {
                const std::size_t at = out_.size();
                if (e.type == 1)
                    out_.push_back(std::uint8_t(v));
                else if (e.type == 3)
                    put16(at, std::uint32_t(v));
                else if (e.type == 4)
                    put32(at, std::uint32_t(v));
                else
                    put32(at, std::uint32_t(v >> 32)), put32(at + 4, std::uint32_t(v));
            }
        }
        Bytes bytes = std::move(out_);
        out_ = std::move(saved);
        return bytes;
    }

    // Writes `dir` at the end, links it from *slot (the previous next-pointer or the header), and returns
    // its offset; *slot then names this directory's own next pointer.
    std::uint32_t write(const TiffDir& dir, std::size_t* slot) {
        if (out_.size() & 1) out_.push_back(0);
        const std::uint32_t at = std::uint32_t(out_.size());
        if (slot) put32(*slot, at);
        const std::size_t n = dir.entries.size() + dir.children.size();
        out_.resize(at + 2 + n * 12 + 4);
        put16(at, std::uint32_t(n));
        std::size_t i = 0;
        std::vector<std::pair<std::size_t, const TiffDir*>> pending;
        for (const auto& e : dir.entries) {
            const std::size_t p = at + 2 + 12 * i++;
            put16(p, e.tag);
            put16(p + 2, e.type);
            put32(p + 4, e.count);
            const Bytes data = encode(e);
            if (data.size() <= 4) {
                for (std::size_t k = 0; k < data.size(); ++k) out_[p + 8 + k] = data[k];
            } else {
                if (out_.size() & 1) out_.push_back(0);
                put32(p + 8, std::uint32_t(out_.size()));
                out_.insert(out_.end(), data.begin(), data.end());
            }
        }
        for (const auto& [tag, child] : dir.children) {
            const std::size_t p = at + 2 + 12 * i++;
            put16(p, tag);
            put16(p + 2, 4);
            put32(p + 4, 1);
            pending.push_back({p + 8, &child});
        }
        put32(at + 2 + n * 12, 0);
        const std::size_t own_next = at + 2 + n * 12;
        for (auto [p, child] : pending) write(*child, &p);
        if (slot) *slot = own_next;
        return at;
    }

    bool little_;
    Bytes out_;
};

// A JPEG that holds `tiff` in an APP1 "Exif" segment, then `rest` (for example a frame header and a scan).
inline Bytes jpeg_around_exif(const Bytes& tiff, const Bytes& rest = {0xFF, 0xD9}) {
    Bytes j = {0xFF, 0xD8};
    const std::size_t len = tiff.size() + 8;
    Bytes app1 = {0xFF, 0xE1, std::uint8_t(len >> 8), std::uint8_t(len), 'E', 'x', 'i', 'f', 0, 0};
    j.insert(j.end(), app1.begin(), app1.end());
    j.insert(j.end(), tiff.begin(), tiff.end());
    j.insert(j.end(), rest.begin(), rest.end());
    return j;
}

}  // namespace kz::decode::testing
