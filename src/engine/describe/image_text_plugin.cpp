// kz_image_text.so: text recognition (Tesseract on Leptonica images) and QR codes (zxing-cpp).
#include "common/plugin_loader.h"
#include "engine/describe/plugin_tables.h"

KZ_PLUGIN_TABLE {
    using namespace kz::engine::image_text;
    static const kz::engine::describe::ImageTextTable table{
        &scan_job,      &analyze_rgba,  &grey_plane, &shrink_grey, &read_qr_codes, &group_paragraphs,
        &clean_lines,   &ImageText::clipboard_text, &ImageText::copy_toast};
    return &table;
}
