// The ZIP source: listing rules, name encodings, passwords of both ciphers, ZIP64, hostile directories,
// the handle pool under parallel reads, siblings, and every ZIP fixture made by other tools.
#include "source/zip/zip_source.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "archive_manifest.h"
#include "source/media_names.h"
#include "source/zip/zip_directory.h"
#include "source/zip/zip_entry_reader.h"
#include "temp_tree.h"
#include "zip_writer.h"

namespace kz::source {
namespace {

using testing::ZipItem;
using testing::ZipWriter;

// Lets every name through, so tests of decoding, passwords and handles do not depend on which
// extensions are listed.
bool accept_all(std::string_view) { return true; }

// A failed open is recorded with its message but does not stop the test; the caller gets null and
// has to check it before use.
std::shared_ptr<ZipSource> open_zip(const std::filesystem::path& p, std::optional<std::string> password = {},
                                    EntryFilter filter = &accept_all) {
    // No password and an empty password stay different: the secret is made only when the caller
    // gave one.
    std::optional<SecretString> secret;
    if (password) secret = SecretString(*password);
    auto z = ZipSource::open(p, std::move(secret), filter);
    EXPECT_TRUE(z) << (z ? "" : z.error().message);
    return z ? *z : nullptr;
}

// A failed read becomes a marker text, so a comparison with the expected content fails with a
// readable value and the error is never dereferenced.
std::string text(const IoResult<ByteBuffer>& b) { return b ? std::string(b->begin(), b->end()) : "<error>"; }

// Keeps the source's own order, so comparing the result checks sorting and duplicates as well as
// which names are present.
std::vector<std::string> names_of(const ItemSource& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.len(); ++i) out.emplace_back(s.name(i));
    return out;
}

TEST(ZipSource, OpensEveryZipFixtureWithItsListedContents) {
    // Names stored in an OEM code page without the UTF-8 flag are read as code page 437, as the format says.
    const std::map<std::string, std::string> oem_names = {
        {"тест.txt", zip::cp437_to_utf8("\xe2\xa5\xe1\xe2.txt")}};
    const auto rows = testing::manifest_rows("ZIP");
    // Without a lower bound, an empty or unread manifest would let the loop below pass with
    // nothing checked.
    ASSERT_GE(rows.size(), 8u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        auto z = open_zip(testing::fixture_dir() / row.file,
                          row.password.empty() ? std::nullopt : std::optional(row.password));
        ASSERT_TRUE(z);
        std::map<std::string, std::size_t> index;
        for (std::size_t i = 0; i < z->len(); ++i) index[std::string(z->name(i))] = i;
        // Equal counts, together with the lookup of each listed path below, show that the source
        // lists nothing beyond the manifest.
        ASSERT_EQ(z->len(), row.files.size()) << ::testing::PrintToString(names_of(*z));
        for (const auto& f : row.files) {
            SCOPED_TRACE(f.path);
            // The listed path is tried first. The code page 437 spelling is used only when the
            // archive lacks that path and the table has an entry for it.
            const std::string name =
                !index.contains(f.path) && oem_names.contains(f.path) ? oem_names.at(f.path) : f.path;
            ASSERT_TRUE(index.contains(name));
            const std::size_t i = index[name];
            EXPECT_EQ(z->size_hint(i), f.size);
            auto bytes = z->bytes(i);
            // A damaged fixture still lists with its right size; the fault shows when the data is
            // read, as a CRC error. The prefix check is skipped for it.
            if (f.must_fail) {
                ASSERT_FALSE(bytes);
                EXPECT_EQ(bytes.error().kind, IoErrorKind::InvalidData);
                EXPECT_NE(bytes.error().message.find("CRC"), std::string::npos);
                continue;
            }
            ASSERT_TRUE(bytes) << bytes.error().message;
            EXPECT_EQ(bytes->size(), f.size);
            EXPECT_EQ(testing::crc_of(*bytes), f.crc);
            // The prefix has to equal the start of the whole read. A file shorter than five bytes
            // gives all it has, hence the minimum in the comparison.
            auto prefix = z->bytes_prefix(i, 5);
            ASSERT_TRUE(prefix) << prefix.error().message;
            EXPECT_EQ(std::string(prefix->begin(), prefix->end()),
                      std::string(bytes->begin(), bytes->begin() + std::min<std::size_t>(5, bytes->size())));
        }
    }
}

TEST(ZipSource, ListsWantedFilesInByteOrderWithNormalisedNames) {
    testing::TempTree t;
    // Bytes decide the order, not numbers or letter case: IMG10 comes before IMG2 because '1' is
    // below '2', and Z before a. Three spellings normalise to a/b.png and all three stay listed.
    // The text file and the folder drop out, and so does big.jpg, one byte above 1 GiB, while
    // limit.jpg at exactly 1 GiB stays.
    const auto p = t.file("a.zip", ZipWriter::build({
                                       {.name = "IMG2.jpg", .data = "2"},
                                       {.name = "IMG10.jpg", .data = "10"},
                                       {.name = "a.jpg", .data = "a"},
                                       {.name = "Z.jpg", .data = "Z"},
                                       {.name = "notes.txt", .data = "skip"},
                                       {.name = "dir/", .data = ""},
                                       {.name = "./a/b.png", .data = "first"},
                                       {.name = "/a/b.png", .data = "second"},
                                       {.name = "a\\b.png", .data = "third"},
                                       {.name = "big.jpg", .data = "x", .method = 0, .claimed_size = 1'073'741'825},
                                       {.name = "limit.jpg", .data = "x", .method = 0, .claimed_size = 1'073'741'824},
                                       {.name = "empty.png", .data = ""},
                                   }));
    auto z = open_zip(p, std::nullopt, &scan::is_supported_archive_entry);
    ASSERT_TRUE(z);
    EXPECT_EQ(names_of(*z), (std::vector<std::string>{"IMG10.jpg", "IMG2.jpg", "Z.jpg", "a.jpg", "a/b.png", "a/b.png",
                                                      "a/b.png", "empty.png", "limit.jpg"}));
    EXPECT_EQ(text(z->bytes(4)), "first");  // equal names keep directory order
    EXPECT_EQ(text(z->bytes(6)), "third");
    EXPECT_EQ(text(z->bytes(7)), "");
    EXPECT_EQ(text(z->bytes_prefix(7, 0)), "");
    EXPECT_EQ(text(z->bytes_prefix(0, 0)), "");
    // A limit above the entry's size is no error: the two bytes of IMG10.jpg come back.
    EXPECT_EQ(text(z->bytes_prefix(0, 100)), "10");
    EXPECT_EQ(z->size_hint(8), 1'073'741'824u);
    // Nine items are listed, so index 9 is the first one past the end. The name is then empty and
    // the size absent, while a read gives an error.
    EXPECT_EQ(z->name(9), "");
    EXPECT_EQ(z->size_hint(9), std::nullopt);
    EXPECT_EQ(z->bytes(9).error().message, "item index out of range");
    // The listed 1 GiB entry really holds one byte: the whole read refuses it.
    EXPECT_FALSE(z->bytes(8));
}

TEST(ZipSource, DecodesNamesByFlagUnicodeFieldOrCodePage437) {
    const std::string raw = "caf\x82.jpg";  // é in code page 437
    const std::string unicode = "caf\xc3\xa9-unicode.jpg";
    // The field holds a version byte, the CRC of the raw stored name and the UTF-8 name, so its
    // length is 5 plus the name: 5 + 17 = 22 here. The CRC ties it to the raw name, which lets a
    // reader ignore a field left behind by a rename.
    const auto unicode_field = [&](std::uint32_t crc) {
        return ZipWriter::le16(0x7075) + ZipWriter::le16(static_cast<std::uint32_t>(5 + unicode.size())) +
               std::string(1, '\x01') + ZipWriter::le32(crc) + unicode;
    };
    testing::TempTree t;
    const auto p = t.file("n.zip", ZipWriter::build({
                                       {.name = raw, .data = "1"},
                                       {.name = "\xe8\xa1\xa8.jpg", .data = "2", .utf8_flag = true},
                                       {.name = "bad\xff.jpg", .data = "3", .utf8_flag = true},
                                       {.name = "x\x81.jpg", .data = "4", .cd_extra = unicode_field(ZipWriter::crc32_of("x\x81.jpg"))},
                                       {.name = "y\x81.jpg", .data = "5", .cd_extra = unicode_field(12345)},
                                   }));
    auto z = open_zip(p);
    ASSERT_TRUE(z);
    // The order is that of the decoded names. The invalid UTF-8 byte becomes U+FFFD. The field
    // with the matching CRC replaces the name, while the one with 12345 is ignored and \x81 is
    // read as ü from code page 437. The unicode name precedes the plain one because '-' sorts
    // below '.'.
    EXPECT_EQ(names_of(*z), (std::vector<std::string>{"bad\xef\xbf\xbd.jpg", unicode, "caf\xc3\xa9.jpg",
                                                      "y\xc3\xbc.jpg", "\xe8\xa1\xa8.jpg"}));
}

TEST(ZipSource, ReadsZip64Fields) {
    testing::TempTree t;
    // One entry leaves the method at its default and the other is stored, both with ZIP64 fields;
    // the final argument adds the archive's ZIP64 end records.
    const auto p = t.file("z64.zip", ZipWriter::build({{.name = "a.jpg", .data = std::string(5000, 'a'), .zip64 = true},
                                                       {.name = "b.jpg", .data = "bee", .method = 0, .zip64 = true}},
                                                      true));
    auto z = open_zip(p);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->bytes(0)->size(), 5000u);
    EXPECT_EQ(text(z->bytes(1)), "bee");
}

TEST(ZipSource, RejectsHostileDirectoriesWithAReason) {
    const std::string good = ZipWriter::build({{.name = "a.jpg", .data = "aaaa"}});
    std::string many_entries = good;
    // With no archive comment the end record is the last 22 bytes. Counting 12 back reaches its
    // offset 10, the low byte of the total entry count.
    many_entries[many_entries.size() - 12] = '\x40';  // 64 entries claimed in a one-record directory
    std::string cd_outside = good;
    // This is the third byte of the four-byte directory offset, so the value becomes at least
    // 0x7f0000, about 8 MB, in an archive of a few hundred bytes.
    cd_outside[cd_outside.size() - 4] = '\x7f';  // directory offset far beyond the file
    // Thirty bytes take away the whole 22-byte end record and the last 8 bytes of the directory.
    std::string truncated = good.substr(0, good.size() - 30);
    // In the ZIP64 case, good.size() - 22 is where the extra end records begin. Skipping the
    // 56-byte ZIP64 end record reaches the 20-byte locator, and erasing that leaves both end
    // records without the link between them.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"no end record", std::string(100, 'x')},
        {"more entries than the directory can hold", many_entries},
        {"directory outside the file", cd_outside},
        {"end record cut off", truncated},
        {"local header damaged", ZipWriter::build({{.name = "a.jpg", .data = "a", .bad_local_signature = true}})},
        {"ZIP64 end without locator",
         ZipWriter::build({{.name = "a.jpg", .data = "a"}}, true).erase(good.size() - 22 + 56, 20)},
    };
    testing::TempTree t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round overwrites the same file, and the source has to refuse it at open, before any
        // entry is read.
        auto z = ZipSource::open(t.file("bad.zip", c.bytes), std::nullopt, &accept_all);
        ASSERT_FALSE(z);
        EXPECT_EQ(z.error().kind, OpenError::Kind::Corrupt);
        EXPECT_FALSE(z.error().message.empty());
    }
    // A file that cannot be opened is an Io error, kept apart from the Corrupt kind given for bad
    // contents.
    auto missing = ZipSource::open(t.root() / "none.zip", std::nullopt, &accept_all);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, OpenError::Kind::Io);
}

