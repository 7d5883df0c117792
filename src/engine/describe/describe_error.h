#pragma once
// Why a description or a model probe failed, and the one line the user reads about it. Every failure of
// the description client (preparing the image, the HTTP exchange, reading the reply) ends as one of these
// seven kinds; the engine caches the user text as the item's failed outcome.

#include <cstdint>
#include <string>

namespace kz::engine::describe {

struct [[nodiscard]] DescribeError {
    enum class Kind : std::uint8_t { NoBackend, Unreachable, TimedOut, Http, BadReply, Prepare, Other };

    Kind kind = Kind::Other;
    std::uint16_t status = 0;  // Http: the reply's status
    // BadReply and Prepare: the detail put inside the message; Other: the whole message; Unreachable:
    // the endpoint that could not be reached (empty when unknown).
    std::string detail;

    static DescribeError no_backend() { return {Kind::NoBackend, 0, {}}; }
    static DescribeError unreachable(std::string endpoint) { return {Kind::Unreachable, 0, std::move(endpoint)}; }
    static DescribeError timed_out() { return {Kind::TimedOut, 0, {}}; }
    static DescribeError http(std::uint16_t status) { return {Kind::Http, status, {}}; }
    static DescribeError bad_reply(std::string detail) { return {Kind::BadReply, 0, std::move(detail)}; }
    static DescribeError prepare(std::string detail) { return {Kind::Prepare, 0, std::move(detail)}; }
    static DescribeError other(std::string message) { return {Kind::Other, 0, std::move(message)}; }

    // The text the description panel and the toasts show.
    std::string user_message() const;

    friend bool operator==(const DescribeError&, const DescribeError&) = default;
};

}  // namespace kz::engine::describe
