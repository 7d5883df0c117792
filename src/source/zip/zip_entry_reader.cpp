/*
 * Produces an entry's uncompressed bytes, either in one pass into a buffer (read_entry) or at
 * arbitrary offsets (the reader from entry_reader). Both paths find the data with
 * locate_entry_data, and whatever needs decoding flows through StoredData, which reads and
 * decrypts chunks, into a stored copy, zlib or Inflate64. prepare() has to run on a StoredData
 * before its first chunk is taken, since it consumes the encryption header, installs the cipher
 * and reports the method under the encryption. Random access over a forward-only decoder works by
 * decompressing and discarding up to the wanted offset, helped by saved decoder states.
 */
#include "source/zip/zip_entry_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "common/secret_string.h"
#include "common/try.h"
#include "source/zip/deflate64.h"
#include "source/zip/zip_crypto.h"

namespace kz::source::zip {
namespace {

// Size of one read of stored data, of the scratch buffer and of one Deflate64 step; output buffers
// start at four times this, 256 KiB.
constexpr std::size_t kChunk = 65'536;

IoError bad(const ZipEntryInfo& e, const std::string& what) {
    return IoError::make(IoErrorKind::InvalidData, "zip: " + e.name + ": " + what);
}

// The entry's stored bytes, read in chunks and decrypted on the way.
class StoredData {
public:
    // The buffer is no larger than the data, so small entries stay cheap. Only a reference to the
    // file is kept, so the file must outlive this object.
    StoredData(const RandomAccess& file, std::uint64_t offset, std::uint64_t length)
        : file_(file), offset_(offset), left_(length), buf_(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk))) {}

    // Reads the first n raw bytes (encryption headers) without decrypting them.
    [[nodiscard]] IoResult<void> take_raw(std::span<std::uint8_t> out, const ZipEntryInfo& e) {
        // Checked against what is left of the entry, not of the file, so a header can't be read
        // out of whatever follows the entry.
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
    // Counts encrypted bytes not yet read, without those held back.
    std::uint64_t left() const { return left_; }
    // Keeps the last `n` bytes out of the data (the AES authentication code).
    void hold_back(std::uint64_t n) { left_ -= std::min(left_, n); }

    // The next decrypted chunk; empty at the end.
    [[nodiscard]] IoResult<std::span<std::uint8_t>> next(const ZipEntryInfo& e) {
        // The chunk is a view of buf_ and is decrypted in place, so it is valid only until the
        // next call. prepare() installs at most one of the two ciphers.
        auto chunk = KZ_TRY(raw_chunk(e));
        if (traditional_) traditional_->decrypt(chunk);
        if (aes_) KZ_TRY_VOID(aes_->decrypt(chunk));
        return chunk;
    }
    // Passes the rest of the data through authentication without decrypting it.
    [[nodiscard]] IoResult<void> authenticate_rest(const ZipEntryInfo& e) {
        // Needs an AES decryptor to be set. Afterwards offset() is the position of the first byte
        // held back.
        while (true) {
            auto chunk = KZ_TRY(raw_chunk(e));
            if (chunk.empty()) return {};
            KZ_TRY_VOID(aes_->authenticate(chunk));
        }
    }
    std::uint64_t offset() const { return offset_; }

private:
    [[nodiscard]] IoResult<std::span<std::uint8_t>> raw_chunk(const ZipEntryInfo& e) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size()));
        auto chunk = std::span(buf_).first(n);
        // An empty chunk is the only sign of the end, so a short read must be an error and never
        // an empty or partial chunk.
        if (n == 0) return chunk;
        const std::size_t got = KZ_TRY(file_.read_at(offset_, chunk));
        if (got != n) return std::unexpected(bad(e, "data runs past the end of the archive"));
        offset_ += n;
        left_ -= n;
        return chunk;
    }

    const RandomAccess& file_;
    // offset_ + left_ stays at the end of the usable data: reads move both by the same amount, and
    // only hold_back() brings that end forward.
    std::uint64_t offset_;
    std::uint64_t left_;
    std::vector<std::uint8_t> buf_;
    std::unique_ptr<TraditionalCipher> traditional_;
    std::unique_ptr<AesDecryptor> aes_;
};