TEST(ZipSource, PasswordsRightWrongAndMissing) {
    using Crypt = ZipItem::Crypt;
    testing::TempTree t;
    for (Crypt crypt : {Crypt::Traditional, Crypt::Ae1, Crypt::Ae2}) {
        for (std::uint16_t method : {0, 8}) {
            // Cipher and method share one number, with the method in the last digit: the second
            // cipher value with deflate traces as 18 if the enum counts from 0 in steps of one and
            // that cipher is 1.
            SCOPED_TRACE(static_cast<int>(crypt) * 10 + method);
            const std::string data(3000, 'q');
            const auto p = t.file("p.zip", ZipWriter::build({{.name = "a.jpg", .data = data, .method = method,
                                                               .crypt = crypt, .password = "s3cret"}}));
            const struct {
                std::optional<std::string> password;
                bool opens;
            } tries[] = {{"s3cret", true}, {"wrong", false}, {std::nullopt, false}};
            for (const auto& attempt : tries) {
                ArchiveOpenRequest req{p, ArchiveKind::Zip, {}, OpenProgress(), kArchiveLimits, &accept_all};
                if (attempt.password) req.password = SecretString(*attempt.password);
                auto r = zip::load_zip_archive(req);
                // The loader proves the password while opening: a wrong one and a missing one both
                // fail here with the same kind, so the caller can ask again in either case.
                ASSERT_EQ(r.has_value(), attempt.opens);
                if (!r) {
                    EXPECT_EQ(r.error().kind, ArchiveOpenError::Kind::PasswordRequired);
                    continue;
                }
                auto bytes = r->source->bytes(0);
                ASSERT_TRUE(bytes) << bytes.error().message;
                EXPECT_EQ(std::string(bytes->begin(), bytes->end()), data);
            }
            // Reading without the password names the reason.
            auto z = open_zip(p);
            // ZipSource itself opens without a password, since the names are readable; the refusal
            // comes with the first read of an encrypted entry.
            EXPECT_TRUE(z->needs_password());
            EXPECT_EQ(z->bytes(0).error().kind, IoErrorKind::InvalidData);
        }
    }
}

