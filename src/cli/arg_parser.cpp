#include "cli/arg_parser.h"

#include <algorithm>
#include <utility>

#include "cli/unicode_text.h"
#include "common/utf8.h"
#include "common/try.h"

namespace kz::cli {
namespace {

constexpr std::string_view kHelpLong = "help";
constexpr std::string_view kVersionLong = "version";
constexpr char kHelpShort = 'h';
constexpr char kVersionShort = 'V';
// Below this many columns beside the names, help texts move to their own lines.
constexpr std::size_t kMinHelpColumns = 30;
constexpr std::size_t kNextLineIndent = 10;

struct Cell {
    std::string text;
    TextRole role;
};

struct HelpRow {
    std::vector<Cell> cells;
    std::string_view help;
    std::size_t width = 0;
};

bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of neighbours.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

// The candidate closest to `typed`, when it is close enough to be what the user meant.
std::optional<std::string_view> suggest(std::string_view typed, std::span<const std::string_view> candidates) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (std::string_view candidate : candidates) {
        const std::size_t allowed = std::max<std::size_t>(1, candidate.size() / 3);
        const std::size_t gap =
            typed.size() > candidate.size() ? typed.size() - candidate.size() : candidate.size() - typed.size();
        if (gap > allowed) continue;
        const std::size_t distance = edit_distance(typed, candidate);
        if (distance > allowed || (best && distance >= best_distance)) continue;
        best = candidate;
        best_distance = distance;
    }
    return best;
}

// Greedy word wrap; lines are views into `text`. A word wider than `width` is cut between code points.
std::vector<std::string_view> wrap_words(std::string_view text, std::size_t width) {
    std::vector<std::string_view> lines;
    width = std::max<std::size_t>(width, 1);
    std::size_t line_begin = 0, line_end = 0, line_width = 0;
    bool open = false;
    auto flush = [&] {
        if (open) lines.push_back(text.substr(line_begin, line_end - line_begin));
        open = false;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t word_end = text.find(' ', pos);
        if (word_end == std::string_view::npos) word_end = text.size();
        std::string_view word = text.substr(pos, word_end - pos);
        std::size_t word_width = display_width(word);
        if (open && line_width + 1 + word_width <= width) {
            line_end = word_end;
            line_width += 1 + word_width;
            pos = word_end;
            continue;
        }
        flush();
        while (word_width > width) {
            std::size_t cut = 0;
            for (std::size_t taken = 0; taken < width; ++taken) {
                ++cut;
                while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
            }
            lines.push_back(word.substr(0, cut));
            pos += cut;
            word.remove_prefix(cut);
            word_width = display_width(word);
        }
        if (word.empty()) continue;
        line_begin = pos;
        line_end = word_end;
        line_width = word_width;
        open = true;
        pos = word_end;
    }
    flush();
    return lines;
}

// How an argument is named in help and errors: "--scale <fit|fill|original>", "--slideshow[=<SECS>]".
std::vector<Cell> name_cells(const ArgSpec& spec, bool with_short_column) {
    std::vector<Cell> cells;
    if (spec.kind == ArgKind::Positional) {
        cells.push_back({"[" + std::string(spec.value_name) + "]...", TextRole::Placeholder});
        return cells;
    }
    if (with_short_column) {
        if (spec.short_name != 0) {
            cells.push_back({std::string{'-', spec.short_name}, TextRole::Literal});
            cells.push_back({", ", TextRole::Plain});
        } else {
            cells.push_back({"    ", TextRole::Plain});
        }
    }
    if (spec.long_name.empty())
        cells.push_back({std::string{'-', spec.short_name}, TextRole::Literal});
    else
        cells.push_back({"--" + std::string(spec.long_name), TextRole::Literal});
    if (spec.kind == ArgKind::Value) {
        cells.push_back({" ", TextRole::Plain});
        cells.push_back({"<" + std::string(spec.value_name) + ">", TextRole::Placeholder});
    } else if (spec.kind == ArgKind::AttachedValue) {
        cells.push_back({"[=<" + std::string(spec.value_name) + ">]", TextRole::Placeholder});
    }
    return cells;
}

std::string error_label(const ArgSpec& spec) {
    std::string label;
    for (const Cell& cell : name_cells(spec, false)) label += cell.text;
    return label;
}

void add_cells(StyledText& out, const std::vector<Cell>& cells) {
    for (const Cell& cell : cells) out.add(cell.text, cell.role);
}

void add_usage(const CommandSpec& command, StyledText& out) {
    out.add("Usage:", TextRole::Usage).add(' ').add(command.name, TextRole::Literal);
    // The help option is always there, so the options placeholder always is too.
    out.add(' ').add("[OPTIONS]", TextRole::Placeholder);
    for (const ArgSpec& spec : command.args) {
        if (spec.kind != ArgKind::Positional || spec.hidden) continue;
        out.add(' ');
        add_cells(out, name_cells(spec, false));
    }
}

void add_possible_values(StyledText& out, std::span<const std::string_view> choices) {
    if (choices.empty()) return;
    out.add("\n  [possible values: ");
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) out.add(", ");
        out.add(choices[i], TextRole::Valid);
    }
    out.add(']');
}

