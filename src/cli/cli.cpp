/*
 * Turns a launch's argument vector into a Cli record, and that record into the overrides and paths
 * the launch works with. One table of rows describes the options; parse_args() returns one match
 * per row in the same order, so an enumeration in that order picks each option's match. Parsing
 * keeps the slideshow interval and the start position close to what was typed, and the conversion
 * to overrides later clamps the one and interprets the other. Written values, enumerators and rows
 * are tied together by position alone, so they have to be changed together.
 */
#include "cli/cli.h"

#include <locale.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "cli/unicode_text.h"
#include "common/ascii_text.h"
#include "common/try.h"

namespace kz::cli {
namespace {

// Begins with a capital for use on its own; branded_about() lowers that letter to run it on after
// a dash.
constexpr std::string_view kTagline = "An ultra-fast image and video viewer";

constexpr std::string_view kExamples =
    "EXAMPLES:\n"
    "  vorla ~/Photos\n"
    "  vorla ~/Photos --slideshow=3s --shuffle\n"
    "  vorla album.zip --fullscreen --scale fill\n"
    "  vorla ~/Photos --reverse --start-at 100";

constexpr std::size_t kHelpWidth = 100;
// The help text of --slideshow spells out these two bounds, so a change here needs one there.
constexpr double kMinInterval = 0.1;
constexpr double kMaxInterval = 60.0;

// Built at compile time and indexed by role. A role not set here, such as Plain, keeps the default
// style and is written without escape sequences.
constexpr StyleTable kStyles = [] {
    StyleTable styles{};
    auto set = [&](TextRole role, AnsiColour colour, bool bold) {
        styles[static_cast<std::size_t>(role)] = TextStyle{colour, bold};
    };
    set(TextRole::Header, AnsiColour::BrightYellow, true);
    set(TextRole::Error, AnsiColour::Red, true);
    set(TextRole::Usage, AnsiColour::BrightYellow, true);
    set(TextRole::Literal, AnsiColour::BrightCyan, false);
    set(TextRole::Placeholder, AnsiColour::BrightGreen, false);
    set(TextRole::Valid, AnsiColour::Green, false);
    set(TextRole::Invalid, AnsiColour::Yellow, false);
    // Annotations, and the values inside them, keep the terminal's own colour.
    set(TextRole::Context, AnsiColour::Default, false);
    set(TextRole::ContextValue, AnsiColour::Default, false);
    return styles;
}();

// Written values, indexed by the enumerations' codes.
constexpr std::string_view kScaleValues[] = {"fit", "fill", "original"};
// Follows the order of ThemeArg, not of the theme codes in the overrides, which to_overrides()
// maps separately.
constexpr std::string_view kThemeValues[] = {"light", "dark", "system"};

// Adapts parse_interval() to the parser's check: no value means accepted, otherwise the error text
// becomes the reason for refusal. Only the spelling is judged, so "500" passes here and is clamped
// to 60 later.
std::optional<std::string> check_interval(std::string_view value) {
    auto seconds = parse_interval(value);
    if (seconds) return std::nullopt;
    return std::move(seconds).error();
}

// Rows in declaration order, which is also their order in help; Arg indexes them.
enum Arg : std::size_t {
    kPaths,
    kWindowed,
    kFullscreen,
    kRecursive,
    kNoRecursive,
    kInfo,
    kNoInfo,
    kDetails,
    kFolders,
    kSlideshow,
    kShuffle,
    kReverse,
    kScale,
    kTheme,
    kMute,
    kStartAt,
    kNewWindow,
    kKzOpen,
    kMetrics,
    // Not a row: it equals the number of rows above and is checked against the table's size.
    kArgCount,
};

// Both rows of a pair name each other in overrides, since an override works in one direction only;
// with a single one, the order of the two flags would matter. The slideshow value must be
// attached: in "--slideshow 5" the 5 is a free argument and so becomes a path.
constexpr ArgSpec kArgs[] = {
    {.id = "paths",
     .kind = ArgKind::Positional,
     .value_name = "PATH",
     .help = "Image files, a folder, or an archive (.zip / .7z) to open. With no path, Vorla Viewer opens empty"},
    {.id = "windowed",
     .short_name = 'w',
     .long_name = "windowed",
     .help = "Start in a window (this launch only)",
     .overrides = "fullscreen"},
    {.id = "fullscreen",
     .short_name = 'f',
     .long_name = "fullscreen",
     .help = "Start borderless-fullscreen (this launch only)",
     .overrides = "windowed"},
    {.id = "recursive",
     .short_name = 'r',
     .long_name = "recursive",
     .help = "Open folders recursively (include subfolders)",
     .overrides = "no_recursive"},
    {.id = "no_recursive",
     .long_name = "no-recursive",
     .help = "Open the folder flat (top level only)",
     .overrides = "recursive"},
    {.id = "info", .long_name = "info", .help = "Show the info line on launch", .overrides = "no_info"},
    {.id = "no_info", .long_name = "no-info", .help = "Hide the info line on launch", .overrides = "info"},
    {.id = "details", .long_name = "details", .help = "Open the image details (Inspector) panel on launch"},
    {.id = "folders", .long_name = "folders", .help = "Open the folder tree panel on launch"},
    {.id = "slideshow",
     .long_name = "slideshow",
     .kind = ArgKind::AttachedValue,
     .value_name = "SECS",
     .help = "Start a slideshow, optionally at a per-slide interval: seconds by default, or with a unit suffix "
             "(e.g. --slideshow, --slideshow=5, --slideshow=3s, --slideshow=0.5m). Out-of-range values are "
             "clamped to 0.1..60 seconds",
     .check = check_interval},
    {.id = "shuffle", .long_name = "shuffle", .help = "Navigate in the precomputed random (shuffle) order"},
    {.id = "reverse", .long_name = "reverse", .help = "Play backward. Combine with --shuffle for reverse shuffle"},
    {.id = "scale",
     .long_name = "scale",
     .kind = ArgKind::Value,
     .value_name = "fit|fill|original",
     .help = "Initial scale mode",
     .choices = kScaleValues},
    {.id = "theme",
     .long_name = "theme",
     .kind = ArgKind::Value,
     .value_name = "light|dark|system",
     .help = "Light / dark theme for this launch",
     .choices = kThemeValues},
    {.id = "mute", .long_name = "mute", .help = "Mute the sound of videos and motion photos"},
    {.id = "start_at",
     .long_name = "start-at",
     .kind = ArgKind::Value,
     .value_name = "N|NAME",
     .help = "Open at item N (1-based), or the first file whose name matches"},
    {.id = "new_window",
     .long_name = "new-window",
     .help = "Force a standalone instance: open this launch in its own window instead of handing it to a "
             "running one (accepted; nothing acts on it on this system)",
     .hidden = true},
    {.id = "kz_open",
     .long_name = "kz-open",
     .kind = ArgKind::Value,
     .value_name = "PATH",
     .help = "Hidden back-compat: the launch flag from before the command line existed, kept working for "
             "launchers that still pass it. Opened after the positional paths",
     .hidden = true},
    {.id = "metrics",
     .long_name = "metrics",
     .help = "Print per-stage decode/timing report on exit (dev)",
     .hidden = true},
};
static_assert(std::size(kArgs) == kArgCount);
// Equal counts would not reveal rows in a different order from the enumerators, so the positions
// of three rows are pinned as well.
static_assert(kArgs[kMetrics].id == "metrics" && kArgs[kStartAt].id == "start_at" && kArgs[kScale].id == "scale");

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal float syntax: an optional sign, then "inf", "infinity" or "nan" in any case, or digits
// with an optional fraction (at least one digit in all) and an optional exponent. Nothing else.
bool is_decimal_float(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
    if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity") ||
        equals_ignoring_ascii_case(text, "nan"))
        return true;
    // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and an
    // empty text fail.
    std::size_t pos = 0, digits = 0;
    while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    }
    if (digits == 0) return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        const std::size_t exponent_begin = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        // An exponent mark needs digits after it: "1e" and "1e+" are refused.
        if (pos == exponent_begin) return false;
    }
    // Text left over means refusal. "0x10" stops at the x, so the hexadecimal form that strtod
    // would take never reaches it.
    return pos == text.size();
}

