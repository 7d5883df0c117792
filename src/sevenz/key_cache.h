#pragma once
// The AES keys of one archive open, derived once per salt and round count and shared by the threads that
// decode its blocks. Deriving a key costs up to 2^24 SHA-256 rounds; a non-solid archive may hold many
// blocks with the same salt. The cache lives only as long as the open and wipes its keys when it dies;
// it derives at most 8 different keys, as writers use one salt for a whole archive.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "sevenz/error.h"

namespace kz::sevenz {

using AesKey = std::array<std::uint8_t, 32>;

// The 7zAES key: SHA-256 over 2^cycles_power rounds of (salt, password as UTF-16LE, round number as 8
// little-endian bytes); with cycles_power 0x3F, salt and password bytes themselves, zero-padded.
[[nodiscard]] Result<AesKey> derive_aes_key(std::span<const std::uint8_t> salt, std::string_view password,
                                            unsigned cycles_power);

class KeyCache {
public:
    KeyCache() = default;
    KeyCache(const KeyCache&) = delete;
    ~KeyCache();
    [[nodiscard]] Result<AesKey> key(std::span<const std::uint8_t> salt, std::string_view password,
                                     unsigned cycles_power);

private:
    struct Entry {
        std::vector<std::uint8_t> salt;
        unsigned cycles_power;
        AesKey key;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;  // guarded by mutex_; one password per open, so salt and rounds identify a key
};

}  // namespace kz::sevenz
