#pragma once
// The two ZIP encryptions: the traditional PKWARE stream cipher and WinZip AES (PBKDF2-HMAC-SHA1 keys,
// AES in counter mode with a little-endian counter, an HMAC-SHA1 code over the encrypted data).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "source/io_error.h"

namespace kz::source::zip {

class TraditionalCipher {
public:
    explicit TraditionalCipher(std::string_view password);
    // Decrypts the 12-byte encryption header and answers whether its last byte matches `check`.
    [[nodiscard]] bool accept_header(std::span<std::uint8_t, 12> header, std::uint8_t check);
    void decrypt(std::span<std::uint8_t> data);

private:
    void update(std::uint8_t plain);
    std::uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

class AesDecryptor {
public:
    // The salt is 8, 12 or 16 bytes for strength 1, 2, 3. Fails when the password's verifier differs.
    [[nodiscard]] static IoResult<std::unique_ptr<AesDecryptor>> create(std::string_view password,
                                                                        std::uint8_t strength,
                                                                        std::span<const std::uint8_t> salt,
                                                                        std::span<const std::uint8_t, 2> verifier);
    ~AesDecryptor();
    AesDecryptor(const AesDecryptor&) = delete;
    AesDecryptor& operator=(const AesDecryptor&) = delete;

    static std::size_t salt_size(std::uint8_t strength) { return 4 + 4 * static_cast<std::size_t>(strength); }

    // Authenticates, then decrypts in place.
    [[nodiscard]] IoResult<void> decrypt(std::span<std::uint8_t> data);
    // Authenticates without decrypting (data after what the caller needed).
    [[nodiscard]] IoResult<void> authenticate(std::span<const std::uint8_t> data);
    // Whether the stored 10-byte code matches everything passed through.
    [[nodiscard]] IoResult<bool> verify(std::span<const std::uint8_t, 10> code);

private:
    struct State;
    explicit AesDecryptor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kz::source::zip
