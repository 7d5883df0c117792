#pragma once
// libcrypto (OpenSSL) lives in kz_crypto.so, loaded when an encrypted archive member first needs it, so that
// starting the viewer maps it only then (common/plugin_loader.h). The code that decrypts calls OpenSSL's
// functions through crypto::lib(), under their own names: crypto::lib().EVP_CIPHER_CTX_new().
//
// Roads into decryption ask crypto::available() first and give its error. Should one not, a missing plugin
// still cannot crash: lib() then gives functions that fail (null objects, 0 for "not done").

// The low-level SHA calls (RAR key derivation) are deprecated, not removed.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <expected>
#include <string>

#define KZ_CRYPTO_FUNCTIONS(X)                                                                                         \
    X(EVP_CIPHER_CTX_new)                                                                                              \
    X(EVP_CIPHER_CTX_free)                                                                                             \
    X(EVP_CIPHER_CTX_set_padding) X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_EncryptInit_ex)                     \
        X(EVP_EncryptUpdate) X(EVP_aes_128_cbc) X(EVP_aes_256_cbc) X(EVP_aes_128_ecb) X(EVP_aes_192_ecb)               \
            X(EVP_aes_256_ecb) X(EVP_MAC_fetch) X(EVP_MAC_free) X(EVP_MAC_CTX_new) X(EVP_MAC_CTX_free) X(EVP_MAC_init) \
                X(EVP_MAC_update) X(EVP_MAC_final) X(PKCS5_PBKDF2_HMAC_SHA1) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free)      \
                    X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(EVP_sha256) X(SHA1_Init)          \
                        X(SHA1_Update) X(SHA1_Final) X(SHA256_Init) X(SHA256_Update) X(SHA256_Final) X(SHA256)         \
                            X(OSSL_PARAM_construct_utf8_string) X(CRYPTO_memcmp)

namespace kz::crypto {

// The table is either all the plugin's functions or all failing ones, so a check that passes (MAC
// compare) is only reached after calls that only the real functions let through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // for files that included OpenSSL before this
struct Library {
#define KZ_CRYPTO_MEMBER(name) decltype(&::name) name;
    KZ_CRYPTO_FUNCTIONS(KZ_CRYPTO_MEMBER)
#undef KZ_CRYPTO_MEMBER
};
#pragma GCC diagnostic pop

// Loads kz_crypto.so when it is not loaded yet (once per process). Error: "Decryption support is not available:
// {the loader's words}".
[[nodiscard]] std::expected<void, std::string> available();

// OpenSSL's functions: the plugin's, or ones that fail when it cannot be loaded.
const Library& lib();

}  // namespace kz::crypto
