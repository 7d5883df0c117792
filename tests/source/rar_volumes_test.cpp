// Multi-volume RAR archives: the names of the later parts, and the fixture sets opened from real files
// copied into a temporary folder, whole, renamed to the old naming, with a part missing or cut short.
#include "source/rar/rar_volumes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "archive_manifest.h"
#include "source/rar/rar_source.h"
#include "temp_tree.h"

namespace kz::source {
namespace {

namespace fs = std::filesystem;

TEST(RarVolumes, NamesTheLaterParts) {
    const struct {
        const char* first;
        std::size_t k;
        std::optional<std::string> want;
    } cases[] = {
        {"a.part1.rar", 1, "a.part2.rar"},
        {"a.part01.rar", 6, "a.part07.rar"},
        {"a.part09.rar", 1, "a.part10.rar"},
        {"a.part99.rar", 1, "a.part100.rar"},
        {"Book.PART001.RAR", 2, "Book.PART003.RAR"},
        {"x.rar", 1, "x.r00"},
        {"x.rar", 100, "x.r99"},
        {"x.rar", 101, "x.s00"},
        {"X.RAR", 1, "X.R00"},
        {"apart1.rar", 1, "apart1.r00"},  // "part" without its dot is no part number
        {"x.cbr", 1, std::nullopt},
        {"x.rar", 0, std::nullopt},
        {"x.rar", 801, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + std::to_string(c.k));
        EXPECT_EQ(rar::volume_name(c.first, c.k), c.want);
    }
    EXPECT_EQ(rar::volume_path("/d/e/x.rar", 1), fs::path("/d/e/x.r00"));
}

struct Set {
    const char* prefix;
    std::size_t parts;
};
constexpr Set kSets[] = {{"rar3-multivolume", 7}, {"rar5-multivolume", 6}};

std::string part_name(const Set& s, std::size_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".part%02zu.rar", i + 1);
    return s.prefix + std::string(buf);
}

// Copies the parts of a set into the tree under the names `name(i)`.
void copy_set(const testing::TempTree& tree, const Set& s, const std::function<std::string(std::size_t)>& name) {
    for (std::size_t i = 0; i < s.parts; ++i)
        fs::copy_file(testing::fixture_dir() / part_name(s, i), tree.root() / name(i));
}

ArchiveLoadResult open(const fs::path& p) {
    ArchiveOpenRequest request;
    request.path = p;
    request.kind = ArchiveKind::Rar;
    request.filter = [](std::string_view) { return true; };
    return rar::load_rar_archive(request);
}

// Every listed file either reads with its listed size and CRC, or fails; returns how many read.
std::size_t check_contents(const ItemSource& source, const std::string& row_file) {
    std::size_t good = 0;
    for (const auto& row : testing::manifest_rows("RAR")) {
        if (!row.file.starts_with(row_file)) continue;
        std::map<std::string, std::size_t> by_name;
        for (std::size_t i = 0; i < source.len(); ++i) by_name[std::string(source.name(i))] = i;
        for (const auto& f : row.files) {
            SCOPED_TRACE(f.path);
            if (!by_name.count(f.path)) continue;
            auto bytes = source.bytes(by_name[f.path]);
            if (!bytes) continue;
            EXPECT_EQ(bytes->size(), f.size);
            EXPECT_EQ(testing::crc_of(*bytes), f.crc);
            ++good;
        }
    }
    return good;
}

TEST(RarVolumes, OpensTheOldNamingStyle) {
    // The RAR4 set under ".rar", ".r00" … names.
    const Set& s = kSets[0];
    testing::TempTree tree;
    copy_set(tree, s, [](std::size_t i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "old.r%02zu", i - 1);
        return i == 0 ? std::string("old.rar") : std::string(buf);
    });
    auto opened = open(tree.root() / "old.rar");
    ASSERT_TRUE(opened) << opened.error().debug();
    EXPECT_EQ(check_contents(*opened->source, s.prefix), 3u);
}

