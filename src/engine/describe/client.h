#pragma once
// The description client: one item turned into words by an OpenAI-compatible chat-completions server.
// It runs on the description worker and blocks it: the item is decoded at full size, turned by its view
// rotation, fitted into 1024 x 1024, sent as a quality-85 JPEG in a Base64 data URI beside the prompt in
// one user message, and the first choice's message content is the description. Every failure is a
// DescribeError (describe_error.h); nothing is thrown and nothing is retried.

#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/describe/describe_error.h"
#include "engine/describe/http_exchange.h"
#include "render/view_transform.h"
#include "source/item_source.h"

namespace kz::engine::describe {

inline constexpr std::uint32_t kDescribeMaxSide = 1024;
inline constexpr std::uint8_t kDescribeJpegQuality = 85;

// The picture sent to the model.
struct PreparedImage {
    std::vector<std::uint8_t> jpeg;

    // "data:image/jpeg;base64," and the JPEG in standard padded Base64.
    std::string data_uri() const;
};

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Fits straight RGBA8 pixels into 1024 x 1024 (aspect kept, never enlarged) and encodes them as JPEG.
[[nodiscard]] std::expected<PreparedImage, DescribeError> prepare_image(std::vector<std::uint8_t> rgba,
                                                                        std::uint32_t width, std::uint32_t height);

// The only backend: a chat-completions server, made per job from the settings.
struct LocalEndpoint {
    std::string endpoint;          // the setting, trimmed
    std::string model;             // the setting as stored; sent trimmed, left out when blank
    std::uint32_t max_tokens = 0;  // 0 sends 512
    HttpLimits limits;             // 4 s to connect, 120 s for the whole exchange

    // POSTs the request and reads the reply; blocks for the whole exchange.
    [[nodiscard]] std::expected<std::string, DescribeError> describe(const PreparedImage& image,
                                                                     std::string_view prompt,
                                                                     std::stop_token stop = {}) const;
};

// The request body: two-space indented JSON, keys in byte order, as LocalEndpoint::describe sends it.
std::string chat_request_body(const LocalEndpoint& backend, std::string_view data_uri, std::string_view prompt);

// The description in a chat-completions reply body, or BadReply with what was wrong.
[[nodiscard]] std::expected<std::string, DescribeError> parse_chat_reply(std::string_view body);

// The worker's body: decode, turn, prepare, describe.
[[nodiscard]] std::expected<std::string, DescribeError> describe_job(const source::SharedSource& source,
                                                                     std::size_t item, render::Rotation rotation,
                                                                     std::string_view prompt,
                                                                     const LocalEndpoint& backend,
                                                                     std::stop_token stop = {});

}  // namespace kz::engine::describe