// Reads text that passed is_decimal_float(). The "C" locale keeps "." the decimal point whatever
// locale the process runs in; overflow gives an infinity and underflow zero.
double read_decimal_float(std::string_view text) {
    // Created on the first call and kept for the life of the process, so later calls reuse it.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtod_l needs a terminating NUL, which a view into a longer text, such as "3" out of "3s",
    // does not provide.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

double clamp_interval(double seconds) {
    // Comparisons with NaN are false, so std::clamp would hand it back unchanged. Infinities need
    // no such case: they end at 60 or 0.1.
    if (std::isnan(seconds)) return kMinInterval;
    return std::clamp(seconds, kMinInterval, kMaxInterval);
}

// Decides whether a start position is a number or a name. Digits with an optional plus make an
// index, so " +12 " gives 12 and "2024" means item 2024 rather than a file of that name; "-3" and
// "12.jpg" are names. The index is passed on as typed, 0 included.
StartAt read_start_at(std::string_view typed) {
    const std::string_view trimmed = trim_unicode_space(typed);
    std::string_view digits = trimmed;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit)) {
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // A number too large for 64 bits fails here and falls through to be treated as a name.
        if (error == std::errc{} && end == digits.data() + digits.size()) return StartAtIndex{number};
    }
    return StartAtName{std::string(trimmed)};
}

