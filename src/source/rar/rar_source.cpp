// RarSource: entries of single members, solid groups decoded at open, the entry table, lazy reads and
// the loader row.
#include "source/rar/rar_source.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>

#include "common/saturating.h"
#include "common/try.h"
#include "rar/decoder_reader.h"
#include "rar/rar3/decoder.h"
#include "rar/rar5/decoder.h"
#include "source/archive_kind.h"
#include "source/entry_name.h"
#include "source/media_names.h"

namespace kz::source {

namespace {

constexpr std::size_t kStep = 64u << 10;

// Walks RAR5 block headers through bytes arriving in pieces, to find where a stream ends inside data
// padded to the cipher's block size.
class BlockFramer {
public:
    // How many of `bytes` belong to the stream; the rest follows its end.
    std::size_t feed(std::span<const std::uint8_t> bytes) {
        std::size_t i = 0;
        while (i < bytes.size() && !done_ && !bad_) {
            if (left_ != 0) {
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size() - i));
                i += take;
                left_ -= take;
                if (left_ == 0 && last_) done_ = true;
                continue;
            }
            header_[header_len_++] = bytes[i++];
            if (header_len_ < 2) continue;
            const unsigned size_bytes = ((header_[0] >> 3) & 3) + 1;
            if (size_bytes > 3) {
                bad_ = true;
                break;
            }
            if (header_len_ < 2 + size_bytes) continue;
            std::uint8_t check = 0x5A ^ header_[0];
            std::uint64_t size = 0;
            for (unsigned k = 0; k < size_bytes; ++k) {
                check ^= header_[2 + k];
                size |= std::uint64_t{header_[2 + k]} << (8 * k);
            }
            if (check != header_[1] || size == 0) {
                bad_ = true;
                break;
            }
            left_ = size;
            last_ = (header_[0] & 0x40) != 0;
            header_len_ = 0;
        }
        return i;
    }
    bool done() const { return done_; }
    bool bad() const { return bad_; }

private:
    std::uint8_t header_[5] = {};
    unsigned header_len_ = 0;
    std::uint64_t left_ = 0;
    bool last_ = false;
    bool done_ = false;
    bool bad_ = false;
};

// The packed data of one member or of a solid group's members in order, read from the file in pieces
// and, for encrypted members, decrypted as it is read (the chaining block carries over), so nothing but
// the current piece is held.
class PackedReader final : public ReadStream {
public:
    struct Run {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::optional<rar_crypt::Cbc> cbc;
        bool framed = false;  // cut at the end of the RAR5 stream inside (solid groups)
        BlockFramer framer;
        std::uint64_t taken = 0;
        bool done = false;
    };

    explicit PackedReader(const RandomAccess& file) : file_(file) {}
    // A member's data: its first piece (with the cipher) and its pieces in later volumes.
    void add_member(std::uint64_t offset, std::uint64_t length, const std::vector<rar::Piece>& more,
                    std::optional<rar_crypt::Cbc> cbc = {}) {
        add(offset, length, std::move(cbc));
        for (const auto& p : more) add(p.offset, p.length);
    }
    void add(std::uint64_t offset, std::uint64_t length, std::optional<rar_crypt::Cbc> cbc = {}, bool framed = false) {
        Run r;
        r.offset = offset;
        r.length = length;
        r.cbc = std::move(cbc);
        r.framed = framed;
        runs_.push_back(std::move(r));
    }

    [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        while (current_ < runs_.size()) {
            Run& r = runs_[current_];
            if (r.done || r.taken == r.length) {
                if (r.framed && !r.framer.done())
                    return std::unexpected(
                        IoError::make(IoErrorKind::InvalidData, "RAR encrypted block framing malformed"));
                ++current_;
                continue;
            }
            const std::uint64_t avail = r.length - r.taken;
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), avail));
            if (r.cbc && avail >= 16) n &= ~std::size_t{15};
            if (n == 0) return std::unexpected(IoError::make(IoErrorKind::InvalidInput, "read area too small"));
            auto got = file_.read_at(r.offset + r.taken, out.first(n));
            if (!got) return std::unexpected(got.error());
            if (*got == 0 || (r.cbc && *got < n))
                return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "archive entry truncated"));
            r.taken += *got;
            std::size_t keep = *got;
            if (r.cbc) rar_crypt::cbc_decrypt_blocks(*r.cbc, out.first(keep));
            if (r.framed) {
                keep = r.framer.feed(out.first(keep));
                if (r.framer.bad())
                    return std::unexpected(
                        IoError::make(IoErrorKind::InvalidData, "RAR encrypted block framing malformed"));
                if (r.framer.done()) r.done = true;
            }
            if (keep != 0) return keep;
        }
        return 0;
    }

private:
    const RandomAccess& file_;
    std::vector<Run> runs_;
    std::size_t current_ = 0;
};

// A decoder error as an item read error: an unsupported feature gets the source's own sentence.
IoError codec_io_error(kz::rar::Error e) {
    if (e == kz::rar::Error::Unsupported) return IoError::make(IoErrorKind::Unsupported, rar::kUnsupportedFeature);
    return IoError::make(IoErrorKind::InvalidData, std::string(kz::rar::message(e)));
}

// A read error met while a solid group is decoded, as the open's error.
OpenError group_read_error(const IoError& e, std::string_view label) {
    if (e.os_error != 0) return OpenError::from_io(e);
    if (e.kind == IoErrorKind::UnexpectedEof) return OpenError::corrupt(std::string(label) + " data run truncated");
    return OpenError::corrupt(e.message);
}

