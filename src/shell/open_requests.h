#pragma once
// Requests to open documents that reach the application before the core model is ready wait here,
// in arrival order, and are handed over as one list when the model installs its handler; later
// requests go to the handler at once. GUI thread only.

#include <functional>
#include <string>
#include <vector>

namespace kz::shell {

class OpenRequests {
public:
    using Handler = std::function<void(std::vector<std::string> paths)>;
    void request(std::vector<std::string> paths);
    // Sets (or replaces) the handler, then hands it everything that waited.
    void install(Handler handler);
    const std::vector<std::string>& pending() const { return pending_; }

private:
    Handler handler_;
    std::vector<std::string> pending_;
};

}  // namespace kz::shell