// zlib allocates its own state behind a z_stream, so inflateEnd has to run before the struct is
// deleted.
struct ZStreamEnd {
    void operator()(z_stream* z) const {
        inflateEnd(z);
        delete z;
    }
};

// Copies or inflates into `out` until it holds `limit` bytes or the data ends.
[[nodiscard]] IoResult<void> decompress(StoredData& data, const ZipEntryInfo& e, std::uint16_t method,
                                        std::size_t limit, ByteBuffer& out) {
    // Output is appended, so every position below counts from here and what `out` already held is
    // left alone.
    const std::size_t start = out.size();
    if (method == kMethodStored) {
        while (out.size() - start < limit) {
            auto chunk = KZ_TRY(data.next(e));
            if (chunk.empty()) break;
            // The last chunk may hold more than is wanted: with a limit of 100,000 the first chunk
            // gives 65,536 bytes and the second only 34,464.
            const std::size_t take = std::min(chunk.size(), limit - (out.size() - start));
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
        }
        return {};
    }
    if (method == kMethodDeflate64) {
        // The pull callback can only return bytes, and an empty span means the end of input to the
        // decoder. A read error is therefore parked here and looked at before the decoder's own
        // result, which would otherwise hide the real cause.
        std::optional<IoError> failed;
        const Inflate64::Pull pull = [&]() -> std::span<const std::uint8_t> {
            auto chunk = data.next(e);
            if (chunk) return *chunk;
            failed = std::move(chunk).error();
            return {};
        };
        Inflate64 d;
        // The output grows as it fills, as for Deflate below.
        std::size_t produced = 0;
        while (produced < limit && !d.ended()) {
            // The room equals what has been produced so far, but at least 256 KiB, so full rounds
            // take the output to 256 KiB, 512 KiB, 1 MiB and on up to the limit.
            const std::size_t room = std::min(limit - produced, std::max(produced, kChunk * 4));
            out.resize(start + produced + room);
            auto n = d.produce(std::span(out).subspan(start + produced, room), pull);
            if (failed) return std::unexpected(*failed);
            if (!n) return std::unexpected(bad(e, n.error()));
            produced += *n;
            // No progress without a proper end means the input ran out; going on would loop
            // forever.
            if (*n == 0) break;
        }
        out.resize(start + produced);
        return {};
    }
    if (method != kMethodDeflate)
        return std::unexpected(bad(e, "compression method " + std::to_string(method) + " is not supported"));
    std::unique_ptr<z_stream, ZStreamEnd> z(new z_stream{});
    // Negative window bits select raw deflate without a zlib header or checksum, which is how ZIP
    // stores it; 15 allows the full 32 KiB window.
    if (inflateInit2(z.get(), -15) != Z_OK) return std::unexpected(bad(e, "cannot start inflate"));
    // The output grows as it fills, in doubling steps (within what the caller reserved, so nothing moves), so
    // a size from the directory never touches more memory than about twice what the data really produces.
    std::size_t produced = 0;
    std::size_t have = 0;
    bool ended = false;
    while (produced < limit && !ended) {
        auto chunk = KZ_TRY(data.next(e));
        // Running out of data is no error here; the caller compares the length when it needs the
        // whole entry.
        if (chunk.empty()) break;
        z->next_in = chunk.data();
        z->avail_in = static_cast<uInt>(chunk.size());
        while (z->avail_in > 0 && produced < limit) {
            if (produced == have) {
                have = std::min(limit, std::max(have * 2, kChunk * 4));
                out.resize(start + have);
            }
            // avail_out is a 32-bit field, so a larger gap is filled in steps of at most 1 GiB.
            // The output pointer is set anew each time because resize() may have moved the buffer.
            const std::size_t room = std::min<std::size_t>(have - produced, 1u << 30);
            z->next_out = out.data() + start + produced;
            z->avail_out = static_cast<uInt>(room);
            const int rc = inflate(z.get(), Z_NO_FLUSH);
            produced += room - z->avail_out;
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            // Z_BUF_ERROR only says that this call could make no progress, which is harmless when
            // input or room has run out.
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return std::unexpected(bad(e, std::string("corrupt deflate data") + (z->msg ? std::string(": ") + z->msg : "")));
            // With both input and room at hand, no progress means the same call would fail again,
            // so it is treated as damage instead of being repeated.
            if (rc == Z_BUF_ERROR && z->avail_in > 0 && z->avail_out > 0)
                return std::unexpected(bad(e, "corrupt deflate data"));
        }
    }
    out.resize(start + produced);
    return {};
}