bool keeps(const rar::GroupContext& ctx, const rar::GroupMember& m) {
    if (m.name.empty() || m.size > ctx.limits.max_entry_bytes) return false;
    const auto filter = ctx.filter ? ctx.filter : &scan::is_supported_archive_entry;
    return filter(entry_ext(m.name));
}

void record_failed(rar::GroupContext& ctx, std::span<const rar::GroupMember> members, std::string_view message) {
    for (const auto& m : members)
        if (!m.name.empty())
            rar::upsert(ctx.table, ctx.resident_total, m.name, m.size, m.crc, rar::Failed{std::string(message)});
}

// Why a member that overruns its data is not read: cut off, or gone on into a part of another archive.
template <class M>
std::string cut_message(const M& m) {
    if (m.foreign_part.empty()) return rar::kCutOff;
    return "this entry is cut off: " + m.foreign_part + " does not belong to this archive";
}

rar_crypt::Cbc run_cbc(rar_crypt::KeyCache& keys, std::string_view password, const rar::FileEncryption& e) {
    return rar_crypt::new_cbc(keys.get(password, e.salt, e.kdf_cost).key, e.iv);
}

// The RAR 3.x cipher of an encrypted RAR4 member; none when the member uses an older cipher.
std::optional<rar_crypt::Cbc> rar4_cbc(rar_crypt::Rar3KeyCache& keys, std::string_view password,
                                       const rar4::Member& m) {
    if (!m.encrypted || m.version < 29 || !m.salt) return std::nullopt;
    const auto& d = keys.get(password, *m.salt);
    return rar_crypt::new_cbc128(d.key, d.iv);
}

// Encrypted members split across volumes are not read: how the cipher carries across parts is unknown.
bool rar4_readable_cipher(const rar4::Member& m) {
    return !m.encrypted || (m.version >= 29 && m.salt && m.more.empty());
}

std::vector<rar::GroupMember> group_members(const auto& members, std::size_t k) {
    std::vector<rar::GroupMember> out;
    for (std::size_t i = 0; i < k; ++i) out.push_back({members[i].name, members[i].unpacked_size, members[i].crc});
    return out;
}

[[nodiscard]] std::expected<void, OpenError> decode_rar5_group(const std::vector<rar::Member>& group,
                                                               const rar::LoadInput& in, rar_crypt::KeyCache& keys,
                                                               rar::GroupContext& ctx) {
    std::size_t k = 0;
    while (k < group.size() && !group[k].overruns) ++k;
    auto all = group_members(group, group.size());
    for (std::size_t i = 0; i < group.size(); ++i)
        if (group[i].encryption && group[i].encryption->keyed_checksums && !group[i].other_password)
            all[i].crc_key =
                keys.get(in.password.value_or(""), group[i].encryption->salt, group[i].encryption->kdf_cost).hash_key;
    if (std::any_of(group.begin(), group.end(), [](const rar::Member& m) { return m.method == 0; })) {
        record_failed(ctx, all, rar::kStoredInSolid);
        return {};
    }
    for (std::size_t i = k; i < group.size(); ++i)
        record_failed(ctx, std::span(all).subspan(i, 1), cut_message(group[i]));
    // Members from the first one this decoder cannot read on are refused, as if the decoder had; from a
    // member under another password on, the stream cannot be followed either.
    std::size_t readable = 0;
    while (readable < k && group[readable].version == 0 && group[readable].method <= 5 &&
           !(group[readable].encryption && !group[readable].more.empty()) && !group[readable].other_password)
        ++readable;
    const bool other_password = readable < k && group[readable].other_password;
    record_failed(ctx, std::span(all).subspan(readable, k - readable),
                  other_password ? rar::kOtherPassword : rar::kUnsupportedFeature);
    if (readable == 0) return {};

    std::uint64_t total = 0, dictionary = 0;
    for (std::size_t i = 0; i < readable; ++i) {
        total = saturating_add(total, group[i].unpacked_size);
        dictionary = std::max(dictionary, group[i].dictionary);
    }
    const std::uint64_t window = rar::rar5_window(dictionary, total);
    if (window > rar::kMaxGroupWindow) {
        record_failed(ctx, std::span(all).first(readable), rar::kUnsupportedFeature);
        return {};
    }
    auto decoder = kz::rar::rar5::Decoder::with_unpack_size_and_window(total, window);
    PackedReader input(in.file);
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < readable; ++i) {
        decoder->add_file_boundary(at);
        at += group[i].unpacked_size;
        const auto& m = group[i];
        if (m.encryption) {
            input.add(m.data_offset, m.packed_size, run_cbc(keys, in.password.value_or(""), *m.encryption), true);
        } else {
            input.add_member(m.data_offset, m.packed_size, m.more);
        }
    }
    return rar::decode_group_members(*decoder, input, std::span(all).first(readable), ctx, "RAR");
}

