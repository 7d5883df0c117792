#pragma once
// One blocking HTTP exchange through libcurl, as the description client and the model probe need it:
// a GET or a JSON POST with a connect limit and a limit on the whole exchange, no authorisation, no
// redirects, http and https only, loopback and the hosts of the user's no_proxy never through a proxy, and a
// cap on the reply body. Each
// call makes its own connection; nothing outlives it. Safe to call from any number of threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

#include "engine/describe/describe_error.h"

namespace kz::engine::describe {

struct HttpLimits {
    std::chrono::milliseconds connect{4000};
    std::chrono::milliseconds total{120000};
    std::size_t max_body = std::size_t{16} << 20;  // replies are text; anything larger is refused
};

struct HttpReply {
    std::uint16_t status = 0;
    std::string body;
};

// Why an exchange failed, as libcurl reports it.
struct [[nodiscard]] HttpFailure {
    int code = 0;              // CURLcode
    int os_errno = 0;          // the socket's errno when libcurl recorded one
    std::uint16_t status = 0;  // a reply status of 400 or more (code 0 then)
    std::string text;          // libcurl's own words
};

// POST `body` as application/json when `body` is set, else GET. A status of 400 or more is a failure
// carrying the status. `stop` aborts the exchange (it then fails as "cancelled").
[[nodiscard]] std::expected<HttpReply, HttpFailure> http_exchange(const std::string& url, const std::string* body,
                                                                  const HttpLimits& limits, std::stop_token stop = {});

// The DescribeError of a failed exchange; `endpoint` is named in the unreachable text.
DescribeError map_http_error(const HttpFailure& failure, const std::string& endpoint);

// The endpoint trimmed of white space and of every trailing "/", with `path` ("/chat/completions",
// "/models") appended unless it already ends so.
std::string endpoint_url(std::string_view endpoint, std::string_view path);

}  // namespace kz::engine::describe
