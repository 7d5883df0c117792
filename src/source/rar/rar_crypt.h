#pragma once
// The RAR5 encryption pieces the RAR source uses: the file encryption record of a header's extra area,
// the per-open key cache (PBKDF2-HMAC-SHA256 with the key after 2^cost iterations and the password
// check value after 32 more) and an AES-256-CBC decryptor whose chaining block carries over between
// calls, so a member's data can be decrypted as it is read; and the RAR 3.x scheme of RAR4 archives
// (SHA-1 key and IV derivation, AES-128-CBC) with its own per-salt cache. No password, key or salt is ever written
// anywhere: passwords come from the user, salts and IVs from the archive, and keys are wiped when their
// holders die.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/crypto_library.h"
#include "source/open_error.h"

namespace kz::source {

namespace rar {

struct FileEncryption {
    bool has_check = false;
    std::array<std::uint8_t, 8> check{};  // when has_check
    bool keyed_checksums = false;         // the file's checksums are computed with a key
    std::uint8_t kdf_cost = 0;            // 0 to 24
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 16> iv{};
};

// The RAR variable-length integer at `at` in `bytes` (7 bits per byte, lowest group first, at most 10
// bytes, the tenth holding only bit 63); `at` moves past it. None when the bytes end first or the tenth
// byte asks for more.
std::optional<std::uint64_t> read_vint(std::span<const std::uint8_t> bytes, std::size_t& at);

// The file encryption record of a file header's extra area, none when it has none.
[[nodiscard]] std::expected<std::optional<FileEncryption>, OpenError> parse_file_encryption(
    std::span<const std::uint8_t> extra);

}  // namespace rar

namespace rar_crypt {

inline constexpr unsigned kMaxKdfCost = 24;

struct Derived {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 32> hash_key{};  // keys the stored checksums of members that ask for it
    std::array<std::uint8_t, 8> check{};
};

// PBKDF2-HMAC-SHA256 of the password and salt with 2^cost iterations (the key), continued to 16 more
// (the checksum key) and to 32 more (folded to 8 bytes: the password check value).
Derived derive(std::string_view password, std::span<const std::uint8_t, 16> salt, unsigned cost);

// The CRC-32 of a member with keyed checksums as the archive stores it: HMAC-SHA256 under the checksum
// key of the CRC's four little-endian bytes, folded to 32 bits by exclusive-or of its 4-byte groups.
std::uint32_t keyed_crc(std::span<const std::uint8_t, 32> hash_key, std::uint32_t crc);

// Derived values of one archive open with one password, keyed by salt and cost.
class KeyCache {
public:
    KeyCache() = default;
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;
    ~KeyCache();
    const Derived& get(std::string_view password, std::span<const std::uint8_t, 16> salt, unsigned cost);
    // Derivations run so far (for tests).
    std::size_t derivations() const { return entries_.size(); }

private:
    struct Entry {
        std::array<std::uint8_t, 16> salt;
        unsigned cost;
        Derived value;
    };
    std::vector<std::unique_ptr<Entry>> entries_;  // few: writers use one salt per archive or per file
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { crypto::lib().EVP_CIPHER_CTX_free(c); }
};

// AES-256-CBC decryption with the chaining block kept between calls.
class Cbc {
public:
    explicit Cbc(std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx) : ctx_(std::move(ctx)) {}
    EVP_CIPHER_CTX* ctx() const { return ctx_.get(); }

private:
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx_;
};

Cbc new_cbc(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> iv);
// Decrypts the whole 16-byte blocks of `data` in place; a shorter tail is left unchanged.
void cbc_decrypt_blocks(Cbc& cbc, std::span<std::uint8_t> data);

// The RAR 1.5-4.x (3.x scheme) AES-128 key and IV of a password and an 8-byte salt: SHA-1 over
// 0x40000 rounds of the UTF-16LE password, the salt and a 3-byte round counter; an IV byte is taken
// from the running digest every 0x4000 rounds.
struct Rar3Derived {
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> iv{};
};
Rar3Derived derive_rar3(std::string_view password, std::span<const std::uint8_t, 8> salt);

// Derived RAR 3.x keys of one archive open with one password, keyed by salt; wiped when it dies.
class Rar3KeyCache {
public:
    Rar3KeyCache() = default;
    Rar3KeyCache(const Rar3KeyCache&) = delete;
    Rar3KeyCache& operator=(const Rar3KeyCache&) = delete;
    ~Rar3KeyCache();
    const Rar3Derived& get(std::string_view password, std::span<const std::uint8_t, 8> salt);
    // Whether the key of `salt` is derived already (get costs nothing then).
    bool contains(std::span<const std::uint8_t, 8> salt) const { return find(salt) != nullptr; }
    // Derivations run so far.
    std::size_t derivations() const { return entries_.size(); }
    // Called after each derivation with the count so far (tests raise a cancel mid-scan through it).
    void on_derive(std::function<void(std::size_t)> hook) { on_derive_ = std::move(hook); }

private:
    struct Entry {
        std::array<std::uint8_t, 8> salt;
        Rar3Derived value;
    };
    const Entry* find(std::span<const std::uint8_t, 8> salt) const;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::function<void(std::size_t)> on_derive_;
};

// AES-128-CBC decryption with the chaining block kept between calls (cbc_decrypt_blocks drives it).
Cbc new_cbc128(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t, 16> iv);

}  // namespace rar_crypt
}  // namespace kz::source
