/*
 * Queues open requests until a handler is set, then passes them straight on.
 */
#include "shell/open_requests.h"

namespace kz::shell {

void OpenRequests::request(std::vector<std::string> paths) {
    if (handler_) {
        handler_(std::move(paths));
        return;
    }
    pending_.insert(pending_.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
}

void OpenRequests::install(Handler handler) {
    handler_ = std::move(handler);
    if (pending_.empty() || !handler_) return;
    // The queue is emptied before the call, so an install made inside the handler repeats nothing.
    std::vector<std::string> waiting = std::move(pending_);
    pending_.clear();
    handler_(std::move(waiting));
}

}  // namespace kz::shell
