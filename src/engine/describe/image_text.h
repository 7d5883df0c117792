#pragma once
// Reading the text and the QR codes in one image, on a recognition worker. QR codes are searched on a
// grey copy of the image laid over white paper, at full size (zxing-cpp). For text the image is fitted
// into 2600 x 2600 and read by Tesseract (one engine per job thread, limited to one OpenMP thread) in two
// ways: as it comes, in colour with Tesseract's own threshold, and prepared: binarised with Sauvola's
// adaptive threshold (text on an uneven, photographed ground survives), small text enlarged towards a
// 30-pixel x-height, a turned page set straight (Leptonica), light text on a dark page inverted. The
// reading with more confident text wins, and is read once more as a single block when that finds
// clearly more (rows of a receipt). Flat boards on a busy ground (a sign on a brick wall) are also read
// on their own, and win when they hold more. Words Tesseract rates low are dropped, and lines left
// with almost nothing. Text-line boxes are ordered top-down and joined into paragraphs here, block by
// block in Tesseract's reading order, so columns stay apart.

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
// The grey plane both passes read: each pixel laid over white by its alpha, then
// (77 R + 150 G + 29 B) >> 8. Empty when the buffer is shorter than width x height x 4.
std::vector<std::uint8_t> grey_plane(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
// The grey plane resampled to dst_width x dst_height (both at most the source's) by area: every output
// pixel is the mean of the source area it covers. Empty when a size is zero or the plane is short.
std::vector<std::uint8_t> shrink_grey(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t dst_width, std::uint32_t dst_height);
// Every QR code's payload in detection order; payloads that are empty or not UTF-8 are skipped.
std::vector<std::string> read_qr_codes(std::span<const std::uint8_t> grey, std::uint32_t width, std::uint32_t height);

// Boxes sorted by top then left; a box joins the paragraph above it when the gap between them is at
// most 0.6 of the taller line's height.
std::vector<std::string> group_paragraphs(std::vector<OcrLineBox> boxes);
// Entries trimmed; empty ones and repeats of the entry kept just before are dropped.
std::vector<std::string> clean_lines(std::vector<std::string> lines);

}  // namespace kz::engine::image_text
