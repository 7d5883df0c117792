// The folder tree's costs on the GUI thread and its listings, each beside a reference measured in the
// same run, reported as ratios (best of several runs):
// - the immediate tree of a 1,000,000-item playlist over 20,000 folders per folder change (absolute,
//   target <= 2 ms), and counting the items batch by batch while a scan grows the list against one count
//   of the whole list at the end (target <= 1.5x);
// - listing a level of 100,000 subfolders against find -mindepth 1 -maxdepth 1 -type d plus the same
//   sort (target <= 1.5x);
// - an engine tick with that level expanded in the disk tree and idle, against a tick with the pane
//   closed (target <= 100 us);
// - the archive tree of a 200,000-entry archive per folder change against one pass over its names
//   (target <= 5 ms);
// - Next folder from a one-folder playlist past 64 siblings of 1,000 files and no image: the toast
//   (target within 3 s); and onto a folder with an image 10 siblings away, against listing those ten
//   folders up to their first image (target <= 1.2x);
// - holding Next through 1,000 one-image folders with the HUD tree: tree pushes a second (target <= 10),
//   listings started (target none) and the tree's share of a frame at the 99th percentile (target
//   <= 2 ms).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "engine/app_core.h"
#include "engine/folder_tree/model.h"
#include "hud/hud.h"
#include "run_tool.h"
#include "source/fs_source.h"

