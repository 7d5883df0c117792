// The describe helpers that live in plugins, as the rest of the program sees them: each call loads its
// plugin at the first use and forwards. Without the plugin, recognition and the exchange fail with a
// sentence saying so, and the pure helpers give empty results.
#include <curl/curl.h>  // CURLE_FAILED_INIT only

#include "common/plugin_loader.h"
#include "engine/describe/plugin_tables.h"

namespace kz::engine {
namespace describe {

std::expected<HttpReply, HttpFailure> http_exchange(const std::string& url, const std::string* body,
                                                    const HttpLimits& limits, std::stop_token stop) {
    auto table = plugin::load<HttpTable>("http");
    // No exchange has begun at this point, so the failure carries curl's own start-up code, and
    // the loader's reason goes into the sentence for the user.
    if (!table) return std::unexpected(HttpFailure{CURLE_FAILED_INIT, 0, 0, plugin::unavailable("HTTP", table.error())});
    return (*table)->exchange(url, body, limits, std::move(stop));
}

}  // namespace describe

namespace image_text {
namespace {

// Shared by the proxies below; the error string is the loader's reason, which only the two
// recognition calls pass on.
[[nodiscard]] std::expected<const describe::ImageTextTable*, std::string> table() {
    return plugin::load<describe::ImageTextTable>("image_text");
}

// The reason travels in note while codes and lines stay empty, which keeps the promise that a scan
// never fails: the worker still has a result to send.
ImageText unavailable(const std::string& why) {
    ImageText out;
    out.note = plugin::unavailable("Text recognition", why);
    return out;
}

}  // namespace

ImageText scan_job(const source::SharedSource& source, std::size_t item, render::Rotation rotation,
                   std::stop_token stop) {
    auto t = table();
    if (!t) return unavailable(t.error());
    return (*t)->scan_job(source, item, rotation, std::move(stop));
}

// The pixels are moved on, not copied, since a full-size RGBA buffer is large: 4000 x 3000 takes
// 48 MB.
ImageText analyze_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                       std::stop_token stop) {
    auto t = table();
    if (!t) return unavailable(t.error());
    return (*t)->analyze_rgba(std::move(rgba), width, height, std::move(stop));
}

// An empty plane also stands for a buffer that is too short, so the caller cannot tell that from a
// plugin that did not load.
std::vector<std::uint8_t> grey_plane(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    auto t = table();
    return t ? (*t)->grey_plane(rgba, width, height) : std::vector<std::uint8_t>{};
}

// The source size goes before the target size; all four are plain integers, so the compiler would
// not notice a swap.
std::vector<std::uint8_t> shrink_grey(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t dst_width, std::uint32_t dst_height) {
    auto t = table();
    return t ? (*t)->shrink_grey(grey, width, height, dst_width, dst_height) : std::vector<std::uint8_t>{};
}

// Without the plugin this looks the same as an image with no QR codes.
std::vector<std::string> read_qr_codes(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height) {
    auto t = table();
    return t ? (*t)->read_qr_codes(grey, width, height) : std::vector<std::string>{};
}

std::vector<std::string> group_paragraphs(std::vector<OcrLineBox> boxes) {
    auto t = table();
    return t ? (*t)->group_paragraphs(std::move(boxes)) : std::vector<std::string>{};
}

// Without the plugin the entries are lost, not passed through untidied: {"a"} gives {}.
std::vector<std::string> clean_lines(std::vector<std::string> lines) {
    auto t = table();
    return t ? (*t)->clean_lines(std::move(lines)) : std::vector<std::string>{};
}

// The table holds a pointer to a member function, called here on this object. It has to lead to
// the plugin's own definition; if it resolved to this proxy, the call would repeat without end.
std::string ImageText::clipboard_text() const {
    auto t = table();
    return t ? (this->*((*t)->clipboard_text))() : std::string();
}

// Goes through the table in the same way as clipboard_text, and gives an empty string when the
// plugin does not load.
std::string ImageText::copy_toast() const {
    auto t = table();
    return t ? (this->*((*t)->copy_toast))() : std::string();
}

}  // namespace image_text
}  // namespace kz::engine