TEST(ZipSource, LoaderPasswordRules) {
    using Crypt = ZipItem::Crypt;
    testing::TempTree t;
    // Only a text file is encrypted: it is no item, so no password is needed.
    const auto text_only = t.file("t.zip", ZipWriter::build({{.name = "a.jpg", .data = "img"},
                                                             {.name = "secret.txt", .data = "x", .crypt = Crypt::Ae2,
                                                              .password = "pw"}}));
    EXPECT_TRUE(scan::load_archive(text_only, ArchiveKind::Zip, std::nullopt, OpenProgress()));

    // The right password, but the first encrypted entry in name order is damaged.
    std::string damaged = ZipWriter::build(
        {{.name = "a.jpg", .data = std::string(100, 'a'), .method = 0, .crypt = Crypt::Ae2, .password = "pw"},
         {.name = "b.jpg", .data = std::string(100, 'b'), .method = 0, .crypt = Crypt::Ae2, .password = "pw"}});
    // The sum is 104, byte 40 of the 100 encrypted bytes of a.jpg. Salt and verifier stay whole,
    // so the password passes the quick check and the damage shows only when the data is
    // authenticated.
    damaged[30 + 5 + 11 + 18 + 40] ^= 1;  // header, name, AES field, salt and verifier: inside a.jpg's data
    const auto bad = t.file("d.zip", damaged);
    auto r = scan::load_archive(bad, ArchiveKind::Zip, SecretString("pw"), OpenProgress());
    ASSERT_FALSE(r);
    // Damage in the entry is reported like a wrong password, even though b.jpg is intact.
    EXPECT_EQ(r.error().kind, ArchiveOpenError::Kind::PasswordRequired);

    // Remembered passwords: the second is right and is handed back.
    const auto locked = t.file("l.zip", ZipWriter::build({{.name = "a.jpg", .data = "img", .crypt = Crypt::Traditional,
                                                           .password = "right"}}));
    // The wrong password comes first, so a success shows that the search goes on after a failure,
    // and the returned password shows which one worked.
    const SecretString remembered[] = {SecretString("wrong"), SecretString("right")};
    auto outcome = scan::load_archive_with_cache(locked, ArchiveKind::Zip, remembered, OpenProgress());
    ASSERT_TRUE(outcome.result);
    ASSERT_TRUE(outcome.password);
    EXPECT_EQ(outcome.password->view(), "right");
    // With the list cut to the wrong password, the result asks for one and none is handed back.
    auto none = scan::load_archive_with_cache(locked, ArchiveKind::Zip, std::span(remembered).first(1), OpenProgress());
    EXPECT_EQ(none.result.error().kind, ArchiveOpenError::Kind::PasswordRequired);
    EXPECT_FALSE(none.password);
    // The right password on an archive without images: Empty, with the password.
    const auto no_images = t.file("e.zip", ZipWriter::build({{.name = "a.txt", .data = "x", .crypt = Crypt::Ae1,
                                                              .password = "right"},
                                                             {.name = "b.jpg", .data = "img", .crypt = Crypt::Ae1,
                                                              .password = "right", .claimed_size = 2'000'000'000}}));
    // a.txt is no image and b.jpg claims 2,000,000,000 bytes, above the 1 GiB listing limit, so
    // there is nothing to try the remembered passwords on.
    auto empty = scan::load_archive_with_cache(no_images, ArchiveKind::Zip, remembered, OpenProgress());
    EXPECT_EQ(empty.result.error().kind, ArchiveOpenError::Kind::Empty);
    EXPECT_FALSE(empty.password);  // nothing encrypted is listed, so no password was asked for
    // The list holds the right password, so without the cancel this call would succeed as it did
    // above.
    OpenProgress cancelled;
    cancelled.request_cancel();
    EXPECT_EQ(scan::load_archive_with_cache(locked, ArchiveKind::Zip, remembered, cancelled).result.error().kind,
              ArchiveOpenError::Kind::Cancelled);
    // No archive name: tried as ZIP.
    const auto renamed = t.file("photos.bin", ZipWriter::build({{.name = "a.jpg", .data = "img"}}));
    EXPECT_TRUE(scan::open_archive(renamed, std::nullopt));
}

TEST(ZipSource, PoolsHandlesForParallelReads) {
    testing::TempTree t;
    std::vector<ZipItem> items;
    // Numbers from 100 keep byte order equal to creation order, so item i is the i-th one made.
    // Size and letter together identify an entry: 0 and 26 both hold 'a' but have 20,000 and
    // 20,026 bytes.
    for (int i = 0; i < 32; ++i) items.push_back({.name = "p" + std::to_string(100 + i) + ".jpg",
                                                  .data = std::string(20'000 + i, static_cast<char>('a' + i % 26))});
    const auto p = t.file("many.zip", ZipWriter::build(items));
    auto z = open_zip(p);
    ASSERT_TRUE(z);
    // The handle used for opening is kept for the first read.
    EXPECT_EQ(z->pooled(), 1u);
    // Two reads at the same time hold two handles; both return, and the last returned is taken next.
    auto h1 = z->checkout();
    auto h2 = z->checkout();
    ASSERT_TRUE(h1 && h2);
    // The address is taken before the move below empties h2, so the later checkout can be compared
    // with it.
    ZipSource::Handle* second = h2->get();
    z->checkin(std::move(*h1));
    z->checkin(std::move(*h2));
    EXPECT_EQ(z->pooled(), 2u);
    auto again = z->checkout();
    EXPECT_EQ(again->get(), second);
    // Both handles are idle again before the threads start.
    z->checkin(std::move(*again));

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int k = 0; k < 8; ++k) {
        // The loop variable k is copied because it changes while the threads run. The rest is
        // captured by reference and stays alive until the join below.
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round) {
                // Each thread walks 20 entries from its own start: thread 0 reads 0 to 19 and
                // thread 1 reads 7 to 26, so many entries are shared between threads.
                const std::size_t i = static_cast<std::size_t>((k * 7 + round) % 32);
                auto b = z->bytes(i);
                // The checks run left to right: a failed read is never dereferenced, and the first
                // byte is looked at only once the size is right.
                if (!b || b->size() != 20'000 + i || (*b)[0] != static_cast<std::uint8_t>('a' + i % 26)) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Each of the eight threads holds one handle at a time and reuses idle ones, so the pool ends
    // with no more than eight.
    EXPECT_GE(z->pooled(), 1u);
    EXPECT_LE(z->pooled(), 8u);
}

TEST(ZipSource, FailedReadDropsOnlyItsHandle) {
    testing::TempTree t;
    std::string bytes = ZipWriter::build({{.name = "a.jpg", .data = "good", .method = 0},
                                          {.name = "b.jpg", .data = "damaged", .method = 0}});
    // The first entry takes 30 + 5 + 4 = 39 bytes, and the second's header and name 35 more, so
    // this is byte 74, the first of b.jpg's data. Flipping the bit turns 'd' into 'D'.
    bytes[30 + 5 + 4 + 30 + 5] ^= 0x20;  // one byte of b.jpg's data: its CRC no longer matches
    auto z = open_zip(t.file("c.zip", bytes));
    ASSERT_TRUE(z);
    EXPECT_FALSE(z->bytes(1));
    // A handle is not put back after a failed read. The next read makes a fresh one, and the pool
    // then holds that one.
    EXPECT_EQ(z->pooled(), 0u);
    EXPECT_EQ(text(z->bytes(0)), "good");
    EXPECT_EQ(z->pooled(), 1u);
}

TEST(ZipSource, SiblingsAreTheStoredNamesOfTheItemsFolder) {
    testing::TempTree t;
    const auto p = t.file("s.zip", ZipWriter::build({{.name = "a/b/c.mkv", .data = "video"},
                                                     {.name = "a/b/c.srt", .data = "subs"},
                                                     {.name = "a/b/d/e.srt", .data = "deep"},
                                                     {.name = "a/b/", .data = ""},
                                                     {.name = "root.jpg", .data = "r"},
                                                     {.name = "x/c.srt", .data = "other"}}));
    auto z = open_zip(p, std::nullopt, &scan::is_supported_archive_entry);
    // The filter leaves the subtitle files out of the items, yet they remain in the directory for
    // the sibling calls below.
    ASSERT_EQ(names_of(*z), (std::vector<std::string>{"a/b/c.mkv", "root.jpg"}));
    // The item itself counts as a sibling. The folder entry a/b/ and the file one level deeper do
    // not.
    EXPECT_EQ(z->sibling_names(0), (std::vector<std::string>{"a/b/c.mkv", "a/b/c.srt"}));
    EXPECT_EQ(z->sibling_names(1), (std::vector<std::string>{"root.jpg"}));
    EXPECT_TRUE(z->sibling_names(2).empty());
    EXPECT_EQ(text(z->sibling_bytes(0, "a/b/c.srt")), "subs");
    // x/c.srt does exist in the archive, but another folder's file is refused. A name in the right
    // folder that is absent gives NotFound instead.
    EXPECT_EQ(z->sibling_bytes(0, "x/c.srt").error().message, "sidecar is not a sibling of the item");
    EXPECT_EQ(z->sibling_bytes(0, "a/b/missing.srt").error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(z->sibling_bytes(5, "a/b/c.srt").error().message, "item index out of range");
}

TEST(ZipSource, ArchivesWithNothingToShowAreEmpty) {
    testing::TempTree t;
    const auto p = t.file("e.zip", ZipWriter::build({{.name = "dir/", .data = ""}, {.name = "a.txt", .data = "t"}}));
    // The archive is valid and readable, so the answer is Empty and not Corrupt: a folder and a
    // text file give no items.
    auto r = scan::load_archive(p, ArchiveKind::Zip, std::nullopt, OpenProgress());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ArchiveOpenError::Kind::Empty);
    const auto good = t.file("g.zip", ZipWriter::build({{.name = "a.jpg", .data = "j"}}));
    auto ok = scan::load_archive(good, ArchiveKind::Zip, std::nullopt, OpenProgress());
    ASSERT_TRUE(ok);
    // For an archive the root is the archive file itself. There is no scan root, and viewing
    // starts at the first item.
    EXPECT_EQ(ok->root, good);
    EXPECT_FALSE(ok->scan_root);
    EXPECT_EQ(ok->start, 0u);
    EXPECT_FALSE(ok->recursive);
    EXPECT_EQ(ok->source->container(), good);
}

// Names thousands of folders deep list by their last component, and a cancelled open stops.
TEST(ZipSource, DeepNamesListAndTheOpenHonoursItsCancel) {
    testing::TempTree t;
    std::string deep;
    // This makes 60,000 bytes. With up to 6 more for the file name it stays below the 65,535 that
    // ZIP's 16-bit name length allows.
    for (int i = 0; i < 30'000; ++i) deep += "a/";
    std::vector<ZipItem> items;
    for (int i = 0; i < 50; ++i)
        items.push_back({.name = deep + std::to_string(i) + (i % 2 ? ".jpg" : ".txt"), .data = "x", .method = 0});
    const auto p = t.file("deep.zip", ZipWriter::build(items));
    auto ok = scan::load_archive(p, ArchiveKind::Zip, std::nullopt, OpenProgress());
    ASSERT_TRUE(ok);
    // Odd numbers are .jpg and even ones .txt, so half of the 50 entries are listed.
    ASSERT_EQ(ok->source->len(), 25u);
    EXPECT_TRUE(ok->source->name(0).starts_with(deep));
    EXPECT_EQ(text(ok->source->bytes(0)), "x");
    OpenProgress cancelled;
    // The cancel is set before the open starts, so the outcome does not depend on timing.
    cancelled.request_cancel();
    auto stopped = scan::load_archive(p, ArchiveKind::Zip, std::nullopt, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ArchiveOpenError::Kind::Cancelled);
}

}  // namespace
}  // namespace kz::source

namespace kz::source {
namespace {

// A directory listing more records than an archive may have fails before any record is read, whatever
// the records are; one at the limit opens.
TEST(ZipDirectory, RefusesMoreEntriesThanTheLimit) {
    // Three records, one of them a folder: it counts towards the limit although it would never be
    // shown.
    const std::string bytes = ZipWriter::build(
        {{.name = "a.jpg", .data = "a"}, {.name = "b/", .data = ""}, {.name = "c.jpg", .data = "c"}});
    // The span only borrows the string's memory, so bytes has to outlive the reads through file.
    const MemoryAccess file(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(zip::read_zip_directory(file, 3));
    const auto refused = zip::read_zip_directory(file, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "zip: the archive has too many entries (3)");
    // Pins the limit used for real archives, since the calls above pass their own.
    EXPECT_EQ(kArchiveLimits.max_entries, 1'000'000u);
}

TEST(ZipEntryReader, PrefixOfAnOverclaimedEntryAllocatesOnlyWhatTheDataHolds) {
    const std::string bytes = ZipWriter::build({{.name = "a.jpg", .data = std::string(1000, 'x'),
                                                 .claimed_size = 3'221'225'472u}});
    const MemoryAccess file(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    auto dir = zip::read_zip_directory(file);
    ASSERT_TRUE(dir);
    const auto& entry = dir->entries[0];
    ByteBuffer out;
    // The limit is the claimed 3 GiB and the last flag is false, which asks for a prefix: data
    // that ends early, after 1,000 bytes, is then a success.
    ASSERT_TRUE(zip::read_entry(file, *dir, entry, {std::nullopt, entry.uncompressed_size, false}, out));
    EXPECT_EQ(out.size(), 1000u);
    // Capacity below 1 MiB shows that the buffer grew with the decoded data and was not sized from
    // the claim.
    EXPECT_LT(out.capacity(), 1u << 20);
    // A whole read of the claimed size finds the data short.
    out.clear();
    auto whole = zip::read_entry(file, *dir, entry, {std::nullopt, entry.uncompressed_size, true}, out);
    ASSERT_FALSE(whole);
    EXPECT_NE(whole.error().message.find("shorter than its recorded size"), std::string::npos);
}

// Pages of [p, p + n) that are in memory.
std::size_t resident_bytes(const std::uint8_t* p, std::size_t n) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // mincore needs a page-aligned start, so the range is widened to whole pages at both ends.
    // With 4,096-byte pages, p = 4,100 and n = 5,000 give first = 4,096 and 9,099 / 4,096 = 2
    // pages.
    const auto first = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const std::size_t pages = (reinterpret_cast<std::uintptr_t>(p) + n - first + page - 1) / page;
    std::vector<unsigned char> in(pages);
    if (mincore(reinterpret_cast<void*>(first), pages * page, in.data()) != 0) return 0;
    // Only the lowest bit of each byte is defined by mincore, so the others are masked off before
    // counting.
    return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) * page;
}

TEST(ZipEntryReader, WholeReadOfAnOverclaimedDeflateEntryTouchesOnlyWhatTheDataHolds) {
    // The source reserves a whole entry's listed size before reading it, as here.
    const std::string bytes = ZipWriter::build({{.name = "a.jpg", .data = std::string(1000, 'x'),
                                                 .claimed_size = 256u << 20}});
    const MemoryAccess file(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    auto dir = zip::read_zip_directory(file);
    ASSERT_TRUE(dir);
    const auto& entry = dir->entries[0];
    ByteBuffer out;
    // Reserving 256 MiB sets the capacity without writing to it; on Linux the pages of so large an
    // allocation stay out of memory until something touches them.
    out.reserve(static_cast<std::size_t>(entry.uncompressed_size));
    auto whole = zip::read_entry(file, *dir, entry, {std::nullopt, entry.uncompressed_size, true}, out);
    ASSERT_FALSE(whole);
    EXPECT_NE(whole.error().message.find("shorter than its recorded size"), std::string::npos);
    // The whole capacity is measured, not just the size, to catch writes past the decoded bytes.
    // Filling the buffer to the listed size up front would bring in all 256 MiB, far above the 16
    // MiB bound.
    EXPECT_LT(resident_bytes(out.data(), out.capacity()), std::size_t{16} << 20);
}

}  // namespace
}  // namespace kz::source
