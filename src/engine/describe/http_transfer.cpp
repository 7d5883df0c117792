// The exchange itself, with libcurl; built into kz_http.so (see http_exchange.h for the rest).
#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/ascii_text.h"
#include "common/plugin_loader.h"
#include "engine/describe/http_exchange.h"
#include "engine/describe/plugin_tables.h"

namespace kz::engine::describe {
namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl's global state is set up once per process, before the first handle, whatever thread asks.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct Sink {
    std::string body;
    std::size_t max = 0;
    bool overflow = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (n > sink->max - sink->body.size()) {
        sink->overflow = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    sink->body.append(data, n);
    return n;
}

int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Hosts never reached through a proxy: the user's own list (no_proxy, else NO_PROXY, as libcurl reads them)
// and loopback. Setting the option replaces what libcurl would read from the environment, so the user's
// list is carried over rather than dropped.
std::string no_proxy_list() {
    constexpr std::string_view kLoopback = "localhost,127.0.0.1,::1";
    const char* user = std::getenv("no_proxy");
    if (!user) user = std::getenv("NO_PROXY");
    std::string_view mine = user ? trim_ascii(user) : std::string_view();
    while (!mine.empty() && (mine.back() == ',' || is_blank(mine.back()))) mine.remove_suffix(1);
    if (mine == "*") return "*";  // libcurl takes the wildcard only on its own
    if (mine.empty()) return std::string(kLoopback);
    return std::string(mine) + "," + std::string(kLoopback);
}

}  // namespace

std::expected<HttpReply, HttpFailure> http_exchange(const std::string& url, const std::string* body,
                                                    const HttpLimits& limits, std::stop_token stop) {
    if (!curl_ready()) return std::unexpected(HttpFailure{CURLE_FAILED_INIT, 0, 0, "libcurl did not initialise"});
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpFailure{CURLE_FAILED_INIT, 0, 0, "libcurl did not initialise"});
    CURL* c = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    Sink sink{{}, limits.max_body, false};
    std::unique_ptr<curl_slist, SlistFree> headers;

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for resolver timeouts
    const std::string no_proxy = no_proxy_list();
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_stop);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
    if (body) {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        // No "Expect: 100-continue" round trip for the large image body.
        headers.reset(curl_slist_append(headers.release(), "Expect:"));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
        std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
        if (code == CURLE_WRITE_ERROR && sink.overflow)
            text = "the reply is larger than " + std::to_string(limits.max_body >> 20) + " MiB";
        if (code == CURLE_ABORTED_BY_CALLBACK) text = "cancelled";
        return std::unexpected(HttpFailure{static_cast<int>(code), static_cast<int>(os_errno), 0, std::move(text)});
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400)
        return std::unexpected(HttpFailure{0, 0, static_cast<std::uint16_t>(status > 65535 ? 65535 : status),
                                           "HTTP " + std::to_string(status)});
    return HttpReply{static_cast<std::uint16_t>(status), std::move(sink.body)};
}

}  // namespace kz::engine::describe

KZ_PLUGIN_TABLE {
    static const kz::engine::describe::HttpTable table{&kz::engine::describe::http_exchange};
    return &table;
}
