#include <gtest/gtest.h>

#include <fstream>

#include "source/archive_loader.h"
#include "zip_writer.h"

namespace kz::source {
namespace {

namespace fs = std::filesystem;
using kz::testing::ZipItem;
using kz::testing::ZipWriter;

// A load marks its progress once an entry decrypted with the attempt's password and passed its check;
// a wrong password or bytes done alone never do, so a cancelled attempt cannot pass for a proven one.
TEST(PasswordCheck, OnlyADecryptedAndCheckedEntryMarksTheProgress) {
    const fs::path zip = fs::temp_directory_path() / ("kz-password-check-" + std::to_string(::getpid()) + ".zip");
    std::ofstream(zip, std::ios::binary) << ZipWriter::build({{"p.jpg", "picture", 8, ZipItem::Crypt::Ae2, "right"}});
    const fs::path seven_z =
        fs::path(KZ_SOURCE_DIR) / "tests" / "data" / "archives" / "7z-aes256-headers-encrypted.7z";
    const struct {
        const char* what;
        fs::path path;
        ArchiveKind kind;
        const char* password;
        bool checked;
    } cases[] = {
        {"zip, right password", zip, ArchiveKind::Zip, "right", true},
        {"zip, wrong password", zip, ArchiveKind::Zip, "wrong", false},
        {"7z header, right password", seven_z, ArchiveKind::SevenZ, "12345678", true},
        {"7z header, wrong password", seven_z, ArchiveKind::SevenZ, "wrong", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenProgress progress;
        (void)scan::load_archive(c.path, c.kind, SecretString(c.password), progress);
        EXPECT_EQ(progress.password_checked(), c.checked);
        progress.reset_counters();
        EXPECT_FALSE(progress.password_checked());  // the next attempt starts unproven
    }
    fs::remove(zip);
}

}  // namespace
}  // namespace kz::source