[[nodiscard]] std::expected<void, OpenError> decode_rar4_group(const std::vector<rar4::Member>& group,
                                                               const rar::LoadInput& in, rar_crypt::Rar3KeyCache& keys,
                                                               rar::GroupContext& ctx) {
    std::size_t k = 0;
    while (k < group.size() && !group[k].overruns) ++k;
    std::vector<rar::GroupMember> all;
    for (const auto& m : group) all.push_back({m.name, m.unpacked_size, m.crc});
    const std::string_view password = in.password.value_or("");
    if (!std::all_of(group.begin(), group.end(), rar4_readable_cipher)) {
        record_failed(ctx, all, rar::kRar4Encrypted);
        return {};
    }
    if (std::any_of(group.begin(), group.end(), [](const rar4::Member& m) { return m.stored; })) {
        record_failed(ctx, all, rar::kStoredInSolid);
        return {};
    }
    for (std::size_t i = k; i < group.size(); ++i)
        record_failed(ctx, std::span(all).subspan(i, 1), cut_message(group[i]));
    if (k == 0) return {};
    kz::rar::rar3::Decoder decoder(group[0].unpacked_size, true, group[0].version);
    // Each member's data is encrypted on its own (its own salt), even inside a solid group.
    auto input = std::make_unique<PackedReader>(in.file);
    input->add_member(group[0].data_offset, group[0].packed_size, group[0].more, rar4_cbc(keys, password, group[0]));
    auto next = [&](std::size_t i) -> std::expected<ReadStream*, OpenError> {
        if (!decoder.begin_solid_member(group[i].unpacked_size))
            return std::unexpected(OpenError::corrupt("RAR4 solid resume failed"));
        input = std::make_unique<PackedReader>(in.file);
        input->add_member(group[i].data_offset, group[i].packed_size, group[i].more,
                          rar4_cbc(keys, password, group[i]));
        return input.get();
    };
    return rar::decode_group_members(decoder, *input, std::span(all).first(k), ctx, "RAR4", next);
}

}  // namespace

namespace rar {

Lazy with_key(const Lazy& lazy, std::string_view password, rar_crypt::Rar3KeyCache& keys) {
    Lazy out = lazy;
    if (out.cipher == Cipher::Aes128 && out.salt) {
        const auto& d = keys.get(password, *out.salt);
        std::copy(d.key.begin(), d.key.end(), out.key.begin());
        out.iv = d.iv;
        out.salt.reset();
    }
    return out;
}

std::uint64_t rar5_window(std::uint64_t dictionary, std::uint64_t unpacked) {
    return std::min(dictionary, std::max<std::uint64_t>(unpacked, kz::rar::rar5::kMinWindow));
}

void upsert(Table& table, std::uint64_t& resident_total, const std::string& name, std::uint64_t size,
            std::optional<std::uint32_t> crc, EntryData data) {
    if (auto* r = std::get_if<Resident>(&data)) resident_total = saturating_add(resident_total, r->bytes.size());
    auto [it, inserted] = table.try_emplace(name);
    if (!inserted)
        if (auto* old = std::get_if<Resident>(&it->second.data))
            resident_total -= std::min<std::uint64_t>(resident_total, old->bytes.size());
    it->second = TableValue{size, crc, std::move(data)};
}

void erase(Table& table, std::uint64_t& resident_total, const std::string& name) {
    const auto it = table.find(name);
    if (it == table.end()) return;
    if (const auto* old = std::get_if<Resident>(&it->second.data))
        resident_total -= std::min<std::uint64_t>(resident_total, old->bytes.size());
    table.erase(it);
}

std::uint64_t resident_under(const Table& table, const std::string& name) {
    auto it = table.find(name);
    if (it == table.end()) return 0;
    auto* r = std::get_if<Resident>(&it->second.data);
    return r ? r->bytes.size() : 0;
}

IoResult<void> verify_crc_raw(std::optional<std::uint32_t> crc, std::span<const std::uint8_t> bytes,
                              const std::optional<CrcKey>& key) {
    if (!crc) return {};
    const std::uint32_t plain = crc32_of(bytes);
    if (*crc != (key ? rar_crypt::keyed_crc(*key, plain) : plain))
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, kChecksumMismatch));
    return {};
}

std::optional<std::size_t> rar5_stream_len(std::span<const std::uint8_t> bytes) {
    BlockFramer framer;
    const std::size_t n = framer.feed(bytes);
    if (!framer.done()) return std::nullopt;
    return n;
}

