// The low-level SHA-256 calls let PBKDF2 keep the HMAC pads hashed once and run each iteration as two
// compressions, which matters at 2^24 iterations; OpenSSL marks them deprecated, not removed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "source/rar/rar_crypt.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>

#include "common/utf8.h"

namespace kz::source {

namespace rar {

// Reads 7 bits per byte, lowest group first, with the top bit meaning that more follow: 0x96 0x01
// gives 22 + (1 << 7) = 150. The position moves past each byte read, even when the result is none.
std::optional<std::uint64_t> read_vint(std::span<const std::uint8_t> bytes, std::size_t& at) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 10; ++i) {
        if (at >= bytes.size()) return std::nullopt;
        const std::uint8_t b = bytes[at++];
        // Nine bytes have filled 63 bits, so the tenth may add only bit 63 and may not continue.
        if (i == 9) {
            if (b & 0x80) return std::nullopt;
            return v | (std::uint64_t{b & 1u} << 63);
        }
        v |= std::uint64_t{b & 0x7Fu} << (7 * i);
        if (!(b & 0x80)) return v;
    }
    return std::nullopt;
}

// Walks the size-prefixed records until the first of type 1 and returns its fields; none means
// that no such record exists, while a malformed one met on the way is an error.
std::expected<std::optional<FileEncryption>, OpenError> parse_file_encryption(std::span<const std::uint8_t> extra) {
    std::size_t at = 0;
    while (at < extra.size()) {
        const auto size = read_vint(extra, at);
        if (!size) return std::unexpected(OpenError::corrupt("truncated RAR extra record"));
        // Compared by subtraction, since adding a huge size to the position could wrap around.
        if (*size > extra.size() - at) return std::unexpected(OpenError::corrupt("RAR extra record overruns header"));
        if (*size == 0) return std::unexpected(OpenError::corrupt("RAR extra record does not advance"));
        const std::size_t end = at + static_cast<std::size_t>(*size);
        const auto type = read_vint(extra, at);
        if (!type) return std::unexpected(OpenError::corrupt("truncated RAR extra record"));
        // The type was read from the whole extra area and may have run past this record; such a
        // record is skipped like one of another type. Setting the position to end resumes at the
        // next record either way.
        if (*type != 1 || at > end) {
            at = end;
            continue;
        }
        // The view starts at 0, not at the record, so the position stays valid as an index while
        // reads stop at the record's end.
        const auto record = extra.subspan(0, end);
        auto truncated = [] { return std::unexpected(OpenError::corrupt("truncated RAR header field")); };
        const auto version = read_vint(record, at);
        if (!version) return truncated();
        if (*version != 0)
            return std::unexpected(
                OpenError::unsupported("This RAR archive uses an encryption version that is not supported yet."));
        const auto flags = read_vint(record, at);
        if (!flags) return truncated();
        FileEncryption e;
        e.has_check = (*flags & 1) != 0;
        e.keyed_checksums = (*flags & 2) != 0;
        if (at >= end) return truncated();
        e.kdf_cost = record[at++];
        // Rejected here because the cost is an exponent: each step up doubles the work in
        // derive().
        if (e.kdf_cost > rar_crypt::kMaxKdfCost)
            return std::unexpected(OpenError::corrupt("RAR encryption KDF cost out of range"));
        // 16 bytes of salt and 16 of IV, then 12 when a check is present, of which the first 8 are
        // kept.
        if (end - at < 32 + (e.has_check ? 12u : 0u)) return truncated();
        std::memcpy(e.salt.data(), record.data() + at, 16);
        std::memcpy(e.iv.data(), record.data() + at + 16, 16);
        if (e.has_check) std::memcpy(e.check.data(), record.data() + at + 32, 8);
        return e;
    }
    return std::nullopt;
}

}  // namespace rar

namespace rar_crypt {

namespace {

// HMAC-SHA256 with the key's pads hashed once.
struct Hmac {
    const crypto::Library& lib = crypto::lib();  // looked up once: PBKDF2 calls mac() 2^cost times
    SHA256_CTX inner, outer;

    explicit Hmac(std::string_view key) {
        std::uint8_t block[64] = {};
        // A key longer than the 64-byte hash block is replaced by its 32-byte digest; a shorter
        // one is used as it is. The zeros already in the block fill the rest.
        if (key.size() > 64) {
            crypto::lib().SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), block);
        } else {
            std::memcpy(block, key.data(), key.size());
        }
        std::uint8_t pad[64];
        for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
        crypto::lib().SHA256_Init(&inner);
        crypto::lib().SHA256_Update(&inner, pad, 64);
        for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5C;
        crypto::lib().SHA256_Init(&outer);
        crypto::lib().SHA256_Update(&outer, pad, 64);
        explicit_bzero(block, sizeof block);
        explicit_bzero(pad, sizeof pad);
    }
    ~Hmac() {
        explicit_bzero(&inner, sizeof inner);
        explicit_bzero(&outer, sizeof outer);
    }

