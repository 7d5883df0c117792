/*
 * Decrypts ZIP entries in two ways. TraditionalCipher keeps three running keys that are stirred
 * with each plain byte. AesDecryptor derives its keys from the password in create(), then XORs the
 * data with encrypted counter blocks while a MAC runs over the encrypted bytes. Both work in place
 * and carry state from call to call, so the data must arrive in order and without gaps, and
 * verify() comes after the last of it.
 */
#include "source/zip/zip_crypto.h"

#include <openssl/core_names.h>
#include <string.h>  // explicit_bzero

#include <vector>

#include "common/crypto_library.h"

namespace kz::source::zip {
namespace {

// CRC-32 of each single byte, worked out at compile time with the reflected polynomial. Entry 128
// shifts right seven times to 1, and the eighth step gives 0xEDB88320.
struct CrcTable {
    std::uint32_t t[256];
    constexpr CrcTable() : t() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
    }
};
constexpr CrcTable kCrc;

std::uint32_t crc_byte(std::uint32_t crc, std::uint8_t b) { return kCrc.t[(crc ^ b) & 0xFF] ^ (crc >> 8); }

IoError crypto_error(const char* what) { return IoError::make(IoErrorKind::InvalidData, std::string("zip: ") + what); }

}  // namespace

TraditionalCipher::TraditionalCipher(std::string_view password) {
    for (char c : password) update(static_cast<std::uint8_t>(c));
}

// The order matters: the second key uses the new low byte of the first, and the third uses the new
// top byte of the second.
void TraditionalCipher::update(std::uint8_t plain) {
    k0_ = crc_byte(k0_, plain);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134'775'813u + 1;
    k2_ = crc_byte(k2_, static_cast<std::uint8_t>(k1_ >> 24));
}

void TraditionalCipher::decrypt(std::span<std::uint8_t> data) {
    for (std::uint8_t& b : data) {
        // With k2_ = 0x1234, t is 0x1236, and bits 8 to 15 of 0x1236 * 0x1237 give the mask 0xB5.
        // The keys then advance with the decrypted byte, not the encrypted one.
        const std::uint32_t t = (k2_ | 2) & 0xFFFF;  // 32 bits: the product of two 16-bit values overflows int
        b ^= static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
        update(b);
    }
}

// Run this once before the entry's data, since decrypting the 12 bytes also moves the keys to
// where the data starts. One byte is compared, so a wrong password still matches about once in 256
// tries.
bool TraditionalCipher::accept_header(std::span<std::uint8_t, 12> header, std::uint8_t check) {
    decrypt(header);
    return header[11] == check;
}

// Owns the library handles. They start as null, which the free functions accept, so create() can
// return early at any step of the set-up.
struct AesDecryptor::State {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* mac_ctx = nullptr;
    std::uint8_t counter[16] = {};
    std::uint8_t stream[16] = {};        // the key stream of the current block
    std::size_t used = 16;               // bytes of `stream` already applied
    std::vector<std::uint8_t> counters;  // a run of counter blocks encrypted at once

    ~State() {
        crypto::lib().EVP_CIPHER_CTX_free(cipher);
        crypto::lib().EVP_MAC_CTX_free(mac_ctx);
        crypto::lib().EVP_MAC_free(mac);
        explicit_bzero(stream, sizeof stream);
    }
    // Counts with the lowest byte first: 255, 0 becomes 0, 1. OpenSSL's own CTR mode counts from
    // the other end, which is why the blocks are built here and encrypted with ECB.
    void next_counter() {
        for (std::uint8_t& b : counter) {
            if (++b != 0) break;
        }
    }
};

AesDecryptor::AesDecryptor(std::unique_ptr<State> state) : state_(std::move(state)) {}
AesDecryptor::~AesDecryptor() = default;