std::expected<void, OpenError> decode_group_members(
    kz::rar::RawDecoder& decoder, ReadStream& input, std::span<const GroupMember> members, GroupContext& ctx,
    std::string_view label, const std::function<std::expected<ReadStream*, OpenError>(std::size_t)>& next_member) {
    const std::string prefix(label);
    std::vector<std::uint8_t> in_buf(kStep), area(kStep);
    std::size_t in_pos = 0, in_len = 0;
    bool ended = false;
    ReadStream* source = &input;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const GroupMember& m = members[i];
        // Before the next member's input (an encrypted one derives its key there), even for empty members.
        if (ctx.progress.is_cancelled()) return std::unexpected(OpenError::cancelled());
        if (i > 0 && next_member) {
            source = KZ_TRY(next_member(i));
            in_pos = in_len = 0;
            ended = false;
        }
        bool kept = keeps(ctx, m);
        ByteBuffer bytes;
        // A kept member's head is judged before its whole size is taken: one the head test turns away is
        // decoded past (the group's later members need it) and dropped.
        const std::uint64_t head_size = std::min<std::uint64_t>(m.size, kEntryHeadBytes);
        bool judged = !kept || !ctx.head_test, turned_away = false;
        const auto judge = [&] {
            judged = true;
            if (ctx.head_test(m.name, std::span<const std::uint8_t>(bytes).first(head_size))) {
                bytes.reserve(static_cast<std::size_t>(m.size));
                return;
            }
            kept = false;
            turned_away = true;
            ByteBuffer().swap(bytes);
        };
        if (kept) {
            const std::uint64_t needed = saturating_add(
                ctx.resident_total - std::min(ctx.resident_total, resident_under(ctx.table, m.name)), m.size);
            if (needed > ctx.budget) return std::unexpected(OpenError::too_large(needed, ctx.budget));
            if (!can_allocate(m.size)) return std::unexpected(OpenError::out_of_memory());
            bytes.reserve(static_cast<std::size_t>(judged ? m.size : head_size));
            if (!judged && head_size == 0) judge();
        }
        bool refused = false;
        for (std::uint64_t got = 0; got < m.size && !refused;) {
            if (ctx.progress.is_cancelled()) return std::unexpected(OpenError::cancelled());
            if (in_pos == in_len && !ended) {
                auto n = source->read(in_buf);
                if (!n) return std::unexpected(group_read_error(n.error(), label));
                in_pos = 0;
                in_len = *n;
                ended = *n == 0;
            }
            const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(m.size - got, kStep));
            auto take = [&](std::uint64_t produced) {
                if (kept) bytes.insert(bytes.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(produced));
                if (!judged && bytes.size() >= head_size) judge();
                got += produced;
                ctx.progress.add_done(produced);
            };
            auto p =
                decoder.raw_decode(std::span(in_buf).subspan(in_pos, in_len - in_pos), std::span(area).first(step));
            if (p) {
                in_pos += static_cast<std::size_t>(p->consumed);
                take(p->produced);
                if (p->consumed != 0 || p->produced != 0) continue;
                if (in_pos < in_len) return std::unexpected(OpenError::corrupt(prefix + " solid decode stalled"));
                if (!ended) continue;
                p = decoder.raw_finish(std::span(area).first(step));
                if (p) {
                    take(p->produced);
                    if (p->produced == 0)
                        return std::unexpected(
                            OpenError::corrupt(prefix + " solid stream ended before its declared size"));
                    continue;
                }
            }
            if (p.error() != kz::rar::Error::Unsupported)
                return std::unexpected(
                    OpenError::corrupt(prefix + " decode failed: " + std::string(kz::rar::message(p.error()))));
            refused = true;
        }
        if (refused) {
            record_failed(ctx, members.subspan(i), kUnsupportedFeature);
            return {};
        }
        if (m.name.empty()) continue;
        if (turned_away) {
            erase(ctx.table, ctx.resident_total, m.name);  // as a later member of the name replaces it
        } else if (!kept) {
            upsert(ctx.table, ctx.resident_total, m.name, m.size, m.crc, Failed{kUnsupportedFeature});
        } else if (verify_crc_raw(m.crc, bytes, m.crc_key)) {
            upsert(ctx.table, ctx.resident_total, m.name, m.size, m.crc, Resident{std::move(bytes)});
        } else {
            upsert(ctx.table, ctx.resident_total, m.name, m.size, m.crc, Failed{kChecksumMismatch});
        }
    }
    return {};
}

namespace {

// Whether `password` opens a RAR4 archive whose members carry no check value: the first encrypted
// members (up to a few, of bounded size) are decoded until one matches its checksum. A wrong password
// decrypts to noise, which fails the decoder or the checksum. Without a member small enough to try,
// the password is taken and a wrong one shows as damaged entries.
bool rar4_password_opens(const RandomAccess& file, const Groups<rar4::Member>& groups, const Table& table,
                         std::string_view password, rar_crypt::Rar3KeyCache& keys) {
    constexpr std::uint64_t kMaxTrial = 16u << 20;
    unsigned tried = 0;
    for (const auto& group : groups) {
        if (group.size() != 1 || !group[0].encrypted || !group[0].sane || group[0].overruns) continue;
        const auto it = table.find(group[0].name);
        if (it == table.end() || group[0].unpacked_size > kMaxTrial) continue;
        const auto* lazy = std::get_if<Lazy>(&it->second.data);
        if (!lazy || lazy->cipher == Cipher::None) continue;
        if (RarSource::read_lazy(file, with_key(*lazy, password, keys), it->second.size, it->second.crc)) return true;
        if (++tried == 4) break;
    }
    return tried == 0;
}

}  // namespace

namespace {

bool solid_decodable(const rar::Member& m) { return m.method != 0 && m.version == 0 && m.method <= 5; }
bool solid_decodable(const rar4::Member& m) { return !m.stored && rar4_readable_cipher(m); }
std::uint64_t solid_window(const std::vector<rar::Member>& group) {
    std::uint64_t total = 0, dictionary = 0;
    for (const auto& m : group) {
        total = saturating_add(total, m.unpacked_size);
        dictionary = std::max(dictionary, m.dictionary);
    }
    return rar::rar5_window(dictionary, total);
}
std::uint64_t solid_window(const std::vector<rar4::Member>&) { return 0; }

// The bytes the solid groups would keep resident: their wanted members up to the first one cut off, in
// groups the decoders can read, each name counted once (a later member of the name replaces it), as the
// decoding counts them.
template <class M>
std::uint64_t solid_bytes_kept(const rar::Groups<M>& groups, const ArchiveLimits& limits, EntryFilter filter) {
    if (!filter) filter = &scan::is_supported_archive_entry;
    std::map<std::string, std::uint64_t> kept;
    for (const auto& group : groups) {
        if (group.size() < 2) continue;
        const bool readable = std::all_of(group.begin(), group.end(), [](const M& m) { return solid_decodable(m); }) &&
                              solid_window(group) <= rar::kMaxGroupWindow;
        for (const auto& m : group) {
            if (m.overruns || !readable) break;
            if (!m.sane) continue;
            if (m.unpacked_size <= limits.max_entry_bytes && filter(entry_ext(m.name))) {
                kept[m.name] = m.unpacked_size;
            } else {
                kept.erase(m.name);
            }
        }
    }
    std::uint64_t total = 0;
    for (const auto& [name, size] : kept) total = saturating_add(total, size);
    return total;
}

// The most wanted bytes one solid group declares: all of them would be held at once.
template <class M>
std::uint64_t largest_solid_group(const rar::Groups<M>& groups, const ArchiveLimits& limits, EntryFilter filter) {
    if (!filter) filter = &scan::is_supported_archive_entry;
    std::uint64_t largest = 0;
    for (const auto& group : groups) {
        if (group.size() < 2) continue;
        std::uint64_t held = 0;
        for (const auto& m : group)
            if (m.sane && m.unpacked_size <= limits.max_entry_bytes && filter(entry_ext(m.name)))
                held = saturating_add(held, m.unpacked_size);
        largest = std::max(largest, held);
    }
    return largest;
}

// The last member, when it goes on into the next part, is cut off there (by `foreign_part`, when named).
void cut_dangling(ScanResult& scanned, const std::string& foreign_part) {
    std::visit(
        [&](auto& groups) {
            if (groups.empty() || !groups.back().back().split_after) return;
            auto& m = groups.back().back();
            m.overruns = true;
            m.split_after = false;
            m.foreign_part = foreign_part;
        },
        scanned.groups);
}

// Members still waiting for a piece from another volume (or begun in a volume not in the set) are cut off.
template <class M>
void cut_open_ends(Groups<M>& groups) {
    for (auto& g : groups)
        for (auto& m : g)
            if (m.split_before || m.split_after) m.overruns = true;
}

}  // namespace

