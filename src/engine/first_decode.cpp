#include "engine/first_decode.h"

#include <chrono>
#include <utility>
#include <vector>

#include "common/path_parts.h"
#include "common/spawn.h"
#include "decode/decoder_fault.h"
#include "decode/pixel_recycler.h"
#include "source/folder_scan.h"
#include "source/fs_source.h"

namespace kz::engine {
FirstDecode::~FirstDecode() {
    cancel_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

bool FirstDecode::start(Request request, DecodeFn decode, After after) {
    return run(std::move(request), std::nullopt, std::move(decode), std::move(after));
}

bool FirstDecode::start_in_folder(Request request, bool show_archives, DecodeFn decode, After after) {
    return run(std::move(request), show_archives, std::move(decode), std::move(after));
}

bool FirstDecode::run(Request request, std::optional<bool> folder_archives, DecodeFn decode, After after) {
    std::filesystem::path path = request.path;
    {
        std::lock_guard lock(mu_);
        if (started_ || !decode) return false;
        started_ = true;
        running_ = true;
        request_ = std::move(request);
        if (folder_archives) request_.path.clear();  // nothing matches until the first item is known
    }
    auto thread = spawn([this, path = std::move(path), folder_archives, decode = std::move(decode),
                         after = std::move(after)] {
        // As the pool's workers: below the thread that makes the window and draws, so that on a machine
        // with few cores the decode does not hold up the GL set-up it is meant to overlap. Not when a
        // first frame is drawn from it: the window then shows nothing until the decode ends.
        if (!after) lower_worker_priority();
        std::optional<std::filesystem::path> file = path;
        if (folder_archives) {
            try {
                file = source::scan::first_still(path, *folder_archives);
            } catch (...) {  // nothing may leave the thread: without a first item nothing is decoded
                file.reset();
            }
            std::lock_guard lock(mu_);
            if (file) request_.path = *file;
        }
        std::optional<decode::DecodeResult<decode::DecodedImage>> image;
        if (file && !cancel_.load(std::memory_order_acquire)) {
            auto source = std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{*file});
            // Nothing may leave the thread: a fault or an exception is this decode's failure.
            image = decode::contain_decode([&] {
                return decode(source::SharedSource(std::move(source)), 0, request_.fit, request_.allow_preview,
                              Purpose::Display, cancel_);
            });
        }
        if (after) {
            const bool wanted = !cancel_.load(std::memory_order_acquire) && image && image->has_value();
            try {
                after(wanted ? &**image : nullptr);
            } catch (...) {  // nothing may leave the thread; the picture still goes to the pool
            }
        }
        std::optional<decode::PixelBuffer> unwanted;
        {
            std::lock_guard lock(mu_);
            running_ = false;
            if (gone_) {
                if (image && *image) unwanted = std::move((*image)->pixels);
            } else {
                result_ = std::move(image);
            }
        }
        done_cv_.notify_all();
        if (unwanted) decode::give_back_pixel_buffer(std::move(*unwanted));
    });
    if (!thread) {
        std::lock_guard lock(mu_);
        started_ = false;
        running_ = false;
        request_ = {};
        return false;
    }
    thread_ = std::move(*thread);
    return true;
}

bool FirstDecode::matches(const source::ItemSource& source, std::size_t item, std::optional<decode::FitBox> fit,
                          bool allow_preview, Purpose purpose) const {
    if (purpose != Purpose::Display || fit != request_.fit || allow_preview != request_.allow_preview) return false;
    const auto path = source.path(item);
    return path && same_path(*path, request_.path);
}

std::optional<decode::DecodeResult<decode::DecodedImage>> FirstDecode::take(const source::ItemSource& source,
                                                                            std::size_t item,
                                                                            std::optional<decode::FitBox> fit,
                                                                            bool allow_preview, Purpose purpose,
                                                                            const std::atomic<bool>& cancel) {
    std::unique_lock lock(mu_);
    if (!started_ || gone_ || !matches(source, item, fit, allow_preview, purpose)) return std::nullopt;
    // The caller's own flag is the only way out of the wait (besides the end of the decode or a drop):
    // it is polled, as the decoders poll it.
    while (running_ && !gone_) {
        if (cancel.load(std::memory_order_acquire)) return std::nullopt;
        done_cv_.wait_for(lock, std::chrono::milliseconds(2));
    }
    if (gone_ || !result_) return std::nullopt;
    gone_ = true;
    return std::exchange(result_, std::nullopt);
}

void FirstDecode::drop() {
    std::optional<decode::DecodeResult<decode::DecodedImage>> unwanted;
    {
        std::lock_guard lock(mu_);
        if (!started_ || gone_) return;
        gone_ = true;
        cancel_.store(true, std::memory_order_release);
        unwanted = std::exchange(result_, std::nullopt);
    }
    done_cv_.notify_all();
    if (unwanted && *unwanted) decode::give_back_pixel_buffer(std::move((*unwanted)->pixels));
}

bool FirstDecode::holds() const {
    std::lock_guard lock(mu_);
    return started_ && !gone_;
}

bool FirstDecode::started() const {
    std::lock_guard lock(mu_);
    return started_;
}

}  // namespace kz::engine
