#pragma once
// The door-card snapshot tool, a development mode: started with "--kz-door-shot DIR", the viewer
// renders six door cards, the artwork alone twice, a card over white and the two start-screen pills
// into DIR as PNG files at 2 pixels a point, then ends without showing a window. Rendering needs a
// QApplication (the offscreen platform serves); no core or window is made.

#include <optional>
#include <span>
#include <string>

#include <QImage>

namespace kz::shell {

// The folder after the first "--kz-door-shot"; none when the flag is absent or last.
std::optional<std::string> door_shot_folder(std::span<const std::string> args);

// Renders every image into `folder` (made with its parents) and answers the exit status: 0 when
// every file was written; 1, with a line on standard error, when the folder cannot be made or a
// file cannot be written. Without artwork the two artwork-only images are skipped.
int run_door_shot(const std::string& folder, const QImage& artwork);

}  // namespace kz::shell