std::expected<Loaded, OpenError> scan_and_load(const LoadInput& first) {
    rar_crypt::KeyCache keys;
    rar_crypt::Rar3KeyCache keys3;
    auto scanned = KZ_TRY(
        scan_archive({first.file, first.file_size, first.password, first.limits, &keys, &keys3, first.progress}));
    // The later parts of a multi-volume archive, from the first part's folder, joined into one view.
    std::vector<VolumeFile> volumes;
    if (first.path) volumes.push_back({*first.path, first.file_size});
    std::uint64_t joined_size = first.file_size;
    // Older volumes may end without an end-of-archive header: a last member that goes on says so too.
    auto goes_on = [](const ScanResult& r) {
        return r.more_volumes ||
               std::visit([](const auto& groups) { return !groups.empty() && groups.back().back().split_after; },
                          r.groups);
    };
    // Parts are looked for while the last one said more follow, left a member open, or was cut before its
    // end. A part of another set (or out of place) is not joined: the member that went on into it is cut
    // off and names it, and the parts after it are still tried.
    std::size_t k = 1;
    bool last_ended = scanned.ended;
    while (scanned.volume && first.path) {
        const bool said_more = goes_on(scanned);
        if (!said_more && last_ended) break;
        // After a part cut short, the member left open lacks a piece: it cannot join the next part's.
        if (!last_ended) cut_dangling(scanned, {});
        if (first.progress.is_cancelled()) return std::unexpected(OpenError::cancelled());
        const auto next = volume_path(*first.path, k);
        if (!next) {
            if (said_more) return std::unexpected(OpenError::corrupt("the RAR volume names run out"));
            break;
        }
        auto file = FileStream::open(*next);
        if (!file) {
            if (file.error().kind != IoErrorKind::NotFound) return std::unexpected(OpenError::from_io(file.error()));
            if (!said_more) break;
            return std::unexpected(OpenError::from_io(
                IoError::make(IoErrorKind::NotFound,
                              "A part of this multi-volume archive is missing: " + next->filename().string())));
        }
        const auto size_or = (*file)->size();
        if (!size_or) return std::unexpected(OpenError::from_io(size_or.error()));
        const std::uint64_t size = *size_or;
        auto part = scan_archive({**file, size, first.password, first.limits, &keys, &keys3, first.progress});
        if (!part && part.error().kind != OpenError::Kind::Corrupt) return std::unexpected(part.error());
        ++k;
        const bool foreign = !part || !part->volume || part->groups.index() != scanned.groups.index() ||
                             (part->volume_number && *part->volume_number != k - 1);
        if (foreign) {
            cut_dangling(scanned, next->filename().string());
            scanned.more_volumes = false;
            last_ended = false;
            continue;
        }
        last_ended = part->ended;
        KZ_TRY(append_volume(scanned, std::move(*part), joined_size, first.limits));
        volumes.push_back({*next, size});
        joined_size = saturating_add(joined_size, size);
    }
    // Under a password that no check value accepts, the archive asks again.
    if (scanned.password_checked && !scanned.password_matched) return std::unexpected(OpenError::password_required());
    if (scanned.password_matched) first.progress.mark_password_checked();
    std::visit([](auto& g) { cut_open_ends(g); }, scanned.groups);
    // Solid groups are decoded at open and their wanted members kept: more than the budget is refused
    // from the headers, before any decoding.
    if (const std::uint64_t needed = std::visit(
            [&](const auto& groups) { return solid_bytes_kept(groups, first.limits, first.filter); }, scanned.groups);
        needed > first.budget)
        return std::unexpected(OpenError::too_large(needed, first.budget));
    if (const std::uint64_t held = std::visit(
            [&](const auto& groups) { return largest_solid_group(groups, first.limits, first.filter); },
            scanned.groups);
        held > first.max_group_bytes)
        return std::unexpected(OpenError::over_cap(held, first.max_group_bytes));
    const VolumeSet joined(volumes.size() > 1 ? volumes : std::vector<VolumeFile>{}, &first.file);
    const RandomAccess& file = volumes.size() > 1 ? static_cast<const RandomAccess&>(joined) : first.file;
    const LoadInput in{file,         joined_size,    first.filter, first.progress,
                       first.budget, first.password, first.limits, first.path, first.head_test,
                       first.max_group_bytes};
    OpenProgress progress = in.progress;
    progress.set_total(scanned.total);
    Table table;
    std::uint64_t resident_total = 0;
    GroupContext ctx{table, resident_total, in.budget, in.limits, in.filter, progress, in.head_test};
    const std::string_view password = in.password.value_or("");

    if (const auto* groups = std::get_if<Groups<Member>>(&scanned.groups)) {
        for (const auto& group : *groups) {
            if (group.size() >= 2) {
                KZ_TRY(decode_rar5_group(group, in, keys, ctx));
                continue;
            }
            const Member& m = group[0];
            if (!m.sane) continue;
            if (m.overruns) {
                upsert(table, resident_total, m.name, m.unpacked_size, m.crc, Failed{cut_message(m)});
                continue;
            }
            if (m.version != 0 || m.method > 5 || (m.encryption && !m.more.empty())) {
                upsert(table, resident_total, m.name, m.unpacked_size, m.crc, Failed{kUnsupportedFeature});
                continue;
            }
            Lazy lazy;
            lazy.stored = m.method == 0;
            lazy.data_offset = m.data_offset;
            lazy.packed_size = m.packed_size;
            lazy.window = rar5_window(m.dictionary, m.unpacked_size);
            lazy.more = m.more;
            if (m.encryption) {
                if (m.other_password) {
                    upsert(table, resident_total, m.name, m.unpacked_size, m.crc, Failed{kOtherPassword});
                    continue;
                }
                const auto& derived = keys.get(password, m.encryption->salt, m.encryption->kdf_cost);
                lazy.cipher = Cipher::Aes256;
                lazy.key = derived.key;
                lazy.iv = m.encryption->iv;
                if (m.encryption->keyed_checksums) lazy.crc_key = derived.hash_key;
            }
            upsert(table, resident_total, m.name, m.unpacked_size, m.crc, lazy);
        }
    } else {
        const auto& rar4_groups = std::get<Groups<rar4::Member>>(scanned.groups);
        for (const auto& group : rar4_groups) {
            if (group.size() >= 2) {
                const bool encrypted =
                    std::any_of(group.begin(), group.end(), [](const rar4::Member& m) { return m.encrypted; });
                auto decoded = decode_rar4_group(group, in, keys3, ctx);
                // Under a wrong password an encrypted group decodes to noise; the first member tells.
                if (encrypted) {
                    if (!decoded && decoded.error().kind == OpenError::Kind::Corrupt)
                        return std::unexpected(OpenError::password_required());
                    const auto first = table.find(group[0].name);
                    const auto* failed = first == table.end() ? nullptr : std::get_if<Failed>(&first->second.data);
                    if (decoded && failed && failed->message == kChecksumMismatch)
                        return std::unexpected(OpenError::password_required());
                }
                if (!decoded) return std::unexpected(decoded.error());
                continue;
            }
            const rar4::Member& m = group[0];
            if (!m.sane) continue;
            if (m.overruns) {
                upsert(table, resident_total, m.name, m.unpacked_size, m.crc, Failed{cut_message(m)});
                continue;
            }
            if (!rar4_readable_cipher(m)) {
                upsert(table, resident_total, m.name, m.unpacked_size, m.crc, Failed{kRar4Encrypted});
                continue;
            }
            Lazy lazy;
            lazy.stored = m.stored;
            lazy.rar4 = true;
            lazy.version = m.version;
            lazy.data_offset = m.data_offset;
            lazy.packed_size = m.packed_size;
            lazy.more = m.more;
            if (m.encrypted) {
                lazy.cipher = Cipher::Aes128;
                lazy.salt = m.salt;
            }
            upsert(table, resident_total, m.name, m.unpacked_size, m.crc, lazy);
        }
        if (!rar4_password_opens(in.file, rar4_groups, table, password, keys3))
            return std::unexpected(OpenError::password_required());
    }

    Loaded out;
    if (volumes.size() > 1) out.volumes = std::move(volumes);
    // Pieces whose start is not in the set: nothing of them can be read, but they are listed.
    for (const std::string& name : scanned.orphans)
        if (!table.contains(name)) upsert(table, resident_total, name, 0, std::nullopt, Failed{kCutOff});
    const auto filter = in.filter ? in.filter : &scan::is_supported_archive_entry;
    for (auto& [name, value] : table) {
        if (filter(entry_ext(name)) && value.size <= in.limits.max_entry_bytes) out.order.push_back(out.entries.size());
        out.entries.push_back({name, value.crc, std::move(value.data), value.size});
    }
    return out;
}

