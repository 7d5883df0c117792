/*
 * Carries one picture from its source to a finished description in a single blocking pass, with
 * each step handing its result on to the next and nothing shared between calls. describe_job
 * decodes the item, turns it upright and passes the pixels to prepare_image, which makes the JPEG.
 * LocalEndpoint::describe wraps that JPEG in a data URI, puts it into the body built by
 * chat_request_body, posts it and lets parse_chat_reply pick the text out of the answer. The first
 * step that fails ends the pass, and its reason travels up as a DescribeError.
 */
#include "engine/describe/client.h"

#include <atomic>
#include <stop_token>

#include "common/ascii_text.h"
#include "common/try.h"
#include "decode/downscale.h"
#include "decode/jpeg_encoder.h"
#include "engine/clipboard_pixels.h"
#include "engine/decode_item.h"
#include "engine/describe/json_read.h"

namespace kz::engine::describe {

// Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes, highest first: "Man"
// is 0x4D616E and becomes "TWFu". The reserved length rounds up to whole groups, so 4 bytes
// reserve 8 characters.
std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes may be left over, and the missing low bits stay zero: "M" gives "TQ==" and
    // "Ma" gives "TWE=". The early return keeps bytes[i] from reading past the end when nothing is
    // left.
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
    return out;
}

std::string PreparedImage::data_uri() const { return "data:image/jpeg;base64," + base64_encode(jpeg); }

std::expected<PreparedImage, DescribeError> prepare_image(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                          std::uint32_t height) {
    // One side over the limit is enough to shrink both: 4000 x 3000 becomes 1024 x 768, while 1024
    // x 1024 goes on untouched. Width and height must change along with the pixels, because the
    // encoder reads the buffer by them.
    if (width > kDescribeMaxSide || height > kDescribeMaxSide) {
        auto fitted = decode::common::downscale_to_fit(decode::PixelBuffer(rgba.begin(), rgba.end()), width, height,
                                                       kDescribeMaxSide, kDescribeMaxSide);
        if (!fitted) return std::unexpected(DescribeError::prepare(fitted.error()));
        rgba.assign(fitted->pixels.begin(), fitted->pixels.end());
        width = fitted->width;
        height = fitted->height;
    }
    auto jpeg = decode::encode_jpeg_rgba8(rgba, width, height, kDescribeJpegQuality);
    if (!jpeg) return std::unexpected(DescribeError::prepare(jpeg.error()));
    return PreparedImage{std::move(*jpeg)};
}

std::string chat_request_body(const LocalEndpoint& backend, std::string_view data_uri, std::string_view prompt) {
    using Json = nlohmann::json;  // objects keep their keys sorted by bytes, which is the order sent
    Json text_part = {{"type", "text"}, {"text", std::string(prompt)}};
    Json image_part = {{"type", "image_url"}, {"image_url", {{"url", std::string(data_uri)}}}};
    Json message = {{"role", "user"}, {"content", Json::array({std::move(text_part), std::move(image_part)})}};
    Json body = {{"max_tokens", backend.max_tokens == 0 ? 512u : backend.max_tokens},
                 {"messages", Json::array({std::move(message)})},
                 {"stream", false},
                 {"temperature", 0.2}};
    const std::string_view model = trim_ascii(backend.model);
    if (!model.empty()) body["model"] = std::string(model);
    // Item names and templates are text we did not write: invalid UTF-8 becomes U+FFFD rather than an error.
    return body.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Looks for a server's error before the description, so that the server's own words reach the user
// instead of a complaint about missing choices.
std::expected<std::string, DescribeError> parse_chat_reply(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) return std::unexpected(DescribeError::bad_reply(parsed.error()));
    const nlohmann::json& root = *parsed;
    if (root.is_object()) {
        if (auto error = root.find("error"); error != root.end()) {
            // The error may be a plain string or an object with a "message". When neither gives a
            // string, as with "error": null, the reply is still searched for a description.
            const nlohmann::json* said = &*error;
            if (error->is_object())
                if (auto message = error->find("message"); message != error->end()) said = &*message;
            if (said->is_string()) return std::unexpected(DescribeError::bad_reply(said->get<std::string>()));
        }
    }
    // Points into the parsed reply, which lives until the function returns. It stays null unless
    // every step down to the first choice's content has the expected type.
    const nlohmann::json* content = nullptr;
    if (root.is_object())
        if (auto choices = root.find("choices"); choices != root.end() && choices->is_array() && !choices->empty()) {
            const auto& first = (*choices)[0];
            if (first.is_object())
                if (auto message = first.find("message"); message != first.end() && message->is_object())
                    if (auto c = message->find("content"); c != message->end()) content = &*c;
        }
    if (!content) return std::unexpected(DescribeError::bad_reply("no choices[0].message.content"));
    std::string text;
    if (content->is_string()) {
        text = content->get<std::string>();
    } else if (content->is_array()) {
        // Text parts are joined with nothing between them, so "A " and "cat" give "A cat"; parts
        // without a text string are skipped.
        for (const auto& part : *content) {
            if (!part.is_object()) continue;
            auto t = part.find("text");
            if (t != part.end() && t->is_string()) text += t->get_ref<const std::string&>();
        }
    } else {
        return std::unexpected(DescribeError::bad_reply("content wasn't text"));
    }
    const std::string_view trimmed = trim_ascii(text);
    if (trimmed.empty()) return std::unexpected(DescribeError::bad_reply("empty description"));
    return std::string(trimmed);
}

std::expected<std::string, DescribeError> LocalEndpoint::describe(const PreparedImage& image, std::string_view prompt,
                                                                  std::stop_token stop) const {
    const std::string url = endpoint_url(endpoint, "/chat/completions");
    // The body is a local that http_exchange reads through a pointer, so it has to outlive the
    // call.
    const std::string body = chat_request_body(*this, image.data_uri(), prompt);
    auto reply = http_exchange(url, &body, limits, std::move(stop));
    if (!reply) return std::unexpected(map_http_error(reply.error(), std::string(trim_ascii(endpoint))));
    return parse_chat_reply(reply->body);
}

std::expected<std::string, DescribeError> describe_job(const source::SharedSource& source, std::size_t item,
                                                       render::Rotation rotation, std::string_view prompt,
                                                       const LocalEndpoint& backend, std::stop_token stop) {
    // Bridges the stop token to the flag that the decoder polls. The flag is declared before the
    // callback so that it is destroyed after it; a stop requested earlier sets the flag at once.
    std::atomic<bool> cancel{false};
    std::stop_callback on_stop(stop, [&cancel] { cancel.store(true); });
    // No fit box and no preview: the picture is shrunk only in prepare_image, after it has been
    // turned.
    auto decoded = decode_item_cancellable(source, item, std::nullopt, false, cancel);
    if (!decoded)
        return std::unexpected(
            DescribeError::prepare("can't read this image (" + decode_error_text(decoded.error()) + ")"));
    auto turned = upright_rgba8(std::move(*decoded), rotation);
    if (!turned) return std::unexpected(DescribeError::prepare(turned.error()));
    auto prepared = KZ_TRY(prepare_image(std::move(turned->pixels), turned->width, turned->height));
    return backend.describe(prepared, prompt, std::move(stop));
}

}  // namespace kz::engine::describe
