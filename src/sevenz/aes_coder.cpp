// 7zAES: AES-256-CBC through OpenSSL, with the key derived from the password by iterated SHA-256.

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/crypto_library.h"
#include "sevenz/coders.h"
#include "sevenz/utf16.h"

namespace kz::sevenz {
namespace {

constexpr unsigned kMaxCyclesPower = 24;  // what writers use is 19; more is a hostile header
// A multiple of 16, so a full buffer decrypts completely and only the end of the input can leave a
// remainder.
constexpr std::size_t kInputBuffer = 128 * 1024;
constexpr std::size_t kMaxKeys = 8;

struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* c) const { crypto::lib().EVP_MD_CTX_free(c); }
};
struct EvpCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { crypto::lib().EVP_CIPHER_CTX_free(c); }
};

class AesStream final : public InStream {
public:
    explicit AesStream(StreamPtr input) : input_(std::move(input)), in_(kInputBuffer), out_(kInputBuffer) {}
    // explicit_bzero is used because an ordinary memset on memory about to be freed may be
    // optimised away.
    ~AesStream() override { explicit_bzero(key_.data(), key_.size()); }

    // Must succeed before the first read, which decrypts through the context set up here.
    [[nodiscard]] Result<void> init(const AesKey& key, const std::uint8_t (&iv)[16]) {
        key_ = key;
        ctx_.reset(crypto::lib().EVP_CIPHER_CTX_new());
        if (!ctx_ || crypto::lib().EVP_DecryptInit_ex(ctx_.get(), crypto::lib().EVP_aes_256_cbc(), nullptr, key_.data(),
                                                      iv) != 1)
            return fail_corrupt("7z: cannot start AES");
        // With padding on, OpenSSL would hold back the last block until a final call, which this
        // stream does not make. With it off, whole blocks in give the same number of bytes out, so
        // out_ needs no spare room.
        crypto::lib().EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);
        return {};
    }

    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (out.empty()) return std::size_t{0};
        // Decrypts more only once the previous output is used up. If the refill leaves out_len_ at
        // 0, the read below returns 0, which is the end of the stream; short reads are normal.
        if (out_pos_ == out_len_) KZ_TRY_VOID(refill());
        const std::size_t n = std::min(out.size(), out_len_ - out_pos_);
        std::memcpy(out.data(), out_.data() + out_pos_, n);
        out_pos_ += n;
        return n;
    }

private:
    // Decrypts the next whole blocks of ciphertext; nothing at the end of the input.
    [[nodiscard]] Result<void> refill() {
        out_pos_ = out_len_ = 0;
        std::size_t got = carry_;
        // The input may return less than asked for, so reading goes on until the buffer is full or
        // the input ends.
        while (got < in_.size()) {
            const auto n = KZ_TRY(input_->read(std::span(in_).subspan(got)));
            if (n == 0) break;
            got += n;
        }
        // If the input ends with 100 bytes in the buffer, 96 are decrypted and 4 carried over. The
        // next refill then finds 4 bytes and no whole block, and reports the damage after the good
        // data has been handed out.
        const std::size_t whole = got & ~std::size_t{15};
        if (whole == 0) {
            if (got != 0) return fail_corrupt("7z: encrypted data is not a whole number of AES blocks");
            return {};
        }
        int len = 0;
        // The context carries the CBC chain from one call to the next, so ciphertext has to pass
        // through here once and in order.
        if (crypto::lib().EVP_DecryptUpdate(ctx_.get(), out_.data(), &len, in_.data(), static_cast<int>(whole)) != 1)
            return fail_corrupt("7z: AES decryption failed");
        carry_ = got - whole;
        std::memmove(in_.data(), in_.data() + whole, carry_);
        out_len_ = static_cast<std::size_t>(len);
        return {};
    }

    StreamPtr input_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    std::size_t carry_ = 0, out_pos_ = 0, out_len_ = 0;
    std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree> ctx_;
    AesKey key_{};
};

}  // namespace