class Parser {
public:
    Parser(const CommandSpec& command, std::span<const std::string> args)
        : command_(command), args_(args), matches_(command.args.size()) {}

    [[nodiscard]] std::expected<std::vector<ArgMatch>, ParseError> run() {
        bool only_positionals = false;
        while (next_ < args_.size()) {
            const std::string& arg = args_[next_++];
            if (only_positionals || !looks_like_option(arg)) {
                KZ_TRY_VOID(match_positional(arg));
                continue;
            }
            if (arg == "--") {
                only_positionals = true;
                continue;
            }
            if (arg.starts_with("--"))
                KZ_TRY_VOID(match_long(arg));
            else
                KZ_TRY_VOID(match_short_cluster(arg));
        }
        return std::move(matches_);
    }

private:
    using Step = std::expected<void, ParseError>;

    [[nodiscard]] Step match_positional(const std::string& arg) {
        for (std::size_t i = 0; i < command_.args.size(); ++i)
            if (command_.args[i].kind == ArgKind::Positional) return record(i, &arg);
        return unknown_argument(arg, arg, std::nullopt);
    }

    [[nodiscard]] Step match_long(std::string_view arg) {
        std::string_view body = arg.substr(2);
        std::optional<std::string> attached;
        if (const std::size_t eq = body.find('='); eq != std::string_view::npos) {
            attached = std::string(body.substr(eq + 1));
            body = body.substr(0, eq);
        }
        const std::string option = "--" + std::string(body);
        if (body == kHelpLong || (command_.version && body == kVersionLong)) {
            if (attached) return unexpected_value(option, *attached);
            return body == kHelpLong ? help() : version();
        }
        const std::optional<std::size_t> index = find([&](const ArgSpec& s) {
            return s.kind != ArgKind::Positional && !s.long_name.empty() && s.long_name == body;
        });
        if (!index) return unknown_argument(option, arg, body);
        const ArgSpec& spec = command_.args[*index];
        switch (spec.kind) {
            case ArgKind::Flag:
                if (attached) return unexpected_value(error_label(spec), *attached);
                return record(*index, nullptr);
            case ArgKind::AttachedValue:
                return record(*index, attached ? &*attached : nullptr);
            case ArgKind::Value:
                if (attached) return record(*index, &*attached);
                return record_next_value(*index);
            case ArgKind::Positional:
                break;
        }
        return record(*index, nullptr);
    }

    [[nodiscard]] Step match_short_cluster(std::string_view arg) {
        for (std::size_t pos = 1; pos < arg.size(); ++pos) {
            const char c = arg[pos];
            if (c == kHelpShort) return help();
            if (command_.version && c == kVersionShort) return version();
            const std::optional<std::size_t> index = find([&](const ArgSpec& s) {
                return s.kind != ArgKind::Positional && s.short_name != 0 && s.short_name == c;
            });
            if (!index) {
                // Name the whole character, not one byte of it.
                std::size_t end = pos + 1;
                while (end < arg.size() && end < pos + 4 && (static_cast<unsigned char>(arg[end]) & 0xC0) == 0x80)
                    ++end;
                return unknown_argument("-" + std::string(arg.substr(pos, end - pos)), arg, std::nullopt);
            }
            const ArgSpec& spec = command_.args[*index];
            std::string_view rest = arg.substr(pos + 1);
            switch (spec.kind) {
                case ArgKind::Flag:
                    if (rest.starts_with('=')) return unexpected_value(error_label(spec), std::string(rest.substr(1)));
                    KZ_TRY_VOID(record(*index, nullptr));
                    continue;
                case ArgKind::AttachedValue: {
                    if (!rest.starts_with('=')) {
                        KZ_TRY_VOID(record(*index, nullptr));
                        continue;
                    }
                    const std::string value(rest.substr(1));
                    return record(*index, &value);
                }
                case ArgKind::Value: {
                    if (rest.starts_with('=')) rest.remove_prefix(1);
                    if (rest.empty()) return record_next_value(*index);
                    const std::string value(rest);
                    return record(*index, &value);
                }
                case ArgKind::Positional:
                    break;
            }
        }
        return {};
    }

