/*
 * Runs archive opens and works out how much memory they may use. An open builds one request and
 * passes it to the first table row of its kind; the retrying open repeats that with remembered
 * passwords, and stops at the first answer other than PasswordRequired. The memory budget comes
 * from the environment value if it parses, else from the free memory in /proc, narrowed by the
 * cgroup limits and reduced by a reserve. The file and environment readers are passed in, so the
 * rule itself keeps no state between calls.
 */
#include "source/archive_loader.h"

#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "common/path_parts.h"
#include "common/saturating.h"
#include "common/switches.h"
#include "common/sys_file.h"
#include "common/utf8.h"
#include "source/media_names.h"

namespace kz::source {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

[[nodiscard]] ArchiveLoadResult load_archive_impl(ArchiveOpenRequest request) {
    for (const ArchiveFormat& format : archive_formats()) {
        if (format.kind == request.kind) return format.load(request);
    }
    return std::unexpected(ArchiveOpenError::of(ArchiveOpenError::Kind::Unsupported,
                                                std::string("This viewer cannot open ") +
                                                    std::string(to_string(request.kind)) + " archives."));
}

// A decimal floating-point text: [+-] digits [. digits] [e [+-] digits], or inf, infinity, nan.
std::optional<double> parse_decimal_float(std::string_view s) {
    // The sign is taken off by hand because from_chars accepts a leading minus but not a plus.
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "inf" || s == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (s == "nan") return std::nan("");
    std::size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    bool big_exponent = false;
    if (i < s.size() && s[i] == 'e') {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return std::nullopt;
        big_exponent = !exp_negative;
    }
    // The scan must have used the whole text: from_chars alone would stop at the first character
    // it cannot use, and would also take forms such as nan(x).
    if (i != s.size()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        v = big_exponent ? HUGE_VAL : 0.0;  // beyond a double: infinity, or below its smallest: zero
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

// The value as quoted debug text: in double quotes, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view raw) {
    std::string out = "\"";
    for (char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// Kernel files end in a line feed, so trailing line feeds and spaces are dropped first. What is
// left must be digits throughout: empty text, a sign, a leading space, the word max or a number
// beyond 64 bits gives none.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

namespace scan {

ArchiveLoadResult load_archive(const std::filesystem::path& path, ArchiveKind kind,
                               std::optional<SecretString> password, OpenProgress progress) {
    ArchiveOpenRequest request{path, kind, std::move(password), std::move(progress), kArchiveLimits,
                               &is_supported_archive_entry};
    // The clock and the report are skipped entirely unless performance output is on; the result is
    // the same either way.
    if (!perf::env_enabled()) return load_archive_impl(std::move(request));
    const auto started = std::chrono::steady_clock::now();
    ArchiveLoadResult result = load_archive_impl(std::move(request));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::fprintf(stderr, "%s\n", archive_perf_line(kind, ms.count(), result).c_str());
    return result;
}

std::string archive_perf_line(ArchiveKind kind, std::int64_t ms, const ArchiveLoadResult& result) {
    // A success with a null source is reported as 0 entries instead of being dereferenced.
    const std::string outcome =
        result ? std::to_string(result->source ? result->source->len() : 0) + " entries" : result.error().debug();
    return "[perf] archive open (" + std::string(to_string(kind)) + ") in " + std::to_string(ms) + " ms -> " + outcome;
}

// With remembered passwords a and b and an archive locked with b, this makes three attempts: none,
// a, then b, and returns b beside the result. The cancel flag is looked at before each attempt; a
// cancel during one comes back as that attempt's own error and ends the loop.
ArchiveLoadOutcome load_archive_with_cache(const std::filesystem::path& path, ArchiveKind kind,
                                           std::span<const SecretString> remembered, OpenProgress progress) {
    using K = ArchiveOpenError::Kind;
    const auto cancelled = [] { return ArchiveLoadOutcome{std::unexpected(ArchiveOpenError::of(K::Cancelled)), {}}; };
    if (progress.is_cancelled()) return cancelled();
    ArchiveLoadResult first = load_archive(path, kind, std::nullopt, progress);
    if (first || first.error().kind != K::PasswordRequired) return {std::move(first), std::nullopt};
    for (const SecretString& password : remembered) {
        if (progress.is_cancelled()) return cancelled();
        // The attempts share one progress, so the counts of the refused attempt are cleared before
        // the next begins.
        progress.reset_counters();
        ArchiveLoadResult r = load_archive(path, kind, password, progress);
        if (r) return {std::move(r), password};
        // The archive held nothing to show, yet the password was not refused, so it is handed back
        // together with the error.
        if (r.error().kind == K::Empty) return {std::move(r), password};
        // Another password cannot cure any other error, so it is returned at once and no password
        // is credited.
        if (r.error().kind != K::PasswordRequired) return {std::move(r), std::nullopt};
    }
    return {std::unexpected(ArchiveOpenError::of(K::PasswordRequired)), std::nullopt};
}

ArchiveLoadResult open_archive(const std::filesystem::path& path, std::optional<SecretString> password) {
    const ArchiveKind kind = kind::archive_kind(path).value_or(ArchiveKind::Zip);
    return load_archive(path, kind, std::move(password), OpenProgress());
}

Resolved archive_resolved(const std::filesystem::path& path, SharedSource source) {
    Resolved r;
    r.root = path;
    r.scan_root = std::nullopt;
    r.source = std::move(source);
    r.start = 0;
    r.recursive = false;
    return r;
}

ArchiveLoadResult nonempty_resolved(const std::filesystem::path& path, SharedSource source) {
    // A null source counts as empty, and both tests must come before the source is moved away.
    if (!source || source->is_empty()) return std::unexpected(ArchiveOpenError::of(ArchiveOpenError::Kind::Empty));
    return archive_resolved(path, std::move(source));
}

}  // namespace scan

namespace archive {

// At most one unit suffix is removed, then the number is read as an integer or else as a decimal.
// "512 MB" becomes 512 × 1,048,576 = 536,870,912; "1.5g" takes the decimal path to 1,610,612,736.
// Text without a unit counts bytes.
std::optional<std::uint64_t> parse_ram_budget(std::string_view value) {
    std::string lower(trim_unicode_space(value));
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view rest = lower;
    std::uint64_t factor = 1;
    static constexpr struct {
        std::string_view long_form, short_form;
        std::uint64_t factor;
    } kUnits[] = {{"gb", "g", 1'073'741'824}, {"mb", "m", 1'048'576}, {"kb", "k", 1'024}};
    for (const auto& unit : kUnits) {
        if (rest.ends_with(unit.long_form)) {
            rest.remove_suffix(unit.long_form.size());
        } else if (rest.ends_with(unit.short_form)) {
            rest.remove_suffix(unit.short_form.size());
        } else {
            continue;
        }
        factor = unit.factor;
        break;
    }
    rest = trim_unicode_space(rest);
    std::string_view digits = rest.starts_with('+') ? rest.substr(1) : rest;
    // Whole numbers stay in integer arithmetic, since a double cannot hold every value above 2^53
    // exactly; a product too large for 64 bits stops at the maximum.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size()) return saturating_mul(n, factor);
    }
    const std::optional<double> f = parse_decimal_float(rest);
    if (!f || std::isnan(*f) || *f < 0) return std::nullopt;
    const double bytes = *f * static_cast<double>(factor);
    // The bound is 2^64. Converting a double that large, or infinity, to an unsigned 64-bit
    // integer is undefined, so this test must precede the cast.
    if (bytes >= 18446744073709551616.0) return kU64Max;
    return static_cast<std::uint64_t>(bytes);
}

std::optional<std::uint64_t> available_memory(SysFileReader read) {
    auto meminfo = read("/proc/meminfo");
    if (!meminfo) return std::nullopt;
    std::optional<std::uint64_t> available;
    std::istringstream lines(*meminfo);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("MemAvailable:")) continue;
        // 13 is the length of "MemAvailable:". A line giving 8000000 kB becomes 8000000 × 1024 =
        // 8,192,000,000 bytes.
        std::string_view v = std::string_view(line).substr(13);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        if (v.ends_with(" kB")) v.remove_suffix(3);
        if (auto kb = parse_u64(v)) available = saturating_mul(*kb, 1024);
    }
    if (!available) return std::nullopt;
    // A container's own limit can be far below what the host has free: take the tightest room left along
    // the cgroup path.
    if (auto cgroup = read("/proc/self/cgroup")) {
        for (const std::string& dir : cgroup_v2_dirs(*cgroup)) {
            auto max = read(dir + "memory.max");
            auto current = read(dir + "memory.current");
            // A level that lacks either file, as the root cgroup does for memory.max, sets no
            // limit.
            if (!max || !current) continue;
            auto m = parse_u64(*max);  // "max" does not parse: no limit at this level
            auto c = parse_u64(*current);
            // With 8 GiB free on the host, a limit of 2 GiB and 1.5 GiB in use, 512 MiB remains.
            // Usage at or above the limit gives 0, where an unsigned subtraction could wrap to a
            // huge number.
            if (m && c) available = std::min(*available, *m > *c ? *m - *c : 0);
        }
    }
    return available;
}

std::uint64_t budget_from_available(std::optional<std::uint64_t> available) {
    // The fallback equals what the formula below gives for 8 GiB: (8,589,934,592 − 2,573,741,824)
    // × 0.6, with the fraction dropped.
    if (!available) return 3'609'715'660;
    constexpr std::uint64_t kReserve = 2'573'741'824;
    const std::uint64_t room = *available > kReserve ? *available - kReserve : 0;
    return static_cast<std::uint64_t>(static_cast<double>(room) * 0.6);
}

std::uint64_t ram_budget_with(const std::optional<std::string>& env_value, SysFileReader read) {
    // A value that parses wins outright, even 0. One that is not UTF-8 is passed over silently,
    // while one that is UTF-8 but does not parse is reported first; both then use the measured
    // memory.
    if (env_value && is_utf8(*env_value)) {
        if (auto budget = parse_ram_budget(*env_value)) return *budget;
        std::fprintf(stderr, "Vorla Viewer: ignoring unparseable KZ_ARCHIVE_RAM_BUDGET=%s\n",
                     debug_quoted(*env_value).c_str());
    }
    return budget_from_available(available_memory(std::move(read)));
}

std::uint64_t ram_budget() { return ram_budget_with(process_env("KZ_ARCHIVE_RAM_BUDGET"), &read_text_file); }

}  // namespace archive

namespace archive_open {

std::string archive_display_name(const std::filesystem::path& path) {
    auto name = path_file_name(path);
    if (!name) return "archive";
    // For display only: once invalid bytes are replaced, the name may no longer lead back to the
    // file.
    return utf8_lossy(*name);
}

}  // namespace archive_open
}  // namespace kz::source