Result<AesKey> derive_aes_key(std::span<const std::uint8_t> salt, std::string_view password, unsigned cycles_power) {
    auto pw = utf8_to_utf16le(password);
    AesKey key{};
    // This value means no hashing: salt and then password bytes fill the key directly, cut off at
    // 32 bytes or padded with zeros. It is tested before the rounds limit, which it would fail.
    if (cycles_power == 0x3F) {
        std::size_t n = 0;
        for (const auto b : salt)
            if (n < key.size()) key[n++] = b;
        for (const auto b : pw)
            if (n < key.size()) key[n++] = b;
        explicit_bzero(pw.data(), pw.size());
        return key;
    }
    if (cycles_power > kMaxCyclesPower)
        return fail(Error::unsupported("7z: AES key rounds 2^" + std::to_string(cycles_power) + " are too many"));
    // Hash many rounds per call: one round is only a few dozen bytes.
    const std::size_t round = salt.size() + pw.size() + 8;
    const std::uint64_t rounds = std::uint64_t{1} << cycles_power;
    // At least one round per batch, as a very long password can make a round larger than 16384
    // bytes.
    const std::size_t per_batch = std::max<std::size_t>(1, 16384 / round);
    std::vector<std::uint8_t> batch(round * per_batch);
    // Salt and password are the same in every round, so they are laid out once and only the
    // counters change from batch to batch.
    for (std::size_t i = 0; i < per_batch; ++i) {
        std::copy(salt.begin(), salt.end(), batch.begin() + i * round);
        std::copy(pw.begin(), pw.end(), batch.begin() + i * round + salt.size());
    }
    std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree> ctx(crypto::lib().EVP_MD_CTX_new());
    if (!ctx || crypto::lib().EVP_DigestInit_ex(ctx.get(), crypto::lib().EVP_sha256(), nullptr) != 1)
        return fail_corrupt("7z: SHA-256 failed");
    for (std::uint64_t done = 0; done < rounds;) {
        // The last batch is usually partial: 2^19 rounds at 682 each take 768 full batches and one
        // of 512.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(per_batch, rounds - done));
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t* counter = batch.data() + i * round + salt.size() + pw.size();
            const std::uint64_t c = done + i;
            // The counter is little-endian and runs on across batches, so the digest is the same
            // whatever the batch size.
            for (int b = 0; b < 8; ++b) counter[b] = static_cast<std::uint8_t>(c >> (8 * b));
        }
        crypto::lib().EVP_DigestUpdate(ctx.get(), batch.data(), n * round);
        done += n;
    }
    unsigned len = 0;
    crypto::lib().EVP_DigestFinal_ex(ctx.get(), key.data(), &len);
    // The batch holds a copy of the password for every round in it, so it is wiped along with the
    // password itself.
    explicit_bzero(batch.data(), batch.size());
    explicit_bzero(pw.data(), pw.size());
    return key;
}

KeyCache::~KeyCache() {
    for (auto& e : entries_) explicit_bzero(e.key.data(), e.key.size());
}

Result<AesKey> KeyCache::key(std::span<const std::uint8_t> salt, std::string_view password, unsigned cycles_power) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.cycles_power == cycles_power && std::ranges::equal(e.salt, salt)) return e.key;
    }
    {
        // Writers use one salt per archive; a header asking for many keys only asks for work.
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kMaxKeys) return fail(Error::unsupported("7z: the archive asks for too many AES keys"));
    }
    // Derivation is slow, so it runs without the lock and other threads can still look up keys.
    // Two threads that miss on the same salt at once each derive it; a failure adds no entry.
    const auto key = KZ_TRY(derive_aes_key(salt, password, cycles_power));
    std::lock_guard lock(mutex_);
    entries_.push_back({{salt.begin(), salt.end()}, cycles_power, key});
    return key;
}

Result<StreamPtr> make_aes(std::span<const std::uint8_t> props, std::string_view password, StreamPtr input,
                           KeyCache* keys) {
    if (password.empty()) return fail(Error::password_required());
    if (auto ready = crypto::available(); !ready) return fail(Error::unsupported("7z: " + ready.error()));
    if (props.empty()) return fail_corrupt("7z: AES properties are missing");
    // The low six bits are the cycles power; the top two flag a salt and an IV.
    const unsigned cycles_power = props[0] & 0x3F;
    std::size_t salt_size = 0, iv_size = 0;
    std::size_t pos = 1;
    if (props[0] & 0xC0) {
        if (props.size() < 2) return fail_corrupt("7z: AES properties are cut short");
        // Each size is a flag bit plus a nibble, so 16 at most, which is what iv can hold. Bytes
        // 0x53 0x07 mean 2^19 rounds, no salt and an IV of 1 + 7 = 8 bytes, 10 property bytes in
        // all.
        salt_size = ((props[0] >> 7) & 1) + (props[1] >> 4);
        iv_size = ((props[0] >> 6) & 1) + (props[1] & 0x0F);
        pos = 2;
    }
    if (props.size() != pos + salt_size + iv_size) return fail_corrupt("7z: AES properties have the wrong size");
    const auto salt = props.subspan(pos, salt_size);
    // An IV shorter than 16 bytes is filled up with zeros at its end.
    std::uint8_t iv[16] = {};
    std::copy_n(props.data() + pos + salt_size, iv_size, iv);
    const auto key =
        keys ? KZ_TRY(keys->key(salt, password, cycles_power)) : KZ_TRY(derive_aes_key(salt, password, cycles_power));
    auto s = std::make_unique<AesStream>(std::move(input));
    KZ_TRY_VOID(s->init(key, iv));
    return StreamPtr(std::move(s));
}

}  // namespace kz::sevenz
