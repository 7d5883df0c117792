#pragma once
// The file player's poster of a movie on disk, read through the motion reader: the first frame brighter
// than 0.1 within the first 30 frames or the first second of video, else the last dark one. Only the
// containers the file player plays are read (see motion.h); the others fail with a short text so that the
// caller walks them with the FFmpeg poster (poster.h).

#include <atomic>
#include <filesystem>
#include <optional>

#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"

namespace kz::decode::ffmpeg::av_poster {

// An RGBA8 poster whose longer side is at most the box's longer side (3840 without a box); for a PQ or HLG
// stream, the FFmpeg walk's half-float poster (poster.h). Errors:
// "cancelled", the motion reader's failure, "video decoded no frames", the file player's refusal.
[[nodiscard]] DecodeResult<DecodedImage> decode_video_poster(const std::filesystem::path& path,
                                                             std::optional<FitBox> fit,
                                                             const std::atomic<bool>& cancel);

}  // namespace kz::decode::ffmpeg::av_poster