ArchiveLoadResult load_rar_archive(const ArchiveOpenRequest& request) {
    auto file = FileStream::open(request.path);
    if (!file) return std::unexpected(ArchiveOpenError::from(OpenError::from_io(file.error())));
    auto size = (*file)->size();
    if (!size) return std::unexpected(ArchiveOpenError::from(OpenError::from_io(size.error())));
    std::optional<std::string_view> password;
    if (request.password) password = request.password->view();
    auto loaded = scan_and_load({**file, *size, request.filter, request.progress, archive::ram_budget(), password,
                                 request.limits, request.path, &scan::entry_head_decodable});
    if (!loaded) return std::unexpected(ArchiveOpenError::from(loaded.error()));
    return scan::nonempty_resolved(
        request.path,
        std::make_shared<RarSource>(request.path, std::move(loaded->entries), std::move(loaded->order),
                                    std::move(loaded->volumes),
                                    request.password ? std::optional(request.password->clone()) : std::nullopt));
}

}  // namespace rar

std::string_view RarSource::name(std::size_t index) const {
    return index < order_.size() ? std::string_view(entries_[order_[index]].name) : std::string_view();
}

std::optional<std::uint64_t> RarSource::size_hint(std::size_t index) const {
    if (index >= order_.size()) return std::nullopt;
    return entries_[order_[index]].size;
}