// What the decoding step needs to know once the encryption layer has been dealt with; for AES
// entries the entry's own method says only that it is AES.
struct Prepared {
    std::uint16_t method = 0;  // of the data under any encryption
    bool check_crc = true;
};

// Reads the encryption header (when the entry has one) and sets up the decryption of `data`.
[[nodiscard]] IoResult<Prepared> prepare(StoredData& data, const ZipEntryInfo& e,
                                         std::optional<std::string_view> password) {
    Prepared p{e.method, true};
    if (e.encrypted) {
        if (!password) return std::unexpected(bad(e, "the entry is encrypted and needs a password"));
        if (e.method == kMethodAes) {
            // Must come before the salt is read: strength 3 fills the 16-byte array exactly, and
            // anything higher would run over it.
            if (e.aes_strength < 1 || e.aes_strength > 3) return std::unexpected(bad(e, "unknown AES key strength"));
            std::array<std::uint8_t, 16> salt{};
            const std::size_t salt_len = AesDecryptor::salt_size(e.aes_strength);
            // The layout is salt, verifier, encrypted data, 10-byte code, and each take_raw()
            // moves `data` on to the next part.
            KZ_TRY_VOID(data.take_raw(std::span(salt).first(salt_len), e));
            std::array<std::uint8_t, 2> verifier{};
            KZ_TRY_VOID(data.take_raw(verifier, e));
            if (data.left() < 10) return std::unexpected(bad(e, "encrypted data is too short"));
            // The code has to be cut off before any chunk is read, or it would be decrypted and
            // authenticated as data. With strength 3 and a compressed size of 100, 16 + 2 + 10
            // bytes go to the encryption and 72 are data.
            data.hold_back(10);
            auto aes = AesDecryptor::create(*password, e.aes_strength, std::span(salt).first(salt_len), verifier);
            // Drops five characters, the length of the "zip: " prefix that bad() puts in front
            // again. The message must be at least that long, or substr throws.
            if (!aes) return std::unexpected(bad(e, aes.error().message.substr(5)));
            data.set_aes(std::move(*aes));
            p.method = e.aes_method;
            p.check_crc = e.aes_version != 2;  // AE-2 stores no CRC: the HMAC stands in for it
        } else {
            std::array<std::uint8_t, 12> header{};
            KZ_TRY_VOID(data.take_raw(header, e));
            auto cipher = std::make_unique<TraditionalCipher>(*password);
            // With flag bit 3 set the CRC was not yet known when the header was written, so the
            // check byte comes from the time instead. A CRC of 0xA1B2C3D4 gives 0xA1; with bit 3
            // and a time of 0x7C21 it is 0x7C. A wrong password still matches about once in 256,
            // so a match is no proof.
            const std::uint8_t check =
                static_cast<std::uint8_t>(e.flags & 0x8 ? e.mod_time >> 8 : e.crc32 >> 24);
            // This also runs the cipher over the header, which leaves its keys in the right state
            // for the first data byte, so it can't be skipped or moved after decryption.
            if (!cipher->accept_header(header, check)) return std::unexpected(bad(e, "invalid password"));
            data.set_traditional(std::move(cipher));
        }
    } else if (e.method == kMethodAes) {
        return std::unexpected(bad(e, "AES data without the encryption flag"));
    }
    return p;
}

}  // namespace

