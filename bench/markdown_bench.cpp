// The inspector's Markdown on a model's reply, beside md4c reading the same text in the same run,
// reported as ratios (best of several runs):
// - a 100 KB reply of headings, lists and styled paragraphs: block parse plus every block's rich text
//   (target <= 20 ms);
// - a hostile 1 MB reply of nested emphasis and brackets on one line (target <= 200 ms and <= 3x the
//   reference, so linear).
// The reference is md_parse of the whole text with callbacks that only count: md4c's own reading
// (Debian ships md4c's HTML writer as a header only), a floor rather than a rival.

#include <md4c.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "shell/panels/markdown.h"

namespace {

using Clock = std::chrono::steady_clock;

double best_ms(int runs, const std::function<void()>& f) {
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

std::size_t sink = 0;

std::size_t ours(const std::string& text) {
    std::size_t bytes = 0;
    for (const kz::shell::MarkdownBlock& block : kz::shell::MarkdownBlock::parse(text))
        bytes += kz::shell::inline_rich_text(block.text).size();
    return bytes;
}

std::size_t md4c_reading(const std::string& text) {
    std::size_t count = 0;
    MD_PARSER parser{};
    parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;
    parser.enter_block = [](MD_BLOCKTYPE, void*, void* u) { return ++*static_cast<std::size_t*>(u), 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE, void*, void* u) { return ++*static_cast<std::size_t*>(u), 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE size, void* u) {
        return *static_cast<std::size_t*>(u) += size, 0;
    };
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &count);
    return count;
}

std::string typical_reply(std::size_t bytes) {
    std::string text;
    for (int n = 1; text.size() < bytes; ++n) {
        text += "## Part " + std::to_string(n) + "\n";
        text += "The photo shows a **red bicycle** leaning on a *stone* wall, with `EXIF` data and a "
                "[link](https://example.org/page) to ~~nothing~~ more.\nIt continues on a second line.\n\n";
        text += "- a bullet with *emphasis*\n- another with **strong** text\n";
        text += std::to_string(n) + ". a numbered item\n\n";
    }
    return text;
}

std::string hostile_reply(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "**[*_`~~[a](";
    return text;
}

void compare(const char* what, const std::string& text, double target_ms, double target_ratio) {
    const double ours_ms = best_ms(5, [&] { sink += ours(text); });
    const double ref_ms = best_ms(5, [&] { sink += md4c_reading(text); });
    std::printf("%s (%zu KB): ours %.2f ms, md4c's reading %.2f ms: ratio %.2f (target <= %.0f ms", what,
                text.size() / 1024, ours_ms, ref_ms, ours_ms / ref_ms, target_ms);
    if (target_ratio > 0) std::printf(" and <= %.0fx", target_ratio);
    std::printf(")\n");
}

}  // namespace

int main() {
    compare("typical reply to rich text", typical_reply(100 * 1024), 20, 0);
    compare("hostile nested reply to rich text", hostile_reply(1024 * 1024), 200, 3);
    return sink == 42 ? 1 : 0;
}