// Finds the matched text in the table and uses its position as the enumerator's code: "original"
// sits at 2 and gives ScaleArg::Original. An option that was not given yields nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> read_choice(const ArgMatch& match, const std::string_view (&values)[N]) {
    if (!match.present || match.values.empty()) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] == match.values.back()) return static_cast<Enum>(i);
    return std::nullopt;
}

}  // namespace

// The reference stays valid until the process exits, which lets a CommandSpec hold a mere view of
// the text.
const std::string& branded_about() {
    static const std::string about = [] {
        std::string tagline(kTagline);
        if (!tagline.empty() && tagline[0] >= 'A' && tagline[0] <= 'Z')
            tagline[0] = static_cast<char>(tagline[0] - 'A' + 'a');
        return std::string(kDisplayName) + " \u2014 " + tagline;
    }();
    return about;
}

// Splits off at most one unit letter and reads the rest as a number: "0.5m" becomes 0.5 times 60,
// or 30 seconds. White space is trimmed only around the whole text, so "5 s" fails on the space
// left behind, as does "5ms" on the remaining m. A negative, infinite or NaN result is returned as
// it is; to_overrides() brings it into range.
std::expected<double, std::string> parse_interval(std::string_view text) {
    std::string_view number = trim_unicode_space(text);
    double factor = 1.0;
    if (!number.empty()) {
        const char unit = number.back();
        if (unit == 'm' || unit == 'M') {
            factor = 60.0;
            number.remove_suffix(1);
        } else if (unit == 's' || unit == 'S') {
            number.remove_suffix(1);
        }
    }
    // A unit on its own leaves an empty number, which is refused here. The message quotes the text
    // untrimmed.
    if (!is_decimal_float(number))
        return std::unexpected("not a duration: '" + std::string(text) + "' (seconds, or a unit: 3s, 0.5m)");
    return read_decimal_float(number) * factor;
}

CommandSpec Cli::command() {
    return CommandSpec{
        .name = kCommandName,
        .after_help = kExamples,
        .args = kArgs,
        .styles = &kStyles,
        .max_width = kHelpWidth,
    };
}