    [[nodiscard]] Step record_next_value(std::size_t index) {
        if (next_ >= args_.size() || looks_like_option(args_[next_])) return missing_value(command_.args[index]);
        return record(index, &args_[next_++]);
    }

    [[nodiscard]] Step record(std::size_t index, const std::string* value) {
        const ArgSpec& spec = command_.args[index];
        ArgMatch& match = matches_[index];
        if (spec.kind != ArgKind::Positional && match.present) return repeated(spec);
        if (value) KZ_TRY_VOID(validate(spec, *value));
        match.present = true;
        if (value) match.values.push_back(*value);
        if (!spec.overrides.empty()) {
            const std::optional<std::size_t> other = find([&](const ArgSpec& s) { return s.id == spec.overrides; });
            if (other && *other != index) matches_[*other] = ArgMatch{};
        }
        return {};
    }

    [[nodiscard]] Step validate(const ArgSpec& spec, const std::string& value) {
        if (!spec.choices.empty()) {
            if (std::find(spec.choices.begin(), spec.choices.end(), value) != spec.choices.end()) return {};
            StyledText out = error_head();
            out.add("invalid value ").quoted(utf8_lossy(value), TextRole::Invalid).add(" for ");
            out.quoted(error_label(spec), TextRole::Literal);
            add_possible_values(out, spec.choices);
            if (const auto similar = suggest(value, spec.choices))
                out.add("\n\n  tip: a similar value exists: ").quoted(*similar, TextRole::Valid);
            return fail(ParseErrorKind::InvalidValue, std::move(out));
        }
        if (spec.check) {
            if (const std::optional<std::string> reason = spec.check(value)) {
                StyledText out = error_head();
                out.add("invalid value ").quoted(utf8_lossy(value), TextRole::Invalid).add(" for ");
                out.quoted(error_label(spec), TextRole::Literal).add(": ").add(utf8_lossy(*reason));
                return fail(ParseErrorKind::InvalidValue, std::move(out));
            }
        }
        return {};
    }

    template <typename Pred>
    std::optional<std::size_t> find(Pred pred) const {
        for (std::size_t i = 0; i < command_.args.size(); ++i)
            if (pred(command_.args[i])) return i;
        return std::nullopt;
    }

    StyledText error_head() const {
        StyledText out(*command_.styles);
        out.add("error:", TextRole::Error).add(' ');
        return out;
    }

    // Ends an error message with the usage line and the pointer to help.
    [[nodiscard]] std::unexpected<ParseError> fail(ParseErrorKind kind, StyledText out) const {
        out.add("\n\n");
        add_usage(command_, out);
        out.add("\n\nFor more information, try ").quoted("--" + std::string(kHelpLong), TextRole::Literal);
        out.add(".\n");
        return std::unexpected(ParseError{kind, std::move(out).take()});
    }

    // `shown` is what was not recognised ("--foo", or "-x" out of "-wx"); `arg` the whole argument.
    [[nodiscard]] std::unexpected<ParseError> unknown_argument(std::string_view shown, std::string_view arg,
                                                               std::optional<std::string_view> long_body) {
        StyledText out = error_head();
        out.add("unexpected argument ").quoted(utf8_lossy(shown), TextRole::Invalid).add(" found");
        std::optional<std::string_view> similar;
        if (long_body) {
            std::vector<std::string_view> names;
            for (const ArgSpec& spec : command_.args)
                if (!spec.hidden && !spec.long_name.empty()) names.push_back(spec.long_name);
            names.push_back(kHelpLong);
            if (command_.version) names.push_back(kVersionLong);
            similar = suggest(*long_body, names);
        }
        if (similar) {
            out.add("\n\n  tip: a similar argument exists: ").quoted("--" + std::string(*similar), TextRole::Valid);
        } else if (arg.starts_with('-')) {
            const std::string whole = utf8_lossy(arg);
            out.add("\n\n  tip: to pass ").quoted(whole, TextRole::Valid).add(" as a value, use ");
            out.quoted("-- " + whole, TextRole::Valid);
        }
        return fail(ParseErrorKind::UnknownArgument, std::move(out));
    }

    [[nodiscard]] std::unexpected<ParseError> unexpected_value(std::string_view label, std::string_view value) const {
        StyledText out = error_head();
        out.add("unexpected value ").quoted(utf8_lossy(value), TextRole::Invalid).add(" for ");
        out.quoted(label, TextRole::Literal).add(" found; no more were expected");
        return fail(ParseErrorKind::UnexpectedValue, std::move(out));
    }