IoResult<ByteBuffer> RarSource::bytes(std::size_t index) const {
    if (index >= order_.size() || !std::holds_alternative<rar::Lazy>(entries_[order_[index]].data))
        return read_entry(index, std::nullopt);
    // One decode per entry at a time (a window and an output each): later callers wait for its result.
    std::shared_ptr<Flight> flight;
    {
        std::unique_lock lock(flights_mutex_);
        auto [it, first] = flights_.try_emplace(index);
        if (!first) {
            flight = it->second;
            ++flight->takers;
            flights_done_.wait(lock, [&] { return flight->done; });
            return take(flight, lock);
        }
        it->second = flight = std::make_shared<Flight>();
    }
    if (on_lazy_read_) on_lazy_read_();
    auto result = read_entry(index, std::nullopt);
    std::unique_lock lock(flights_mutex_);
    flights_.erase(index);
    if (flight->takers == 1) return result;
    flight->result = std::move(result);
    flight->done = true;
    flights_done_.notify_all();
    return take(flight, lock);
}

namespace {

// The packed data of a lazy member, decrypted as it is read when the member is encrypted.
void add_packed(PackedReader& input, const rar::Lazy& lazy) {
    if (lazy.cipher == rar::Cipher::Aes256) {
        input.add(lazy.data_offset, lazy.packed_size, rar_crypt::new_cbc(lazy.key, lazy.iv));
    } else if (lazy.cipher == rar::Cipher::Aes128) {
        input.add(lazy.data_offset, lazy.packed_size, rar_crypt::new_cbc128(std::span(lazy.key).first<16>(), lazy.iv));
    } else {
        input.add_member(lazy.data_offset, lazy.packed_size, lazy.more);
    }
}

std::unique_ptr<kz::rar::RawDecoder> lazy_decoder(const rar::Lazy& lazy, std::uint64_t size) {
    if (lazy.rar4) return std::make_unique<kz::rar::rar3::Decoder>(size, false, lazy.version);
    return kz::rar::rar5::Decoder::with_unpack_size_and_window(size, lazy.window);
}

// A lazy member read in pieces, decoded front to back as the reads ask for it from the reader's own
// handle on the archive. A RAR decoder's state (its window, up to the dictionary size) is not worth
// copying, so a read behind the position starts again from the beginning; the file player reads
// forwards, and the cache in front of this reader answers its small steps back.
class LazyEntry final : public EntryReader {
public:
    LazyEntry(std::unique_ptr<RandomAccess> file, const rar::Lazy& lazy, std::uint64_t size)
        : file_(std::move(file)), lazy_(lazy), size_(size), stage_(kStep), scratch_(kStep) {}
    ~LazyEntry() override { explicit_bzero(lazy_.key.data(), lazy_.key.size()); }

    std::uint64_t size() const override { return size_; }

    [[nodiscard]] IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (offset >= size_ || buf.empty()) return 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size_ - offset));
        if (!input_ || offset < pos_) restart();
        while (pos_ < offset) {
            const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, offset - pos_));
            if (KZ_TRY(produce(std::span(scratch_).first(step))) == 0) return std::unexpected(truncated());
        }
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n = KZ_TRY(produce(buf.subspan(got, want - got)));
            if (n == 0) return std::unexpected(truncated());
            got += n;
        }
        return got;
    }

private:
    static IoError truncated() { return IoError::make(IoErrorKind::UnexpectedEof, "archive entry truncated"); }

    void restart() {
        reader_.reset();
        input_ = std::make_unique<PackedReader>(*file_);
        add_packed(*input_, lazy_);
        if (!lazy_.stored)
            reader_ = std::make_unique<Decoded>(lazy_decoder(lazy_, size_), kStep, *input_, codec_io_error);
        pending_ = {};
        pos_ = 0;
    }

    // Up to out.size() bytes at the position, never past the member's size; 0 when the data ends.
    [[nodiscard]] IoResult<std::size_t> produce(std::span<std::uint8_t> out) {
        if (cancel_raised()) return std::unexpected(cancelled_error());
        out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - pos_)));
        std::size_t n = 0;
        if (reader_) {
            n = KZ_TRY(reader_->read(out));
        } else {
            // Stored data comes in whole reads of the packed runs (an encrypted run is decrypted in
            // blocks of 16 bytes, so it is never asked for less).
            if (pending_.empty()) {
                const std::size_t filled = KZ_TRY(input_->read(stage_));
                pending_ = std::span(stage_).first(filled);
            }
            n = std::min(pending_.size(), out.size());
            std::memcpy(out.data(), pending_.data(), n);
            pending_ = pending_.subspan(n);
        }
        pos_ += n;
        produced_ += n;
        return n;
    }

    using Decoded = kz::rar::DecoderReader<PackedReader, IoError (*)(kz::rar::Error)>;

    std::unique_ptr<RandomAccess> file_;  // before the readers that borrow it
    rar::Lazy lazy_;                      // its key wiped with the reader
    std::uint64_t size_;
    std::vector<std::uint8_t> stage_;    // stored data as read
    std::vector<std::uint8_t> scratch_;  // bytes passed over on the way to an offset
    std::span<std::uint8_t> pending_;  // stored bytes read but not yet handed out
    std::unique_ptr<PackedReader> input_;
    std::unique_ptr<Decoded> reader_;
    std::uint64_t pos_ = 0;
};

}  // namespace

