#include "engine/describe/http_exchange.h"

#include <curl/curl.h>  // the CURLcode values only: the library is loaded with kz_http.so

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/ascii_text.h"

namespace kz::engine::describe {

std::string endpoint_url(std::string_view endpoint, std::string_view path) {
    std::string_view base = trim_ascii(endpoint);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url(base);
    if (!base.ends_with(path)) url += path;
    return url;
}

DescribeError map_http_error(const HttpFailure& failure, const std::string& endpoint) {
    if (failure.status >= 400) return DescribeError::http(failure.status);
    switch (failure.code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return DescribeError::no_backend();
        case CURLE_OPERATION_TIMEDOUT:
            return DescribeError::timed_out();
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return DescribeError::unreachable(endpoint);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            switch (failure.os_errno) {
                case ECONNREFUSED:
                case ECONNRESET:
                case EHOSTUNREACH:
                case ENETUNREACH:
                case ECONNABORTED:
                case ENOTCONN:
                case ETIMEDOUT:
                case EPIPE:
                    return DescribeError::unreachable(endpoint);
                default:
                    return DescribeError::other("network error: " + failure.text);
            }
        default:
            return DescribeError::other(failure.text);
    }
}

}  // namespace kz::engine::describe
