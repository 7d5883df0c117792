/*
 * Formats single values as TOML text and joins them into a document. The free functions turn
 * numbers, strings, keys and parsed nodes into text; TomlWriter appends those texts to one growing
 * string and does not check or escape the values it is given. Output order is call order, so a
 * caller must write its plain keys before the first table header.
 */
#include "engine/settings/toml_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/settings/toml_reading.h"

namespace kz::engine {

std::string toml_integer(std::int64_t value) { return std::to_string(value); }

namespace {

// The shortest digits that read back exactly as the value's own type, as d.ddde+XX; then laid out
// plainly, like the numbers people write, unless the exponent is far from zero. to_chars follows
// no locale.
template <typename Float>
std::string float_text(Float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Ample room: the longest shortest-form double, such as -1.7976931348623157e+308, takes 24
    // characters, so the conversion cannot run out of space.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    // The sign is set aside so that the digit positions below start at zero. Negative zero comes
    // out as -0.0.
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits(sci.substr(0, e_pos));
    if (digits.size() > 1) digits.erase(1, 1);  // drop the point
    int exponent = 0;
    // from_chars takes a leading minus but not a plus, so a plus is stepped over.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exponent);
    // Exponents from -7 to 20 are laid out plainly; 1e21 stays 1e+21, which TOML reads as a float
    // even without a point.
    if (exponent < -7 || exponent >= 21) {
        out += sci;
        return out;
    }
    if (exponent < 0) {
        // 0.04 arrives as 4e-02: one zero after the point, then the digit 4.
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
        // 120 arrives as 1.2e+02: digits 12, one zero to fill three places, then .0, without which
        // it would read back as an integer.
        out += digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') + ".0";
    } else {
        // 12.5 arrives as 1.25e+01: digits 125, split after the second.
        out += digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
               digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return out;
}

}  // namespace

std::string toml_float(double value) { return float_text(value); }

// Kept apart from the double form because widening first would ask for the digits of the double,
// and 2.1 would no longer come out as 2.1.
std::string toml_float(float value) { return float_text(value); }

std::string toml_bool(bool value) { return value ? "true" : "false"; }

std::string toml_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char ch : text) {
        // Made unsigned so that the bytes of multi-byte UTF-8 characters, 0x80 and up, are not
        // negative and taken for control characters; they pass through unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {  // TOML allows no other control character in a string
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string toml_key(std::string_view key) {
    if (key.empty()) return "\"\"";
    for (char c : key) {
        bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        // One other character is enough to quote the whole key. A dot matters most: left bare, a.b
        // would mean key b inside table a.
        if (!bare) return toml_string(key);
    }
    return std::string(key);
}

namespace {

// Dates and times as TOML writes them: 1979-05-27, 07:32:00.5, +01:30. snprintf's %d follows no locale.
std::string date_text(const toml::date& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(d.year), static_cast<int>(d.month),
                  static_cast<int>(d.day));
    return buf;
}

std::string time_text(const toml::time& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(t.hour), static_cast<int>(t.minute),
                  static_cast<int>(t.second));
    std::string out = buf;
    // Half a second is 500000000 nanoseconds, printed with nine digits as .500000000 and trimmed
    // to .5. Since the count is not zero, the trimming stops at a digit before it reaches the
    // point.
    if (t.nanosecond) {
        std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(t.nanosecond));
        std::string fraction = buf;
        while (fraction.back() == '0') fraction.pop_back();
        out += fraction;
    }
    return out;
}

std::string offset_text(const toml::time_offset& o) {
    if (o.minutes == 0) return "Z";
    // The sign is taken off first, as division and remainder of a negative number would both be
    // negative: -90 minutes becomes 90 and is written -01:30.
    const int m = o.minutes < 0 ? -o.minutes : o.minutes;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", o.minutes < 0 ? '-' : '+', m / 60, m % 60);
    return buf;
}

}  // namespace

std::string toml_inline_value(const toml::node& node) {
    if (const auto* v = node.as_string()) return toml_string(v->get());
    if (const auto* v = node.as_integer()) return toml_integer(v->get());
    if (const auto* v = node.as_floating_point()) return toml_float(v->get());
    if (const auto* v = node.as_boolean()) return toml_bool(v->get());
    if (const auto* v = node.as_date()) return date_text(v->get());
    if (const auto* v = node.as_time()) return time_text(v->get());
    if (const auto* v = node.as_date_time()) {
        const toml::date_time& dt = v->get();
        // A date-time without an offset is a local one and gets no suffix; adding Z would turn it
        // into a fixed moment in UTC.
        return date_text(dt.date) + "T" + time_text(dt.time) + (dt.offset ? offset_text(*dt.offset) : "");
    }
    std::string out;
    // The parser bounds how deeply values nest, and so this recursion.
    if (const auto* a = node.as_array()) {
        out = "[";
        for (std::size_t i = 0; i < a->size(); ++i) out += (i ? ", " : "") + toml_inline_value(*a->get(i));
        return out + "]";
    }
    if (const auto* t = node.as_table()) {
        out = "{";
        bool first = true;
        for (const auto& [key, value] : *t) {
            // Keys are quoted where needed, and the separator doubles as the opening space, giving
            // { a = 1, b = 2 }, or {} for an empty table.
            out += (first ? " " : ", ") + toml_key(key.str()) + " = " + toml_inline_value(value);
            first = false;
        }
        return out + (first ? "}" : " }");
    }
    return "\"\"";  // no other kind of value exists
}

void TomlWriter::table(std::string_view dotted) {
    if (!out_.empty()) out_ += '\n';
    out_ += '[';
    // Written as given: toml_key would quote the dots and turn the path into a single key.
    out_ += dotted;
    out_ += "]\n";
}

void TomlWriter::value(std::string_view key, std::string_view value_text) {
    out_ += toml_key(key);
    out_ += " = ";
    out_ += value_text;
    out_ += '\n';
}

void TomlWriter::array(std::string_view key, std::span<const std::string> elements) {
    out_ += toml_key(key);
    out_ += " = [";
    if (elements.size() < 2) {
        if (!elements.empty()) out_ += elements.front();
        out_ += "]\n";
        return;
    }
    out_ += '\n';
    for (const auto& e : elements) {
        out_ += "    ";
        out_ += e;
        // The comma after the last element is allowed in TOML arrays.
        out_ += ",\n";
    }
    out_ += "]\n";
}

}  // namespace kz::engine