const rar::Lazy& RarSource::keyed(const rar::Lazy& lazy, rar::Lazy& scratch) const {
    if (!lazy.salt) return lazy;
    const std::lock_guard lock(keys_mutex_);
    scratch = rar::with_key(lazy, password_ ? password_->view() : std::string_view(), keys3_);
    return scratch;
}

IoResult<std::unique_ptr<EntryReader>> RarSource::entry_reader(std::size_t index) const {
    if (index >= order_.size()) return std::unexpected(index_out_of_range());
    const rar::RarEntry& e = entries_[order_[index]];
    if (const auto* r = std::get_if<rar::Resident>(&e.data)) return memory_entry_reader(r->bytes);
    if (const auto* f = std::get_if<rar::Failed>(&e.data))
        return std::unexpected(IoError::make(IoErrorKind::Unsupported, f->message));
    rar::Lazy scratch;
    const rar::Lazy* lazy = &keyed(std::get<rar::Lazy>(e.data), scratch);
    std::unique_ptr<RandomAccess> file;
    if (volumes_.size() > 1) {
        file = std::make_unique<rar::VolumeSet>(volumes_);
    } else if (auto opened = FileStream::open(path_)) {
        file = std::move(*opened);
    } else {
        explicit_bzero(scratch.key.data(), scratch.key.size());
        return std::unexpected(opened.error());
    }
    auto reader = std::make_unique<LazyEntry>(std::move(file), *lazy, e.size);
    explicit_bzero(scratch.key.data(), scratch.key.size());
    return reader;
}

// The last taker moves the shared result out; the others copy it, outside the lock.
IoResult<ByteBuffer> RarSource::take(const std::shared_ptr<Flight>& flight, std::unique_lock<std::mutex>& lock) const {
    if (flight->takers == 1) {
        flight->takers = 0;
        return std::move(flight->result);
    }
    lock.unlock();
    IoResult<ByteBuffer> copy = flight->result;
    lock.lock();
    --flight->takers;
    return copy;
}

std::size_t RarSource::readers_of(std::size_t index) const {
    const std::lock_guard lock(flights_mutex_);
    const auto it = flights_.find(index);
    return it == flights_.end() ? 0 : it->second->takers;
}

IoResult<ByteBuffer> RarSource::read_entry(std::size_t index, std::optional<std::uint64_t> limit) const {
    if (index >= order_.size()) return std::unexpected(index_out_of_range());
    const rar::RarEntry& e = entries_[order_[index]];
    if (const auto* r = std::get_if<rar::Resident>(&e.data)) {
        if (!limit || *limit >= r->bytes.size()) return r->bytes;
        return ByteBuffer(r->bytes.begin(), r->bytes.begin() + static_cast<std::ptrdiff_t>(*limit));
    }
    if (const auto* f = std::get_if<rar::Failed>(&e.data))
        return std::unexpected(IoError::make(IoErrorKind::Unsupported, f->message));
    rar::Lazy scratch;
    const rar::Lazy* lazy = &keyed(std::get<rar::Lazy>(e.data), scratch);
    auto read = [&](const RandomAccess& file) {
        auto got = read_lazy_upto(file, *lazy, e.size, e.crc, limit);
        explicit_bzero(scratch.key.data(), scratch.key.size());
        return got;
    };
    if (volumes_.size() > 1) return read(rar::VolumeSet(volumes_));
    auto file = FileStream::open(path_);
    if (!file) return std::unexpected(file.error());
    return read(**file);
}

IoResult<ByteBuffer> RarSource::bytes_prefix(std::size_t index, std::size_t n) const {
    // A lazy entry decodes only as far as the prefix reaches.
    auto all = KZ_TRY(read_entry(index, n));
    if (all.size() > n) all.resize(n);
    return all;
}

IoResult<ByteBuffer> RarSource::read_lazy(const RandomAccess& file, const rar::Lazy& lazy, std::uint64_t size,
                                          std::optional<std::uint32_t> crc) {
    return read_lazy_upto(file, lazy, size, crc, std::nullopt);
}

IoResult<ByteBuffer> RarSource::read_lazy_upto(const RandomAccess& file, const rar::Lazy& lazy, std::uint64_t size,
                                               std::optional<std::uint32_t> crc, std::optional<std::uint64_t> limit) {
    if (size > kArchiveLimits.max_entry_bytes)
        return std::unexpected(IoError::make(IoErrorKind::InvalidData, "archive entry too large"));
    // With a limit below the size, only the first `limit` bytes are decoded (and no checksum can be taken).
    const bool partial = limit && *limit < size;
    const std::uint64_t want = partial ? *limit : size;
    if (!can_allocate(want))
        return std::unexpected(IoError::make(IoErrorKind::OutOfMemory, "archive entry too large to allocate"));
    ByteBuffer out;
    out.reserve(static_cast<std::size_t>(want));
    PackedReader input(file);
    add_packed(input, lazy);
    std::vector<std::uint8_t> area(kStep);
    auto fill = [&](auto& reader) -> IoResult<void> {
        while (out.size() < want) {
            const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, want - out.size()));
            const std::size_t n = KZ_TRY(reader.read(std::span(area).first(step)));
            if (n == 0) break;
            out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(n));
        }
        return {};
    };
    if (lazy.stored) {
        KZ_TRY(fill(input));
    } else {
        kz::rar::DecoderReader reader(lazy_decoder(lazy, size), kStep, input, codec_io_error);
        KZ_TRY(fill(reader));
    }
    if (out.size() != want)
        return std::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "archive entry truncated"));
    if (!partial) KZ_TRY(rar::verify_crc_raw(crc, out, lazy.crc_key));
    return out;
}

}  // namespace kz::source
