// The RAR scans and entries on small containers built byte by byte: the limits and refusals of both
// header chains, lazy and solid members, names, and the solid-group bookkeeping with a fake decoder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "../rar/rar5_fixture.h"
#include "rar/raw_decoder.h"
#include "rar_writer.h"
#include "source/rar/rar_source.h"
#include "temp_tree.h"

namespace kz::source {
namespace {

using testing::Rar4File;
using testing::Rar4Writer;
using testing::Rar5File;
using testing::Rar5Writer;
using testing::RarBytes;

bool accept_all(std::string_view) { return true; }

std::expected<rar::Loaded, OpenError> load(const RarBytes& b, ArchiveLimits limits = kArchiveLimits,
                                           std::uint64_t budget = 1u << 30,
                                           std::optional<std::string_view> password = std::nullopt) {
    MemoryAccess file(b);
    return rar::scan_and_load({file, b.size(), accept_all, OpenProgress{}, budget, password, limits});
}

const rar::RarEntry* find(const rar::Loaded& l, const std::string& name) {
    for (const auto& e : l.entries)
        if (e.name == name) return &e;
    return nullptr;
}

std::string text(const RarBytes& b) { return {b.begin(), b.end()}; }
RarBytes bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The entry's bytes: resident ones as they are, lazy ones read from the archive, failed ones as "!" + message.
std::string contents(const RarBytes& archive, const rar::Loaded& l, const std::string& name) {
    const auto* e = find(l, name);
    if (!e) return "(absent)";
    if (const auto* r = std::get_if<rar::Resident>(&e->data)) return text(r->bytes);
    if (const auto* f = std::get_if<rar::Failed>(&e->data)) return "!" + f->message;
    MemoryAccess file(archive);
    auto got = RarSource::read_lazy(file, std::get<rar::Lazy>(e->data), e->size, e->crc);
    return got ? text(*got) : "!" + got.error().message;
}

// A compressed RAR5 stream of literals (fixed tables, one block marked last).
RarBytes packed(const std::string& s) {
    kz::rar::testing::StreamWriter w;
    w.tables();
    w.literals(s);
    w.end_block(true, true);
    return w.stream();
}

// A compressed member holding `s`.
Rar5File packed_file(const std::string& name, const std::string& s, bool solid = false, unsigned version = 0) {
    return {.name = name,
            .data = packed(s),
            .unpacked = s.size(),
            .crc = testing::rar_crc(bytes(s)),
            .method = 3,
            .version = version,
            .dict_exp = 9,
            .solid = solid};
}

TEST(RarContainer, RefusesBrokenRar5Containers) {
    auto two_files = [] {
        Rar5Writer w;
        w.main();
        w.file({.name = "a.jpg", .data = bytes("aaaa")});
        w.file({.name = "b.jpg", .data = bytes("bbbb")});
        w.end();
        return w.bytes();
    };
    RarBytes bad_crc = two_files();
    bad_crc[20] ^= 1;
    RarBytes version2 = two_files();
    version2[6] = 2;
    ArchiveLimits two_entries = kArchiveLimits;
    two_entries.max_entries = 1;
    ArchiveLimits short_names = kArchiveLimits;
    short_names.max_metadata_bytes = 9;
    ArchiveLimits small_total = kArchiveLimits;
    small_total.max_total_bytes = 20;
    Rar5Writer solid;
    solid.file({.name = "a.jpg", .data = packed("0123456789"), .unpacked = 10, .method = 1});
    solid.file({.name = "b.jpg", .data = packed("0123456789A"), .unpacked = 11, .method = 1, .solid = true});
    const struct {
        const char* what;
        RarBytes archive;
        ArchiveLimits limits;
        OpenError::Kind kind;
        std::string message;
    } cases[] = {
        {"not rar", bytes("Rar!\x1a\x08\x01\x00 and more"), kArchiveLimits, OpenError::Kind::Corrupt,
         "not a RAR archive"},
        {"format version 2", version2, kArchiveLimits, OpenError::Kind::Unsupported,
         "This RAR archive uses a format version that is not supported yet."},
        {"header checksum", bad_crc, kArchiveLimits, OpenError::Kind::Corrupt, "RAR header checksum mismatch"},
        {"too many file headers", two_files(), two_entries, OpenError::Kind::Corrupt,
         "the archive has too many entries"},
        {"too many name bytes", two_files(), short_names, OpenError::Kind::Corrupt, "the archive has too many entries"},
        {"group expands too far", solid.bytes(), small_total, OpenError::Kind::Corrupt,
         "the archive expands past the sanity limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto l = load(c.archive, c.limits);
        ASSERT_FALSE(l);
        EXPECT_EQ(l.error().kind, c.kind);
        EXPECT_EQ(l.error().message, c.message);
    }
}

TEST(RarContainer, ReadsRar5Members) {
    Rar5Writer w;
    w.main();
    w.file({.name = "dir", .directory = true});
    w.file({.name = "stored.jpg", .data = bytes("stored bytes")});
    w.file(
        {.name = "longer.jpg", .data = bytes("12345trailing"), .unpacked = 5, .crc = testing::rar_crc(bytes("12345"))});
    w.file({.name = "damaged.jpg", .data = bytes("xyz"), .crc = 1});
    w.file(packed_file("packed.jpg", "compressed"));
    w.file(packed_file("newer.jpg", "newer", false, 1));
    w.file({.name = "../../x.jpg", .data = bytes("x")});
    w.file({.name = "", .data = bytes("y")});
    w.file({.name = "twice.jpg", .data = bytes("first")});
    w.file({.name = "twice.jpg", .data = bytes("second")});
    w.file({.name = "cut.jpg", .data = bytes("0123456789")});
    RarBytes archive = w.bytes();
    archive.resize(archive.size() - 4);  // cut.jpg's data runs past the end
    auto l = load(archive);
    ASSERT_TRUE(l) << l.error().message;
    const std::map<std::string, std::string> want = {
        {"stored.jpg", "stored bytes"},
        {"longer.jpg", "12345"},
        {"damaged.jpg", "!this entry is damaged (checksum mismatch)"},
        {"packed.jpg", "compressed"},
        {"newer.jpg", std::string("!") + rar::kUnsupportedFeature},
        {"twice.jpg", "second"},
        {"cut.jpg", std::string("!") + rar::kCutOff},
        {"../../x.jpg", "(absent)"},
        {"dir", "(absent)"},
    };
    for (const auto& [name, expect] : want) EXPECT_EQ(contents(archive, *l, name), expect) << name;
    EXPECT_EQ(l->entries.size(), 7u);
    // The window follows the data, not the dictionary the header names.
    EXPECT_EQ(std::get<rar::Lazy>(find(*l, "packed.jpg")->data).window, 128u << 10);

    // Fewer than 13 bytes: nothing at all.
    auto tiny = load(RarBytes(archive.begin(), archive.begin() + 12));
    ASSERT_TRUE(tiny);
    EXPECT_TRUE(tiny->entries.empty());
    // A header cut off by the end of the file ends the scan with the members before it.
    const auto longer = std::search(archive.begin(), archive.end(), std::begin("longer"), std::end("longer") - 1);
    auto cut = load(RarBytes(archive.begin(), longer));
    ASSERT_TRUE(cut);
    EXPECT_EQ(contents(archive, *cut, "stored.jpg"), "stored bytes");
}

// Listing reads the headers, not the data between them.
TEST(RarContainer, ListingReadsLittleMoreThanTheHeaders) {
    class Counting final : public RandomAccess {
    public:
        explicit Counting(const RarBytes& b) : inner_(b) {}
        IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const override {
            auto got = inner_.read_at(offset, buf);
            if (got) bytes += *got, ++reads;
            return got;
        }
        IoResult<std::uint64_t> size() const override { return inner_.size(); }
        mutable std::uint64_t bytes = 0, reads = 0;

    private:
        MemoryAccess inner_;
    };
    // Members a little larger than the read-ahead, and much larger.
    for (const auto& [member, count] : {std::pair{std::size_t{20} << 10, 40}, std::pair{std::size_t{2} << 20, 6}}) {
        SCOPED_TRACE(member);
        Rar5Writer w;
        w.main();
        for (int i = 0; i < count; ++i)
            w.file({.name = "page" + std::to_string(i) + ".jpg", .data = RarBytes(member, std::uint8_t(i))});
        w.end();
        Counting file(w.bytes());
        auto l = rar::scan_and_load({file, w.bytes().size(), accept_all, OpenProgress{}, 1u << 30});
        ASSERT_TRUE(l) << l.error().message;
        EXPECT_EQ(l->entries.size(), std::size_t(count));
        EXPECT_LE(file.bytes, std::uint64_t(count + 2) * (8u << 10)) << file.reads << " reads";
        EXPECT_LE(file.reads, std::uint64_t(count) * 2 + 4);
    }
}

TEST(RarContainer, WindowFollowsTheData) {
    const struct {
        std::uint64_t dictionary, unpacked, window;
    } cases[] = {{64u << 20, 1000, 128u << 10}, {64u << 20, 3'000'000, 3'000'000}, {128u << 10, 10u << 20, 128u << 10}};
    for (const auto& c : cases) EXPECT_EQ(rar::rar5_window(c.dictionary, c.unpacked), c.window);
}

TEST(RarContainer, DecodesRar5SolidGroups) {
    Rar5Writer w;
    w.file(packed_file("a.jpg", "hello"));
    w.file(packed_file("note.txt", " there", true));
    w.file(packed_file("b.jpg", " world", true));
    auto bad = packed_file("bad.jpg", "!", true);
    bad.crc = 7;
    w.file(bad);
    w.file(packed_file("c.jpg", "cut off", true));
    RarBytes archive = w.bytes();
    archive.resize(archive.size() - 3);
    MemoryAccess file(archive);
    OpenProgress progress;
    auto l = rar::scan_and_load({file, archive.size(), nullptr, progress, 1u << 20, std::nullopt, kArchiveLimits});
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_EQ(contents(archive, *l, "a.jpg"), "hello");
    EXPECT_EQ(contents(archive, *l, "b.jpg"), " world");
    EXPECT_EQ(contents(archive, *l, "note.txt"), std::string("!") + rar::kUnsupportedFeature);
    EXPECT_EQ(contents(archive, *l, "bad.jpg"), "!this entry is damaged (checksum mismatch)");
    EXPECT_EQ(contents(archive, *l, "c.jpg"), std::string("!") + rar::kCutOff);
    EXPECT_EQ(progress.total(), 18u);
    EXPECT_EQ(progress.done(), 18u);
    ASSERT_EQ(l->order.size(), 4u);  // the text file is decoded and dropped

    Rar5Writer stored;
    stored.file(packed_file("a.jpg", "hello"));
    stored.file({.name = "b.jpg", .data = bytes("plain"), .solid = true});
    auto s = load(stored.bytes());
    ASSERT_TRUE(s);
    EXPECT_EQ(contents(stored.bytes(), *s, "a.jpg"), std::string("!") + rar::kStoredInSolid);
}

// A solid group that would keep more than the budget is refused from its headers: nothing is decoded.
// Members the filter drops do not count; a name kept twice counts once.
TEST(RarContainer, RefusesASolidGroupOverTheBudgetBeforeDecoding) {
    Rar5Writer w;
    w.file(packed_file("a.jpg", std::string(600, 'a')));
    w.file(packed_file("note.txt", std::string(5000, 'n'), true));
    w.file(packed_file("b.jpg", std::string(500, 'b'), true));
    w.file(packed_file("b.jpg", std::string(600, 'c'), true));
    for (const auto& [budget, refused] : std::vector<std::pair<std::uint64_t, bool>>{{1199, true}, {1200, false}}) {
        SCOPED_TRACE(budget);
        MemoryAccess file(w.bytes());
        OpenProgress progress;
        auto l = rar::scan_and_load({file, w.bytes().size(), nullptr, progress, budget, std::nullopt, kArchiveLimits});
        if (refused) {
            ASSERT_FALSE(l);
            EXPECT_EQ(l.error().kind, OpenError::Kind::TooLarge);
            EXPECT_EQ(l.error().needed, 1200u);
            EXPECT_EQ(progress.done(), 0u);
        } else {
            ASSERT_TRUE(l) << l.error().message;
            EXPECT_EQ(contents(w.bytes(), *l, "b.jpg"), std::string(600, 'c'));
        }
    }
}

// The prefix of a lazy entry decodes only that far; readers of one entry at the same time share one
// decode and each get the whole entry.
TEST(RarContainer, LazyEntriesShareConcurrentReadsAndSniffPrefixes) {
    testing::TempTree tree;
    Rar5Writer w;
    w.main();
    const std::string big(300'000, 'x');
    w.file(packed_file("big.jpg", big));
    w.end();
    const auto path = tree.file("one.rar", std::string(w.bytes().begin(), w.bytes().end()));
    ArchiveOpenRequest request;
    request.path = path;
    request.kind = ArchiveKind::Rar;
    auto opened = rar::load_rar_archive(request);
    ASSERT_TRUE(opened) << opened.error().debug();
    const auto& source = dynamic_cast<const RarSource&>(*opened->source);
    auto prefix = source.bytes_prefix(0, 16);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(text(*prefix), big.substr(0, 16));

    auto& shared = const_cast<RarSource&>(source);
    std::atomic<int> decodes = 0;
    shared.on_lazy_read([&] {
        // The first reader waits (bounded) until the second has joined it.
        ++decodes;
        for (int spin = 0; spin < 2'000'000 && source.readers_of(0) < 2; ++spin) std::this_thread::yield();
    });
    IoResult<ByteBuffer> first, second;
    std::thread a([&] { first = source.bytes(0); });
    std::thread b([&] { second = source.bytes(0); });
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(text(*first), big);
    EXPECT_EQ(text(*second), big);
    EXPECT_EQ(decodes.load(), 1);
    EXPECT_EQ(source.readers_of(0), 0u);
}

RarBytes unicode_field(const std::string& narrow, const RarBytes& encoded) {
    RarBytes f(narrow.begin(), narrow.end());
    f.push_back(0);
    f.insert(f.end(), encoded.begin(), encoded.end());
    return f;
}

TEST(RarContainer, ReadsRar4Containers) {
    Rar4Writer w;
    w.main();
    // "a", U+03B2 (high byte 0x03), "c": opcodes 0, 1, 0.
    w.file({.name = unicode_field("a?c.jpg", {0x03, 0x10, 'a', 0xB2, 'c', '.', 0x00, 'j', 'p', 'g'}),
            .data = bytes("beta"),
            .flags = 0x0200});
    w.file({.name = unicode_field("a?c.jpg", {}), .data = bytes("plain"), .flags = 0x0200});
    // Encrypted with the RAR 1.5 cipher, which is not read.
    w.file({.name = bytes("locked.jpg"), .data = bytes("zz"), .flags = 0x0004, .version = 15});
    w.file({.name = bytes("big.jpg"), .data = bytes("b"), .flags = 0x0100, .high_unpacked = 1});
    w.file({.name = bytes("folder"), .flags = 0x00E0});
    w.file({.name = bytes(std::string("nul\0.jpg", 8)), .data = bytes("n")});  // not sane
    w.end();
    EXPECT_EQ(load(w.bytes()).error().kind, OpenError::Kind::PasswordRequired);
    auto l = load(w.bytes(), kArchiveLimits, 1u << 30, "pw");
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_EQ(contents(w.bytes(), *l,
                       "a\xCE\xB2"
                       "c.jpg"),
              "beta");
    EXPECT_EQ(contents(w.bytes(), *l, "a?c.jpg"), "plain");
    EXPECT_EQ(contents(w.bytes(), *l, "locked.jpg"), std::string("!") + rar::kRar4Encrypted);
    ASSERT_TRUE(find(*l, "big.jpg"));
    EXPECT_EQ(find(*l, "big.jpg")->size, (std::uint64_t{1} << 32) + 1);
    EXPECT_EQ(l->entries.size(), 4u);
    EXPECT_EQ(l->order.size(), 3u);  // big.jpg is above the entry limit

    ArchiveLimits five = kArchiveLimits;
    five.max_entries = 5;  // the directory counts as a file header
    EXPECT_EQ(load(w.bytes(), five, 1u << 30, "pw").error().message, "the archive has too many entries");

    Rar4Writer split;
    split.main();
    // Said to go on in a next part, and none follows; begun in a part before: both listed as cut off.
    split.file({.name = bytes("a.jpg"), .data = bytes("a"), .flags = 0x0002});
    split.file({.name = bytes("b.jpg"), .data = bytes("b"), .flags = 0x0001});
    auto s = load(split.bytes());
    ASSERT_TRUE(s);
    EXPECT_EQ(contents(split.bytes(), *s, "a.jpg"), std::string("!") + rar::kCutOff);
    EXPECT_EQ(contents(split.bytes(), *s, "b.jpg"), std::string("!") + rar::kCutOff);
    RarBytes bad_crc = w.bytes();
    bad_crc[7 + 13 + 8] ^= 1;
    EXPECT_EQ(load(bad_crc).error().message, "RAR4 header checksum mismatch");
    auto tiny = load(RarBytes(w.bytes().begin(), w.bytes().begin() + 13));
    ASSERT_TRUE(tiny);
    EXPECT_TRUE(tiny->entries.empty());
}

// Produces `total` bytes (byte i = i mod 251) whatever its input, refusing at `refuse_at` and
// cancelling `progress` once `cancel_at` bytes are out.
class FakeDecoder final : public kz::rar::RawDecoder {
public:
    FakeDecoder(std::uint64_t total, std::uint64_t refuse_at, std::uint64_t cancel_at, OpenProgress progress)
        : total_(total), refuse_at_(refuse_at), cancel_at_(cancel_at), progress_(std::move(progress)) {}
    kz::rar::Result<kz::rar::DecodeProgress> raw_decode(std::span<const std::uint8_t> input,
                                                        std::span<std::uint8_t> output) override {
        auto p = produce(output);
        if (p) p->consumed = input.size();
        return p;
    }
    kz::rar::Result<kz::rar::DecodeProgress> raw_finish(std::span<std::uint8_t> output) override {
        return produce(output);
    }

private:
    kz::rar::Result<kz::rar::DecodeProgress> produce(std::span<std::uint8_t> output) {
        if (at_ >= refuse_at_) return std::unexpected(kz::rar::Error::Unsupported);
        const std::uint64_t n = std::min<std::uint64_t>({output.size(), total_ - at_, refuse_at_ - at_});
        for (std::uint64_t i = 0; i < n; ++i) output[i] = static_cast<std::uint8_t>((at_ + i) % 251);
        at_ += n;
        if (at_ >= cancel_at_) progress_.request_cancel();
        return kz::rar::DecodeProgress{0, n, at_ == total_};
    }
    std::uint64_t total_, refuse_at_, cancel_at_, at_ = 0;
    OpenProgress progress_;
};

struct GroupRun {
    std::expected<void, OpenError> result;
    rar::Table table;
    OpenProgress progress;
};

GroupRun run_group(const std::vector<rar::GroupMember>& members, std::uint64_t refuse_at, std::uint64_t budget,
                   std::uint64_t cancel_at = UINT64_MAX) {
    GroupRun r;
    std::uint64_t total = 0, resident = 0;
    for (const auto& m : members) total += m.size;
    FakeDecoder decoder(total, refuse_at, cancel_at, r.progress);
    const RarBytes input(10, 0);
    SpanStream in(input);
    rar::GroupContext ctx{r.table, resident, budget, kArchiveLimits, nullptr, r.progress};
    r.result = rar::decode_group_members(decoder, in, members, ctx, "RAR");
    return r;
}

std::vector<rar::GroupMember> images(int n, std::uint64_t size) {
    std::vector<rar::GroupMember> m;
    for (int i = 0; i < n; ++i) m.push_back({"img" + std::to_string(i) + ".jpg", size, std::nullopt});
    return m;
}

// A RAR4 archive with encrypted headers: the plain main header, then `salts.size()` service headers and
// the end header, each an 8-byte salt (salts[i], the end header's the last one's plus one) and the
// header under the AES-128 key and IV derived from it.
RarBytes rar4_salted_headers(const std::vector<std::uint8_t>& salts, std::string_view password) {
    Rar4Writer w;
    w.main(0x0080);
    RarBytes out = w.bytes();
    auto put = [&](std::uint8_t type, std::uint8_t salt_byte) {
        const std::array<std::uint8_t, 8> salt{salt_byte, 1, 2, 3, 4, 5, 6, 7};
        RarBytes h{type, 0, 0, 7, 0};
        const std::uint32_t crc = testing::rar_crc(h);
        h.insert(h.begin(), {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
        h.resize(16, 0);
        const auto d = rar_crypt::derive_rar3(password, salt);
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, d.key.data(), d.iv.data());
        EVP_CIPHER_CTX_set_padding(c, 0);
        int n = 0;
        EVP_EncryptUpdate(c, h.data(), &n, h.data(), static_cast<int>(h.size()));
        EVP_CIPHER_CTX_free(c);
        out.insert(out.end(), salt.begin(), salt.end());
        out.insert(out.end(), h.begin(), h.end());
    };
    for (const std::uint8_t s : salts) put(0x7A, s);
    put(0x7B, static_cast<std::uint8_t>(salts.empty() ? 0 : salts.back() + 1));
    return out;
}

TEST(RarContainer, BoundsTheKeysOfEncryptedRar4Headers) {
    constexpr std::size_t kCap = 4;
    const struct {
        const char* what;
        std::vector<std::uint8_t> salts;
        bool opens;
        std::size_t derivations;
    } cases[] = {
        {"one salt reused, as writers do", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, true, 2},
        {"fresh salts up to the cap", {0, 1, 2}, true, kCap},
        {"a fresh salt per header", {0, 1, 2, 3, 4, 5, 6, 7}, false, kCap},
        {"fresh salts past the cap on the end header", {0, 1, 2, 3}, false, kCap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RarBytes b = rar4_salted_headers(c.salts, "pw");
        MemoryAccess file(b);
        rar_crypt::Rar3KeyCache keys3;
        rar::ScanInput in{file, b.size(), "pw", kArchiveLimits, nullptr, &keys3};
        in.max_header_keys = kCap;
        const auto r = rar::scan_archive(in);
        EXPECT_EQ(r.has_value(), c.opens);
        if (!r) {
            EXPECT_EQ(r.error().kind, OpenError::Kind::Corrupt);
            EXPECT_NE(r.error().message.find("too many different keys"), std::string::npos) << r.error().message;
        }
        EXPECT_EQ(keys3.derivations(), c.derivations);
    }
    EXPECT_GE(rar::kMaxHeaderKeys, 16u);
}

TEST(RarContainer, CancelStopsTheEncryptedHeaderScan) {
    const RarBytes b = rar4_salted_headers({0, 1, 2, 3, 4, 5}, "pw");
    MemoryAccess file(b);
    {
        // Raised before the open: nothing is derived.
        rar_crypt::Rar3KeyCache keys3;
        OpenProgress progress;
        progress.request_cancel();
        const auto r = rar::scan_archive({file, b.size(), "pw", kArchiveLimits, nullptr, &keys3, progress});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, OpenError::Kind::Cancelled);
        EXPECT_EQ(keys3.derivations(), 0u);
    }
    {
        // Raised during the second header's derivation: the scan stops before the third.
        rar_crypt::Rar3KeyCache keys3;
        OpenProgress progress;
        keys3.on_derive([&](std::size_t n) {
            if (n == 2) progress.request_cancel();
        });
        const auto r = rar::scan_archive({file, b.size(), "pw", kArchiveLimits, nullptr, &keys3, progress});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, OpenError::Kind::Cancelled);
        EXPECT_EQ(keys3.derivations(), 2u);
    }
    {
        // The open hands its progress to the scan.
        OpenProgress progress;
        progress.request_cancel();
        const auto r = rar::scan_and_load({file, b.size(), accept_all, progress, 1u << 30, "pw"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, OpenError::Kind::Cancelled);
    }
    // Without a cancel the same archive opens (nothing listed).
    const auto whole = rar::scan_and_load({file, b.size(), accept_all, OpenProgress{}, 1u << 30, "pw"});
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_TRUE(whole->entries.empty());
}

TEST(RarContainer, KeepsTheBooksOfASolidGroup) {
    // The decoder refuses while producing the sixth of ten members.
    auto r = run_group(images(10, 1000), 5500, 1u << 20);
    ASSERT_TRUE(r.result);
    for (int i = 0; i < 10; ++i) {
        const auto& data = r.table.at("img" + std::to_string(i) + ".jpg").data;
        if (i < 5) {
            ASSERT_TRUE(std::holds_alternative<rar::Resident>(data)) << i;
            EXPECT_EQ(std::get<rar::Resident>(data).bytes[0], (i * 1000) % 251);
        } else {
            EXPECT_EQ(std::get<rar::Failed>(data).message, rar::kUnsupportedFeature) << i;
        }
    }

    // Kept members past the budget fail the open before the one that crosses it is decoded.
    r = run_group(images(5, 1000), UINT64_MAX, 2500);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind, OpenError::Kind::TooLarge);
    EXPECT_EQ(r.result.error().needed, 3000u);
    EXPECT_EQ(r.progress.done(), 2000u);

    // A checksum that does not match is recorded with the member.
    auto damaged = images(2, 100);
    damaged[1].crc = 0;
    r = run_group(damaged, UINT64_MAX, 1u << 20);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(std::get<rar::Failed>(r.table.at("img1.jpg").data).message, rar::kChecksumMismatch);

    // Cancelling stops within one 64 KiB step.
    r = run_group(images(2, 4u << 20), UINT64_MAX, 1u << 30, 200'000);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind, OpenError::Kind::Cancelled);
    EXPECT_LE(r.progress.done(), 200'000u + 65'536u);

    // Empty members decode nothing, yet the next member's input (where an encrypted member derives
    // its key) is not asked for once cancelled.
    {
        GroupRun run;
        std::uint64_t resident = 0;
        FakeDecoder decoder(0, UINT64_MAX, UINT64_MAX, run.progress);
        const RarBytes input(10, 0);
        SpanStream in(input);
        rar::GroupContext ctx{run.table, resident, 1u << 20, kArchiveLimits, nullptr, run.progress};
        std::size_t asked = 0;
        auto next = [&](std::size_t) -> std::expected<ReadStream*, OpenError> {
            if (++asked == 3) run.progress.request_cancel();
            return &in;
        };
        const auto members = images(1000, 0);
        run.result = rar::decode_group_members(decoder, in, members, ctx, "RAR4", next);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().kind, OpenError::Kind::Cancelled);
        EXPECT_EQ(asked, 3u);
    }
}

// Only members whose first byte the fake decoder starts at 0 pass this test: img0 of 1000-byte members.
bool head_starts_at_zero(std::string_view, std::span<const std::uint8_t> head) { return !head.empty() && head[0] == 0; }

// A member whose head the test turns away is decoded past and dropped: not held, not listed, and it takes
// an earlier member of its name away as a later member would. Members the test keeps are whole.
TEST(RarContainer, DropsSolidMembersWhoseHeadsNoDecoderTakes) {
    GroupRun r;
    std::uint64_t total = 0, resident = 0;
    const auto members = images(4, 1000);
    for (const auto& m : members) total += m.size;
    rar::upsert(r.table, resident, "img2.jpg", 3, std::nullopt, rar::Resident{{1, 2, 3}});
    FakeDecoder decoder(total, UINT64_MAX, UINT64_MAX, r.progress);
    const RarBytes input(10, 0);
    SpanStream in(input);
    rar::GroupContext ctx{r.table, resident, 1u << 20, kArchiveLimits, nullptr, r.progress, &head_starts_at_zero};
    ASSERT_TRUE(rar::decode_group_members(decoder, in, members, ctx, "RAR"));
    ASSERT_EQ(r.table.size(), 1u);
    const auto& kept = std::get<rar::Resident>(r.table.at("img0.jpg").data).bytes;
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept[999], 999 % 251);
    EXPECT_EQ(resident, 1000u);
    EXPECT_EQ(r.progress.done(), 4000u);  // every member was decoded, for the ones after it
}

// A solid group whose wanted members declare more than a block may hold is refused from the headers;
// unwanted members do not count, and a group within the limit opens.
TEST(RarContainer, RefusesASolidGroupThatWouldHoldMoreThanABlockMay) {
    Rar5Writer w;
    w.file(packed_file("a.jpg", std::string(600, 'a')));
    w.file(packed_file("note.txt", std::string(5000, 'n'), true));
    w.file(packed_file("b.jpg", std::string(500, 'b'), true));
    for (const auto& [limit, refused] : std::vector<std::pair<std::uint64_t, bool>>{{1099, true}, {1100, false}}) {
        SCOPED_TRACE(limit);
        MemoryAccess file(w.bytes());
        OpenProgress progress;
        auto l = rar::scan_and_load({file, w.bytes().size(), nullptr, progress, 1u << 30, std::nullopt, kArchiveLimits,
                                     std::nullopt, nullptr, limit});
        if (refused) {
            ASSERT_FALSE(l);
            EXPECT_EQ(l.error().kind, OpenError::Kind::TooLarge);
            EXPECT_EQ(l.error().needed, 1100u);
            EXPECT_EQ(l.error().budget, limit);
            EXPECT_TRUE(l.error().cap);
            EXPECT_EQ(progress.done(), 0u);
        } else {
            ASSERT_TRUE(l) << l.error().message;
            EXPECT_EQ(contents(w.bytes(), *l, "b.jpg"), std::string(500, 'b'));
        }
    }
}

TEST(RarContainer, UpsertKeepsTheResidentTotal) {
    rar::Table table;
    std::uint64_t total = 0;
    rar::upsert(table, total, "a.jpg", 3, std::nullopt, rar::Resident{{1, 2, 3}});
    rar::upsert(table, total, "b.jpg", 2, std::nullopt, rar::Resident{{1, 2}});
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(rar::resident_under(table, "a.jpg"), 3u);
    rar::upsert(table, total, "a.jpg", 3, std::nullopt, rar::Failed{"gone"});
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(rar::resident_under(table, "a.jpg"), 0u);
    EXPECT_EQ(rar::resident_under(table, "none"), 0u);
    rar::erase(table, total, "b.jpg");
    rar::erase(table, total, "none");
    EXPECT_EQ(total, 0u);
    EXPECT_FALSE(table.contains("b.jpg"));
}

}  // namespace
}  // namespace kz::source
