#include "source/zip/zip_entry_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "common/try.h"
#include "source/zip/deflate64.h"
#include "source/zip/zip_crypto.h"

namespace kz::source::zip {
namespace {

constexpr std::size_t kChunk = 65'536;

IoError bad(const ZipEntryInfo& e, const std::string& what) {
    return IoError::make(IoErrorKind::InvalidData, "zip: " + e.name + ": " + what);
}

// The entry's stored bytes, read in chunks and decrypted on the way.
class StoredData {
public:
    StoredData(const RandomAccess& file, std::uint64_t offset, std::uint64_t length)
        : file_(file), offset_(offset), left_(length), buf_(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk))) {}

    // Reads the first n raw bytes (encryption headers) without decrypting them.
    IoResult<void> take_raw(std::span<std::uint8_t> out, const ZipEntryInfo& e) {
        if (left_ < out.size()) return std::unexpected(bad(e, "encrypted data is too short"));
        const std::size_t got = KZ_TRY(file_.read_at(offset_, out));
        if (got != out.size()) return std::unexpected(bad(e, "data runs past the end of the archive"));
        offset_ += got;
        left_ -= got;
        return {};
    }
    void set_traditional(std::unique_ptr<TraditionalCipher> c) { traditional_ = std::move(c); }
    void set_aes(std::unique_ptr<AesDecryptor> a) { aes_ = std::move(a); }
    AesDecryptor* aes() { return aes_.get(); }
    std::uint64_t left() const { return left_; }
    // Keeps the last `n` bytes out of the data (the AES authentication code).
    void hold_back(std::uint64_t n) { left_ -= std::min(left_, n); }

    // The next decrypted chunk; empty at the end.
    IoResult<std::span<std::uint8_t>> next(const ZipEntryInfo& e) {
        auto chunk = KZ_TRY(raw_chunk(e));
        if (traditional_) traditional_->decrypt(chunk);
        if (aes_) KZ_TRY_VOID(aes_->decrypt(chunk));
        return chunk;
    }
    // Passes the rest of the data through authentication without decrypting it.
    IoResult<void> authenticate_rest(const ZipEntryInfo& e) {
        while (true) {
            auto chunk = KZ_TRY(raw_chunk(e));
            if (chunk.empty()) return {};
            KZ_TRY_VOID(aes_->authenticate(chunk));
        }
    }
    std::uint64_t offset() const { return offset_; }

private:
    IoResult<std::span<std::uint8_t>> raw_chunk(const ZipEntryInfo& e) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size()));
        auto chunk = std::span(buf_).first(n);
        if (n == 0) return chunk;
        const std::size_t got = KZ_TRY(file_.read_at(offset_, chunk));
        if (got != n) return std::unexpected(bad(e, "data runs past the end of the archive"));
        offset_ += n;
        left_ -= n;
        return chunk;
    }

    const RandomAccess& file_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::vector<std::uint8_t> buf_;
    std::unique_ptr<TraditionalCipher> traditional_;
    std::unique_ptr<AesDecryptor> aes_;
};

struct ZStreamEnd {
    void operator()(z_stream* z) const {
        inflateEnd(z);
        delete z;
    }
};

// Copies or inflates into `out` until it holds `limit` bytes or the data ends.
IoResult<void> decompress(StoredData& data, const ZipEntryInfo& e, std::uint16_t method, std::size_t limit,
                          ByteBuffer& out) {
    const std::size_t start = out.size();
    if (method == kMethodStored) {
        while (out.size() - start < limit) {
            auto chunk = KZ_TRY(data.next(e));
            if (chunk.empty()) break;
            const std::size_t take = std::min(chunk.size(), limit - (out.size() - start));
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
        }
        return {};
    }
    if (method == kMethodDeflate64) {
        // A rare method: its compressed data is gathered whole (it lies inside the file, which bounds it).
        std::vector<std::uint8_t> packed;
        if (!can_allocate(data.left())) return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "archive entry too large to allocate"));
        packed.reserve(static_cast<std::size_t>(data.left()));
        while (true) {
            auto chunk = KZ_TRY(data.next(e));
            if (chunk.empty()) break;
            packed.insert(packed.end(), chunk.begin(), chunk.end());
        }
        if (auto r = inflate64(packed, limit, out); !r) return std::unexpected(bad(e, r.error()));
        return {};
    }
    if (method != kMethodDeflate)
        return std::unexpected(bad(e, "compression method " + std::to_string(method) + " is not supported"));
    std::unique_ptr<z_stream, ZStreamEnd> z(new z_stream{});
    if (inflateInit2(z.get(), -15) != Z_OK) return std::unexpected(bad(e, "cannot start inflate"));
    // The output grows as it fills, in doubling steps (within what the caller reserved, so nothing moves), so
    // a size from the directory never touches more memory than about twice what the data really produces.
    std::size_t produced = 0;
    std::size_t have = 0;
    bool ended = false;
    while (produced < limit && !ended) {
        auto chunk = KZ_TRY(data.next(e));
        if (chunk.empty()) break;
        z->next_in = chunk.data();
        z->avail_in = static_cast<uInt>(chunk.size());
        while (z->avail_in > 0 && produced < limit) {
            if (produced == have) {
                have = std::min(limit, std::max(have * 2, kChunk * 4));
                out.resize(start + have);
            }
            const std::size_t room = std::min<std::size_t>(have - produced, 1u << 30);
            z->next_out = out.data() + start + produced;
            z->avail_out = static_cast<uInt>(room);
            const int rc = inflate(z.get(), Z_NO_FLUSH);
            produced += room - z->avail_out;
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return std::unexpected(bad(e, std::string("corrupt deflate data") + (z->msg ? std::string(": ") + z->msg : "")));
            if (rc == Z_BUF_ERROR && z->avail_in > 0 && z->avail_out > 0)
                return std::unexpected(bad(e, "corrupt deflate data"));
        }
    }
    out.resize(start + produced);
    return {};
}

}  // namespace

