// Rules of the source tree that no compiler keeps: every thread starts in common/spawn.h, and the paths
// docs/ARCHITECTURE.md names exist. Each reads the tree from KZ_SOURCE_DIR when the test runs, so a
// change that breaks a rule fails here, with the file and line that broke it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kz {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = KZ_SOURCE_DIR;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One finding a line, for a failure message.
std::string listed(const std::vector<std::string>& findings) {
    std::string all;
    for (const std::string& f : findings) all += "  " + f + "\n";
    return all;
}

// The code of a C++ source with comments and the insides of string and character literals blanked to
// spaces; line breaks stay, so line numbers still hold.
std::string code_only(std::string_view text) {
    std::string out(text);
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (text.substr(i, 2) == "//") {
            const std::size_t end = std::min(text.find('\n', i), text.size());
            blank(i, end);
            i = end;
        } else if (text.substr(i, 2) == "/*") {
            const std::size_t close = text.find("*/", i + 2);
            const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
            blank(i, end);
            i = end;
        } else if (c == 'R' && text.substr(i + 1, 1) == "\"" &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string_view::npos) break;
            const std::string close = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
            const std::size_t found = text.find(close, open);
            const std::size_t end = found == std::string_view::npos ? text.size() : found + close.size();
            blank(i + 2, end - 1);
            i = end;
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            // A quote after a hex digit is a digit separator (1'000), not a character literal.
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            blank(i + 1, j);
            i = j + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// The lines of `source` (numbered from 1, with their text) that start a thread: a std::thread or
// std::jthread constructed with a body, one emplaced into a container of threads (declared in `source`
// or in `header`, the header of the same name beside it), std::async, or pthread_create.
std::vector<std::string> thread_starts(std::string_view source, std::string_view header = {}) {
    static const std::regex direct(
        R"(\bstd::j?thread\s*[({]|\bstd::j?thread\s+\w+\s*[({]|\bstd::async\b|\bpthread_create\b|)"
        R"(make_(unique|shared)<\s*std::j?thread\s*>)");
    static const std::regex container(R"(<\s*std::j?thread\s*>\s*(\w+)\s*[;{=])");
    const std::string code = code_only(source);

    std::set<std::string> containers;
    for (const std::string& declared : {code, code_only(header)})
        for (auto it = std::sregex_iterator(declared.begin(), declared.end(), container); it != std::sregex_iterator();
             ++it)
            containers.insert((*it)[1].str());
    std::string emplaced;
    for (const std::string& name : containers) emplaced += (emplaced.empty() ? "" : "|") + name;
    std::optional<std::regex> into;
    if (!emplaced.empty()) into.emplace(R"(\b()" + emplaced + R"()\s*(\.|->)\s*emplace)");

    std::vector<std::string> found;
    std::istringstream code_lines(code), text_lines{std::string(source)};
    std::string line, text;
    for (int number = 1; std::getline(code_lines, line) && std::getline(text_lines, text); ++number) {
        const bool may = line.find("thread") != std::string::npos || line.find("async") != std::string::npos ||
                         (into && line.find("emplace") != std::string::npos);  // spares the regex most lines
        if (may && (std::regex_search(line, direct) || (into && std::regex_search(line, *into))))
            found.push_back(std::to_string(number) + ": " + text);
    }
    return found;
}

TEST(ThreadStarts, AreFoundInCodeAndNotInWordsAboutIt) {
    const struct {
        const char* source;
        std::size_t starts;
        const char* header = "";
    } cases[] = {
        {"auto t = std::thread(work);", 1},
        {"std::thread{work}.detach();", 1},
        {"std::jthread worker([&](std::stop_token stop) { run(stop); });", 1},
        {"std::thread t{work, 1};", 1},
        {"auto f = std::async(std::launch::async, work);", 1},
        {"auto p = std::make_unique<std::thread>(work);", 1},
        {"ok = pthread_create(&t, &attr, main, job) == 0;", 1},
        {"std::vector<std::jthread> workers;\nworkers.reserve(4);\nworkers.emplace_back([&] { run(); });", 1},
        {"std::list<std::thread> pool_;\nvoid add() { pool_.emplace_back(work); }", 1},
        {"void Pool::add() { workers_.emplace_back(work); }", 1, "std::vector<std::thread> workers_;"},
        // Holding, moving and asking about threads starts none.
        {"std::thread thread_;\nstd::jthread thread;", 0},
        {"std::vector<std::thread> workers;\nfor (std::thread& w : workers) w.join();", 0},
        {"const unsigned n = std::thread::hardware_concurrency();", 0},
        {"std::expected<std::thread, std::string> spawn(F&& body);", 0},
        {"entries_.emplace_back(done, std::move(*thread));", 0},
        {"// std::thread(work) would throw here\n/* std::async(work) */", 0},
        {R"(fail("std::thread(work) refused");)", 0},
        {"const char* s = R\"(std::thread(work) \"quoted\")\";", 0},
        {"const auto n = 1'000; auto t = std::thread(work);", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(thread_starts(c.source, c.header).size(), c.starts);
    }
}

// Every thread of the program starts through common/spawn.h, where a refused thread becomes a result. The
// RAW demosaic starts its own with pthread_create because it needs a stack far larger than std::thread
// gives; it turns a refusal into a failed decode itself.
TEST(ThreadStarts, AreAllInSpawnButTheDemosaicsBigStack) {
    const std::set<std::string> allowed = {"common/spawn.h", "decode/raw_decoder.cpp"};
    const fs::path src = kRoot / "src";
    std::vector<std::string> found;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
        ++files;
        const std::string name = path.lexically_relative(src).generic_string();
        if (allowed.contains(name)) continue;
        fs::path header = path;
        header.replace_extension(".h");
        const std::string header_text = path.extension() == ".cpp" && fs::exists(header) ? read_file(header) : "";
        for (const std::string& start : thread_starts(read_file(path), header_text))
            found.push_back(name + ":" + start);
    }
    EXPECT_GT(files, 100u) << "the source tree was not found at " << src;
    EXPECT_TRUE(found.empty()) << "threads started outside common/spawn.h (use spawn, spawn_stoppable or "
                                  "spawn_detached):\n"
                               << listed(found);
}

// The repository's paths, relative to its root: files as they are, folders with a trailing slash. Build
// folders and hidden ones are left out.
const std::vector<std::string>& tree_paths() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (it->is_directory() && (name.starts_with(".") || (it.depth() == 0 && name.starts_with("build")))) {
                it.disable_recursion_pending();
                continue;
            }
            const std::string rel = it->path().lexically_relative(kRoot).generic_string();
            out.push_back(it->is_directory() ? rel + "/" : rel);
        }
        return out;
    }();
    return paths;
}

