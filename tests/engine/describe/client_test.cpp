#include "engine/describe/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/describe/probe.h"
#include "mock_chat_server.h"

namespace kz::engine::describe {
namespace {

using testing::LoopbackSocket;
using testing::MockChatServer;

PreparedImage tiny_image() { return PreparedImage{{0xFF, 0xD8, 0xFF, 0xD9}}; }

std::string reply_with_content(const nlohmann::json& content) {
    return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

TEST(DescribeClient, Base64AndDataUri) {
    const struct {
        std::string in, out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF", "+/8="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size()}), c.out);
    }
    EXPECT_EQ(tiny_image().data_uri(), "data:image/jpeg;base64,/9j/2Q==");
}

TEST(DescribeClient, PreparesAFittedJpeg) {
    auto big = prepare_image(std::vector<std::uint8_t>(std::size_t{4000} * 3000 * 4, 128), 4000, 3000);
    ASSERT_TRUE(big);
    // The JPEG's SOF0 segment carries height then width.
    const auto& j = big->jpeg;
    const std::uint8_t marker[] = {0xFF, 0xC0};
    const auto sof = std::search(j.begin(), j.end(), std::begin(marker), std::end(marker));
    ASSERT_NE(sof, j.end());
    EXPECT_EQ((sof[5] << 8 | sof[6]), 768);
    EXPECT_EQ((sof[7] << 8 | sof[8]), 1024);

    auto wrong = prepare_image(std::vector<std::uint8_t>(10), 4, 4);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, DescribeError::Kind::Prepare);
    EXPECT_TRUE(wrong.error().user_message().starts_with("Couldn't prepare the image (encode_jpeg_rgba8"));
}

TEST(DescribeClient, SendsTheExactRequestToEverySpellingOfTheEndpoint) {
    MockChatServer server;
    server.answer(200, reply_with_content("  A red door.\n"));
    const std::string base = server.base() + "/v1";
    for (const std::string& endpoint :
         {base, base + "/", " " + base + "/chat/completions ", base + "/chat/completions/"}) {
        SCOPED_TRACE(endpoint);
        LocalEndpoint backend{endpoint, " qwen2.5-vl ", 0, {}};
        auto text = backend.describe(tiny_image(), "Describe it.");
        ASSERT_TRUE(text) << text.error().user_message();
        EXPECT_EQ(*text, "A red door.");
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/chat/completions");
        EXPECT_EQ(r.content_type, "application/json");
        EXPECT_EQ(r.authorization, "");
    }
    EXPECT_EQ(requests[0].body, R"({
  "max_tokens": 512,
  "messages": [
    {
      "content": [
        {
          "text": "Describe it.",
          "type": "text"
        },
        {
          "image_url": {
            "url": "data:image/jpeg;base64,/9j/2Q=="
          },
          "type": "image_url"
        }
      ],
      "role": "user"
    }
  ],
  "model": "qwen2.5-vl",
  "stream": false,
  "temperature": 0.2
})");
    // A blank model is left out; a set token limit is sent as it is.
    const auto body = chat_request_body(LocalEndpoint{"x", "  ", 300, {}}, "d", "p");
    const auto parsed = nlohmann::json::parse(body);
    EXPECT_FALSE(parsed.contains("model"));
    EXPECT_EQ(parsed["max_tokens"], 300);
    // Text that is not UTF-8 (a file name) is sent with replacement characters rather than failing.
    EXPECT_NE(chat_request_body(LocalEndpoint{"x", "", 0, {}}, "d", "name \xFF.jpg").find("name \xEF\xBF\xBD.jpg"),
              std::string::npos);
}

TEST(DescribeClient, ReadsReplyVariants) {
    const struct {
        const char* what;
        std::string body;
        std::optional<std::string> text;
        std::string error;
    } cases[] = {
        {"plain", reply_with_content(" The sea. "), "The sea.", ""},
        {"parts", reply_with_content({{{"type", "text"}, {"text", " one"}}, {{"type", "x"}}, {{"text", "two "}}}),
         "onetwo", ""},
        {"parts without text", reply_with_content({{{"type", "image"}}}), std::nullopt,
         "Couldn't read the endpoint's reply (empty description)."},
        {"number content", reply_with_content(5), std::nullopt,
         "Couldn't read the endpoint's reply (content wasn't text)."},
        {"error object", R"({"error": {"message": "model not found"}})", std::nullopt,
         "Couldn't read the endpoint's reply (model not found)."},
        {"error text", R"({"error": "overloaded"})", std::nullopt, "Couldn't read the endpoint's reply (overloaded)."},
        {"no choices", R"({"choices": []})", std::nullopt,
         "Couldn't read the endpoint's reply (no choices[0].message.content)."},
        {"not an object", "[1]", std::nullopt, "Couldn't read the endpoint's reply (no choices[0].message.content)."},
        {"blank", reply_with_content("   "), std::nullopt, "Couldn't read the endpoint's reply (empty description)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = parse_chat_reply(c.body);
        if (c.text) {
            ASSERT_TRUE(got) << got.error().user_message();
            EXPECT_EQ(*got, *c.text);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().user_message(), c.error);
        }
    }
    auto broken = parse_chat_reply("{\"choices\": [");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, DescribeError::Kind::BadReply);
    EXPECT_NE(broken.error().detail.find("parse error"), std::string::npos) << broken.error().detail;
}