// Appends up to `how.want` bytes to `out`. On an error, bytes already appended stay there, so the
// caller has to discard them.
IoResult<void> read_entry(const RandomAccess& file, const ZipDirectory& dir, const ZipEntryInfo& e,
                          const EntryRead& how, ByteBuffer& out) {
    const std::uint64_t offset = KZ_TRY(locate_entry_data(file, dir, e));
    StoredData data(file, offset, e.compressed_size);
    const Prepared prepared = KZ_TRY(prepare(data, e, how.password));
    const std::uint16_t method = prepared.method;
    const bool check_crc = prepared.check_crc;

    const std::size_t start = out.size();
    const std::size_t limit = static_cast<std::size_t>(how.want);
    KZ_TRY_VOID(decompress(data, e, method, limit, out));
    // The recorded CRC covers the full entry and can't be compared with that of a prefix. A
    // partial read therefore ends here, and it may return fewer bytes than asked for without an
    // error.
    if (!how.whole) return {};
    if (out.size() - start < limit) return std::unexpected(bad(e, "the entry is shorter than its recorded size"));
    if (check_crc) {
        uLong crc = ::crc32(0, nullptr, 0);
        const std::uint8_t* p = out.data() + start;
        for (std::size_t left = limit; left > 0;) {
            // zlib takes a 32-bit length, so 2.5 GiB is summed in pieces of 1, 1 and 0.5 GiB, each
            // continuing from the CRC before it.
            const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            crc = ::crc32(crc, p, n);
            p += n;
            left -= n;
        }
        if (static_cast<std::uint32_t>(crc) != e.crc32) return std::unexpected(bad(e, "CRC-32 mismatch"));
    }
    if (AesDecryptor* aes = data.aes()) {
        // Decompression can stop before the last stored byte, but the code covers all the
        // encrypted data, so the remainder has to pass through as well.
        KZ_TRY_VOID(data.authenticate_rest(e));
        std::array<std::uint8_t, 10> code{};
        // All usable data has been read by now, so the offset points at the 10 bytes that
        // prepare() held back.
        const std::size_t got = KZ_TRY(file.read_at(data.offset(), code));
        if (got != code.size()) return std::unexpected(bad(e, "the authentication code is missing"));
        if (!KZ_TRY(aes->verify(code))) return std::unexpected(bad(e, "authentication failed (wrong password or damaged data)"));
    }
    return {};
}

namespace {

// Restore points a compressed entry keeps: at most this many, at least this far apart in the output, so a
// step back costs decompressing at most one spacing and the points stay within a few megabytes.
constexpr std::size_t kMaxRestorePoints = 128;
constexpr std::uint64_t kMinRestoreSpacing = 4u << 20;

using ZStream = std::unique_ptr<z_stream, ZStreamEnd>;

[[nodiscard]] IoResult<ZStream> new_inflate(const ZipEntryInfo& e) {
    ZStream z(new z_stream{});
    if (inflateInit2(z.get(), -15) != Z_OK) {
        z.release();  // nothing to end
        return std::unexpected(bad(e, "cannot start inflate"));
    }
    return z;
}

// An entry that is compressed or encrypted, decompressed front to back from its own file handle. A read
// behind the position (or far ahead of it) starts again from the nearest restore point before it, or
// from the beginning; encrypted entries keep no restore points (the cipher runs front to back too).
// Deflate goes through zlib, Deflate64 through our own decoder; both keep restore points.
class StreamedEntry final : public EntryReader {
public:
    [[nodiscard]] static IoResult<std::unique_ptr<StreamedEntry>> open(std::unique_ptr<FileStream> file,
                                                                       std::uint64_t data_offset, const ZipEntryInfo& e,
                                                                       std::optional<std::string_view> password) {
        std::unique_ptr<StreamedEntry> r(new StreamedEntry(std::move(file), data_offset, e, password));
        KZ_TRY_VOID(r->restart());  // a wrong password or a method we cannot read fails here, not at a read
        return r;
    }

    std::uint64_t size() const override { return info_.uncompressed_size; }

