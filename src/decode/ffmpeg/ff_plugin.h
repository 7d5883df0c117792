#pragma once
// The FFmpeg code (posters, probes, motion photos, the session's video and sound, embedded subtitles,
// image sequences) lives in kz_ffmpeg.so with FFmpeg itself, loaded at its first use, so that starting
// on a picture maps none of FFmpeg's libraries. The rest of the program calls it through call stubs
// (common/plugin_loader.h), which cannot fail gracefully: every road into it asks ff_available() first.

#include <expected>
#include <string>

namespace kz::decode::ffmpeg {

// Loads kz_ffmpeg.so when it is not loaded yet (once per process). Error: "Video support is not
// available: {the loader's words}".
[[nodiscard]] std::expected<void, std::string> ff_available();

}  // namespace kz::decode::ffmpeg
