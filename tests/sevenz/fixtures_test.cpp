// Every 7z archive of the shared fixture set, made by other tools, opens with the contents its manifest
// lists: names, sizes and CRCs of files, and directories.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sevenz_test_util.h"

namespace kz::sevenz {
namespace {

using testing::Extracted;

// One manifest line, already decoded. The `bytes` of its entries stay empty, since the manifest
// gives only a size and a CRC.
struct FixtureRow {
    std::string file;
    std::string password;
    std::map<std::string, Extracted> entries;
};

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    // getline reports no empty field after a final separator, so it is added here: "a\t" gives
    // {"a", ""}. Without it, a 7z row whose last column is empty would have four fields and be
    // skipped by the column check below.
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

std::vector<FixtureRow> seven_z_rows() {
    std::ifstream in(testing::fixtures_dir() / "MANIFEST.tsv");
    std::vector<FixtureRow> rows;
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        const auto cols = split(line, '\t');
        if (cols.size() < 5 || cols[1] != "7z") continue;
        FixtureRow row{cols[0], cols[3], {}};
        // Items are separated by ";" with optional spaces after it. An empty item, such as the one
        // after a closing ";", is passed over.
        for (auto item : split(cols[4], ';')) {
            while (!item.empty() && item.front() == ' ') item.erase(item.begin());
            if (item.empty()) continue;
            if (item.back() == '/') {
                item.pop_back();
                // Size 0 and CRC 0 are also what `extract_all` records for an entry without data,
                // so the two sides compare equal.
                row.entries[item] = {0, 0, true, {}};
                continue;
            }
            // "name size crc"; names may hold spaces, so take the last two fields.
            const auto crc_at = item.rfind(' ');
            // For "my pic.jpg 1200 0a1b2c3d", `crc_at` is 15 and `size_at` is 10, which gives the
            // name "my pic.jpg", the size 1200 and a CRC read as hex. Both numbers must be
            // present: stoull and stoul throw on text that does not start with a number.
            const auto size_at = item.rfind(' ', crc_at - 1);
            row.entries[item.substr(0, size_at)] = {
                std::stoull(item.substr(size_at + 1, crc_at - size_at - 1)),
                static_cast<std::uint32_t>(std::stoul(item.substr(crc_at + 1), nullptr, 16)),
                false,
                {}};
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(SevenZFixtures, EveryArchiveOpensWithItsListedContents) {
    const auto rows = seven_z_rows();
    // A manifest that cannot be opened yields no rows, and the loop below would then pass without
    // testing anything.
    ASSERT_GE(rows.size(), 15u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        auto got = testing::extract_all(testing::fixtures_dir() / row.file, row.password);
        ASSERT_TRUE(got) << got.error().message;
        std::map<std::string, Extracted> names;
        for (auto& [name, e] : *got) {
            // The manifest lists directories with a slash and writes names with "/".
            std::string n = name;
            for (auto& c : n)
                if (c == '\\') c = '/';
            names[n] = e;
        }
        // Comparing whole maps makes a missing or extra entry fail as well as a wrong one.
        // Contents are compared by size and CRC only, through `Extracted::operator==`.
        EXPECT_EQ(names, row.entries);
    }
}

// An empty password stands for none given, and the reader must tell that apart from a wrong one.
// The last archive also has a readable block, yet `extract_all` returns an error for the whole of
// it as soon as one block fails.
TEST(SevenZFixtures, EncryptedArchivesWithoutOrWithAWrongPassword) {
    const struct {
        const char* file;
        const char* password;
        Error::Kind kind;
    } cases[] = {
        {"7z-aes256-headers-encrypted.7z", "", Error::Kind::PasswordRequired},
        {"7z-aes256-headers-encrypted.7z", "wrong", Error::Kind::BadPassword},
        {"7z-aes256-data.7z", "", Error::Kind::PasswordRequired},
        {"7z-aes256-data.7z", "wrong", Error::Kind::BadPassword},
        {"7z-aes256-partial.7z", "", Error::Kind::PasswordRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with \"" + c.password + "\"");
        auto got = testing::extract_all(testing::fixtures_dir() / c.file, c.password);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, c.kind) << got.error().message;
    }
}

TEST(SevenZFixtures, PartlyEncryptedArchiveReadsItsPlainBlockWithoutPassword) {
    const auto file = RandomFile::open(testing::fixtures_dir() / "7z-aes256-partial.7z");
    ASSERT_TRUE(file);
    // The headers must be readable without a password here; only opening an encrypted block may
    // ask for one.
    const auto archive = read_archive(*file, "");
    ASSERT_TRUE(archive) << archive.error().message;
    int plain = 0;
    for (std::size_t b = 0; b < archive->blocks.size(); ++b) {
        if (archive->blocks[b].is_encrypted()) {
            auto r = BlockReader::open(*archive, *file, b, "");
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, Error::Kind::PasswordRequired);
            continue;
        }
        auto r = BlockReader::open(*archive, *file, b, "");
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->next_file());
        ++plain;
    }
    EXPECT_EQ(plain, 1);
}

}  // namespace
}  // namespace kz::sevenz
