// The archive memory budget: the KZ_ARCHIVE_RAM_BUDGET value rules and the host-memory rule with an
// injected /proc and /sys.
#include <gtest/gtest.h>

#include <map>

#include "source/archive_loader.h"
#include "source/fs_source.h"

namespace kz::source {
namespace archive {
namespace {

// Units are powers of 1024 and fractions are allowed: 1.5g is 1.5 x 1,073,741,824 = 1,610,612,736.
// Surrounding blanks are dropped, the no-break space included. Values too large for 64 bits
// saturate, while negative ones, NaN and a bare "b" are refused. The split literal before "5M"
// stops the hex escape from taking in the 5.
TEST(RamBudget, ParsesNumbersWithUnits) {
    const struct {
        const char* value;
        std::optional<std::uint64_t> budget;
    } cases[] = {
        {"2g", 2'147'483'648},        {"2 GB", 2'147'483'648},     {"2048m", 2'147'483'648},
        {"2097152k", 2'147'483'648},  {"2147483648", 2'147'483'648}, {"1.5g", 1'610'612'736},
        {"0", 0},                     {" +7 kb \t", 7168},         {"\xc2\xa0" "5M", 5'242'880},
        {"1e3", 1000},                {"inf", UINT64_MAX},         {"99999999999999999999g", UINT64_MAX},
        {"18446744073709551615k", UINT64_MAX},
        {"-5", std::nullopt},         {"plenty", std::nullopt},    {"", std::nullopt},
        {"+", std::nullopt},          {"-", std::nullopt},         {"g", std::nullopt},
        {"nan", std::nullopt},        {"2gg", std::nullopt},       {"0x10", std::nullopt},
        {"-0.5", std::nullopt},       {"2b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_ram_budget(c.value), c.budget);
    }
}

TEST(RamBudget, BadValueWarnsAndFallsBackToHostMemory) {
    // A reader that finds no file leaves the host's memory unknown, so the fallback budget is what
    // comes back.
    const auto no_proc = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ram_budget_with(std::string("pl\"enty\n"), no_proc), 3'609'715'660u);
    // The warning quotes the value with its quote mark and newline escaped, which keeps it on one
    // line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Vorla Viewer: ignoring unparseable KZ_ARCHIVE_RAM_BUDGET=\"pl\\\"enty\\n\"\n");
    // Not UTF-8: as if unset, without a warning.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ram_budget_with(std::string("\xff"), no_proc), 3'609'715'660u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ram_budget_with(std::string("2g"), no_proc), 2'147'483'648u);
}

// Limits are looked up from the process's own group towards the root. "max" sets none at that
// level, so the parent's applies: 8,589,934,592 - 1,073,741,824 = 7,516,192,768.
TEST(RamBudget, HostMemoryIsLimitedByTheCgroup) {
    const std::map<std::string, std::string> files = {
        {"/proc/meminfo", "MemTotal:       32000000 kB\nMemAvailable:   16000000 kB\n"},
        {"/proc/self/cgroup", "0::/user.slice/app\n"},
        {"/sys/fs/cgroup/user.slice/app/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/app/memory.current", "100\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "8589934592\n"},
        {"/sys/fs/cgroup/user.slice/memory.current", "1073741824\n"},
    };
    const auto read = [&](const std::string& path) -> std::optional<std::string> {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(available_memory(read), 7'516'192'768u);  // 8 GiB limit − 1 GiB used, below 16 GB available
    // A fixed 2,573,741,824 bytes are held back and 60% of the rest is the budget, the fraction
    // cut off.
    EXPECT_EQ(budget_from_available(7'516'192'768u),
              static_cast<std::uint64_t>((7'516'192'768.0 - 2'573'741'824.0) * 0.6));
    EXPECT_EQ(budget_from_available(8'589'934'592u), 3'609'715'660u);  // the fallback is the value of 8 GiB
    // Less memory than the part held back gives 0; an unsigned subtraction would wrap to a huge
    // budget.
    EXPECT_EQ(budget_from_available(1'000'000u), 0u);
    EXPECT_EQ(budget_from_available(std::nullopt), 3'609'715'660u);

    const auto no_cgroup = [](const std::string& path) -> std::optional<std::string> {
        if (path == "/proc/meminfo") return std::string("MemAvailable:   1000 kB\n");
        return std::nullopt;
    };
    // The kB of meminfo count 1024 bytes, so 1000 kB are 1,024,000.
    EXPECT_EQ(available_memory(no_cgroup), 1'024'000u);
    const auto no_meminfo = [](const std::string&) -> std::optional<std::string> { return std::string("junk"); };
    // A file that can be read but lacks the expected line counts as unknown, not as zero.
    EXPECT_EQ(available_memory(no_meminfo), std::nullopt);
}

TEST(ArchivePerfLine, NamesKindTimeAndOutcome) {
    // The source lists the same name 37 times, since only the number of entries reaches the line.
    ArchiveLoadResult ok = scan::archive_resolved("/a.tgz", std::make_shared<FsSource>(std::vector<std::filesystem::path>(37, "x.jpg")));
    EXPECT_EQ(scan::archive_perf_line(ArchiveKind::TarGz, 412, ok), "[perf] archive open (TarGz) in 412 ms -> 37 entries");
    ArchiveLoadResult failed = std::unexpected(ArchiveOpenError::too_large(5, 3));
    EXPECT_EQ(scan::archive_perf_line(ArchiveKind::SevenZ, 0, failed),
              "[perf] archive open (SevenZ) in 0 ms -> TooLarge { needed: 5, budget: 3 }");
}

// A byte that is not UTF-8 is shown as U+FFFD, and a path without a final component gets a generic
// name.
TEST(ArchiveDisplayName, IsTheFinalComponent) {
    EXPECT_EQ(archive_open::archive_display_name("/x/Comics.cbz"), "Comics.cbz");
    EXPECT_EQ(archive_open::archive_display_name("/x/b\xff.zip"), "b\xef\xbf\xbd.zip");
    EXPECT_EQ(archive_open::archive_display_name("/"), "archive");
}

}  // namespace
}  // namespace archive
}  // namespace kz::source