// Whether a `code` span of the map names a path: no spaces, and a folder part or a source file's
// extension. `settings.toml` (the user's file) and `kz_<name>.so` (a build product) are not paths of
// the tree; nor is anything under build/.
bool names_a_path(std::string_view span) {
    if (span.empty() || span.find_first_of(" \t") != std::string_view::npos || span.find("::") != span.npos ||
        span.starts_with("build/"))
        return false;
    if (span.find('/') != std::string_view::npos) return true;
    for (const std::string_view ext : {".h", ".cpp", ".cmake", ".txt", ".sh", ".md"})
        if (span.ends_with(ext)) return true;
    return false;
}

// Whether the tree holds what `span` names. A name starts at the root (`tests/engine/`), at src/ when its
// first part is a module (`engine/app_core/intake.cpp`), or anywhere under src/ otherwise (`app_core/tick.h`,
// `events.cpp`). `<name>` and `*` stand for any one name, `{h,cpp}` for each of its alternatives, and a
// trailing slash for a folder.
bool tree_holds(std::string_view span) {
    const auto brace = span.find('{');
    if (brace != std::string_view::npos) {
        const auto close = span.find('}', brace);
        if (close == std::string_view::npos) return false;
        const std::string head(span.substr(0, brace)), tail(span.substr(close + 1));
        std::string_view options = span.substr(brace + 1, close - brace - 1);
        for (;;) {
            const auto comma = options.find(',');
            if (!tree_holds(head + std::string(options.substr(0, comma)) + tail)) return false;
            if (comma == std::string_view::npos) return true;
            options.remove_prefix(comma + 1);
        }
    }
    std::string pattern;
    for (std::size_t i = 0; i < span.size(); ++i) {
        const char c = span[i];
        if (c == '<') {
            const auto close = span.find('>', i);
            if (close == std::string_view::npos) return false;
            pattern += "[^/]+";
            i = close;
        } else if (c == '*') {
            pattern += "[^/]*";
        } else {
            if (std::string_view(R"(\^$.|?+()[]{})").find(c) != std::string_view::npos) pattern += '\\';
            pattern += c;
        }
    }
    const std::string first(span.substr(0, span.find('/')));
    const bool at_root = span.find('/') != std::string_view::npos && fs::is_directory(kRoot / first);
    const bool module = span.find('/') != std::string_view::npos && fs::is_directory(kRoot / "src" / first);
    const std::regex whole(at_root ? pattern : module ? "src/" + pattern : "src/(.*/)?" + pattern);
    return std::ranges::any_of(tree_paths(), [&](const std::string& path) { return std::regex_match(path, whole); });
}

TEST(ArchitectureMap, ResolvesTheNamesItUses) {
    const struct {
        const char* span;
        bool path;
        bool held;
    } cases[] = {
        {"engine/app_core/intake.cpp", true, true},
        {"engine/app_core/", true, true},
        {"tests/engine/", true, true},
        {"app_core/tick.h", true, true},
        {"events.cpp", true, true},
        {"engine/keymap/action.{h,cpp}", true, true},
        {"media/*.cpp", true, true},
        {"fuzz/corpus/<name>/", true, true},
        {"engine/app_core/intake.rs", true, false},
        {"engine/keymap/action.{h,txt}", true, false},
        {"app_core/tick.h/", true, false},
        {"tick.cpp/", true, false},
        {"kz_<name>.so", false, false},
        {"settings.toml", false, false},
        {"build/plugins/<name>.rsp", false, false},
        {"AppCore::tick", false, false},
        {"ContentState content", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span);
        EXPECT_EQ(names_a_path(c.span), c.path);
        if (c.path) {
            EXPECT_EQ(tree_holds(c.span), c.held);
        }
    }
}

// Every path docs/ARCHITECTURE.md names in a `code` span exists, so the map cannot point at a file that
// moved or went.
TEST(ArchitectureMap, NamesOnlyPathsThatExist) {
    const std::string map = read_file(kRoot / "docs" / "ARCHITECTURE.md");
    ASSERT_FALSE(map.empty()) << "docs/ARCHITECTURE.md was not found under " << kRoot;
    std::vector<std::string> missing;
    std::size_t paths = 0;
    std::istringstream lines(map);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        for (std::size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
            const std::size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            const std::string span = line.substr(open + 1, close - open - 1);
            open = close + 1;
            if (!names_a_path(span)) continue;
            ++paths;
            if (!tree_holds(span)) missing.push_back("line " + std::to_string(number) + ": `" + span + "`");
        }
    }
    EXPECT_GT(paths, 50u) << "the map names fewer paths than it did; is this the right file?";
    EXPECT_TRUE(missing.empty()) << "docs/ARCHITECTURE.md names paths the tree does not hold:\n" << listed(missing);
}

}  // namespace
}  // namespace kz
