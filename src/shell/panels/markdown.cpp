#include "shell/panels/markdown.h"

#include <md4c.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"

namespace kz::shell {
namespace {

// The start of the code point that ends at `end` (exclusive); a stray byte stands alone.
std::size_t start_before(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    const std::size_t floor = end >= 4 ? end - 4 : 0;
    while (start > floor && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (decode_utf8_at(s, start).length == end - start) return start;
    return end - 1;
}

// Blanks as a line is trimmed: the horizontal tab and Unicode's space separators.
bool is_blank(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// Any Unicode number: decimal digits, letter numbers (Roman numerals) and other numbers (superscripts,
// fractions, circled digits).
bool is_numeral(char32_t c) {
    const int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_blanks(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const Utf8Char cp = decode_utf8_at(s, begin);
        if (!is_blank(cp.code_point)) break;
        begin += cp.length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t start = start_before(s, end);
        if (!is_blank(decode_utf8_at(s, start).code_point)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool all_numerals(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char cp = decode_utf8_at(s, i);
        if (!is_numeral(cp.code_point)) return false;
        i += cp.length;
    }
    return true;
}

void append_escaped(std::string& out, std::string_view text) {
    for (const char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += ch;
        }
    }
}

// An entity as md4c hands it over ("&amp;", "&#233;", "&#xE9;"): numeric ones and the few names a
// model writes are decoded; any other name stays as written.
void append_entity(std::string& out, std::string_view entity) {
    static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
        {"&amp;", U'&'}, {"&lt;", U'<'}, {"&gt;", U'>'}, {"&quot;", U'"'}, {"&apos;", U'\''}, {"&nbsp;", U'\u00A0'},
    };
    for (const auto& [name, c] : kNamed) {
        if (entity != name) continue;
        std::string one;
        append_utf8(one, c);
        append_escaped(out, one);
        return;
    }
    if (entity.size() > 3 && entity.starts_with("&#") && entity.ends_with(';')) {
        std::string_view digits = entity.substr(2, entity.size() - 3);
        const bool hex = digits.front() == 'x' || digits.front() == 'X';
        if (hex) digits.remove_prefix(1);
        std::uint32_t value = 0;
        bool ok = !digits.empty() && digits.size() <= 8;
        for (const char d : digits) {
            if (!ok) break;
            int v = -1;
            if (d >= '0' && d <= '9') v = d - '0';
            if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
            if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
            if (v < 0) ok = false;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(std::max(v, 0));
        }
        if (ok) {
            const bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
            std::string one;
            append_utf8(one, valid ? value : U'\uFFFD');
            append_escaped(out, one);
            return;
        }
    }
    append_escaped(out, entity);
}

constexpr std::string_view kOpen = "<span style=\"white-space: pre-wrap;\">";
constexpr std::string_view kClose = "</span>";

// md4c reads whole documents; a block's text must only be styled inline. A leading character that
// would open a block (quote, heading, list item, rule, fence, table, HTML, reference definition) is
// escaped with a backslash, which md4c drops again.
std::string guard_block_start(std::string_view core) {
    std::string out;
    out.reserve(core.size() + 2);
    if (core.empty()) return out;
    const char c = core.front();
    const auto escaped_first = [&] {
        out += '\\';
        out += core;
        return out;
    };
    const auto blank_at = [&](std::size_t i) { return i >= core.size() || core[i] == ' ' || core[i] == '\t'; };
    switch (c) {
        case '>': case '#': case '=': case '-': case '+': case '|': case '<':
            return escaped_first();
        case '*': case '_': {
            if (blank_at(1)) return escaped_first();
            const bool rule = std::ranges::all_of(core, [c](char x) { return x == c || x == ' ' || x == '\t'; }) &&
                              std::ranges::count(core, c) >= 3;
            if (rule) return escaped_first();
            break;
        }
        case '`': case '~': {
            const std::size_t run = std::min(core.find_first_not_of(c), core.size());
            if (run >= 3) return escaped_first();
            break;
        }
        case '[': {
            // "[label]: target" defines a reference and would vanish.
            std::size_t i = 1;
            while (i < core.size() && core[i] != ']' && core[i] != '[') i += core[i] == '\\' ? 2 : 1;
            if (i + 1 < core.size() && core[i] == ']' && core[i + 1] == ':') return escaped_first();
            break;
        }
        default: break;
    }
    if (c >= '0' && c <= '9') {
        const std::size_t run = std::min(core.find_first_not_of("0123456789"), core.size());
        if (run <= 9 && run < core.size() && (core[run] == '.' || core[run] == ')')) {
            out.append(core.substr(0, run));
            out += '\\';
            out.append(core.substr(run));
            return out;
        }
    }
    out.append(core);
    return out;
}

struct Writer {
    std::string html;
    std::vector<bool> links;  // per open link: whether it was written as a live <a>
};

// An attribute's text; `plain` says whether it was written without entities or NUL characters.
// The substrings end where an offset reaches the attribute's size.
std::string attribute_text(const MD_ATTRIBUTE& attr, bool& plain) {
    plain = true;
    if (attr.text == nullptr || attr.size == 0) return {};
    std::string out;
    for (int k = 0; attr.substr_offsets[k] < attr.size; ++k) {
        if (attr.substr_types[k] != MD_TEXT_NORMAL) plain = false;
        out.append(attr.text + attr.substr_offsets[k], attr.substr_offsets[k + 1] - attr.substr_offsets[k]);
    }
    return out;
}

int enter_span(MD_SPANTYPE type, void* detail, void* user) {
    auto& w = *static_cast<Writer*>(user);
    switch (type) {
        case MD_SPAN_EM: w.html += "<i>"; break;
        case MD_SPAN_STRONG: w.html += "<b>"; break;
        case MD_SPAN_DEL: w.html += "<s>"; break;
        case MD_SPAN_CODE: w.html += "<code>"; break;
        case MD_SPAN_A: {
            bool plain = false;
            const std::string href = attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href, plain);
            // A target spelled with entities is never live: what it decodes to is not checked here.
            const bool live = plain && is_web_link(href);
            if (live) {
                w.html += "<a href=\"";
                append_escaped(w.html, href);
                w.html += "\">";
            }
            w.links.push_back(live);
            break;
        }
        default: break;  // images show their description as text; nothing is ever loaded
    }
    return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
    auto& w = *static_cast<Writer*>(user);
    switch (type) {
        case MD_SPAN_EM: w.html += "</i>"; break;
        case MD_SPAN_STRONG: w.html += "</b>"; break;
        case MD_SPAN_DEL: w.html += "</s>"; break;
        case MD_SPAN_CODE: w.html += "</code>"; break;
        case MD_SPAN_A:
            if (!w.links.empty()) {
                if (w.links.back()) w.html += "</a>";
                w.links.pop_back();
            }
            break;
        default: break;
    }
    return 0;
}

int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
    auto& w = *static_cast<Writer*>(user);
    const std::string_view t(text, size);
    switch (type) {
        case MD_TEXT_NULLCHAR: w.html += "\xEF\xBF\xBD"; break;
        case MD_TEXT_BR: w.html += "<br>"; break;
        case MD_TEXT_SOFTBR: w.html += ' '; break;
        case MD_TEXT_ENTITY: append_entity(w.html, t); break;
        default: append_escaped(w.html, t); break;
    }
    return 0;
}

int on_block(MD_BLOCKTYPE, void*, void*) { return 0; }

}  // namespace

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view text) {
    std::vector<MarkdownBlock> blocks;
    std::string pending;
    bool has_pending = false;
    const auto flush = [&] {
        if (!has_pending) return;
        blocks.push_back({Kind::Paragraph, 0, {}, std::move(pending)});
        pending.clear();
        has_pending = false;
    };
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = trim_blanks(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) {
            flush();
            continue;
        }
        const std::size_t hashes = std::min(line.find_first_not_of('#'), line.size());
        if (hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ') {
            flush();
            blocks.push_back({Kind::Heading, static_cast<int>(hashes), {}, std::string(trim_blanks(line.substr(hashes)))});
            continue;
        }
        if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
            flush();
            blocks.push_back({Kind::Bullet, 0, {}, std::string(line.substr(2))});
            continue;
        }
        const std::size_t dot = line.find('.');
        if (dot != std::string_view::npos && dot > 0 && dot + 1 < line.size() && line[dot + 1] == ' ' &&
            all_numerals(line.substr(0, dot))) {
            flush();
            blocks.push_back({Kind::Numbered, 0, std::string(line.substr(0, dot)),
                              std::string(trim_blanks(line.substr(dot + 1)))});
            continue;
        }
        if (has_pending) pending += ' ';
        pending.append(line);
        has_pending = true;
    }
    flush();
    return blocks;
}

