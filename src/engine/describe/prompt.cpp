/*
 * Turns an item's name and EXIF rows into the text sent to the model. build_context splits the
 * name and runs one helper for each metadata field; a helper that finds nothing usable returns
 * nothing, and the field stays absent. build_prompt then either fills the user's template or
 * appends the block of present fields to the built-in instruction. The functions share no state,
 * so the context is the one thing passed between the two steps.
 */
#include "engine/describe/prompt.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/ascii_text.h"
#include "engine/describe/http_exchange.h"

namespace kz::engine::describe {
namespace {

// The value of the first row whose key matches; only that row is looked at; blank counts as none.
std::optional<std::string> row_value(const prompt::ExifRows& rows, std::string_view key) {
    for (const auto& row : rows) {
        if (!equals_ignoring_ascii_case(row.label, key)) continue;
        const std::string_view v = trim_ascii(row.value);
        if (v.empty()) return std::nullopt;
        return std::string(v);
    }
    return std::nullopt;
}

// A decimal integer with an optional leading "+" (and "-" when allowed), blanks trimmed first.
std::optional<std::int64_t> read_int(std::string_view s, bool allow_minus) {
    s = trim_ascii(s);
    bool negative = false;
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    } else if (allow_minus && !s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits: "12x" fails because parsing stops early, and "+-5" fails
    // because an unsigned parse takes no sign. The cap at INT64_MAX keeps the cast and the
    // negation below from overflowing.
    if (ec != std::errc() || end != s.data() + s.size() || v > std::uint64_t{INT64_MAX}) return std::nullopt;
    return negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

std::string zero_filled(std::int64_t v, int width) {
    std::string digits = std::to_string(v < 0 ? -v : v);
    // The width counts digits alone, so a minus sign comes on top of it: 5 at width 2 gives "05".
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return v < 0 ? "-" + digits : digits;
}

bool is_date_separator(char c) { return c == ':' || c == '-' || c == '/'; }

// Reads a date with ":", "-" or "/" between its parts and rewrites it in one form. "2024:05:01
// 12:30:45.12" splits at the blank, has separators at 4 and 7, and becomes "2024-05-01 12:30:45".
std::optional<std::string> taken_text(std::string_view value) {
    const std::size_t split = value.find_first_of("T ");
    const std::string_view date = value.substr(0, split);
    // A date without a time counts as midnight, which also lets the placeholder test below catch
    // it.
    const std::string_view time = split == std::string_view::npos ? "00:00:00" : value.substr(split + 1);

    std::array<std::size_t, 3> seps{};
    std::size_t found = 0;
    for (std::size_t i = 0; i < date.size() && found < 3; ++i)
        if (is_date_separator(date[i])) seps[found++] = i;
    if (found < 2) return std::nullopt;
    const auto year = read_int(date.substr(0, seps[0]), true);
    const auto month = read_int(date.substr(seps[0] + 1, seps[1] - seps[0] - 1), false);
    // A third separator ends the day; without one the day runs to the end of the date part.
    const std::size_t day_end = found == 3 ? seps[2] : date.size();
    const auto day = read_int(date.substr(seps[1] + 1, day_end - seps[1] - 1), false);
    if (!year || !month || !day) return std::nullopt;

    std::array<std::int64_t, 3> hms{};
    std::string_view rest = time;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t cut = rest.find_first_of(":.");
        const std::string_view piece = rest.substr(0, cut);
        // An unreadable or missing time part becomes 0, whereas an unreadable date part has
        // already rejected the value. The "." in the cut set keeps fractions of a second out of
        // the seconds.
        hms[i] = read_int(piece, false).value_or(0);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (*year < 1 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    // Midnight on the first of January of these years is treated as a clock that was not set. One
    // second later, "2000:01:01 00:00:01", is kept as a real time.
    const bool placeholder = (*year == 1970 || *year == 1980 || *year == 2000) && *month == 1 && *day == 1 &&
                             hms[0] == 0 && hms[1] == 0 && hms[2] == 0;
    if (placeholder) return std::nullopt;
    return zero_filled(*year, 4) + "-" + zero_filled(*month, 2) + "-" + zero_filled(*day, 2) + " " +
           zero_filled(hms[0], 2) + ":" + zero_filled(hms[1], 2) + ":" + zero_filled(hms[2], 2);
}

std::optional<std::string> camera_text(const prompt::ExifRows& rows) {
    const auto make = row_value(rows, "Make");
    const auto model = row_value(rows, "Model");
    std::optional<std::string> camera;
    if (!make) {
        camera = model;
    } else if (!model) {
        camera = make;
    } else {
        std::string_view word = *make;
        const std::size_t blank = word.find_first_of(" \t\n\v\f\r");
        if (blank != std::string_view::npos) word = word.substr(0, blank);
        if (word.empty()) word = *make;
        // Many models repeat the maker's name, so the make's first word is compared with the start
        // of the model. Make "Acme Corp" with model "ACME X1" gives "ACME X1"; with model "X1" it
        // gives "Acme Corp X1".
        camera = ascii_lower(*model).starts_with(ascii_lower(word)) ? *model : *make + " " + *model;
    }
    if (!camera) return std::nullopt;
    auto lens = row_value(rows, "LensModel");
    if (!lens) lens = row_value(rows, "LensSpecification");
    // A lens whose text already stands in the camera text is not named twice; this comparison
    // respects case.
    if (lens && camera->find(*lens) == std::string::npos) *camera += ", " + *lens + " lens";
    return camera;
}

// Five decimals, never the locale's separator.
std::string five_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5f", v);
    // snprintf follows the C locale settings, and a decimal comma would blur into the comma that
    // location_text puts between the two numbers.
    for (char* p = buf; *p; ++p)
        if (*p == ',') *p = '.';
    return buf;
}

std::optional<std::string> location_text(const prompt::ExifRows& rows) {
    const auto lat = row_value(rows, "GPSLatitude");
    const auto lon = row_value(rows, "GPSLongitude");
    if (!lat || !lon) return std::nullopt;
    const std::string lat_ref = row_value(rows, "GPSLatitudeRef").value_or("");
    const std::string lon_ref = row_value(rows, "GPSLongitudeRef").value_or("");
    const auto la = prompt::coord_to_decimal(*lat, lat_ref);
    const auto lo = prompt::coord_to_decimal(*lon, lon_ref);
    if (la && lo) return five_decimals(*la) + ", " + five_decimals(*lo);
    // If either coordinate cannot be converted, both go out as their original texts, so the pair
    // does not mix two notations.
    return *lat + " " + lat_ref + ", " + *lon + " " + lon_ref;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // The search resumes after the inserted text. Starting again at its beginning would loop
        // forever when the replacement contains the placeholder itself.
        at += to.size();
    }
}

}  // namespace

std::string DescribeContext::block() const {
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"Filename", &filename}, {"Folder", &folder}, {"Taken", &taken}, {"Camera", &camera}, {"Location", &location}};
    std::string out;
    for (const auto& [label, value] : fields) {
        if (!*value) continue;
        // The newline goes before a line, not after it, so absent fields leave no blank lines and
        // the block has no trailing newline. build_prompt relies on an empty result to leave out
        // the context header.
        if (!out.empty()) out += '\n';
        out += label;
        out += ": ";
        out += **value;
    }
    return out;
}

