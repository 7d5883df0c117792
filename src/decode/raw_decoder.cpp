#include "decode/raw_decoder.h"

#include <libraw/libraw.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/byte_reader.h"
#include "common/try.h"
#include "decode/decoder_fault.h"
#include "decode/exif_orientation.h"
#include "decode/finalize.h"
#include "decode/jpeg_decoder.h"
#include "decode/orientation.h"
#include "decode/pixel_budget.h"

namespace kz::decode::raw {
namespace {

constexpr std::string_view kLabel = "RAW";

bool is_restart_or_stuffing(std::uint8_t byte) { return byte == 0x00 || (byte >= 0xD0 && byte <= 0xD7); }

// What failed walks have learnt. A walk's course from any position does not depend on where its stream
// started, so a walk that reaches a position some earlier walk passed through before failing fails too.
// This keeps files full of broken streams (each FF D8 FF starts a walk) linear rather than quadratic.
class DeadEnds {
public:
    explicit DeadEnds(std::size_t size) : size_(size), no_marker_from_(size) {}

    bool is_dead(std::size_t pos) const { return !dead_.empty() && dead_[pos]; }
    void start_walk() { path_.clear(); }
    void pass(std::size_t pos) { path_.push_back(pos); }
    std::nullopt_t fail() {
        if (dead_.empty()) dead_.assign(size_, false);
        for (std::size_t p : path_) dead_[p] = true;
        return std::nullopt;
    }