IoResult<std::unique_ptr<AesDecryptor>> AesDecryptor::create(std::string_view password, std::uint8_t strength,
                                                             std::span<const std::uint8_t> salt,
                                                             std::span<const std::uint8_t, 2> verifier) {
    if (strength < 1 || strength > 3) return std::unexpected(crypto_error("unknown AES key strength"));
    if (auto ready = crypto::available(); !ready)
        return std::unexpected(IoError::make(IoErrorKind::Unsupported, "zip: " + ready.error()));
    const std::size_t key_len = 8 + 8 * static_cast<std::size_t>(strength);
    if (salt.size() != salt_size(strength)) return std::unexpected(crypto_error("AES salt has the wrong size"));
    // Holds the AES key, the MAC key of the same length and two check bytes. Strength 1 gives 16 +
    // 16 + 2 = 34 bytes; strength 3 fills all 66.
    std::uint8_t derived[2 * 32 + 2];
    const int derived_len = static_cast<int>(2 * key_len + 2);
    if (crypto::lib().PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                                             static_cast<int>(salt.size()), 1000, derived_len, derived) != 1)
        return std::unexpected(crypto_error("key derivation failed"));
    struct Wipe {
        std::uint8_t* p;
        std::size_t n;
        ~Wipe() { explicit_bzero(p, n); }
    } wipe{derived, sizeof derived};
    // Finds most wrong passwords before any data is read; the full check is left to verify().
    if (derived[2 * key_len] != verifier[0] || derived[2 * key_len + 1] != verifier[1])
        return std::unexpected(crypto_error("invalid password"));

    auto state = std::make_unique<State>();
    const EVP_CIPHER* kind = strength == 1   ? crypto::lib().EVP_aes_128_ecb()
                             : strength == 2 ? crypto::lib().EVP_aes_192_ecb()
                                             : crypto::lib().EVP_aes_256_ecb();
    state->cipher = crypto::lib().EVP_CIPHER_CTX_new();
    if (!state->cipher || crypto::lib().EVP_EncryptInit_ex(state->cipher, kind, nullptr, derived, nullptr) != 1 ||
        crypto::lib().EVP_CIPHER_CTX_set_padding(state->cipher, 0) != 1)
        return std::unexpected(crypto_error("AES set-up failed"));
    state->mac = crypto::lib().EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    state->mac_ctx = state->mac ? crypto::lib().EVP_MAC_CTX_new(state->mac) : nullptr;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {crypto::lib().OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_END};
    if (!state->mac_ctx || crypto::lib().EVP_MAC_init(state->mac_ctx, derived + key_len, key_len, params) != 1)
        return std::unexpected(crypto_error("HMAC set-up failed"));
    state->counter[0] = 0;  // the first block uses counter 1
    return std::unique_ptr<AesDecryptor>(new AesDecryptor(std::move(state)));
}

// Takes encrypted bytes and leaves the key stream where it is. decrypt() calls it itself, so the
// same bytes must not be passed to both.
IoResult<void> AesDecryptor::authenticate(std::span<const std::uint8_t> data) {
    if (!data.empty() && crypto::lib().EVP_MAC_update(state_->mac_ctx, data.data(), data.size()) != 1)
        return std::unexpected(crypto_error("HMAC failed"));
    return {};
}

// The MAC must see the bytes before the XOR changes them. Two calls of 20 bytes show the
// carry-over: the first uses one whole block and 4 bytes of the next, the second takes the
// remaining 12 and then 8 of a third.
IoResult<void> AesDecryptor::decrypt(std::span<std::uint8_t> data) {
    if (auto a = authenticate(data); !a) return a;
    State& s = *state_;
    std::size_t i = 0;
    while (i < data.size() && s.used < 16) data[i++] ^= s.stream[s.used++];
    // Whole blocks: encrypt their counters in one call, then XOR.
    const std::size_t blocks = (data.size() - i) / 16;
    if (blocks > 0) {
        s.counters.resize(blocks * 16);
        for (std::size_t b = 0; b < blocks; ++b) {
            s.next_counter();
            memcpy(s.counters.data() + b * 16, s.counter, 16);
        }
        int out_len = 0;
        // Encrypts in place, so the counter blocks become the key stream.
        if (crypto::lib().EVP_EncryptUpdate(s.cipher, s.counters.data(), &out_len, s.counters.data(),
                                            static_cast<int>(s.counters.size())) != 1)
            return std::unexpected(crypto_error("AES failed"));
        for (std::size_t k = 0; k < blocks * 16; ++k) data[i + k] ^= s.counters[k];
        i += blocks * 16;
    }
    if (i < data.size()) {
        s.next_counter();
        int out_len = 0;
        if (crypto::lib().EVP_EncryptUpdate(s.cipher, s.stream, &out_len, s.counter, 16) != 1)
            return std::unexpected(crypto_error("AES failed"));
        s.used = 0;
        while (i < data.size()) data[i++] ^= s.stream[s.used++];
    }
    return {};
}

// Ends the MAC, so call it once, after all the data. Only the first 10 of the 20 SHA-1 bytes are
// compared, in constant time. A mismatch is false; an error means that the library failed.
IoResult<bool> AesDecryptor::verify(std::span<const std::uint8_t, 10> code) {
    std::uint8_t full[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    if (crypto::lib().EVP_MAC_final(state_->mac_ctx, full, &len, sizeof full) != 1 || len < 10)
        return std::unexpected(crypto_error("HMAC failed"));
    return crypto::lib().CRYPTO_memcmp(full, code.data(), 10) == 0;
}

}  // namespace kz::source::zip
