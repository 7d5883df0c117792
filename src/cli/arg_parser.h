#pragma once
// A small declarative command-line parser. A command is a table of ArgSpec rows; parsing, help, usage
// and error texts all read the same table, so an option is declared once.
//
// Behaviour:
// - "--name VALUE", "--name=VALUE", "-n VALUE", "-nVALUE" and clusters of short flags ("-wr").
// - A value is taken from the next argument only when that argument does not look like an option
//   ("-" alone is a value); "--" ends the options, and every later argument is positional.
// - A row that overrides another removes the other's match, so of a pair the one given last wins.
// - Any row but the positional one may match once; a second match is a usage error.
// - "-h"/"--help" and, when the command has a version, "-V"/"--version" come back as errors of
//   their own kinds carrying the rendered help or version text.
// - Parsing stops at the first error; arguments after it are not looked at.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/styled_text.h"

namespace kz::cli {

enum class ArgKind : std::uint8_t {
    Flag,           // takes no value
    Value,          // takes exactly one value
    AttachedValue,  // takes zero or one value, and a value only as "--name=VALUE"
    Positional,     // every free argument, appended in order; shown as optional and repeatable
};

// Checks a value and returns why it is refused, or nothing when it is fine.
using ValueCheck = std::optional<std::string> (*)(std::string_view value);

struct ArgSpec {
    std::string_view id{};         // the field the argument fills
    char short_name = 0;           // 0: no short form
    std::string_view long_name{};  // without the dashes; empty for the positional row
    ArgKind kind = ArgKind::Flag;
    std::string_view value_name{};
    std::string_view help{};
    bool hidden = false;                          // accepted, but absent from help, usage and suggestions
    std::string_view overrides{};                 // id of the row whose match this one removes
    std::span<const std::string_view> choices{};  // the accepted values, matched exactly; empty: any
    ValueCheck check = nullptr;
};

struct CommandSpec {
    std::string_view name{};                    // shown in usage lines, whatever the program was started as
    std::string_view display_name{};            // heads the version text
    std::optional<std::string_view> version{};  // with a version, -V/--version exist
    std::string_view about{};                   // the first line of help
    std::string_view after_help{};              // printed after the options
    std::span<const ArgSpec> args{};
    const StyleTable* styles = nullptr;
    std::size_t max_width = 100;  // help lines never run past this column
};

struct ArgMatch {
    bool present = false;
    std::vector<std::string> values;  // in the order given
};

enum class ParseErrorKind : std::uint8_t {
    DisplayHelp,
    DisplayVersion,
    UnknownArgument,
    UnexpectedValue,  // a value given to a flag
    MissingValue,
    RepeatedArgument,
    InvalidValue,
};

struct [[nodiscard]] ParseError {
    ParseErrorKind kind;
    std::string text;  // rendered, with the command's styles as ANSI escape sequences

    // Help and version requests are answers, not failures.
    bool is_request() const { return kind == ParseErrorKind::DisplayHelp || kind == ParseErrorKind::DisplayVersion; }
    int exit_code() const { return is_request() ? 0 : 2; }
};

// Matches `args` (the program name not included) against the command; the result has one entry per
// row of command.args, in the same order.
[[nodiscard]] std::expected<std::vector<ArgMatch>, ParseError> parse_args(const CommandSpec& command,
                                                                          std::span<const std::string> args);

std::string render_help(const CommandSpec& command);
std::string render_version(const CommandSpec& command);

}  // namespace kz::cli
