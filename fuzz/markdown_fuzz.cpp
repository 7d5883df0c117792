// A model's reply as bytes: split into blocks, each block styled inline, and the whole text styled as
// one line. Nothing may crash, and the rich text may hold only the tags the writer makes, with links
// to http and https alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/panels/markdown.h"

namespace {

constexpr std::string_view kTags[] = {"<span style=\"white-space: pre-wrap;\">", "</span>", "<i>", "</i>", "<b>",
                                      "</b>", "<s>", "</s>", "<code>", "</code>", "<br>", "</a>"};

bool starts_web(std::string_view s) {
    std::string head(s.substr(0, 8));
    for (char& c : head) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return head.starts_with("http://") || head.starts_with("https://");
}

void check(std::string_view html) {
    for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
        const std::string_view rest = html.substr(i);
        bool known = false;
        for (std::string_view tag : kTags) known = known || rest.starts_with(tag);
        if (rest.starts_with("<a href=\"")) {
            if (!starts_web(rest.substr(9))) __builtin_trap();
            const std::size_t close = rest.find('"', 9);
            if (close == std::string_view::npos || rest.substr(9, close - 9).find('<') != std::string_view::npos)
                __builtin_trap();
            known = true;
        }
        if (!known) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const kz::shell::MarkdownBlock& block : kz::shell::MarkdownBlock::parse(text)) {
        if (block.text.find('\n') != std::string::npos) __builtin_trap();
        check(kz::shell::inline_rich_text(block.text));
    }
    check(kz::shell::inline_rich_text(text));
    check(kz::shell::plain_rich_text(text));
    // A clip never splits a character: it ends in a whole code point then " ..." (or is the text).
    const std::size_t cap = size > 0 ? data[0] : 0;
    const std::string clipped = kz::shell::clip_for_display(text, cap);
    if (clipped.size() > text.size() + 4 || (size > cap && clipped.size() > cap + 4)) __builtin_trap();
    check(kz::shell::inline_rich_text(clipped));
    return 0;
}
