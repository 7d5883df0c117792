#pragma once
// The tables of entry points of the describe helpers that live in plugins (see
// common/plugin_loader.h): text and QR-code recognition in kz_image_text.so (Tesseract, Leptonica,
// zxing-cpp) and the HTTP exchange in kz_http.so (libcurl). plugin_proxies.cpp defines the functions of
// image_text.h and http_exchange() by forwarding through these tables.

#include "engine/describe/http_exchange.h"
#include "engine/describe/image_text.h"

namespace kz::engine::describe {

struct HttpTable {
    decltype(&http_exchange) exchange;
};

struct ImageTextTable {
    decltype(&image_text::scan_job) scan_job;
    decltype(&image_text::analyze_rgba) analyze_rgba;
    decltype(&image_text::grey_plane) grey_plane;
    decltype(&image_text::shrink_grey) shrink_grey;
    decltype(&image_text::read_qr_codes) read_qr_codes;
    decltype(&image_text::group_paragraphs) group_paragraphs;
    decltype(&image_text::clean_lines) clean_lines;
    std::string (image_text::ImageText::*clipboard_text)() const;
    std::string (image_text::ImageText::*copy_toast)() const;
};

}  // namespace kz::engine::describe
