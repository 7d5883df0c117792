/*
 * Reads the tab-separated manifest into one ManifestRow per archive, each owning the ManifestFile
 * list parsed from its last column. Tests pick rows by format prefix, and crc_of gives a checksum
 * of their own bytes to compare with the recorded one.
 */
#pragma once
// The fixture archives made by other tools (tests/data/archives) and what MANIFEST.tsv says each
// holds: file entries with size and CRC-32; folders and links are left out.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kz::testing {

struct ManifestFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool must_fail = false;  // the archive's stored checksum for it is wrong
};

struct ManifestRow {
    std::string file;
    std::string format;
    std::string password;
    std::vector<ManifestFile> files;
};

inline std::filesystem::path fixture_dir() { return KZ_SOURCE_DIR "/tests/data/archives"; }

// An empty prefix matches every row, and a manifest that cannot be opened gives an empty list.
inline std::vector<ManifestRow> manifest_rows(const std::string& format_prefix) {
    std::ifstream in(fixture_dir() / "MANIFEST.tsv");
    std::vector<ManifestRow> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
        // A line ending in a tab is skipped too: getline yields no column after it, leaving only
        // four.
        if (cols.size() < 5 || !cols[1].starts_with(format_prefix)) continue;
        ManifestRow row{cols[0], cols[1], cols[3], {}};
        std::string entries = cols[4];
        std::size_t pos = 0;
        while (pos <= entries.size()) {
            std::size_t end = entries.find("; ", pos);
            if (end == std::string::npos) end = entries.size();
            std::string e = entries.substr(pos, end - pos);
            // After the last entry this lands past the end of the string, which stops the loop.
            pos = end + 2;
            if (e.empty() || e.ends_with('/') || e.find(" -> ") != std::string::npos) continue;
            ManifestFile f;
            // Looked for before the bracketed note is cut off below, since the cut would remove
            // it.
            f.must_fail = e.find("must fail") != std::string::npos;
            if (const auto paren = e.find(" ("); paren != std::string::npos) e.resize(paren);
            // Split from the right because paths may hold spaces: "my file.txt 70 1A2B3C4D" gives
            // path "my file.txt", size 70 and that hex CRC.
            const auto crc_at = e.rfind(' ');
            const auto size_at = e.rfind(' ', crc_at - 1);
            f.path = e.substr(0, size_at);
            f.size = std::stoull(e.substr(size_at + 1, crc_at - size_at - 1));
            f.crc = static_cast<std::uint32_t>(std::stoul(e.substr(crc_at + 1), nullptr, 16));
            row.files.push_back(f);
        }
        rows.push_back(row);
    }
    return rows;
}

// Needs contiguous one-byte elements, since size() is passed as the byte count, and a length that
// fits uInt.
template <class Bytes>
std::uint32_t crc_of(const Bytes& b) {
    return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

}  // namespace kz::testing
