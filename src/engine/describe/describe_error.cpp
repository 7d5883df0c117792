#include "engine/describe/describe_error.h"

namespace kz::engine::describe {
namespace {

// The endpoint as a message may show it: a user name and password written into the address
// ("http://me:secret@host/v1") stay out of what is shown on screen.
std::string without_credentials(const std::string& url) {
    const auto scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    const auto at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

}  // namespace

std::string DescribeError::user_message() const {
    switch (kind) {
        case Kind::NoBackend:
            return "No description backend is set up (Settings \u25B8 AI Descriptions).";
        case Kind::Unreachable:
            // Says where the server was looked for: the usual cure is starting it, or fixing the address.
            if (detail.empty()) return "Can't reach the model server for AI descriptions. Check that it is running.";
            return "Can't reach the model server for AI descriptions. Check that it is running at " +
                   without_credentials(detail) + ".";
        case Kind::TimedOut:
            return "The description timed out.";
        case Kind::Http:
            return "The endpoint returned an error (HTTP " + std::to_string(status) + ").";
        case Kind::BadReply:
            return "Couldn't read the endpoint's reply (" + detail + ").";
        case Kind::Prepare:
            return "Couldn't prepare the image (" + detail + ").";
        case Kind::Other:
            return detail;
    }
    return detail;
}

}  // namespace kz::engine::describe
