/*
 * Parses and rewrites mimeapps.list text and builds the program part of an Exec value, working on
 * strings alone without touching any file. Reading and rewriting share the same small line
 * helpers, so both agree on what a section, a key and a list of ids is. The helpers return views
 * into the text they are given, which must stay alive and unchanged while a view is in use. The
 * rewrite therefore works on its own copies of the lines.
 */
#include "shell/settings/mimeapps_list.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "common/utf8.h"

namespace kz::shell {

namespace {

// The carriage return is stripped only at the end, where files with CRLF line ends leave it after
// the split.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A final newline yields no extra empty line: "a\nb\n" and "a\nb" both give two lines. Blank lines
// in between are kept.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The whole trimmed line must be bracketed, so text after the closing bracket means it is no
// header. The name inside is not trimmed.
std::optional<std::string_view> section_name(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return line.substr(1, line.size() - 2);
}

// "key=value" with the key trimmed; none for comments, blank lines and lines without "=".
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == '#') return std::nullopt;
    // Splits at the first "=", so any later ones belong to the value.
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::pair{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

// Empty pieces are dropped, so "a.desktop;;b.desktop;" gives two ids and a missing final semicolon
// makes no difference.
std::vector<std::string> split_ids(std::string_view value) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start < value.size()) {
        const std::size_t end = std::min(value.find(';', start), value.size());
        const std::string_view id = trim(value.substr(start, end - start));
        if (!id.empty()) ids.emplace_back(id);
        start = end + 1;
    }
    return ids;
}

}  // namespace

// Lines ahead of the first header are skipped. A type named twice gives two entries, and one
// without ids gives an empty list; nothing is merged here.
std::vector<std::pair<std::string, std::vector<std::string>>> mimeapps_defaults(std::string_view text) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    bool in_defaults = false;
    for (std::string_view line : split_lines(text)) {
        if (auto name = section_name(line)) {
            in_defaults = *name == "Default Applications";
            continue;
        }
        if (!in_defaults) continue;
        if (auto kv = key_value(line)) out.emplace_back(std::string(kv->first), split_ids(kv->second));
    }
    return out;
}

std::string with_defaults(std::string_view text, const std::vector<std::string>& types, std::string_view id) {
    const std::string own(id);
    std::vector<std::string> lines;
    for (std::string_view l : split_lines(text)) lines.emplace_back(l);
    const auto is_type = [&](std::string_view key) { return std::ranges::find(types, key) != types.end(); };

    // Rewrites the type lines of one section and appends the missing ones at its end (a section
    // that is missing is added at the end of the file).
    const auto update = [&](std::string_view section, const std::function<std::string(std::string_view)>& value_of) {
        // The set spans repeated sections of the same name, so a type found in any of them is not
        // added again.
        std::set<std::string> seen;
        std::optional<std::size_t> section_end;  // index after the section's last non-blank line
        bool inside = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (auto name = section_name(lines[i])) {
                inside = *name == section;
                if (inside) section_end = i + 1;
                continue;
            }
            if (!inside) continue;
            if (!trim(lines[i]).empty()) section_end = i + 1;
            auto kv = key_value(lines[i]);
            if (!kv || !is_type(kv->first)) continue;
            // The key is copied because kv points into lines[i], which the next statement
            // overwrites, while the key is still needed after that.
            const std::string key(kv->first);
            lines[i] = key + "=" + value_of(kv->second);
            seen.insert(key);
        }
        std::vector<std::string> added;
        for (const std::string& t : types)
            if (!seen.contains(t)) added.push_back(t + "=" + value_of(""));
        if (added.empty()) return;
        if (!section_end) {
            // A blank line separates the new section from earlier text, but an empty file does not
            // start with one.
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + std::string(section) + "]");
            section_end = lines.size();
        }
        // Inserting after the last non-blank line leaves the blank lines before the next section
        // where they were.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*section_end), added.begin(), added.end());
    };
    update("Default Applications", [&](std::string_view) { return own + ";"; });
    // Our id goes first and the others keep their order: "other.desktop;vorla-viewer.desktop;"
    // becomes "vorla-viewer.desktop;other.desktop;".
    update("Added Associations", [&](std::string_view old) {
        std::string value = own + ";";
        for (const std::string& other : split_ids(old))
            if (other != own) value += other + ";";
        return value;
    });
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Works in two passes, first the quoting of the argument and then the escapes of the entry file.
// For /a$b the first gives "/a\$b" in double quotes, and the second doubles the backslash to
// "/a\\$b".
std::optional<std::string> desktop_exec_line(std::string_view program) {
    if (program.empty() || !is_utf8(program)) return std::nullopt;
    bool needs_quotes = false;
    std::string quoted;
    for (const char ch : program) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return std::nullopt;
        if (std::string_view(" \t\"'\\><~|&;$*?#()`=").find(ch) != std::string_view::npos) needs_quotes = true;
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
        quoted += ch;
    }
    // The backslashes in `quoted` have a meaning only inside double quotes, so a path that needs
    // no quotes is used as it came.
    std::string arg = needs_quotes ? "\"" + quoted + "\"" : std::string(program);
    // The desktop entry's own string escapes, then the field codes' percent.
    std::string out;
    for (const char ch : arg) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '%')
            out += "%%";
        else
            out += ch;
    }
    return out;
}

}  // namespace kz::shell
