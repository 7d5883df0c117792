#pragma once
// Reading the text and the QR codes in one image, on a recognition worker. QR codes are searched on a
// grey copy of the whole image at full size (zxing-cpp); text is recognised by Tesseract on a copy that
// fits in 2600 x 2600, one engine per job thread limited to one OpenMP thread. Tesseract's text-line
// boxes are ordered top-down and joined into paragraphs here.

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/describe/jobs.h"

namespace kz::engine::image_text {

inline constexpr std::uint32_t kOcrMaxSide = 2600;

// One recognised text line; edges as fractions of the image, y measured from the top.
struct OcrLineBox {
    std::string text;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
};

// The worker's body: full decode, the view rotation, then analyze_rgba. Never fails: a failure is a note.
ImageText scan_job(const source::SharedSource& source, std::size_t item, render::Rotation rotation,
                   std::stop_token stop = {});
// QR codes on the full image, then text on the image fitted into 2600 x 2600.
ImageText analyze_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                       std::stop_token stop = {});
// The grey plane QR codes are searched on: (77 R + 150 G + 29 B) >> 8 per pixel, alpha ignored.
std::vector<std::uint8_t> grey_plane(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
// Every QR code's payload in detection order; payloads that are empty or not UTF-8 are skipped.
std::vector<std::string> read_qr_codes(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height);

// Boxes sorted by top then left; a box joins the paragraph above it when the gap between them is at
// most 0.6 of the taller line's height.
std::vector<std::string> group_paragraphs(std::vector<OcrLineBox> boxes);
// Entries trimmed; empty ones and repeats of the entry kept just before are dropped.
std::vector<std::string> clean_lines(std::vector<std::string> lines);

}  // namespace kz::engine::image_text