    [[nodiscard]] IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        const std::uint64_t size = info_.uncompressed_size;
        // A read at or past the end gives 0 bytes; one that crosses the end is cut to the recorded
        // size.
        if (offset >= size || buf.empty()) return 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - offset));
        const RestorePoint* best = nullptr;
        // points_ is sorted by output position, so the last match is the nearest point at or
        // before the offset.
        for (const RestorePoint& p : points_)
            if (p.out <= offset) best = &p;
        // A jump is needed when the decoder is unusable, the target lies behind, or a point ahead
        // saves work. With points at 4 and 8 MiB, going from 1 to 9 MiB resumes at 8 and
        // decompresses 1 MiB instead of 8.
        if (stale_ || offset < out_pos_ || (best && best->out > out_pos_)) {
            if (best) {
                KZ_TRY_VOID(restore(*best));
            } else {
                KZ_TRY_VOID(restart());
            }
        }
        // The decoder can only move forward, so the bytes in between are produced into the scratch
        // buffer and dropped.
        while (out_pos_ < offset) {
            const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(scratch_.size(), offset - out_pos_));
            if (KZ_TRY(produce(std::span(scratch_).first(step))) == 0) return std::unexpected(short_entry());
        }
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n = KZ_TRY(produce(buf.subspan(got, want - got)));
            // The clamp above promised bytes up to the recorded size, so an early end is an error
            // and not a short read.
            if (n == 0) return std::unexpected(short_entry());
            got += n;
        }
        return got;
    }