// A password written into the endpoint's address never reaches the screen.
TEST(DescribeClient, TheUnreachableTextLeavesCredentialsOut) {
    const std::string prefix = "Can't reach the model server for AI descriptions. Check that it is running at ";
    const std::pair<const char*, const char*> cases[] = {
        {"http://me:secret@127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
        {"http://me@host/v1?q=a@b", "http://host/v1?q=a@b"},
        {"http://a@b:pw@host", "http://host"},
        {"host:1/v1@x", "host:1/v1@x"},
        {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
    };
    for (const auto& [endpoint, shown] : cases)
        EXPECT_EQ(DescribeError::unreachable(endpoint).user_message(), prefix + shown + ".") << endpoint;
}

TEST(DescribeClient, NetworkFailuresHaveTheirTexts) {
    MockChatServer server;
    server.answer(500, R"({"error": "boom"})");
    auto http = LocalEndpoint{server.base() + "/v1", "", 0, {}}.describe(tiny_image(), "p");
    ASSERT_FALSE(http);
    EXPECT_EQ(http.error().user_message(), "The endpoint returned an error (HTTP 500).");

    LoopbackSocket closed(false);
    auto refused = LocalEndpoint{closed.base(), "", 0, {}}.describe(tiny_image(), "p");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().user_message(),
              "Can't reach the model server for AI descriptions. Check that it is running at " + closed.base() + ".");

    LoopbackSocket silent(true);
    HttpLimits short_limits{std::chrono::milliseconds(200), std::chrono::milliseconds(300), 1 << 20};
    auto slow = LocalEndpoint{silent.base(), "", 0, short_limits}.describe(tiny_image(), "p");
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().user_message(), "The description timed out.");

    auto bad_scheme = LocalEndpoint{"ftp://127.0.0.1:1/v1", "", 0, {}}.describe(tiny_image(), "p");
    ASSERT_FALSE(bad_scheme);
    EXPECT_EQ(bad_scheme.error().kind, DescribeError::Kind::NoBackend);

    // Refused for its size, not its time: a loaded machine may take longer than the short limits to
    // send the first MiB.
    server.answer(200, std::string(2 << 20, ' '));
    const HttpLimits small_body{std::chrono::milliseconds(4000), std::chrono::milliseconds(60000), 1 << 20};
    auto huge = http_exchange(server.base() + "/v1/models", nullptr, small_body);
    ASSERT_FALSE(huge);
    EXPECT_EQ(map_http_error(huge.error(), "x").kind, DescribeError::Kind::Other);
}

TEST(DescribeProbe, ListsModelsVisionFirst) {
    MockChatServer server;
    server.answer(200, R"({"object": "list", "data": [{"id": "llama3:8b"}, "plain", {"id": 5},
                          {"id": "qwen2.5-vl:7b"}, {"id": ""}]})");
    const std::string base = server.base() + "/v1";
    for (const std::string& endpoint : {base, base + "/", base + "/models"}) {
        SCOPED_TRACE(endpoint);
        auto models = probe_endpoint(endpoint);
        ASSERT_TRUE(models) << models.error().user_message();
        EXPECT_EQ(*models, (std::vector<std::string>{"llama3:8b", "qwen2.5-vl:7b", ""}));
    }
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/v1/models");
    }
    EXPECT_EQ(sort_models_vision_first({"a", "LLaVA-13b", "b", "devlin", "c-vision"}),
              (std::vector<std::string>{"LLaVA-13b", "devlin", "c-vision", "a", "b"}));
    EXPECT_FALSE(looks_like_vision_model("llama3:8b"));

    server.answer(200, R"({"object": "list"})");
    EXPECT_EQ(probe_endpoint(base).value(), std::vector<std::string>{});
    server.answer(200, "not json");
    EXPECT_EQ(probe_endpoint(base).error().kind, DescribeError::Kind::BadReply);
}

// Sets (or, with nullopt, removes) an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DescribeProbe, KeepsTheUsersNoProxyBesideLoopback) {
    // A proxy on 127.0.0.1 and a server on 127.0.0.2, which the loopback list does not name: only the user's
    // own no_proxy keeps the picture off the proxy.
    MockChatServer proxy("127.0.0.1");
    MockChatServer direct_one("127.0.0.1");
    MockChatServer server_two("127.0.0.2");
    const ScopedEnv http_proxy("http_proxy", proxy.base());
    const struct {
        std::optional<std::string> no_proxy, no_proxy_upper;
        const MockChatServer* server;
        bool through_proxy;
    } cases[] = {
        {std::nullopt, std::nullopt, &server_two, true},  // nothing excludes it: the proxy is in use
        {"127.0.0.2", std::nullopt, &server_two, false},
        {" example.invalid, 127.0.0.2 ,", std::nullopt, &server_two, false},
        {std::nullopt, "example.invalid,127.0.0.2", &server_two, false},
        {"*", std::nullopt, &server_two, false},
        {"example.invalid", std::nullopt, &server_two, true},
        {"example.invalid", std::nullopt, &direct_one, false},  // loopback stays direct beside the user's list
        {std::nullopt, std::nullopt, &direct_one, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "no_proxy=" << c.no_proxy.value_or("(unset)")
                                          << " NO_PROXY=" << c.no_proxy_upper.value_or("(unset)") << " server "
                                          << c.server->base());
        const ScopedEnv lower("no_proxy", c.no_proxy);
        const ScopedEnv upper("NO_PROXY", c.no_proxy_upper);
        const auto proxied = proxy.requests().size();
        const auto served = c.server->requests().size();
        ASSERT_TRUE(probe_endpoint(c.server->base() + "/v1"));
        EXPECT_EQ(proxy.requests().size() - proxied, c.through_proxy ? 1u : 0u);
        EXPECT_EQ(c.server->requests().size() - served, c.through_proxy ? 0u : 1u);
        if (c.through_proxy) EXPECT_EQ(proxy.requests().back().path, c.server->base() + "/v1/models");
    }
}

}  // namespace
}  // namespace kz::engine::describe