std::expected<Cli, ParseError> parse_from(std::span<const std::string> args, std::string_view version) {
    CommandSpec command = Cli::command();
    command.display_name = kDisplayName;
    command.version = version;
    command.about = branded_about();
    // An empty vector has no program path to skip, and subspan(1) on an empty span is undefined.
    const std::vector<ArgMatch> matches = KZ_TRY(parse_args(command, args.empty() ? args : args.subspan(1)));

    auto flag = [&](Arg arg) { return matches[arg].present; };
    // Gives null both for an absent option and for one present without a value, such as a bare
    // --slideshow. The pointer refers into matches and is good only within this function.
    auto value = [&](Arg arg) -> const std::string* {
        const ArgMatch& match = matches[arg];
        return match.present && !match.values.empty() ? &match.values.back() : nullptr;
    };
    Cli cli;
    for (const std::string& path : matches[kPaths].values) cli.paths.emplace_back(path);
    cli.windowed = flag(kWindowed);
    cli.fullscreen = flag(kFullscreen);
    cli.recursive = flag(kRecursive);
    cli.no_recursive = flag(kNoRecursive);
    cli.info = flag(kInfo);
    cli.no_info = flag(kNoInfo);
    cli.details = flag(kDetails);
    cli.folders = flag(kFolders);
    if (flag(kSlideshow)) {
        // The request exists even without a value, so "start a slideshow" and "start one at this
        // interval" stay distinct.
        cli.slideshow.emplace();
        // The value passed the same parser while matching, so it reads again without fail.
        if (const std::string* text = value(kSlideshow)) cli.slideshow->interval = parse_interval(*text).value_or(0.0);
    }
    cli.shuffle = flag(kShuffle);
    cli.reverse = flag(kReverse);
    cli.scale = read_choice<ScaleArg>(matches[kScale], kScaleValues);
    cli.theme = read_choice<ThemeArg>(matches[kTheme], kThemeValues);
    cli.mute = flag(kMute);
    if (const std::string* text = value(kStartAt)) cli.start_at = *text;
    cli.new_window = flag(kNewWindow);
    if (const std::string* path = value(kKzOpen)) cli.kz_open.emplace(*path);
    cli.metrics = flag(kMetrics);
    return cli;
}

// Carries over only what was asked for: when neither flag of a pair is set, the field keeps its
// default, which keeps "not given" apart from an explicit "no". After parsing at most one of a
// pair is set; in a Cli filled by hand with both, the first one tested wins.
LaunchOverrides Cli::to_overrides() const {
    LaunchOverrides out;
    if (slideshow) {
        out.slideshow.emplace();
        if (slideshow->interval) out.slideshow->interval = clamp_interval(*slideshow->interval);
    }
    if (start_at) out.start_at = read_start_at(*start_at);
    if (windowed)
        out.windowed = true;
    else if (fullscreen)
        out.windowed = false;
    if (recursive)
        out.recursive = true;
    else if (no_recursive)
        out.recursive = false;
    if (info)
        out.info = true;
    else if (no_info)
        out.info = false;
    // There is no opposite option, so the command line can switch the sound off but never asks for
    // it on.
    if (mute) out.mute = true;
    // A plain cast works because the ScaleArg values already are the scale-mode codes.
    if (scale) out.scale = static_cast<std::uint8_t>(*scale);
    if (theme) {
        // The theme codes are numbered differently from ThemeArg: Light is 0 there but 1 here, so
        // a cast like the one for scale would pick the wrong theme.
        switch (*theme) {
            case ThemeArg::System:
                out.theme = 0;
                break;
            case ThemeArg::Light:
                out.theme = 1;
                break;
            case ThemeArg::Dark:
                out.theme = 2;
                break;
        }
    }
    out.details = details;
    out.folders = folders;
    out.shuffle = shuffle;
    out.reverse = reverse;
    out.new_window = new_window;
    out.metrics = metrics;
    return out;
}

std::vector<std::filesystem::path> Cli::launch_paths() const {
    // Works on a copy, so repeated calls do not add the extra path twice.
    std::vector<std::filesystem::path> out = paths;
    if (kz_open) out.push_back(*kz_open);
    return out;
}

}  // namespace kz::cli
