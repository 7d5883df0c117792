/*
 * Builds a complete ZIP archive in one string. Each item's payload is compressed or taken as
 * given, then encrypted if asked; its local header and payload go straight to the output, while
 * its central directory record collects in a second string. That string is appended after the last
 * entry, followed by the end records, because its position and size are known only then. All
 * helpers are static and keep nothing between calls, and salt and cipher header bytes are fixed,
 * so equal items give repeatable archives.
 */
#pragma once
// Small ZIP archives built in memory for tests: stored or Deflate entries, the traditional cipher, WinZip
// AES (AE-1 and AE-2), ZIP64 fields, and knobs that damage one thing at a time.

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz::testing {

struct ZipItem {
    std::string name{};
    std::string data{};
    std::uint16_t method = 8;  // 0 stored, 8 deflate
    enum class Crypt { None, Traditional, Ae1, Ae2 } crypt = Crypt::None;
    std::string password{};
    bool utf8_flag = false;
    bool zip64 = false;                         // sizes and offset through the ZIP64 extra field
    // Goes into the local header as well, and into the ZIP64 field when `zip64` is set.
    std::optional<std::uint32_t> claimed_size{};  // a central-directory size that differs from the data
    std::string cd_extra{};                       // further central-directory extra fields
    bool bad_local_signature = false;
    // Still encrypted when `crypt` asks for it; `data` goes on supplying the CRC and size unless
    // those are overridden too.
    std::optional<std::string> packed{};  // the data as stored under `method`, instead of compressing `data`
    // Its top byte also becomes the check byte of the traditional cipher.
    std::optional<std::uint32_t> crc{};   // the CRC-32 to record, instead of that of `data`
};

class ZipWriter {
public:
    static std::string build(const std::vector<ZipItem>& items, bool zip64_end = false) {
        std::string out, cd;
        for (const ZipItem& item : items) {
            const std::uint32_t crc = item.crc.value_or(crc32_of(item.data));
            // Without `packed`, a method other than 8 copies `data` unchanged under that method
            // number.
            std::string payload = item.packed ? *item.packed : item.method == 8 ? deflate_bits(item.data, -15) : item.data;
            std::uint16_t flags = item.utf8_flag ? 0x0800 : 0;
            std::uint16_t method = item.method;
            std::string aes_extra;
            std::uint32_t stored_crc = crc;
            if (item.crypt == ZipItem::Crypt::Traditional) {
                flags |= 1;
                payload = traditional(item.password, payload, static_cast<std::uint8_t>(crc >> 24));
            } else if (item.crypt != ZipItem::Crypt::None) {
                flags |= 1;
                const std::uint16_t version = item.crypt == ZipItem::Crypt::Ae1 ? 1 : 2;
                payload = aes(item.password, payload);
                // The 7 bytes are version (2), "AE" (2), key strength (1) and the real compression
                // method (2). This must be built before `method` becomes 99, or the real method
                // would be lost.
                aes_extra = le16(0x9901) + le16(7) + le16(version) + "AE" + std::string(1, '\x03') + le16(method);
                method = 99;
                // AE-2 records no CRC and leaves integrity to the HMAC; AE-1 keeps it.
                if (version == 2) stored_crc = 0;
            }
            // Taken before the local header is appended, so it points at that header's signature.
            const std::uint64_t offset = out.size();
            const std::uint32_t size32 = item.claimed_size.value_or(static_cast<std::uint32_t>(item.data.size()));
            std::string local = le32(item.bad_local_signature ? 0x04034b51 : 0x04034b50) + le16(20) + le16(flags) +
                                le16(method) + le16(0) + le16(0) + le32(stored_crc) +
                                le32(static_cast<std::uint32_t>(payload.size())) + le32(size32) +
                                le16(static_cast<std::uint16_t>(item.name.size())) +
                                le16(static_cast<std::uint16_t>(aes_extra.size())) + item.name + aes_extra;
            out += local + payload;
            std::string extra = aes_extra + item.cd_extra;
            std::uint32_t c32 = static_cast<std::uint32_t>(payload.size()), u32 = size32,
                          o32 = static_cast<std::uint32_t>(offset);
            if (item.zip64) {
                // The order is fixed: uncompressed size, compressed size, offset, 8 bytes each,
                // hence 24. A reader looks here only for fields holding 0xFFFFFFFF, so all three
                // are set to that below. The local header keeps its 32-bit sizes.
                extra = le16(1) + le16(24) + le64(size32) + le64(payload.size()) + le64(offset) + extra;
                c32 = u32 = o32 = 0xFFFFFFFF;
            }
            cd += le32(0x02014b50) + le16(0x031e) + le16(20) + le16(flags) + le16(method) + le16(0) + le16(0) +
                  le32(stored_crc) + le32(c32) + le32(u32) + le16(static_cast<std::uint16_t>(item.name.size())) +
                  le16(static_cast<std::uint16_t>(extra.size())) + le16(0) + le16(0) + le16(0) + le32(0) + le32(o32) +
                  item.name + extra;
        }
        const std::uint64_t cd_offset = out.size();
        out += cd;
        if (zip64_end) {
            const std::uint64_t z64 = out.size();
            // 44 counts the bytes after the size field itself: 2+2+4+4 and four 8-byte values.
            out += le32(0x06064b50) + le64(44) + le16(45) + le16(45) + le32(0) + le32(0) + le64(items.size()) +
                   le64(items.size()) + le64(cd.size()) + le64(cd_offset);
            out += le32(0x07064b50) + le32(0) + le64(z64) + le32(1);
            // The saturated fields send a reader through the locator above to the ZIP64 record,
            // which holds the real values.
            out += le32(0x06054b50) + le16(0) + le16(0) + le16(0xFFFF) + le16(0xFFFF) + le32(0xFFFFFFFF) +
                   le32(0xFFFFFFFF) + le16(0);
        } else {
            out += le32(0x06054b50) + le16(0) + le16(0) + le16(static_cast<std::uint16_t>(items.size())) +
                   le16(static_cast<std::uint16_t>(items.size())) + le32(static_cast<std::uint32_t>(cd.size())) +
                   le32(static_cast<std::uint32_t>(cd_offset)) + le16(0);
        }
        return out;
    }

    static std::uint32_t crc32_of(const std::string& s) {
        return static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
    }
    // Keeps the low 16 bits, low byte first: 0x9901 becomes 01 99. Zero bytes survive because the
    // list, not a terminator, sets the length.
    static std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
    static std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
    static std::string le64(std::uint64_t v) {
        return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
    }

    // Deflate with zlib's window bits: -15 raw (ZIP), 31 gzip.
    static std::string deflate_bits(const std::string& in, int window_bits) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case, so a single Z_FINISH call can complete the stream; the excess
        // is trimmed afterwards.
        std::string out(deflateBound(&z, in.size()) + 32, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        ::deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

private:

    // The traditional cipher in the encrypting direction (keys advance with the plain byte).
    static std::string traditional(const std::string& password, const std::string& data, std::uint8_t check) {
        std::uint32_t k[3] = {0x12345678, 0x23456789, 0x34567890};
        auto crc_byte = [](std::uint32_t c, std::uint8_t b) {
            c ^= b;
            // One bitwise CRC-32 step without the inversions that zlib's crc32 applies before and
            // after.
            for (int i = 0; i < 8; ++i) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            return c;
        };
        auto update = [&](std::uint8_t p) {
            k[0] = crc_byte(k[0], p);
            // Relies on 32-bit wraparound. Each key uses the one just updated, so the three lines
            // can't be reordered.
            k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
            k[2] = crc_byte(k[2], static_cast<std::uint8_t>(k[1] >> 24));
        };
        for (char c : password) update(static_cast<std::uint8_t>(c));
        // The 12-byte header is encrypted along with the data, so the payload grows by 12; a
        // reader compares the last header byte to test the password.
        std::string plain = std::string("0123456789a") + static_cast<char>(check) + data;
        std::string out;
        for (char ch : plain) {
            // With low bits 0x0100, t is 258; 258 * 259 = 66822, shifted right by 8 is 261, so the
            // key byte is 5.
            const std::uint32_t t = (k[2] | 2) & 0xFFFF;
            out += static_cast<char>(static_cast<std::uint8_t>(ch) ^ static_cast<std::uint8_t>((t * (t ^ 1)) >> 8));
            update(static_cast<std::uint8_t>(ch));
        }
        return out;
    }

    // AES-256: salt, verifier, CTR data (little-endian counter from 1), 10 bytes of HMAC-SHA1.
    static std::string aes(const std::string& password, const std::string& data) {
        const std::string salt = "0123456789abcdef";
        // 32 bytes of AES key, 32 of HMAC key, 2 of password verifier.
        unsigned char key[66];
        PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                               reinterpret_cast<const unsigned char*>(salt.data()), 16, 1000, 66, key);
        std::string enc = data;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // ECB encrypts bare counter blocks to make the key stream by hand, since OpenSSL's own CTR
        // mode counts big-endian.
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        unsigned char counter[16] = {}, stream[16];
        for (std::size_t i = 0; i < enc.size(); ++i) {
            if (i % 16 == 0) {
                // Increments before use, so the first block is 1. A byte that wraps to 0 carries
                // on: block 256 is 00 01 and then zeros.
                for (unsigned char& b : counter) {
                    if (++b != 0) break;
                }
                int n = 0;
                EVP_EncryptUpdate(ctx, stream, &n, counter, 16);
            }
            enc[i] = static_cast<char>(static_cast<unsigned char>(enc[i]) ^ stream[i % 16]);
        }
        EVP_CIPHER_CTX_free(ctx);
        unsigned char mac[EVP_MAX_MD_SIZE];
        size_t mac_len = 0;
        // Covers the encrypted bytes only, not salt or verifier, so it must follow the loop.
        EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key + 32, 32,
                  reinterpret_cast<const unsigned char*>(enc.data()), enc.size(), mac, sizeof mac, &mac_len);
        // Adds 16 + 2 + 10 bytes: 5 bytes of data give a payload of 33.
        return salt + std::string(reinterpret_cast<char*>(key + 64), 2) + enc +
               std::string(reinterpret_cast<char*>(mac), 10);
    }
};

}  // namespace kz::testing
