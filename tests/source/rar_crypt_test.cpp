// RAR5 encryption: the file encryption record of an extra area, key derivation against OpenSSL's own
// PBKDF2, the key cache, and CBC decryption carried across calls.
#include "source/rar/rar_crypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

namespace kz::source {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One extra-area record: size, type, then the body.
Bytes record(unsigned type, const Bytes& body) {
    // The size byte counts the type byte and the body but not itself, hence the + 1. Both header
    // fields are one byte, so they stay valid variable-length integers only below 128: a body may
    // hold at most 126 bytes. The longest one built here has 47.
    Bytes r{static_cast<std::uint8_t>(body.size() + 1), static_cast<std::uint8_t>(type)};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// The body of an encryption record: version, flags, cost, salt 0x11.., IV 0x22.., check 0x33.. and 4 more.
Bytes encryption_body(unsigned version, unsigned flags, unsigned cost) {
    Bytes b{static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(cost)};
    b.insert(b.end(), 16, 0x11);
    b.insert(b.end(), 16, 0x22);
    // Bit 0 of the flags decides whether the last 12 bytes exist, so the body is 35 bytes without
    // them and 47 with them.
    if (flags & 1) b.insert(b.end(), 12, 0x33);
    return b;
}

// The parser has three outcomes, and the asserts keep them apart: an error, success with no
// encryption record, and success with one. `r` tests the first, `*r` the second. The record of
// type 2 in front must be stepped over by its size to reach the one of type 1.
TEST(RarCrypt, ParsesTheFileEncryptionRecord) {
    Bytes other_then_ours = record(2, {1, 2, 3});
    const Bytes ours = record(1, encryption_body(0, 3, 15));
    other_then_ours.insert(other_then_ours.end(), ours.begin(), ours.end());
    auto r = rar::parse_file_encryption(other_then_ours);
    ASSERT_TRUE(r && *r);
    EXPECT_TRUE((*r)->has_check);
    EXPECT_TRUE((*r)->keyed_checksums);
    EXPECT_EQ((*r)->kdf_cost, 15);
    EXPECT_EQ((*r)->salt[15], 0x11);
    EXPECT_EQ((*r)->iv[0], 0x22);
    EXPECT_EQ((*r)->check[7], 0x33);

    // A cost of 24 is the highest accepted; 25 is refused in the table below. An extra area
    // holding only other record types is no error, just an empty result.
    r = rar::parse_file_encryption(record(1, encryption_body(0, 0, 24)));
    ASSERT_TRUE(r && *r);
    EXPECT_FALSE((*r)->has_check);
    r = rar::parse_file_encryption(record(3, {9, 9}));
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);

    // The size byte is 36 for the 35-byte body. Raised to 37, it claims one byte more than the
    // buffer has.
    Bytes overrun = record(1, encryption_body(0, 0, 1));
    ++overrun[0];
    // Dropping 4 bytes and lowering the size from 48 to 44 keeps the record consistent with the
    // buffer, so the failure comes from the 12-byte check field having only 8 bytes left. With the
    // size unchanged, this would be the overrun case again.
    Bytes cut_check = record(1, encryption_body(0, 1, 1));
    cut_check.resize(cut_check.size() - 4);
    cut_check[0] -= 4;
    const struct {
        const char* what;
        Bytes extra;
        OpenError::Kind kind;
        const char* message;
    } bad[] = {
        {"size one past the end", overrun, OpenError::Kind::Corrupt, "RAR extra record overruns header"},
        {"size 0", {0, 1}, OpenError::Kind::Corrupt, "RAR extra record does not advance"},
        {"size cut off", {0x80}, OpenError::Kind::Corrupt, "truncated RAR extra record"},
        {"cost 25", record(1, encryption_body(0, 0, 25)), OpenError::Kind::Corrupt,
         "RAR encryption KDF cost out of range"},
        {"version 1", record(1, encryption_body(1, 0, 1)), OpenError::Kind::Unsupported,
         "This RAR archive uses an encryption version that is not supported yet."},
        {"check value cut off", cut_check, OpenError::Kind::Corrupt, "truncated RAR header field"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        auto e = rar::parse_file_encryption(c.extra);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().kind, c.kind);
        EXPECT_EQ(e.error().message, c.message);
    }
}

// Each byte gives 7 bits, lowest first, and its high bit says another follows: 0x80 0x01 is 0 + (1
// << 7) = 128. Nine bytes fill 63 bits and a tenth supplies the last one, so a tenth byte that
// still asks for more yields no value, as does input ending early.
TEST(RarCrypt, ReadsVariableLengthIntegers) {
    const struct {
        Bytes bytes;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {{0x05}, 5},
        {{0x80, 0x01}, 128},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~std::uint64_t{0}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81}, std::nullopt},
        {{0x80}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        EXPECT_EQ(rar::read_vint(c.bytes, at), c.value);
    }
}