    [[nodiscard]] std::unexpected<ParseError> missing_value(const ArgSpec& spec) const {
        StyledText out = error_head();
        out.add("a value is required for ").quoted(error_label(spec), TextRole::Literal);
        out.add(" but none was supplied");
        add_possible_values(out, spec.choices);
        // "--start-at -3": the value looked like an option; show the form that takes it.
        if (next_ < args_.size() && !spec.long_name.empty()) {
            const std::string value = utf8_lossy(args_[next_]);
            out.add("\n\n  tip: to pass ").quoted(value, TextRole::Valid).add(" as the value, use ");
            out.quoted("--" + std::string(spec.long_name) + "=" + value, TextRole::Valid);
        }
        return fail(ParseErrorKind::MissingValue, std::move(out));
    }

    [[nodiscard]] std::unexpected<ParseError> repeated(const ArgSpec& spec) const {
        StyledText out = error_head();
        out.add("the argument ").quoted(error_label(spec), TextRole::Literal).add(" cannot be used multiple times");
        return fail(ParseErrorKind::RepeatedArgument, std::move(out));
    }

    [[nodiscard]] std::unexpected<ParseError> help() const {
        return std::unexpected(ParseError{ParseErrorKind::DisplayHelp, render_help(command_)});
    }

    [[nodiscard]] std::unexpected<ParseError> version() const {
        return std::unexpected(ParseError{ParseErrorKind::DisplayVersion, render_version(command_)});
    }

    const CommandSpec& command_;
    std::span<const std::string> args_;
    std::size_t next_ = 0;
    std::vector<ArgMatch> matches_;
};

HelpRow make_row(std::vector<Cell> cells, std::string_view help) {
    HelpRow row{std::move(cells), help, 0};
    for (const Cell& cell : row.cells) row.width += display_width(cell.text);
    return row;
}

void add_rows(StyledText& out, const std::vector<HelpRow>& rows, std::size_t column, std::size_t max_width) {
    const bool beside = max_width >= column + kMinHelpColumns;
    for (const HelpRow& row : rows) {
        out.spaces(2);
        add_cells(out, row.cells);
        if (row.help.empty()) {
            out.add('\n');
            continue;
        }
        const std::size_t indent = beside ? column : kNextLineIndent;
        const std::size_t width = max_width > indent ? max_width - indent : 1;
        const std::vector<std::string_view> lines = wrap_words(row.help, width);
        if (beside)
            out.spaces(column - 2 - row.width);
        else
            out.add('\n').spaces(indent);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) out.spaces(indent);
            out.add(lines[i]).add('\n');
        }
    }
}

}  // namespace

std::expected<std::vector<ArgMatch>, ParseError> parse_args(const CommandSpec& command,
                                                            std::span<const std::string> args) {
    return Parser(command, args).run();
}

std::string render_help(const CommandSpec& command) {
    StyledText out(*command.styles);
    for (std::string_view line : wrap_words(command.about, command.max_width)) out.add(line).add('\n');
    out.add('\n');
    add_usage(command, out);
    out.add('\n');

    std::vector<HelpRow> arguments, options;
    for (const ArgSpec& spec : command.args) {
        if (spec.hidden) continue;
        const bool positional = spec.kind == ArgKind::Positional;
        (positional ? arguments : options).push_back(make_row(name_cells(spec, !positional), spec.help));
    }
    auto standard = [](char short_name, std::string_view long_name) {
        return std::vector<Cell>{{std::string{'-', short_name}, TextRole::Literal},
                                 {", ", TextRole::Plain},
                                 {"--" + std::string(long_name), TextRole::Literal}};
    };
    options.push_back(make_row(standard(kHelpShort, kHelpLong), "Print help"));
    if (command.version) options.push_back(make_row(standard(kVersionShort, kVersionLong), "Print version"));

    std::size_t widest = 0;
    for (const auto* rows : {&arguments, &options})
        for (const HelpRow& row : *rows) widest = std::max(widest, row.width);
    const std::size_t column = 2 + widest + 2;

    if (!arguments.empty()) {
        out.add('\n').add("Arguments:", TextRole::Header).add('\n');
        add_rows(out, arguments, column, command.max_width);
    }
    out.add('\n').add("Options:", TextRole::Header).add('\n');
    add_rows(out, options, column, command.max_width);
    if (!command.after_help.empty()) out.add('\n').add(command.after_help).add('\n');
    return std::move(out).take();
}

std::string render_version(const CommandSpec& command) {
    std::string text(command.display_name);
    text += ' ';
    text += utf8_lossy(command.version.value_or(""));
    text += '\n';
    return text;
}

}  // namespace kz::cli
