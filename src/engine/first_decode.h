#pragma once
// The launch's first picture, decoded while the window and its GL context are still being made.
//
// The file named on the command line is known long before the engine has a surface and asks its pool
// for anything. FirstDecode runs that one decode early, on a thread of its own, with the pool's own
// decode function and the exact arguments the pool will pass for the file's display image (fit box,
// preview allowance, Display). When a pool worker is later asked for the same decode (the same file,
// component by component, and the same arguments) it takes this result, waiting for it if it is still
// running, instead of decoding again; any other request decodes as usual. A result nobody asked for is
// dropped once the first picture is on screen.
//
// Thread safety: start and drop come from the engine's thread, take from any pool worker. The thread
// is cancelled and joined when the object goes; a decode's fault or exception becomes its result.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/decode_pool.h"
#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"
#include "source/item_source.h"

namespace kz::engine {

class FirstDecode {
public:
    // The decode asked for: the file, and the arguments the pool passes for its display image.
    struct Request {
        std::filesystem::path path;
        std::optional<decode::FitBox> fit;
        bool allow_preview = false;
    };

    // Called on the decode's thread once it ends, before the result can be taken: the image, or null
    // when the decode failed or was dropped. It must not throw; it must not call back into this object.
    using After = std::function<void(const decode::DecodedImage*)>;

    FirstDecode() = default;
    // Raises the cancel flag and joins the thread.
    ~FirstDecode();
    FirstDecode(const FirstDecode&) = delete;
    FirstDecode& operator=(const FirstDecode&) = delete;

    // Decodes the request's file as the one item of a source of its own with `decode`, on a thread of
    // its own, then calls `after` (when given) there. Only the first call starts anything. True when this
    // call started it; false also when the system refuses the thread, which leaves the object unstarted
    // and `after` uncalled (the pool decodes the picture as any other).
    [[nodiscard]] bool start(Request request, DecodeFn decode, After after = {});
    // As start, for the folder at `request.path`: its first item, the one a scan of it without a cursor
    // sends ahead of its walk (scan::first_still), is found on the thread, then decoded. Nothing is
    // decoded when that is no still picture (`after` then gets null); until it is found, no request
    // matches.
    [[nodiscard]] bool start_in_folder(Request request, bool show_archives, DecodeFn decode, After after = {});
    // The result for a decode of `item` of `source` with these arguments when it is the one started
    // here (and neither taken nor dropped); waits for it while it runs and `cancel` stays low. Once
    // taken, it is gone.
    std::optional<decode::DecodeResult<decode::DecodedImage>> take(const source::ItemSource& source, std::size_t item,
                                                                   std::optional<decode::FitBox> fit,
                                                                   bool allow_preview, Purpose purpose,
                                                                   const std::atomic<bool>& cancel);
    // Nobody will ask: cancels a running decode and frees a finished one.
    void drop();
    // Started, and neither taken nor dropped.
    bool holds() const;
    bool started() const;

private:
    bool run(Request request, std::optional<bool> folder_archives, DecodeFn decode, After after);
    bool matches(const source::ItemSource& source, std::size_t item, std::optional<decode::FitBox> fit,
                 bool allow_preview, Purpose purpose) const;

    mutable std::mutex mu_;
    std::condition_variable done_cv_;
    Request request_;  // set by start; the path guarded by mu_ (a folder's first item is set on the thread)
    std::optional<decode::DecodeResult<decode::DecodedImage>> result_;  // guarded by mu_
    bool started_ = false;                                            // guarded by mu_
    bool running_ = false;                                            // guarded by mu_
    bool gone_ = false;  // taken or dropped; guarded by mu_
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace kz::engine
