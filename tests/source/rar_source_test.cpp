// The RAR source: every RAR fixture archive opening with its listed contents (or its refusal), hand-built
// containers for the scan's edge cases and limits, and the solid-group bookkeeping with a fake decoder.
#include "source/rar/rar_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "archive_manifest.h"
#include "rar/raw_decoder.h"
#include "source/archive_loader.h"

namespace kz::source {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool accept_all(std::string_view) { return true; }

ArchiveLoadResult open_fixture(const std::string& file, const std::string& password, EntryFilter filter = accept_all) {
    ArchiveOpenRequest request;
    request.path = testing::fixture_dir() / file;
    request.kind = ArchiveKind::Rar;
    if (!password.empty()) request.password = SecretString(password);
    request.filter = filter;
    return rar::load_rar_archive(request);
}

struct FixtureExpect {
    std::optional<ArchiveOpenError::Kind> open_fails;
    std::map<std::string, std::string> item_fails;  // name → the read error's message ("" = any error)
};

TEST(RarSource, OpensEveryFixtureWithItsListedContents) {
    const std::string rar4_encrypted = rar::kRar4Encrypted;
    const std::map<std::string, FixtureExpect> expect = {
        {"rar20-encrypted.rar", {{}, {{"FILE1.TXT", rar4_encrypted}, {"FILE2.TXT", rar4_encrypted}}}},
        // d.txt was written with another password (in both generations). RAR4 has no check value: its
        // data decrypts to noise; RAR5's check value tells the entry apart.
        {"rar3-encrypted-mixed.rar", {{}, {{"d.txt", ""}}}},
        {"rar5-encrypted-mixed-aes256.rar", {{}, {{"d.txt", rar::kOtherPassword}}}},
    };
    const auto rows = testing::manifest_rows("RAR");
    ASSERT_GE(rows.size(), 25u);
    for (const auto& row : rows) {
        const std::string file = row.file.substr(0, row.file.find(' '));
        const std::string password = row.password.substr(0, row.password.find(' '));
        SCOPED_TRACE(file);
        const auto it = expect.find(file);
        const FixtureExpect e = it == expect.end() ? FixtureExpect{} : it->second;
        auto opened = open_fixture(file, password);
        if (e.open_fails) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().kind, *e.open_fails) << opened.error().debug();
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().debug();
        const auto& source = *opened->source;
        std::map<std::string, std::size_t> by_name;
        for (std::size_t i = 0; i < source.len(); ++i) by_name[std::string(source.name(i))] = i;
        for (const auto& f : row.files) {
            SCOPED_TRACE(f.path);
            ASSERT_TRUE(by_name.count(f.path)) << "not listed";
            const std::size_t i = by_name[f.path];
            EXPECT_EQ(source.size_hint(i), f.size);
            auto bytes = source.bytes(i);
            if (auto fail = e.item_fails.find(f.path); fail != e.item_fails.end()) {
                ASSERT_FALSE(bytes && testing::crc_of(*bytes) == f.crc);
                if (!fail->second.empty()) {
                    ASSERT_FALSE(bytes);
                    EXPECT_EQ(bytes.error().message, fail->second);
                }
                continue;
            }
            ASSERT_TRUE(bytes) << bytes.error().message;
            EXPECT_EQ(bytes->size(), f.size);
            EXPECT_EQ(testing::crc_of(*bytes), f.crc);
        }
    }
}

TEST(RarSource, AsksForThePasswordOfEncryptedArchives) {
    for (const char* file :
         {"rar5-encrypted-headers-aes256.rar", "rar5-solid-encrypted-aes256.rar", "rar5-encrypted-mixed-aes256.rar",
          "rar3-encrypted-headers.rar", "rar3-solid-encrypted.rar", "rar3-encrypted-mixed.rar"}) {
        SCOPED_TRACE(file);
        for (const char* password : {"", "wrong"}) {
            auto opened = open_fixture(file, password);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().kind, ArchiveOpenError::Kind::PasswordRequired);
        }
    }
}

// A real archive with encrypted headers keys them all alike: its scan stays far below the open's cap.
TEST(RarSource, RealEncryptedRar4HeadersShareTheirKey) {
    std::ifstream in(testing::fixture_dir() / "rar3-encrypted-headers.rar", std::ios::binary);
    const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemoryAccess mem(whole);
    rar_crypt::Rar3KeyCache keys3;
    const auto scanned = rar::scan_archive({mem, whole.size(), "password", kArchiveLimits, nullptr, &keys3});
    ASSERT_TRUE(scanned) << scanned.error().message;
    EXPECT_GE(keys3.derivations(), 1u);
    EXPECT_LE(keys3.derivations() * 4, rar::kMaxHeaderKeys) << keys3.derivations();
}

// Encrypted RAR4 archives cut anywhere, or opened with a wrong password, end in an error or in fewer
// entries, never in wrong contents: every entry that reads must match its listed checksum.
TEST(RarSource, SurvivesCutEncryptedRar4Archives) {
    for (const char* file : {"rar3-encrypted-headers.rar", "rar3-solid-encrypted.rar", "rar3-encrypted-mixed.rar"}) {
        SCOPED_TRACE(file);
        std::ifstream in(testing::fixture_dir() / file, std::ios::binary);
        const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t cut = 7; cut < whole.size(); cut += 13) {
            const std::span<const std::uint8_t> part(whole.data(), cut);
            MemoryAccess mem(part);
            auto loaded = rar::scan_and_load({mem, cut, accept_all, OpenProgress{}, 1u << 30, "password"});
            if (!loaded) continue;
            rar_crypt::Rar3KeyCache keys;
            for (const auto& e : loaded->entries) {
                if (const auto* lazy = std::get_if<rar::Lazy>(&e.data)) {
                    auto got = RarSource::read_lazy(mem, rar::with_key(*lazy, "password", keys), e.size, e.crc);
                    if (got) EXPECT_EQ(testing::crc_of(*got), *e.crc);
                }
            }
        }
    }
}

