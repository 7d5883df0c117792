#include "engine/describe/describe_error.h"

namespace kz::engine::describe {

std::string DescribeError::user_message() const {
    switch (kind) {
        case Kind::NoBackend:
            return "No description backend is set up (Settings \u25B8 AI Descriptions).";
        case Kind::Unreachable:
            // Says where the server was looked for: the usual cure is starting it, or fixing the address.
            if (detail.empty()) return "Can't reach the model server for AI descriptions. Check that it is running.";
            return "Can't reach the model server for AI descriptions. Check that it is running at " + detail + ".";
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