namespace prompt {

DescribeContext build_context(std::string_view item_name, const ExifRows& rows) {
    DescribeContext ctx;
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= item_name.size(); ++i) {
        // The loop runs one step past the end so that the last segment is closed too. Both slashes
        // divide, and empty or "." segments are dropped: "./trip//a.jpg" gives folder "trip" and
        // filename "a.jpg".
        if (i < item_name.size() && item_name[i] != '/' && item_name[i] != '\\') continue;
        const std::string_view seg = item_name.substr(start, i - start);
        if (!seg.empty() && seg != ".") segments.push_back(seg);
        start = i + 1;
    }
    if (!segments.empty()) ctx.filename = std::string(segments.back());
    if (segments.size() >= 2) ctx.folder = std::string(segments[segments.size() - 2]);

    auto when = row_value(rows, "DateTimeOriginal");
    // DateTime is consulted when DateTimeOriginal is missing or blank, not when its text fails to
    // parse.
    if (!when) when = row_value(rows, "DateTime");
    if (when) ctx.taken = taken_text(*when);
    ctx.camera = camera_text(rows);
    ctx.location = location_text(rows);
    return ctx;
}

std::optional<double> coord_to_decimal(std::string_view text, std::string_view ref) {
    std::array<double, 3> numbers{};
    std::size_t count = 0;
    auto is_number_char = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    for (std::size_t i = 0; i < text.size() && count < 3;) {
        if (!is_number_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_number_char(text[j])) ++j;
        const std::string_view run = text.substr(i, j - i);
        double v = 0;
        auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), v);
        // A run that is not wholly one number, such as "1-2", is skipped without using up a place,
        // so the next number takes the position.
        if (ec == std::errc() && end == run.data() + run.size()) numbers[count++] = v;
        i = j;
    }
    if (count == 0) return std::nullopt;
    double d = numbers[0];
    // With "51 deg 30' 26.46\"" the sum is 51 + 0.5 + 0.00735 = 51.50735.
    if (count >= 2) d += numbers[1] / 60.0;
    if (count >= 3) d += numbers[2] / 3600.0;
    if (!std::isfinite(d) || std::fabs(d) > 180.0) return std::nullopt;
    const std::string_view r = trim_ascii(ref);
    if (r.size() == 1 && (ascii_lower(r[0]) == 's' || ascii_lower(r[0]) == 'w')) return -d;
    return d;
}

std::string build_prompt(const DescribeContext& context, const std::optional<std::string>& template_text) {
    if (template_text) {
        // A template stands in for the built-in instruction and the header alike. A placeholder
        // whose field is absent is replaced by nothing.
        std::string out = *template_text;
        replace_all(out, "{context}", context.block());
        replace_all(out, "{filename}", context.filename.value_or(""));
        replace_all(out, "{folder}", context.folder.value_or(""));
        replace_all(out, "{datetime}", context.taken.value_or(""));
        replace_all(out, "{camera}", context.camera.value_or(""));
        replace_all(out, "{location}", context.location.value_or(""));
        return out;
    }
    const std::string block = context.block();
    if (block.empty()) return std::string(kBuiltinPrompt);
    return std::string(kBuiltinPrompt) + "\n\n" + std::string(kContextHeader) + "\n" + block;
}

}  // namespace prompt
}  // namespace kz::engine::describe