    // Works on copies of the two prepared states, so one Hmac serves many messages. The data may
    // be the same buffer as out, as in derive(), because it is fully absorbed before out is
    // written.
    void mac(const std::uint8_t* data, std::size_t n, std::uint8_t out[32]) const {
        SHA256_CTX c = inner;
        crypto::lib().SHA256_Update(&c, data, n);
        crypto::lib().SHA256_Final(out, &c);
        c = outer;
        crypto::lib().SHA256_Update(&c, out, 32);
        crypto::lib().SHA256_Final(out, &c);
        explicit_bzero(&c, sizeof c);
    }
};

}  // namespace

// One PBKDF2 run yields three values, taken from the running XOR after n, n + 16 and n + 32
// rounds. With cost 15 these are 32768, 32784 and 32800 rounds.
Derived derive(std::string_view password, std::span<const std::uint8_t, 16> salt, unsigned cost) {
    const std::uint64_t n = std::uint64_t{1} << std::min(cost, kMaxKdfCost);
    const Hmac hmac(password);
    std::uint8_t first[20];
    std::memcpy(first, salt.data(), 16);
    // The salt is followed by the PBKDF2 block number 1, high byte first; one block of 32 bytes is
    // all that is needed.
    first[16] = 0, first[17] = 0, first[18] = 0, first[19] = 1;
    std::uint8_t u[32], sum[32];
    hmac.mac(first, sizeof first, u);
    std::memcpy(sum, u, 32);
    Derived d;
    for (std::uint64_t i = 1; i < n + 32; ++i) {
        // At the top of pass i, sum combines exactly i rounds, so both copies must come before the
        // next mac. With cost 0, n is 1 and the key is the first round alone.
        if (i == n) std::memcpy(d.key.data(), sum, 32);
        if (i == n + 16) std::memcpy(d.hash_key.data(), sum, 32);
        hmac.mac(u, 32, u);
        for (int k = 0; k < 32; ++k) sum[k] ^= u[k];
    }
    // Folds the 32 bytes into 8: check[0] is the XOR of bytes 0, 8, 16 and 24.
    for (int i = 0; i < 8; ++i) d.check[i] = sum[i] ^ sum[i + 8] ^ sum[i + 16] ^ sum[i + 24];
    explicit_bzero(u, sizeof u);
    explicit_bzero(sum, sizeof sum);
    return d;
}

// Turns a plain CRC into its keyed form: the HMAC of its four bytes, low byte first, folded back
// to 32 bits.
std::uint32_t keyed_crc(std::span<const std::uint8_t, 32> hash_key, std::uint32_t crc) {
    const Hmac hmac(std::string_view(reinterpret_cast<const char*>(hash_key.data()), hash_key.size()));
    const std::uint8_t raw[4] = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                                 static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
    std::uint8_t digest[32];
    hmac.mac(raw, sizeof raw, digest);
    std::uint32_t out = 0;
    // XORs the digest together as eight little-endian words; byte 5, for instance, lands in bits 8
    // to 15.
    for (unsigned i = 0; i < 32; ++i) out ^= std::uint32_t{digest[i]} << ((i & 3) * 8);
    return out;
}

// The keys are wiped here, before the entries' memory is released.
KeyCache::~KeyCache() {
    for (auto& e : entries_) explicit_bzero(e.get(), sizeof(Entry));
}

// Derives once per salt and cost. Entries are held by pointer, so a returned reference survives
// later additions and lasts as long as the cache.
const Derived& KeyCache::get(std::string_view password, std::span<const std::uint8_t, 16> salt, unsigned cost) {
    // The password is not compared, so one cache must serve a single password.
    for (const auto& e : entries_)
        if (e->cost == cost && std::equal(salt.begin(), salt.end(), e->salt.begin())) return e->value;
    auto e = std::make_unique<Entry>();
    std::copy(salt.begin(), salt.end(), e->salt.begin());
    e->cost = cost;
    e->value = derive(password, salt, cost);
    entries_.push_back(std::move(e));
    return entries_.back()->value;
}

namespace {

// If no context can be allocated, the result holds a null one, which cbc_decrypt_blocks checks
// for.
Cbc make_cbc(const EVP_CIPHER* cipher, const std::uint8_t* key, std::span<const std::uint8_t, 16> iv) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(crypto::lib().EVP_CIPHER_CTX_new());
    if (ctx) {
        crypto::lib().EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, iv.data());
        // With padding on, OpenSSL would hold back the last block of each update; off, every whole
        // block comes out in the same call.
        crypto::lib().EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    }
    return Cbc(std::move(ctx));
}

}  // namespace