std::array<std::uint8_t, 32> openssl_pbkdf2(const std::string& password, const std::array<std::uint8_t, 16>& salt,
                                            int iterations) {
    std::array<std::uint8_t, 32> out{};
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), 16, iterations, EVP_sha256(), 32,
                      out.data());
    return out;
}

// The keyed CRC is HMAC-SHA256 of the CRC's little-endian bytes, folded to 32 bits.
TEST(RarCrypt, KeysACrcThroughHmacSha256) {
    std::array<std::uint8_t, 32> key{};
    // The bytes run from 3 to 158 without repeating, so a key read in the wrong order would change
    // the result.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 5 + 3);
    for (std::uint32_t crc : {0u, 0xa9fa1485u, 0xFFFFFFFFu}) {
        // Shifting fixes the byte order whatever the host's: 0xa9fa1485 becomes 85 14 fa a9.
        const std::uint8_t raw[4] = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                                     static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
        std::uint8_t mac[32];
        unsigned len = 0;
        HMAC(EVP_sha256(), key.data(), 32, raw, 4, mac, &len);
        std::uint32_t folded = 0;
        // The 32-byte MAC is taken as eight little-endian words, XORed together.
        for (int i = 0; i < 32; i += 4)
            folded ^= std::uint32_t{mac[i]} | std::uint32_t{mac[i + 1]} << 8 | std::uint32_t{mac[i + 2]} << 16 |
                      std::uint32_t{mac[i + 3]} << 24;
        EXPECT_EQ(rar_crypt::keyed_crc(key, crc), folded);
    }
}

// One derivation yields three values, at 2^cost, 2^cost + 16 and 2^cost + 32 iterations: 1, 17 and
// 33 for cost 0, or 1024, 1040 and 1056 for cost 10.
TEST(RarCrypt, DerivesTheKeyAndCheckValueAsPbkdf2) {
    std::array<std::uint8_t, 16> salt{};
    for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The 100-character password exceeds SHA-256's 64-byte block, which makes HMAC hash it first;
    // the others cover empty and non-ASCII input.
    for (const std::string& password : std::vector<std::string>{"password", "", "пароль", std::string(100, 'x')}) {
        for (unsigned cost : {0u, 5u, 10u}) {
            SCOPED_TRACE(password + " " + std::to_string(cost));
            const auto d = rar_crypt::derive(password, salt, cost);
            EXPECT_EQ(d.key, openssl_pbkdf2(password, salt, 1 << cost));
            EXPECT_EQ(d.hash_key, openssl_pbkdf2(password, salt, (1 << cost) + 16));
            const auto more = openssl_pbkdf2(password, salt, (1 << cost) + 32);
            // The 32 bytes fold to 8 by XORing those 8 apart: check[0] combines bytes 0, 8, 16 and
            // 24.
            for (int i = 0; i < 8; ++i) EXPECT_EQ(d.check[i], more[i] ^ more[i + 8] ^ more[i + 16] ^ more[i + 24]);
        }
    }
}