namespace {

namespace fs = std::filesystem;
namespace ft = kz::engine::folder_tree;
using Clock = std::chrono::steady_clock;

double best_ms(int runs, const std::function<void()>& f) {
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// 1,000,000 items in 20,000 folders: /lib/Axx/Byyy/IMG_n.jpg, 50 items a folder.
std::vector<fs::path> library() {
    std::vector<fs::path> items;
    items.reserve(1'000'000);
    char buf[96];
    for (int f = 0; f < 20'000; ++f)
        for (int i = 0; i < 50; ++i) {
            std::snprintf(buf, sizeof buf, "/lib/Shelf %03d/Folder %05d/IMG_%02d.jpg", f / 100, f, i);
            items.emplace_back(buf);
        }
    return items;
}

void immediate_tree() {
    const auto items = library();
    double full_ms = 0, batches_ms = 0;
    ft::FolderCounts whole("/lib");
    full_ms = best_ms(1, [&] {
        ft::FolderCounts c("/lib");
        for (const auto& p : items) c.add_item(p);
        whole = std::move(c);
    });
    batches_ms = best_ms(1, [&] {
        ft::FolderCounts c("/lib");
        for (std::size_t start = 0; start < items.size(); start += 10'000)
            for (std::size_t i = start; i < std::min(items.size(), start + 10'000); ++i) c.add_item(items[i]);
    });
    std::size_t k = 0;
    const double per_change = best_ms(20, [&] {
        char buf[64];
        std::snprintf(buf, sizeof buf, "/lib/Shelf %03zu/Folder %05zu", (k * 37) % 200, (k * 37) % 20'000);
        ++k;
        auto m = ft::rows_from_paths("/lib", buf, whole);
        benchmark::DoNotOptimize(m.rows.data());
    });
    std::printf("immediate tree, 1,000,000 items in 20,000 folders: %.3f ms per folder change (target <= 2 ms)\n",
                per_change);
    std::printf("counts by 10,000-item batches %.1f ms, one count at the end %.1f ms: ratio %.2f (target <= 1.5)\n",
                batches_ms, full_ms, batches_ms / full_ms);
}

struct WideLevel {
    fs::path root;
    WideLevel() {
        std::string tmpl = (fs::temp_directory_path() / "kz_tree_bench_XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        ::mkdir((root / "wide").c_str(), 0755);
        char name[32];
        for (int i = 0; i < 100'000; ++i) {
            std::snprintf(name, sizeof name, "Folder %06d", (i * 7919) % 100'000);
            ::mkdir((root / "wide" / name).c_str(), 0755);
        }
        ::close(::open((root / "wide" / "1.jpg").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    ~WideLevel() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void wide_listing(const WideLevel& w) {
    const fs::path wide = w.root / "wide";
    const double ours = best_ms(5, [&] { benchmark::DoNotOptimize(ft::dir_children(wide, true).size()); });
    const double find = best_ms(5, [&] {
        kz::bench::run_tool({"find", wide.string(), "-mindepth", "1", "-maxdepth", "1", "-type", "d"});
    });
    auto names = ft::subdirs(wide);
    const double sort = best_ms(5, [&] {
        auto copy = names;
        ft::sort_names(copy);
        benchmark::DoNotOptimize(copy.data());
    });
    std::printf("listing 100,000 subfolders: %.1f ms; find %.1f ms + sort %.1f ms: ratio %.2f (target <= 1.5)\n",
                ours, find, sort, ours / (find + sort));
}

void idle_tick(const WideLevel& w) {
    auto core = kz::engine::AppCore::headless(800, 600, 1.0f);
    const fs::path wide = w.root / "wide";
    core->rebuild_playlist(std::make_shared<const kz::source::FsSource>(std::vector<fs::path>{wide / "1.jpg"}), wide,
                           wide, false, 0);
    core->panels.shell_side_panels = true;
    core->panels.left_open = true;
    // Until every listing the tree asked for has arrived and been applied.
    for (int i = 0; i < 20000 && (!core->content.fs_tree_io || core->content.fs_tree_io->outstanding() ||
                                  !core->content.fs_tree || core->content.fs_tree->changed || i < 3);
         ++i) {
        core->input.event_time = Clock::now();
        core->tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    core->effects.clear();
    auto per_tick = [&](int n) {
        return best_ms(5, [&] {
                   for (int i = 0; i < n; ++i) {
                       core->input.event_time = Clock::now();
                       core->tick();
                   }
                   core->effects.clear();
               }) *
               1000.0 / n;
    };
    const double open_us = per_tick(1000);
    const std::size_t rows = core->fs_tree_rows().size();
    core->panels.left_open = false;
    const double closed_us = per_tick(1000);
    std::printf("idle tick with %zu tree rows: %.1f us; pane closed %.1f us: ratio %.2f, difference %.1f us "
                "(target <= 100 us)\n",
                rows, open_us, closed_us, open_us / closed_us, open_us - closed_us);
}

void archive_tree() {
    std::vector<std::string> names;
    names.reserve(200'000);
    char buf[96];
    for (int i = 0; i < 200'000; ++i) {
        std::snprintf(buf, sizeof buf, "Series %02d/Volume %03d/Chapter %02d/page_%03d.jpg", i / 20'000,
                      (i / 1'000) % 20, (i / 100) % 10, i % 100);
        names.emplace_back(buf);
    }
    const auto index =
        ft::ArchiveFolderIndex::build(names.size(), [&](std::size_t i) { return std::string_view(names[i]); });
    std::size_t k = 0;
    const double ours = best_ms(20, [&] {
        std::snprintf(buf, sizeof buf, "Series %02zu/Volume %03zu/Chapter %02zu", k % 10, k % 20, k % 10);
        ++k;
        auto m = ft::rows_from_names(index, buf, "big.cbz");
        benchmark::DoNotOptimize(m.rows.data());
    });
    const double pass = best_ms(20, [&] {
        std::size_t n = 0;
        for (const auto& name : names) n += ft::entry_folder(name).size();
        benchmark::DoNotOptimize(n);
    });
    std::printf("archive tree of 200,000 entries: %.3f ms per folder change; one pass over the names %.3f ms: "
                "ratio %.2f (target <= 5 ms)\n",
                ours, pass, ours / pass);
}

// A disk folder of sibling folders for the sibling search, removed at the end.
struct Siblings {
    fs::path root;
    explicit Siblings(int empty_before, bool image_at_end) {
        std::string tmpl = (fs::temp_directory_path() / "kz_sibling_bench_XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        char name[64];
        auto touch = [](const fs::path& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); };
        ::mkdir((root / "s000").c_str(), 0755);
        touch(root / "s000" / "1.jpg");
        for (int f = 1; f <= empty_before; ++f) {
            std::snprintf(name, sizeof name, "s%03d", f);
            ::mkdir((root / name).c_str(), 0755);
            for (int i = 0; i < 1000; ++i) {
                char file[32];
                std::snprintf(file, sizeof file, "note %04d.txt", i);
                touch(root / name / file);
            }
        }
        if (image_at_end) {
            std::snprintf(name, sizeof name, "s%03d", empty_before + 1);
            ::mkdir((root / name).c_str(), 0755);
            touch(root / name / "1.jpg");
        }
    }
    ~Siblings() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Presses Next folder in the first sibling and ticks until the search answers: a folder scan asked for
// (true) or the toast (false); the time it took.
std::pair<bool, double> next_folder(const Siblings& s) {
    auto core = kz::engine::AppCore::headless(800, 600, 1.0f);
    const fs::path start = s.root / "s000";
    core->rebuild_playlist(std::make_shared<const kz::source::FsSource>(std::vector<fs::path>{start / "1.jpg"}), start,
                           start, false, 0);
    core->effects.clear();
    core->panels.toast.reset();
    const auto t0 = Clock::now();
    core->open_sibling_cmd(1);
    for (;;) {
        core->input.event_time = Clock::now();
        core->tick();
        for (const auto& e : core->effects.items())
            if (e.get_if<kz::engine::CoreEffect::BeginDirScan>())
                return {true, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()};
        if (core->panels.toast) return {false, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()};
        if (Clock::now() - t0 > std::chrono::seconds(30)) return {false, 30000.0};
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void sibling_search() {
    {
        const Siblings none(64, false);
        double worst = 0;
        bool toast = true;
        for (int run = 0; run < 3; ++run) {
            const auto [scan, ms] = next_folder(none);
            toast = toast && !scan;
            worst = std::max(worst, ms);
        }
        std::printf("Next folder past 64 siblings of 1,000 files, no image: %s after %.0f ms at worst "
                    "(target <= 3000 ms)\n",
                    toast ? "the toast" : "NOT the toast", worst);
    }
    const Siblings near(9, true);
    double ours = std::numeric_limits<double>::max();
    bool found = true;
    for (int run = 0; run < 5; ++run) {
        const auto [scan, ms] = next_folder(near);
        found = found && scan;
        ours = std::min(ours, ms);
    }
    // What the search cannot avoid: reading each sibling until its first image.
    const double probes = best_ms(5, [&] {
        for (int f = 1; f <= 10; ++f) {
            char name[16];
            std::snprintf(name, sizeof name, "s%03d", f);
            for (const auto& e : fs::directory_iterator(near.root / name))
                if (e.path().extension() == ".jpg") break;
        }
    });
    std::printf("Next folder onto an image 10 siblings away: %s in %.1f ms; listing the ten %.1f ms: ratio %.2f "
                "(target <= 1.2)\n",
                found ? "opened" : "NOT opened", ours, probes, ours / probes);
}

// A recursive playlist of 1,000 one-image folders, the tree open; the cursor moves on every 33 ms (a
// held key's pace) while frames come every 8 ms with the hold flag up. The engine draws the tree into
// its HUD (`shell_draws` false); with the shell drawing a disk folder's tree the engine keeps the disk
// tree instead, which the idle-tick figure above covers.
void hold_through_folders(bool shell_draws) {
    auto hud = kz::hud::Hud::load();
    if (!hud) {
        std::printf("holding Next through 1,000 folders: no fonts, skipped\n");
        return;
    }
    std::vector<fs::path> items;
    char buf[64];
    for (int f = 0; f < 1000; ++f) {
        std::snprintf(buf, sizeof buf, "/hold/Folder %04d/1.jpg", f);
        items.emplace_back(buf);
    }
    auto core = kz::engine::AppCore::headless(1920, 1080, 1.0f);
    core->panels.hud = std::move(hud);
    core->panels.shell_side_panels = shell_draws;
    core->rebuild_playlist(std::make_shared<const kz::source::FsSource>(items), "/hold", "/hold", true, 0);
    core->content.displayed = 0;
    core->toggle_folder_tree();
    kz::engine::Instant t = core->now();
    // The full tree of the first folder is walked once before the hold begins.
    for (int i = 0; i < 20000 && core->content.tree_io; ++i) {
        t += std::chrono::milliseconds(1);
        core->input.event_time = t;
        core->tick_folder_tree(false);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::vector<double> frame_us;
    std::size_t pushes = 0, listings = 0;
    auto built = core->content.tree_panel ? core->content.tree_panel->built_at : kz::engine::Instant{};
    const int frames = 30 * 1000 / 8;  // 30 s of frames: about 900 folders at 30 a second
    for (int i = 0; i < frames; ++i) {
        t += std::chrono::milliseconds(8);
        core->content.displayed = static_cast<std::size_t>(i * 8 / 33) % items.size();
        core->input.event_time = t;
        const auto t0 = Clock::now();
        core->tick_folder_tree(true);
        frame_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (core->content.tree_panel && core->content.tree_panel->built_at != built) {
            ++pushes;
            built = core->content.tree_panel->built_at;
        }
        if (core->content.tree_io) ++listings;
        core->effects.clear();
    }
    std::sort(frame_us.begin(), frame_us.end());
    const double p99 = frame_us[frame_us.size() * 99 / 100];
    std::printf("holding Next through 1,000 one-image folders, %s: %.1f tree pushes a second (target <= 10), "
                "%zu frames with a listing (target 0), tree p99 %.3f ms a frame (target <= 2 ms)\n",
                shell_draws ? "the shell draws the tree" : "the engine draws the tree", pushes / 30.0, listings,
                p99 / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    immediate_tree();
    archive_tree();
    const WideLevel wide;
    wide_listing(wide);
    idle_tick(wide);
    sibling_search();
    hold_through_folders(false);
    return 0;
}