IoResult<void> read_entry(const RandomAccess& file, const ZipDirectory& dir, const ZipEntryInfo& e,
                          const EntryRead& how, ByteBuffer& out) {
    const std::uint64_t offset = KZ_TRY(locate_entry_data(file, dir, e));
    StoredData data(file, offset, e.compressed_size);
    std::uint16_t method = e.method;
    bool check_crc = true;
    if (e.encrypted) {
        if (!how.password) return std::unexpected(bad(e, "the entry is encrypted and needs a password"));
        if (e.method == kMethodAes) {
            if (e.aes_strength < 1 || e.aes_strength > 3) return std::unexpected(bad(e, "unknown AES key strength"));
            std::array<std::uint8_t, 16> salt{};
            const std::size_t salt_len = AesDecryptor::salt_size(e.aes_strength);
            KZ_TRY_VOID(data.take_raw(std::span(salt).first(salt_len), e));
            std::array<std::uint8_t, 2> verifier{};
            KZ_TRY_VOID(data.take_raw(verifier, e));
            if (data.left() < 10) return std::unexpected(bad(e, "encrypted data is too short"));
            data.hold_back(10);
            auto aes = AesDecryptor::create(*how.password, e.aes_strength, std::span(salt).first(salt_len), verifier);
            if (!aes) return std::unexpected(bad(e, aes.error().message.substr(5)));
            data.set_aes(std::move(*aes));
            method = e.aes_method;
            check_crc = e.aes_version != 2;  // AE-2 stores no CRC: the HMAC stands in for it
        } else {
            std::array<std::uint8_t, 12> header{};
            KZ_TRY_VOID(data.take_raw(header, e));
            auto cipher = std::make_unique<TraditionalCipher>(*how.password);
            const std::uint8_t check =
                static_cast<std::uint8_t>(e.flags & 0x8 ? e.mod_time >> 8 : e.crc32 >> 24);
            if (!cipher->accept_header(header, check)) return std::unexpected(bad(e, "invalid password"));
            data.set_traditional(std::move(cipher));
        }
    } else if (e.method == kMethodAes) {
        return std::unexpected(bad(e, "AES data without the encryption flag"));
    }

    const std::size_t start = out.size();
    const std::size_t limit = static_cast<std::size_t>(how.want);
    KZ_TRY_VOID(decompress(data, e, method, limit, out));
    if (!how.whole) return {};
    if (out.size() - start < limit) return std::unexpected(bad(e, "the entry is shorter than its recorded size"));
    if (check_crc) {
        uLong crc = ::crc32(0, nullptr, 0);
        const std::uint8_t* p = out.data() + start;
        for (std::size_t left = limit; left > 0;) {
            const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            crc = ::crc32(crc, p, n);
            p += n;
            left -= n;
        }
        if (static_cast<std::uint32_t>(crc) != e.crc32) return std::unexpected(bad(e, "CRC-32 mismatch"));
    }
    if (AesDecryptor* aes = data.aes()) {
        KZ_TRY_VOID(data.authenticate_rest(e));
        std::array<std::uint8_t, 10> code{};
        const std::size_t got = KZ_TRY(file.read_at(data.offset(), code));
        if (got != code.size()) return std::unexpected(bad(e, "the authentication code is missing"));
        if (!KZ_TRY(aes->verify(code))) return std::unexpected(bad(e, "authentication failed (wrong password or damaged data)"));
    }
    return {};
}

}  // namespace kz::source::zip