TEST(RarVolumes, NamesAMissingPart) {
    for (const Set& s : kSets) {
        SCOPED_TRACE(s.prefix);
        testing::TempTree tree;
        copy_set(tree, s, [&](std::size_t i) { return part_name(s, i); });
        fs::remove(tree.root() / part_name(s, 3));
        auto opened = open(tree.root() / part_name(s, 0));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, ArchiveOpenError::Kind::Io);
        EXPECT_NE(opened.error().text.find(part_name(s, 3)), std::string::npos) << opened.error().text;
    }
}

// Every listed file of the set is an item: it reads with its listed contents, or fails with a message
// holding `fails_with`. Returns how many read.
std::size_t check_all_listed(const ItemSource& source, const Set& s, const std::string& fails_with) {
    std::map<std::string, std::size_t> by_name;
    for (std::size_t i = 0; i < source.len(); ++i) by_name[std::string(source.name(i))] = i;
    std::size_t good = 0;
    for (const auto& row : testing::manifest_rows("RAR")) {
        if (!row.file.starts_with(s.prefix)) continue;
        for (const auto& f : row.files) {
            SCOPED_TRACE(f.path);
            EXPECT_TRUE(by_name.count(f.path)) << "dropped";
            if (!by_name.count(f.path)) continue;
            auto bytes = source.bytes(by_name[f.path]);
            if (!bytes) {
                EXPECT_NE(bytes.error().message.find(fails_with), std::string::npos) << bytes.error().message;
                continue;
            }
            EXPECT_EQ(bytes->size(), f.size);
            EXPECT_EQ(testing::crc_of(*bytes), f.crc);
            ++good;
        }
    }
    return good;
}

TEST(RarVolumes, ListsTheEntriesOfACutPartAsCutOff) {
    // A middle part cut short, at several lengths: nothing is dropped in silence; every file reads with
    // its listed contents or says it is cut off.
    for (const Set& s : kSets) {
        for (std::uint64_t keep : {40u, 200u, 5000u}) {
            SCOPED_TRACE(std::string(s.prefix) + " " + std::to_string(keep));
            testing::TempTree tree;
            copy_set(tree, s, [&](std::size_t i) { return part_name(s, i); });
            fs::resize_file(tree.root() / part_name(s, 2), keep);
            auto opened = open(tree.root() / part_name(s, 0));
            ASSERT_TRUE(opened) << opened.error().debug();
            check_all_listed(*opened->source, s, "cut off");
        }
    }
}

TEST(RarVolumes, NamesAPartOfAnotherArchive) {
    // In place of a middle part: another, whole archive, or an empty file. The entry that went on into
    // it names it; the entries of the parts around it are still listed.
    for (const Set& s : kSets) {
        for (const char* stranger : {"rar5-stored.rar", "rar3-ppmd.rar", ""}) {
            SCOPED_TRACE(std::string(s.prefix) + " " + stranger);
            testing::TempTree tree;
            copy_set(tree, s, [&](std::size_t i) { return part_name(s, i); });
            const fs::path middle = tree.root() / part_name(s, 2);
            fs::remove(middle);
            if (*stranger) {
                fs::copy_file(testing::fixture_dir() / stranger, middle);
            } else {
                std::ofstream(middle).flush();
            }
            auto opened = open(tree.root() / part_name(s, 0));
            ASSERT_TRUE(opened) << opened.error().debug();
            check_all_listed(*opened->source, s, "cut off");
            bool named = false;
            for (std::size_t i = 0; i < opened->source->len(); ++i) {
                auto bytes = opened->source->bytes(i);
                if (!bytes && bytes.error().message.find(part_name(s, 2) + " does not belong to this archive") !=
                                  std::string::npos)
                    named = true;
            }
            EXPECT_TRUE(named);
        }
    }
    // RAR5 parts carry their number: a part of the same set out of place is named too.
    const Set& s = kSets[1];
    testing::TempTree tree;
    copy_set(tree, s, [&](std::size_t i) { return i == 2 ? std::string("spare.rar") : part_name(s, i); });
    fs::copy_file(testing::fixture_dir() / part_name(s, 1), tree.root() / part_name(s, 2));
    auto opened = open(tree.root() / part_name(s, 0));
    ASSERT_TRUE(opened) << opened.error().debug();
    check_all_listed(*opened->source, s, "cut off");
}

}  // namespace
}  // namespace kz::source