std::string plain_rich_text(std::string_view text) {
    std::string out(kOpen);
    append_escaped(out, text);
    out += kClose;
    return out;
}

std::string inline_rich_text(std::string_view text) {
    // One line: a line break inside would let md4c start blocks of its own.
    std::string line(text);
    std::ranges::replace(line, '\r', ' ');
    std::ranges::replace(line, '\n', ' ');
    // md4c drops the blanks around a paragraph (and reads four leading ones as code): they are
    // written around its output instead.
    const std::size_t lead = std::min(line.find_first_not_of(" \t"), line.size());
    const std::size_t last = line.find_last_not_of(" \t");
    const std::size_t tail_begin = last == std::string::npos ? line.size() : last + 1;
    const std::string_view all(line);
    const std::string core = guard_block_start(all.substr(lead, tail_begin - lead));

    Writer w;
    w.html.reserve(core.size() + core.size() / 4 + kOpen.size() + kClose.size() + 16);
    w.html += kOpen;
    append_escaped(w.html, all.substr(0, lead));
    MD_PARSER parser{};
    parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;
    parser.enter_block = on_block;
    parser.leave_block = on_block;
    parser.enter_span = enter_span;
    parser.leave_span = leave_span;
    parser.text = on_text;
    if (core.size() > 0xFFFFFFFFu || md_parse(core.data(), static_cast<MD_SIZE>(core.size()), &parser, &w) != 0)
        return plain_rich_text(text);
    // Spans md4c left open (it never should) are closed so the label's markup stays balanced.
    while (!w.links.empty()) {
        if (w.links.back()) w.html += "</a>";
        w.links.pop_back();
    }
    append_escaped(w.html, all.substr(tail_begin));
    w.html += kClose;
    return w.html;
}

std::string clip_for_display(std::string_view text, std::size_t cap) {
    if (text.size() <= cap) return std::string(text);
    std::size_t end = cap;
    // Back to the start of the character the cut falls in (or a stray byte).
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 && cap - end < 3) --end;
    std::string out(text.substr(0, end));
    out += " \xE2\x80\xA6";
    return out;
}

bool is_web_link(std::string_view href) {
    const auto starts_with_ci = [&](std::string_view prefix) {
        if (href.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = href[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower != prefix[i]) return false;
        }
        return true;
    };
    if (!starts_with_ci("http://") && !starts_with_ci("https://")) return false;
    return std::ranges::none_of(href, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace kz::shell
