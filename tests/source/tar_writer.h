/*
 * Builds archives as plain byte strings, so a test can alter bytes before a reader sees them. Each
 * item becomes an optional long-name entry, then its own header and block-padded data, and two
 * zero blocks can close the archive. A header gets its checksum last, so a test that edits one and
 * wants it valid has to call fix_checksum again. The compressors take plain bytes, whether or not
 * they form an archive.
 */
#pragma once
// TAR archives built in memory for tests: ustar headers with a correct checksum, GNU long names, PAX
// records, and data padded to whole blocks. Also the compressors' framing of those bytes.

#include <bzlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zip_writer.h"

namespace kz::testing {

struct TarItem {
    std::string name{};
    std::string data{};
    char type = '0';
    bool gnu_long_name = false;   // the name through a ././@LongLink entry
    bool pax_path = false;        // the name through a PAX record
    std::optional<std::uint64_t> claimed_size{};  // a size field that differs from the data
};

class TarWriter {
public:
    static std::string header(const std::string& name, std::uint64_t size, char type) {
        std::string h(512, '\0');
        std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
        std::snprintf(h.data() + 100, 8, "%07o", 0644);
        std::snprintf(h.data() + 108, 8, "%07o", 0);
        std::snprintf(h.data() + 116, 8, "%07o", 0);
        // Eleven octal digits and a NUL fill the field, enough for sizes up to 8 GiB - 1; 513 is
        // written as 00000001001.
        std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
        std::snprintf(h.data() + 136, 12, "%011o", 0);
        h[156] = type;
        // The literal is split because \0 followed by 00 would be read as one octal escape, six
        // bytes in place of eight.
        std::memcpy(h.data() + 257, "ustar\0" "00", 8);
        fix_checksum(h);
        return h;
    }
    // The checksum of a header block after a test changed it.
    static void fix_checksum(std::string& h) {
        // The sum counts its own field as eight spaces. Six digits and a NUL then replace seven of
        // them.
        std::memset(h.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[i]);
        std::snprintf(h.data() + 148, 8, "%06o", sum);
    }
    static std::string padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }

    static std::string build(const std::vector<TarItem>& items, bool end_blocks = true) {
        std::string out;
        for (const TarItem& item : items) {
            std::string short_name = item.name;
            if (item.gnu_long_name) {
                out += header("././@LongLink", item.name.size() + 1, 'L') + padded(item.name + '\0');
                short_name = item.name.substr(0, 99);
            } else if (item.pax_path) {
                std::string record = " path=" + item.name + "\n";
                // The length counts its own digits, so it is searched for: a 92-byte name gives 99
                // bytes here, and the loop goes from 100 to 102, where 3 + 99 fits.
                std::size_t len = record.size() + 1;
                while (std::to_string(len).size() + record.size() != len) ++len;
                record = std::to_string(len) + record;
                out += header("PaxHeader", record.size(), 'x') + padded(record);
                short_name = "pax-placeholder";
            }
            // A claimed size changes the header alone; the padding still follows the real data.
            out += header(short_name, item.claimed_size.value_or(item.data.size()), item.type) + padded(item.data);
        }
        if (end_blocks) out += std::string(1024, '\0');
        return out;
    }

    static std::string gzip(const std::string& in) { return ZipWriter::deflate_bits(in, 15 + 16); }
    static std::string bzip2(const std::string& in) {
        std::string out(in.size() + in.size() / 100 + 700, '\0');
        unsigned len = static_cast<unsigned>(out.size());
        BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 1,
                                 0, 0);
        out.resize(len);
        return out;
    }
    static std::string zstd(const std::string& in, bool checksum = true) {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
        std::string out(ZSTD_compressBound(in.size()), '\0');
        out.resize(ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size()));
        ZSTD_freeCCtx(c);
        return out;
    }
    static std::string zstd_skippable(const std::string& payload) {
        auto le32 = [](std::uint32_t v) {
            return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                               static_cast<char>(v >> 24)};
        };
        // Both numbers are little-endian, and the payload is stored as it is, for a decoder to
        // pass over.
        return le32(0x184D2A53) + le32(static_cast<std::uint32_t>(payload.size())) + payload;
    }
};

}  // namespace kz::testing
