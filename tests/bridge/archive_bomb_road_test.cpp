// Archives of a few hundred kilobytes that inflate to hundreds of megabytes of zeros under picture names,
// opened as the shell opens them: through the handle, on the real decode pool and the EGL renderer. The
// open runs in a child process of its own, so that its peak memory is the child's alone; the child also
// takes the processor time of every call the shell makes on its GUI thread (the open, each tick and the
// frames they draw).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../source/zip_writer.h"
#include "main_road_harness.h"

extern char** environ;

namespace kz::bridge::testing {
namespace {

// Large enough that holding it, or inflating it on the GUI thread, cannot pass unseen.
constexpr std::uint64_t kZeros = 400u << 20;

// The highest resident size the process has had, in KiB.
std::uint64_t peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// What the child saw, and what the parent measured of it.
struct Opened {
    std::uint64_t before_kib = 0;     // the child's peak before the open
    std::uint64_t peak_kib = 0;       // its peak when it ended
    std::uint64_t longest_call_ms = 0;  // of processor time on the GUI thread
    std::string outcome;              // "item failed: <reason>", "refused: <message>", or what went wrong
};

// The child's side: opens the archive named by KZ_BOMB_ARCHIVE and writes what it saw to KZ_BOMB_REPORT.
TEST(ArchiveBombChild, DISABLED_OpensTheArchiveAndReports) {
    const char* archive = std::getenv("KZ_BOMB_ARCHIVE");
    const char* report = std::getenv("KZ_BOMB_REPORT");
    if (!archive || !report) GTEST_SKIP() << "run by the bomb tests in a child of their own";
    MainRoad road;
    road.tick();
    std::string refused;
    road.on_effect = [&](const CoreEffectFfi& e) {
        if (const auto* r = e.get_if<CoreEffectFfi::ReportError>()) refused = r->message;
    };
    const std::uint64_t before = peak_kib();
    // The processor time of each call on this thread: what the call itself costs, however busy the
    // machine running the test is (a decode here would cost hundreds of milliseconds).
    const auto thread_cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    };
    std::chrono::nanoseconds longest{};
    const auto timed = [&](auto&& call) {
        const auto t0 = thread_cpu();
        call();
        longest = std::max(longest, thread_cpu() - t0);
    };
    timed([&] { road.open(archive); });
    const auto& content = road.core().content;
    const auto& failed = road.core().pipeline.decode_failed;
    std::string outcome = "no outcome within a minute";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
        timed([&] { road.tick(); });
        const bool open_done = !content.archive_open && !content.pending_open;
        if (open_done && !refused.empty()) {
            outcome = "refused: " + refused;
            break;
        }
        if (open_done && content.playlist.len > 0 && failed.contains(0)) {
            outcome = "item failed: " + road.core().pipeline.decode_errors.at(0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ofstream(report) << before << ' ' << peak_kib() << ' '
                          << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << ' '
                          << outcome;
}

// Runs the child on `archive`; its report and peak.
Opened open_in_child(const std::filesystem::path& archive) {
    const auto report = archive.parent_path() / (archive.filename().string() + ".report");
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("KZ_BOMB_ARCHIVE=" + archive.string());
    env_text.push_back("KZ_BOMB_REPORT=" + report.string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ArchiveBombChild.DISABLED_OpensTheArchiveAndReports";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    Opened out;
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        out.outcome = "the child could not be started";
        return out;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.outcome = "the child failed";
        return out;
    }
    // The child's own peak, read by itself: the rusage of a child spawned from this process also
    // counts this process's peak before the child's program replaced it.
    std::ifstream in(report);
    in >> out.before_kib >> out.peak_kib >> out.longest_call_ms;
    std::getline(in >> std::ws, out.outcome);
    return out;
}

// One entry of kZeros zero bytes, `name`, packed as `kind`; the archive's path.
std::filesystem::path zero_bomb(const std::filesystem::path& dir, const std::string& kind, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path in = dir / ("in-" + kind);
    fs::create_directories(in);
    const fs::path out = dir / ("bomb." + kind);
    if (kind == "zip" || kind == "cbz") {
        static const std::string zip =
            kz::testing::ZipWriter::build({{.name = name, .data = std::string(kZeros, '\0'), .method = 8}});
        std::ofstream(out, std::ios::binary).write(zip.data(), static_cast<std::streamsize>(zip.size()));
        return out;
    }
    // A sparse file reads as zeros and costs no disk.
    std::ofstream(in / name).close();
    fs::resize_file(in / name, kZeros);
    const std::string cmd = kind == "7z" ? "cd '" + in.string() + "' && 7zz a -bd -bso0 -bsp0 -ms=on '" +
                                               out.string() + "' '" + name + "' >/dev/null 2>&1"
                                         : "tar -C '" + in.string() + "' -czf '" + out.string() + "' '" + name + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
}

// A picture-named entry of zeros is turned away after its first bytes: the window answers at once, the
// open holds none of it, and the user is told what became of it. The first decode of an archive entry
// runs on the pool, never on the GUI thread.
TEST(ArchiveBombRoad, AnEntryOfZerosIsTurnedAwayWithoutFreezingTheWindowOrFillingMemory) {
    const auto dir = main_road_detail::scratch_root() / "bombs";
    std::filesystem::create_directories(dir);
    const struct {
        std::string kind;
        std::string outcome;  // how the user hears of it
    } cases[] = {
        // Read lazily: listed, and its card says why it shows nothing.
        {"zip", "item failed: unsupported format"},
        {"cbz", "item failed: unsupported format"},
        // Held at open: never kept, so there is nothing to show.
        {"7z", "refused: This archive has no images to show."},
        {"tar.gz", "refused: This archive has no images to show."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const Opened opened = open_in_child(zero_bomb(dir, c.kind, "a.jpg"));
        const std::uint64_t grew_kib = opened.peak_kib - std::min(opened.peak_kib, opened.before_kib);
        std::printf("%s of %llu MiB of zeros: +%llu MiB, the longest GUI call %llu ms of CPU\n", c.kind.c_str(),
                    static_cast<unsigned long long>(kZeros >> 20), static_cast<unsigned long long>(grew_kib >> 10),
                    static_cast<unsigned long long>(opened.longest_call_ms));
        EXPECT_EQ(opened.outcome, c.outcome);
        // The child's own peak: what the open added to it, with room for the pool's and renderer's work.
        EXPECT_LT(grew_kib, 96u << 10) << "KiB";
        EXPECT_LT(opened.longest_call_ms, 150u);
    }
}

}  // namespace
}  // namespace kz::bridge::testing