Bytes fixture_bytes(const char* file) {
    std::ifstream in(testing::fixture_dir() / file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Members of one RAR5 archive under two passwords: either password opens it, its own members read and
// the others say they need the other password; a password neither accepts is asked for again.
TEST(RarSource, Rar5MembersUnderTwoPasswordsOpenUnderEither) {
    const std::vector<std::tuple<std::string, std::string, std::uint32_t>> cases = {{"password", "b.txt", 0xa9fa1485},
                                                                                    {"password2", "d.txt", 0x26bae125}};
    for (const auto& [password, readable, crc] : cases) {
        SCOPED_TRACE(password);
        auto opened = open_fixture("rar5-encrypted-mixed-aes256.rar", password);
        ASSERT_TRUE(opened) << opened.error().debug();
        const auto& source = *opened->source;
        ASSERT_EQ(source.len(), 4u);
        for (std::size_t i = 0; i < source.len(); ++i) {
            const std::string name(source.name(i));
            SCOPED_TRACE(name);
            auto bytes = source.bytes(i);
            if (name == "b.txt" || name == "d.txt") {
                if (name == readable) {
                    ASSERT_TRUE(bytes) << bytes.error().message;
                    EXPECT_EQ(testing::crc_of(*bytes), crc);
                } else {
                    ASSERT_FALSE(bytes);
                    EXPECT_EQ(bytes.error().message, rar::kOtherPassword);
                }
            } else {
                EXPECT_TRUE(bytes);
            }
        }
    }
}

// The stored checksum of an encrypted RAR5 member may be keyed: it is checked through the key, so no single
// flipped bit of the member's packed data reads back as success with other bytes (a flip in the cipher
// padding after the packed stream changes nothing and may read back).
TEST(RarSource, NoBitFlipOfAnEncryptedRar5MemberReadsAsSuccess) {
    unsigned keyed = 0;
    for (const char* file : {"rar5-encrypted-mixed-aes256.rar", "rar5-encrypted-headers-aes256.rar"}) {
        SCOPED_TRACE(file);
        const Bytes whole = fixture_bytes(file);
        MemoryAccess mem(whole);
        auto loaded = rar::scan_and_load({mem, whole.size(), accept_all, OpenProgress{}, 1u << 30, "password"});
        ASSERT_TRUE(loaded) << loaded.error().message;
        unsigned members = 0;
        for (const auto& e : loaded->entries) {
            const auto* lazy = std::get_if<rar::Lazy>(&e.data);
            if (!lazy || lazy->cipher != rar::Cipher::Aes256) continue;
            SCOPED_TRACE(e.name);
            ++members;
            keyed += lazy->crc_key.has_value();
            const auto original = RarSource::read_lazy(mem, *lazy, e.size, e.crc);
            ASSERT_TRUE(original);
            unsigned flips = 0, wrong = 0, refused = 0;
            for (std::uint64_t at = lazy->data_offset; at < lazy->data_offset + lazy->packed_size; ++at)
                for (int bit = 0; bit < 8; ++bit) {
                    Bytes bent = whole;
                    bent[at] ^= static_cast<std::uint8_t>(1u << bit);
                    MemoryAccess bent_mem(bent);
                    ++flips;
                    const auto got = RarSource::read_lazy(bent_mem, *lazy, e.size, e.crc);
                    if (!got) {
                        ++refused;
                    } else if (*got != *original) {
                        ++wrong;
                    }
                }
            EXPECT_GE(flips, 128u);
            EXPECT_EQ(wrong, 0u) << "of " << flips;
            EXPECT_GE(refused * 2, flips);
        }
        EXPECT_GE(members, 1u);
    }
    EXPECT_GE(keyed, 1u);
}

TEST(RarSource, ListsOnlyWantedItemsInNameOrder) {
    auto opened = open_fixture("rar5.cbr", "", nullptr);
    ASSERT_TRUE(opened);
    const auto& source = *opened->source;
    ASSERT_EQ(source.len(), 2u);
    EXPECT_EQ(source.name(0), "testfile.jpg");
    EXPECT_EQ(source.name(1), "testfile.png");
    EXPECT_EQ(source.name(2), "");
    EXPECT_EQ(source.bytes(2).error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(source.sibling_bytes(0, "x").error().message, "this source has no siblings");
    auto prefix = source.bytes_prefix(0, 10);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->size(), 10u);
    EXPECT_EQ(source.bytes_prefix(0, 0)->size(), 0u);
    // Through the loader's table, too.
    auto via_table = scan::load_archive(testing::fixture_dir() / "rar5.cbr", ArchiveKind::Rar, std::nullopt, {});
    ASSERT_TRUE(via_table);
    EXPECT_EQ(via_table->source->len(), 2u);
}

}  // namespace
}  // namespace kz::source