TEST(RarCrypt, CachesOneDerivationPerSaltAndCost) {
    rar_crypt::KeyCache cache;
    std::array<std::uint8_t, 16> a{}, b{};
    b[0] = 1;
    // `auto` copies the key, so later lookups cannot alter the value they are compared with.
    const auto first = cache.get("pw", a, 4).key;
    EXPECT_EQ(cache.get("pw", a, 4).key, first);
    EXPECT_EQ(cache.derivations(), 1u);
    EXPECT_NE(cache.get("pw", b, 4).key, first);
    // Only the counter matters here: the same salt at another cost is the third derivation.
    cache.get("pw", a, 5);
    EXPECT_EQ(cache.derivations(), 3u);
}

std::string hex(std::span<const std::uint8_t> b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto v : b) out += {digits[v >> 4], digits[v & 15]};
    return out;
}

// The RAR 3.x derivation: values from a separate SHA-1 computation of the same scheme; the fixture
// archives prove it against real files. The second password leaves the BMP (a surrogate pair).
TEST(RarCrypt, DerivesRar3KeysAndIvs) {
    const std::array<std::uint8_t, 8> counting{0, 1, 2, 3, 4, 5, 6, 7};
    std::array<std::uint8_t, 8> ones;
    ones.fill(0xFF);
    struct Case {
        const char* password;
        std::array<std::uint8_t, 8> salt;
        const char* key;
        const char* iv;
    } cases[] = {
        {"password", counting, "206eadbb5cd2662851d67d0649787a85", "047c6691e30a091ee3605d5b9a6dfc1e"},
        {"p\xC3\xA4\xF0\x9F\x98\x80", ones, "081fcd60dcf0464457d2f9e5faaab443", "b22e7276e52b858b73c85a507b910f1c"},
    };
    rar_crypt::Rar3KeyCache cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const auto& d = cache.get(c.password, c.salt);
        EXPECT_EQ(hex(d.key), c.key);
        EXPECT_EQ(hex(d.iv), c.iv);
    }
    // The first pair is asked for again after another was derived, so the count stays at 2 only if
    // the cache keeps earlier entries.
    cache.get("password", counting);
    EXPECT_EQ(cache.derivations(), 2u);
}

TEST(RarCrypt, DecryptsCbcAcrossCalls) {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> iv{};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<std::uint8_t>(0xA0 + i);
    Bytes plain(48);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 3);
    Bytes cipher(48);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    // The 48 bytes are three whole AES blocks, so without padding the update call writes them all
    // and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), 48);
    EVP_CIPHER_CTX_free(ctx);

    // Decryption overwrites its input, so each check starts from a fresh copy of the ciphertext
    // and a new CBC state.
    Bytes whole = cipher;
    auto cbc = rar_crypt::new_cbc(key, iv);
    rar_crypt::cbc_decrypt_blocks(cbc, whole);
    EXPECT_EQ(whole, plain);

    Bytes split = cipher;
    cbc = rar_crypt::new_cbc(key, iv);
    // The second call needs the ciphertext block at bytes 16 to 31 for chaining, but that has been
    // overwritten by plaintext. The state must carry it over, or the third block comes out wrong.
    rar_crypt::cbc_decrypt_blocks(cbc, {split.data(), 32});
    rar_crypt::cbc_decrypt_blocks(cbc, {split.data() + 32, 16});
    EXPECT_EQ(split, plain);

    // 40 bytes: two blocks decrypted, the 8-byte tail left as it was.
    Bytes tail = cipher;
    cbc = rar_crypt::new_cbc(key, iv);
    rar_crypt::cbc_decrypt_blocks(cbc, {tail.data(), 40});
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 32, plain.begin()));
    // The comparison runs to byte 48, so it also catches a write past the 40 bytes handed over.
    EXPECT_TRUE(std::equal(tail.begin() + 32, tail.end(), cipher.begin() + 32));
}

}  // namespace
}  // namespace kz::source