Cbc new_cbc(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> iv) {
    return make_cbc(crypto::lib().EVP_aes_256_cbc(), key.data(), iv);
}

// Decrypts in place and leaves a trailing partial block untouched: of 50 bytes, 48 are processed.
// The chaining state stays in the context, so successive calls must pass the data in stream order.
void cbc_decrypt_blocks(Cbc& cbc, std::span<std::uint8_t> data) {
    const std::size_t whole = data.size() & ~std::size_t{15};
    if (whole == 0 || cbc.ctx() == nullptr) return;
    // Chunks below INT_MAX: the call takes an int length.
    for (std::size_t at = 0; at < whole;) {
        // 2^30 is a multiple of 16, so each chunk ends on a block boundary.
        const std::size_t n = std::min<std::size_t>(whole - at, std::size_t{1} << 30);
        int out = 0;
        crypto::lib().EVP_DecryptUpdate(cbc.ctx(), data.data() + at, &out, data.data() + at, static_cast<int>(n));
        at += n;
    }
}

// Hashes password, salt and a round counter 262144 times into one running SHA-1; the IV is sampled
// along the way and the key comes from the final digest.
Rar3Derived derive_rar3(std::string_view password, std::span<const std::uint8_t, 8> salt) {
    // The password as UTF-16LE, then the salt.
    std::vector<std::uint8_t> raw;
    for (std::size_t at = 0; at < password.size();) {
        const Utf8Char c = decode_utf8_at(password, at);
        at += c.length;
        auto unit = [&](std::uint32_t u) {
            raw.push_back(static_cast<std::uint8_t>(u & 0xFF));
            raw.push_back(static_cast<std::uint8_t>(u >> 8));
        };
        // Code points above 0xFFFF become a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D
        // and 0xDE00.
        if (c.code_point >= 0x10000) {
            const std::uint32_t v = c.code_point - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(c.code_point);
        }
    }
    raw.insert(raw.end(), salt.begin(), salt.end());
    constexpr std::uint32_t kRounds = 0x40000;
    SHA_CTX ctx;
    crypto::lib().SHA1_Init(&ctx);
    Rar3Derived d;
    std::uint8_t digest[20];
    for (std::uint32_t i = 0; i < kRounds; ++i) {
        crypto::lib().SHA1_Update(&ctx, raw.data(), raw.size());
        const std::uint8_t counter[3] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                         static_cast<std::uint8_t>(i >> 16)};
        crypto::lib().SHA1_Update(&ctx, counter, 3);
        // True every 16384 rounds, from round 0 to round 245760, which fills iv[0] to iv[15] with
        // one byte each.
        if (i % (kRounds / 16) == 0) {
            // Finalising ends a hash, so the sample is taken from a copy and the running state
            // continues unchanged.
            SHA_CTX copy = ctx;
            crypto::lib().SHA1_Final(digest, &copy);
            explicit_bzero(&copy, sizeof copy);
            d.iv[i / (kRounds / 16)] = digest[19];
        }
    }
    crypto::lib().SHA1_Final(digest, &ctx);
    // The key is the digest's first four 32-bit words, each stored low byte first.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) d.key[w * 4 + b] = digest[w * 4 + 3 - b];
    explicit_bzero(digest, sizeof digest);
    explicit_bzero(&ctx, sizeof ctx);
    explicit_bzero(raw.data(), raw.size());
    return d;
}

Rar3KeyCache::~Rar3KeyCache() {
    for (auto& e : entries_) explicit_bzero(e.get(), sizeof(Entry));
}

// Looks up by salt alone and derives nothing; null means this salt has not been derived yet.
const Rar3KeyCache::Entry* Rar3KeyCache::find(std::span<const std::uint8_t, 8> salt) const {
    for (const auto& e : entries_)
        if (std::equal(salt.begin(), salt.end(), e->salt.begin())) return e.get();
    return nullptr;
}

// As in KeyCache, the password plays no part in the match, so a cache belongs to one password.
const Rar3Derived& Rar3KeyCache::get(std::string_view password, std::span<const std::uint8_t, 8> salt) {
    if (const Entry* e = find(salt)) return e->value;
    auto e = std::make_unique<Entry>();
    std::copy(salt.begin(), salt.end(), e->salt.begin());
    e->value = derive_rar3(password, salt);
    entries_.push_back(std::move(e));
    // Called only after a new derivation, with the entry already stored and included in the count.
    if (on_derive_) on_derive_(entries_.size());
    return entries_.back()->value;
}

// The AES-128 counterpart of new_cbc, sized for the 16-byte key and IV that derive_rar3 produces.
Cbc new_cbc128(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t, 16> iv) {
    return make_cbc(crypto::lib().EVP_aes_128_cbc(), key.data(), iv);
}

}  // namespace rar_crypt
}  // namespace kz::source