private:
    // A decoder state frozen at one output position. Depending on the method either `z` or `d64`
    // is set, and restore() tells them apart by `d64`.
    struct RestorePoint {
        std::uint64_t out = 0;        // bytes produced before this point
        std::uint64_t in_offset = 0;  // file offset of the first compressed byte not yet taken in
        ZStream z;
        std::optional<Inflate64> d64;
    };

    StreamedEntry(std::unique_ptr<FileStream> file, std::uint64_t data_offset, const ZipEntryInfo& e,
                  std::optional<std::string_view> password)
        : file_(std::move(file)), data_offset_(data_offset), info_(e), scratch_(kChunk) {
        // Kept for the reader's whole life because restart() goes through prepare() again, which
        // needs the password each time.
        if (password) password_.emplace(*password);
        // The spacing grows with the entry so that 128 points reach across all of it: 100 MiB
        // keeps the 4 MiB minimum, while 1 GiB gives 8 MiB plus one byte.
        spacing_ = std::max<std::uint64_t>(kMinRestoreSpacing, e.uncompressed_size / kMaxRestorePoints + 1);
    }

    IoError short_entry() const {
        return IoError{IoErrorKind::UnexpectedEof, "zip: " + info_.name + ": the entry is shorter than its recorded size", 0};
    }

    std::optional<std::string_view> password() const {
        return password_ ? std::optional<std::string_view>(password_->view()) : std::nullopt;
    }

    // Goes back to the first byte with a new StoredData and cipher, as neither can run backwards.
    // points_ is left as it is, since the points stay valid for the same data.
    [[nodiscard]] IoResult<void> restart() {
        z_.reset();
        d64_.reset();
        stale_ = false;
        // This is a view into the buffer of the old data_, so it must be dropped before data_ is
        // replaced.
        pending_ = {};
        ended_ = input_done_ = false;
        out_pos_ = 0;
        data_ = std::make_unique<StoredData>(*file_, data_offset_, info_.compressed_size);
        const Prepared p = KZ_TRY(prepare(*data_, info_, password()));
        method_ = p.method;
        if (method_ == kMethodDeflate) {
            z_ = KZ_TRY(new_inflate(info_));
        } else if (method_ == kMethodDeflate64) {
            d64_.emplace();
        } else if (method_ != kMethodStored) {
            return std::unexpected(bad(info_, "compression method " + std::to_string(method_) + " is not supported"));
        }
        // A restore point holds no cipher state, so an encrypted entry could not resume from one.
        keeps_points_ = !info_.encrypted && (method_ == kMethodDeflate || method_ == kMethodDeflate64);
        return {};
    }

    [[nodiscard]] IoResult<void> restore(const RestorePoint& p) {
        // The state is copied and not moved, so the same point can serve again. prepare() isn't
        // needed: only unencrypted entries have points, and method_ is still set.
        if (p.d64) {
            d64_ = p.d64;
        } else {
            KZ_TRY_VOID(restore_inflate(p));
        }
        // Only the rest of the compressed data is offered: with data at 1,000, a size of 5,000 and
        // a point at 3,000, that is 3,000 bytes.
        const std::uint64_t end = data_offset_ + info_.compressed_size;
        data_ = std::make_unique<StoredData>(*file_, p.in_offset, end - p.in_offset);
        pending_ = {};
        ended_ = input_done_ = stale_ = false;
        out_pos_ = p.out;
        return {};
    }

    [[nodiscard]] IoResult<void> restore_inflate(const RestorePoint& p) {
        ZStream z(new z_stream{});
        if (inflateCopy(z.get(), p.z.get()) != Z_OK) {
            z.release();
            return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "zip: cannot copy the inflate state"));
        }
        // The copied stream still points at input in a buffer that may be gone. in_offset already
        // counts those unread bytes as not taken, so they are read from the file again.
        z->next_in = nullptr;
        z->avail_in = 0;
        z_ = std::move(z);
        return {};
    }

    void maybe_keep_point() {
        if (!keeps_points_ || ended_ || points_.size() >= kMaxRestorePoints) return;
        // The next point must lie a full spacing after the last one. This keeps the list sorted
        // and stops a stretch that is decompressed again from adding duplicates.
        const std::uint64_t next = points_.empty() ? spacing_ : points_.back().out + spacing_;
        if (out_pos_ < next) return;
        if (d64_) {
            // Unencrypted: the compressed data starts at data_offset_.
            points_.push_back({out_pos_, data_offset_ + d64_->consumed(), nullptr, d64_->restore_point()});
            return;
        }
        ZStream copy(new z_stream{});
        if (inflateCopy(copy.get(), z_.get()) != Z_OK) {
            copy.release();
            return;  // no point: later steps back decompress a little more
        }
        // The file offset is past the whole chunk, so input that inflate hasn't taken is
        // subtracted: at 70,000 with 500 bytes unread the point resumes at 69,500. Bits of a
        // partly used byte are held in the copied inflate state.
        points_.push_back({out_pos_, data_->offset() - z_->avail_in, std::move(copy), std::nullopt});
    }

    // Deflate64: the decoder pulls the compressed data itself. A failed read or damaged data leaves it
    // part-way through a code, so the next read starts again from a restore point.
    [[nodiscard]] IoResult<std::size_t> produce64(std::span<std::uint8_t> out) {
        std::optional<IoError> failed;
        const Inflate64::Pull pull = [&]() -> std::span<const std::uint8_t> {
            auto chunk = data_->next(info_);
            if (chunk) return *chunk;
            failed = std::move(chunk).error();
            return {};
        };
        std::size_t done = 0;
        while (done < out.size() && !d64_->ended()) {
            // Checked between steps of at most 64 KiB. The decoder is intact here and out_pos_ is
            // exact, so a later read can carry on without marking it stale.
            if (cancel_raised()) return std::unexpected(cancelled_error());
            const std::size_t step = std::min(out.size() - done, kChunk);
            auto n = d64_->produce(out.subspan(done, step), pull);
            if (failed || !n) {
                stale_ = true;
                if (failed) return std::unexpected(*failed);
                return std::unexpected(bad(info_, n.error()));
            }
            done += *n;
            out_pos_ += *n;
            // restart() and restore() set out_pos_ back but leave this counter alone, so bytes
            // decompressed a second time count again.
            produced_ += *n;
            maybe_keep_point();
        }
        return done;
    }

    // Up to out.size() bytes at the position; 0 when the data ends.
    [[nodiscard]] IoResult<std::size_t> produce(std::span<std::uint8_t> out) {
        if (d64_) return produce64(out);
        std::size_t done = 0;
        while (done < out.size() && !ended_) {
            if (cancel_raised()) return std::unexpected(cancelled_error());
            // For stored data z_ is null, so the method has to be tested before the stream is
            // touched. Once input_done_ is set, inflate is called without new input to drain what
            // it still holds.
            const bool need_input = method_ == kMethodStored ? pending_.empty() : z_->avail_in == 0 && !input_done_;
            if (need_input) {
                auto chunk = KZ_TRY(data_->next(info_));
                if (method_ == kMethodStored) {
                    if (chunk.empty()) {
                        ended_ = true;
                        break;
                    }
                    // The view stays valid because the next chunk is fetched only after this one
                    // is used up.
                    pending_ = chunk;
                } else if (chunk.empty()) {
                    input_done_ = true;  // what inflate still holds comes out below
                } else {
                    z_->next_in = chunk.data();
                    z_->avail_in = static_cast<uInt>(chunk.size());
                }
            }
            if (method_ == kMethodStored) {
                const std::size_t take = std::min(pending_.size(), out.size() - done);
                std::memcpy(out.data() + done, pending_.data(), take);
                pending_ = pending_.subspan(take);
                done += take;
                out_pos_ += take;
                produced_ += take;
                continue;
            }
            const std::size_t room = std::min<std::size_t>(out.size() - done, 1u << 30);
            z_->next_out = out.data() + done;
            z_->avail_out = static_cast<uInt>(room);
            const int rc = inflate(z_.get(), Z_NO_FLUSH);
            const std::size_t produced = room - z_->avail_out;
            done += produced;
            out_pos_ += produced;
            produced_ += produced;
            // The second case is a stream that stops without an end marker: nothing comes out and
            // nothing is left to feed. Ending here avoids an endless loop, and read_at() reports
            // the entry as short if bytes are still owed.
            if (rc == Z_STREAM_END || (produced == 0 && input_done_ && z_->avail_in == 0)) {
                ended_ = true;  // the stream's end, or its data cut short
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR)
                return std::unexpected(bad(info_, std::string("corrupt deflate data") + (z_->msg ? std::string(": ") + z_->msg : "")));
            if (rc == Z_BUF_ERROR && z_->avail_in > 0 && z_->avail_out > 0) return std::unexpected(bad(info_, "corrupt deflate data"));
            // Comes after the end and error checks, so only a stream that can still continue is
            // saved.
            maybe_keep_point();
        }
        return done;
    }

    // Declared before data_, which refers to it, so that it is destroyed later.
    std::unique_ptr<FileStream> file_;
    std::uint64_t data_offset_;
    ZipEntryInfo info_;
    std::optional<SecretString> password_;
    std::vector<std::uint8_t> scratch_;
    std::uint64_t spacing_ = kMinRestoreSpacing;
    std::unique_ptr<StoredData> data_;
    std::uint16_t method_ = kMethodStored;
    ZStream z_;
    std::optional<Inflate64> d64_;
    bool stale_ = false;               // the decoder stopped part-way: start again before reading on
    std::span<std::uint8_t> pending_;  // stored data not yet copied out
    bool ended_ = false;
    bool input_done_ = false;  // the compressed data is all taken in
    bool keeps_points_ = false;
    // The entry offset of the next byte the decoder will produce; read_at() compares its target
    // with this.
    std::uint64_t out_pos_ = 0;
    std::vector<RestorePoint> points_;
};

}  // namespace

// Locating the data comes first because it still needs the file, whose ownership then moves into
// the reader.
IoResult<std::unique_ptr<EntryReader>> entry_reader(std::unique_ptr<FileStream> file, const ZipDirectory& dir,
                                                    const ZipEntryInfo& e, std::optional<std::string_view> password) {
    const std::uint64_t offset = KZ_TRY(locate_entry_data(*file, dir, e));
    // Plain stored bytes need no decoding, so an offset in the entry maps straight to one in the
    // file and no StreamedEntry is needed.
    if (!e.encrypted && e.method == kMethodStored) {
        // locate_entry_data checked only the compressed size against the file. Requiring the
        // uncompressed size to be no larger keeps the range inside that checked area.
        if (e.compressed_size < e.uncompressed_size)
            return std::unexpected(bad(e, "the entry is shorter than its recorded size"));
        return file_range_reader(std::move(file), offset, e.uncompressed_size);
    }
    return KZ_TRY(StreamedEntry::open(std::move(file), offset, e, password));
}

}  // namespace kz::source::zip
