#include "engine/decode_item.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "common/path_parts.h"
#include "common/saturating.h"
#include "common/switches.h"
#include "common/utf8.h"
#include "decode/animation/animation.h"
#include "decode/cancel.h"
#include "decode/decode_entry.h"
#include "decode/ffmpeg/av_poster.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "decode/ffmpeg/motion.h"
#include "decode/ffmpeg/poster.h"
#include "decode/thumb/exif_thumbnail.h"
#include "engine/files/rel_to_root.h"
#include "source/cached_entry.h"

namespace kz::engine {
namespace {

using decode::DecodedImage;
using decode::DecodeError;
using decode::DecodeResult;

// The embedded preview sits near the start of a JPEG: this much is read for the quick path.
constexpr std::size_t kPreviewPrefix = 262'144;

bool is_jpeg_extension(std::string_view ext) { return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif"; }

// Whether the item is an archive file shown as an item (only files on disk can be).
std::optional<source::ArchiveKind> archive_item(const source::ItemSource& src, std::size_t item) {
    auto path = src.path(item);
    if (!path) return std::nullopt;
    return source::kind::archive_kind(*path);
}

DecodedImage plain_image(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba, std::string_view label) {
    DecodedImage img;
    img.pixels.resize(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) std::copy(rgba.begin(), rgba.end(), img.pixels.begin() + i);
    img.format = label;
    img.color = decode::ColorTransform::identity();
    img.width = img.source_width = w;
    img.height = img.source_height = h;
    return img;
}

constexpr std::uint32_t kPlaceholderWidth = 320;
constexpr std::uint32_t kPlaceholderHeight = 180;

std::string_view video_label(source::VideoContainer c) {
    using V = source::VideoContainer;
    switch (c) {
        case V::Mp4:
            return "MP4";
        case V::Mov:
            return "QuickTime";
        case V::Mkv:
            return "MKV";
        case V::WebM:
            return "WebM";
        case V::Avi:
            return "AVI";
        case V::Wmv:
            return "WMV";
        case V::Mpeg:
            return "MPEG";
        case V::Mts:
            return "AVCHD";
        case V::ThreeGp:
            return "3GP";
    }
    return "video";
}

// Containers whose archive entries are posted from memory; the others (MP4, QuickTime, AVI, 3GP) keep the
// placeholder until the file player's archive posters replace it.
bool posted_from_memory(source::VideoContainer c) {
    using V = source::VideoContainer;
    return c == V::Mkv || c == V::WebM || c == V::Wmv || c == V::Mpeg || c == V::Mts;
}

// A video's poster: the file player's for a file it plays, else FFmpeg's; an archive entry of a container
// FFmpeg reads from memory, FFmpeg's. Failures show the placeholder (not final for archive entries). A walk
// given up on its cancel flag is no failure: it ends cancelled, so the engine passes over it instead of
// keeping a placeholder as the item's final picture.
[[nodiscard]] DecodeResult<DecodedImage> video_poster(const source::ItemSource& source, std::size_t item,
                                                      source::VideoContainer container,
                                                      std::optional<decode::FitBox> fit,
                                                      const std::atomic<bool>& cancel) {
    namespace ff = decode::ffmpeg;
    DecodedImage placeholder = video_placeholder(container);
    // A placeholder standing for a picture that cannot be made carries the reason for the error card.
    auto failed = [&placeholder](std::string reason) {
        placeholder.failure = std::move(reason);
        return std::move(placeholder);
    };
    if (auto ready = ff::ff_available(); !ready) {
        std::fprintf(stderr, "video poster failed: %s\n", ready.error().c_str());
        return failed(ready.error());
    }
    if (auto path = source.path(item)) {
        std::optional<DecodeError> platform_error;
        if (ff::motion::check_platform_container(*path)) {
            auto platform = ff::av_poster::decode_video_poster(*path, fit, cancel);
            if (platform) return std::move(*platform);
            platform_error = std::move(platform.error());
        }
        auto walked = ff::poster::ff_decode_video_poster(ff::VideoInput::from_path(*path), fit, cancel);
        if (walked) return std::move(*walked);
        if (decode::cancel_raised(&cancel)) return decode::cancelled();
        // The file player's text for what it plays; FFmpeg's for what only FFmpeg reads.
        const DecodeError& error = platform_error ? *platform_error : walked.error();
        if (error.is_cancelled()) return placeholder;
        std::fprintf(stderr, "video poster failed: %s: %s\n", path->c_str(), error.message.c_str());
        return failed(clean_decode_reason(error));
    }
    placeholder.preview = true;
    if (!posted_from_memory(container)) return placeholder;
    const std::string name(source.name(item));
    // Read in pieces through a small cache of the job's own, never whole; the job's cancel stops the reads.
    auto reader = source.entry_reader(item);
    if (!reader) {
        std::fprintf(stderr, "video poster read failed: %s: %s\n", name.c_str(), reader.error().to_string().c_str());
        return failed("couldn't read the video from the archive: " + reader.error().to_string());
    }
    auto entry = source::CachedEntry::over(std::move(*reader), {.block_bytes = 256u << 10, .max_blocks = 8, .cancel = &cancel});
    auto walked = ff::poster::ff_decode_video_poster(ff::VideoInput::from_reader(name, std::move(entry)), fit, cancel);
    if (walked) return std::move(*walked);
    if (decode::cancel_raised(&cancel)) return decode::cancelled();
    if (walked.error().is_cancelled()) return placeholder;
    std::fprintf(stderr, "video poster failed: %s: %s\n", name.c_str(), walked.error().message.c_str());
    return failed(clean_decode_reason(walked.error()));
}

// Whether the item's first bytes leave any decoder to try, read before the whole item: an entry that
// inflates to a gigabyte of zeros under a picture's name is turned away after a few kilobytes instead of
// after all of it. An item no longer than the look is read only once, whole; a head that cannot be read
// settles nothing, and the whole read says what is wrong.
bool head_claimed(const source::ItemSource& source, std::size_t item, std::string_view name) {
    const auto size = source.size_hint(item);
    if (size && *size <= decode::kSniffBytes) return true;
    auto head = source.bytes_prefix(item, decode::kSniffBytes);
    return !head || decode::claims_head(name, *head);
}

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::string_view archive_label(source::ArchiveKind kind) {
    using K = source::ArchiveKind;
    switch (kind) {
        case K::Zip:
            return "ZIP";
        case K::SevenZ:
            return "7z";
        case K::Tar:
            return "TAR";
        case K::TarGz:
            return "TAR.GZ";
        case K::TarBz2:
            return "TAR.BZ2";
        case K::TarZst:
            return "TAR.ZST";
        case K::TarXz:
            return "TAR.XZ";
        case K::Rar:
            return "RAR";
    }
    return "archive";
}

std::string item_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::optional<source::VideoContainer> video_container_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return source::video_container_from_extension(name.substr(dot + 1));
}

DecodedImage video_placeholder(source::VideoContainer container) {
    return plain_image(kPlaceholderWidth, kPlaceholderHeight, {24, 24, 26, 255}, video_label(container));
}

std::optional<MediaRecord> media_record_from_poster(std::size_t item, source::VideoContainer container,
                                                    const PhotoMeta& meta) {
    const std::string_view own = video_label(container);
    if (meta.format == own && meta.width == kPlaceholderWidth && meta.height == kPlaceholderHeight)
        return std::nullopt;
    MediaRecord record{item, meta.width, meta.height, {}, container};
    // The file player's poster without a probe names the container after the extension.
    if (meta.format != own && meta.format != "MOV" && meta.format != "Video") record.codec = meta.format;
    return record;
}

DecodedImage archive_marker(source::ArchiveKind kind) { return plain_image(1, 1, {0, 0, 0, 0}, archive_label(kind)); }

DecodeResult<DecodedImage> decode_item_for(const source::SharedSource& source, std::size_t item,
                                           std::optional<decode::FitBox> fit, bool allow_preview, Purpose purpose,
                                           const std::atomic<bool>& cancel) {
    const std::string_view name = source->name(item);
    const bool plain_still = !video_container_of(name) && !archive_item(*source, item);
    if (purpose == Purpose::Display && allow_preview && plain_still && is_jpeg_extension(item_extension(name))) {
        if (auto prefix = source->bytes_prefix(item, kPreviewPrefix)) {
            if (auto preview = decode::thumb::jpeg_preview_first(*prefix)) return std::move(*preview);
        }
    }
    if (purpose == Purpose::Thumbnail && plain_still) {
        if (!head_claimed(*source, item, name)) return std::unexpected(DecodeError::unsupported());
        if (auto bytes = source->bytes(item)) {
            if (cancel.load(std::memory_order_acquire)) return decode::cancelled();
            if (auto thumb = decode::thumb::exif_thumbnail(*bytes)) return std::move(*thumb);
            if (cancel.load(std::memory_order_acquire)) return decode::cancelled();
            return decode::decode_named_bytes(name, *bytes, fit, allow_preview, decode::builtin_decoders(), &cancel);
        }
    }
    return decode_item_cancellable(source, item, fit, allow_preview, cancel);
}

DecodeResult<DecodedImage> decode_item_cancellable(const source::SharedSource& source, std::size_t item,
                                                   std::optional<decode::FitBox> fit, bool allow_preview,
                                                   const std::atomic<bool>& cancel) {
    const std::string_view name = source->name(item);
    if (auto container = video_container_of(name)) return video_poster(*source, item, *container, fit, cancel);
    if (auto kind = archive_item(*source, item)) return archive_marker(*kind);

    const bool perf = perf::env_enabled();
    const auto t0 = std::chrono::steady_clock::now();
    if (!head_claimed(*source, item, name)) return std::unexpected(DecodeError::unsupported());
    if (cancel.load(std::memory_order_acquire)) return decode::cancelled();
    auto bytes = source->bytes(item);
    if (!bytes) return decode::fail("read error: " + bytes.error().to_string());
    // A decode given up while its bytes were read stops here; the decoders read the flag as they go.
    if (cancel.load(std::memory_order_acquire)) return decode::cancelled();
    const auto t1 = std::chrono::steady_clock::now();
    auto image = decode::decode_named_bytes(name, *bytes, fit, allow_preview, decode::builtin_decoders(), &cancel);
    if (!image) return image;
    if (perf) {
        const auto t2 = std::chrono::steady_clock::now();
        std::fprintf(stderr, "[perf] item %zu: read %zu KB in %lld ms, decode in %lld ms\n", item, bytes->size() / 1024,
                     static_cast<long long>(whole_ms(t1 - t0)), static_cast<long long>(whole_ms(t2 - t1)));
    }
    image->animation = decode::animation::detect_animation(*bytes);
    return image;
}

std::string clean_decode_reason(const DecodeError& error) {
    std::string text = error.kind == DecodeError::Kind::Unsupported ? std::string("unsupported format") : error.message;
    auto trim = [](std::string_view s, auto pred) {
        while (!s.empty() && pred(s.front())) s.remove_prefix(1);
        while (!s.empty() && pred(s.back())) s.remove_suffix(1);
        return s;
    };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    auto quote = [](char c) { return c == '"'; };
    return std::string(trim(trim(trim(text, blank), quote), blank));
}

PhotoMeta meta_for(const source::ItemSource& source, std::size_t item, const std::filesystem::path& root,
                   const DecodedImage& image) {
    PhotoMeta meta;
    meta.size = source.size_hint(item);
    if (auto path = source.path(item))
        meta.name = rel_to_root(*path, root);
    else
        meta.name = std::string(source.name(item));
    meta.note = image.note;
    meta.format = std::string(image.format);
    meta.width = image.source_width;
    meta.height = image.source_height;
    meta.animation = image.animation;
    return meta;
}

std::string display_file_name(std::string_view name) {
    const std::filesystem::path path(name);
    if (auto file = path_file_name(path); file && is_utf8(*file)) return std::string(*file);
    return std::string(name);
}

std::string title_for(std::string_view name, std::size_t index, std::size_t total) {
    return display_file_name(name) + " (" + std::to_string(index + 1) + "/" + std::to_string(total) + ")";
}

std::uint64_t ring_texture_budget(std::uint64_t image_budget, std::uint64_t decode_budget,
                                  std::uint64_t recycle_room) {
    const std::uint64_t others = saturating_add(decode_budget, recycle_room);
    return image_budget > others ? image_budget - others : 1;
}

std::size_t ring_capacity(std::uint64_t slot_bytes) {
    const std::uint64_t n = kRingBudget / std::max<std::uint64_t>(slot_bytes, 1);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 4, 64));
}

std::pair<std::size_t, std::size_t> window_for_capacity(std::size_t capacity) {
    const std::size_t n = capacity == 0 ? 0 : capacity - 1;
    const std::size_t ahead = std::max<std::size_t>(n * 4 / 5, 1);
    return {ahead, n > ahead ? n - ahead : 0};
}

std::pair<std::size_t, std::size_t> paced_window(std::pair<std::size_t, std::size_t> whole,
                                                 std::span<const std::chrono::nanoseconds> gaps) {
    if (gaps.size() < kPaceGaps) return whole;
    const std::chrono::nanoseconds quickest = *std::min_element(gaps.begin(), gaps.end());
    if (quickest < kPacedGap) return whole;
    const std::chrono::nanoseconds reach_time = kReadAheadTime;
    const auto reached = static_cast<std::size_t>((reach_time + quickest - std::chrono::nanoseconds(1)) / quickest);
    const std::size_t ahead = std::max(reached, kPacedAhead) + 2;  // the random moves' two places
    return {std::min(whole.first, ahead), std::min(whole.second, kPacedBehind)};
}

}  // namespace kz::engine