    // The smallest position from which the search for the end of entropy-coded data found nothing.
    std::size_t no_marker_from() const { return no_marker_from_; }
    void no_marker_after(std::size_t pos) { no_marker_from_ = std::min(no_marker_from_, pos); }

private:
    std::size_t size_;
    std::vector<bool> dead_;         // sized on the first failure
    std::vector<std::size_t> path_;  // positions the current walk passed through
    std::size_t no_marker_from_;
};

// Walks the marker structure of a JPEG stream whose FF D8 FF starts at `start`. Returns the position just
// after its end-of-image marker, or none when the stream is cut off or malformed.
std::optional<std::size_t> walk_jpeg(std::span<const std::uint8_t> bytes, std::size_t start, DeadEnds& memo) {
    const std::size_t n = bytes.size();
    std::size_t pos = start + 2;
    ByteReader segments(bytes);
    memo.start_walk();
    for (;;) {
        if (pos >= n || memo.is_dead(pos)) return memo.fail();
        memo.pass(pos);
        if (bytes[pos] != 0xFF) {  // bytes between markers are skipped
            const void* hit = std::memchr(bytes.data() + pos, 0xFF, n - pos);
            if (hit == nullptr) return memo.fail();
            pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
            continue;
        }
        while (pos < n && bytes[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= n) return memo.fail();
        const std::uint8_t marker = bytes[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a length
        if (marker == 0xD9) return pos;
        // The segment's big-endian length counts its own two bytes; a scan's header is followed by its data.
        if (!segments.seek(pos)) return memo.fail();
        const auto length = segments.u16_be();
        if (!length || (marker != 0xDA && *length < 2) || !segments.seek(pos + *length)) return memo.fail();
        pos = segments.position();
        if (marker != 0xDA) continue;

        // Entropy-coded data runs to the next FF that is neither byte stuffing nor a restart marker.
        if (pos >= memo.no_marker_from()) return memo.fail();
        std::size_t q = pos;
        for (;;) {
            const void* hit = q < n ? std::memchr(bytes.data() + q, 0xFF, n - q) : nullptr;
            if (hit != nullptr) q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
            if (hit == nullptr || q + 1 >= n) {
                memo.no_marker_after(pos);
                return memo.fail();
            }
            if (!is_restart_or_stuffing(bytes[q + 1])) break;
            q += 2;
        }
        pos = q;
    }
}

// The cancel flag of the decode the demosaic thread works for; LibRaw's progress callback reads it.
thread_local CancelRef demosaic_cancel = nullptr;

// Called by LibRaw between the steps of its pipeline; non-zero makes it abandon the work.
int on_libraw_progress(void*, LibRaw_progress, int, int) { return cancel_raised(demosaic_cancel) ? 1 : 0; }

// What the waiting decode thread and the demosaic thread share. LibRaw's decompression loops read
// LibRaw's own cancel flag, not the progress callback: the waiting thread raises it on the LibRaw at work
// once the decode's flag is up.
struct DemosaicLink {
    std::mutex mu;
    std::condition_variable ended;
    LibRaw* active = nullptr;  // guarded by mu; set while demosaic_full holds one
    bool over = false;         // guarded by mu
};
thread_local DemosaicLink* demosaic_link = nullptr;

// How often the waiting thread looks at the decode's flag.
constexpr auto kLinkLook = std::chrono::milliseconds(10);

// Makes a LibRaw reachable from the waiting thread for as long as it lives.
class LinkedLibRaw {
public:
    explicit LinkedLibRaw(libraw_data_t* lr) {
        if (!demosaic_link || !lr) return;
        std::lock_guard lock(demosaic_link->mu);
        demosaic_link->active = static_cast<LibRaw*>(lr->parent_class);
    }
    ~LinkedLibRaw() {
        if (!demosaic_link) return;
        std::lock_guard lock(demosaic_link->mu);
        demosaic_link->active = nullptr;
    }
    LinkedLibRaw(const LinkedLibRaw&) = delete;
    LinkedLibRaw& operator=(const LinkedLibRaw&) = delete;
};

struct DemosaicJob {
    std::vector<std::uint8_t> bytes;  // the worker's own copy of the file
    DemosaicFn demosaic = nullptr;
    CancelRef cancel = nullptr;
    DemosaicLink link;
    std::optional<Rgba> result;
    std::optional<std::string> failure;  // what an exception said
};

void* demosaic_main(void* arg) {
    auto* job = static_cast<DemosaicJob*>(arg);
    pthread_setname_np(pthread_self(), kDemosaicThreadName);
    demosaic_cancel = job->cancel;
    demosaic_link = &job->link;
    // An exception must not leave this thread (it would end the process): it becomes a fault of the
    // decode that waits for the thread.
    job->result = contain_exceptions([&] { return job->demosaic(job->bytes); },
                                     [&](std::string text) -> std::optional<Rgba> {
                                         job->failure = "raw demosaic: " + text;
                                         return std::nullopt;
                                     });
    std::lock_guard lock(job->link.mu);
    job->link.over = true;
    job->link.ended.notify_all();
    return nullptr;
}

// Runs the demosaic on its own thread with a 256 MiB stack and waits for it. A thread that cannot be
// started counts as no result.
std::optional<Rgba> demosaic_on_worker(std::span<const std::uint8_t> bytes, DemosaicFn demosaic, CancelRef cancel) {
    auto job = std::make_unique<DemosaicJob>();
    job->bytes.assign(bytes.begin(), bytes.end());
    job->demosaic = demosaic;
    job->cancel = cancel;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::nullopt;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, kDemosaicStackBytes) == 0 &&
                         pthread_create(&thread, &attr, demosaic_main, job.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return std::nullopt;
    {
        std::unique_lock lock(job->link.mu);
        bool stopped = false;
        while (!job->link.over) {
            if (!cancel) {
                job->link.ended.wait(lock);
                continue;
            }
            job->link.ended.wait_for(lock, kLinkLook);
            if (!stopped && job->link.active && cancel->load(std::memory_order_acquire)) {
                job->link.active->setCancelFlag();
                stopped = true;
            }
        }
    }
    pthread_join(thread, nullptr);
    if (job->failure) raise_decoder_fault(std::move(*job->failure));
    return std::move(job->result);
}

struct Preview {
    PixelBuffer pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

[[nodiscard]] DecodeResult<DecodedImage> finish_preview(std::span<const std::uint8_t> file, Preview preview,
                                                        std::optional<FitBox> fit, bool flagged, CancelRef cancel) {
    // The camera's JPEG is stored unturned; the RAW file's own EXIF says how to show it.
    const std::uint32_t orientation = common::read_orientation(file);
    return common::finalize_oriented(std::move(preview.pixels), preview.width, preview.height, orientation, kLabel, fit,
                                     flagged, cancel);
}

struct LibRawClose {
    void operator()(libraw_data_t* lr) const { libraw_close(lr); }
};
struct LibRawImageFree {
    void operator()(libraw_processed_image_t* image) const { libraw_dcraw_clear_mem(image); }
};

}  // namespace

std::vector<PreviewRange> largest_preview(std::span<const std::uint8_t> bytes) {
    std::vector<PreviewRange> found;
    DeadEnds memo(bytes.size());
    std::size_t j = 0;
    while (bytes.size() >= 4 && j <= bytes.size() - 4) {
        if (bytes[j] == 0xFF && bytes[j + 1] == 0xD8 && bytes[j + 2] == 0xFF) {
            if (const auto end = walk_jpeg(bytes, j, memo)) {
                found.push_back({j, *end});
                j = *end;
                continue;
            }
        }
        ++j;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const PreviewRange& a, const PreviewRange& b) { return a.size() > b.size(); });
    return found;
}

std::optional<Rgba> demosaic_full(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<libraw_data_t, LibRawClose> lr(libraw_init(0));
    if (!lr) return std::nullopt;
    const LinkedLibRaw linked(lr.get());
    // LibRaw's own ceiling on what one file may make it allocate, matched to ours.
    lr->params.max_raw_memory_mb = static_cast<unsigned>(kMaxPixelBufferBytes >> 20);
    libraw_set_progress_handler(lr.get(), on_libraw_progress, nullptr);
    if (libraw_open_buffer(lr.get(), const_cast<std::uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS)
        return std::nullopt;
    // The sizes come from the file: the sensor plane (16-bit samples), the four-channel working image
    // and our RGBA output must each fit the shared cap before LibRaw allocates them.
    const libraw_image_sizes_t& sizes = lr->sizes;
    if (!checked_pixel_bytes(sizes.raw_width, sizes.raw_height, 2) ||
        !checked_pixel_bytes(sizes.iwidth, sizes.iheight, 8) || !checked_pixel_bytes(sizes.width, sizes.height, 4))
        return std::nullopt;
    if (libraw_unpack(lr.get()) != LIBRAW_SUCCESS) return std::nullopt;
    if (libraw_dcraw_process(lr.get()) != LIBRAW_SUCCESS) return std::nullopt;
    int error = 0;
    std::unique_ptr<libraw_processed_image_t, LibRawImageFree> image(libraw_dcraw_make_mem_image(lr.get(), &error));
    if (!image || error != LIBRAW_SUCCESS) return std::nullopt;
    if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8 || image->width == 0 ||
        image->height == 0)
        return std::nullopt;
    const std::size_t count = image->data_size / 3;
    if (count != std::size_t{image->width} * image->height) return std::nullopt;
    const auto rgba_bytes = checked_pixel_bytes(image->width, image->height, 4);
    if (!rgba_bytes) return std::nullopt;

    Rgba out;
    out.width = image->width;
    out.height = image->height;
    out.pixels.resize(*rgba_bytes);
    const std::uint8_t* in = image->data;
    std::uint8_t* px = out.pixels.data();
    for (std::size_t i = 0; i < count; ++i, in += 3, px += 4) {
        px[0] = in[0];
        px[1] = in[1];
        px[2] = in[2];
        px[3] = 255;
    }
    return out;
}

DecodeResult<DecodedImage> decode(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit, bool allow_preview,
                                  DemosaicFn demosaic, CancelRef cancel) {
    std::optional<Preview> preview;
    JpegOptions preview_options;
    preview_options.cancel = cancel;
    for (const PreviewRange& range : largest_preview(bytes)) {
        if (cancel_raised(cancel)) return cancelled();
        auto decoded = decode_rgba_with_icc(bytes.subspan(range.start, range.size()), preview_options);
        if (!decoded) continue;
        preview = Preview{std::move(decoded->pixels), decoded->width, decoded->height};
        break;
    }
    const std::uint32_t preview_side = preview ? std::max(preview->width, preview->height) : 0;

    if (preview && (preview_side >= kFullSizePreviewSide || allow_preview))
        return finish_preview(bytes, std::move(*preview), fit, allow_preview && preview_side < kFullSizePreviewSide,
                              cancel);

    if (cancel_raised(cancel)) return cancelled();
    std::optional<Rgba> full = demosaic_on_worker(bytes, demosaic, cancel);
    if (cancel_raised(cancel)) return cancelled();
    if (full && full->width > 0 && full->height > 0 && std::max(full->width, full->height) >= preview_side) {
        // LibRaw already turned the picture as the camera recorded; no EXIF orientation on top.
        return common::finalize_oriented(std::move(full->pixels), full->width, full->height, 1, kLabel, fit, false,
                                         cancel);
    }
    if (preview) return finish_preview(bytes, std::move(*preview), fit, true, cancel);
    return fail("no decodable embedded preview and demosaic failed");
}

}  // namespace kz::decode::raw

namespace kz::decode {

const RawPreviewDecoder& RawPreviewDecoder::instance() {
    static const RawPreviewDecoder decoder;
    return decoder;
}

}  // namespace kz::decode
