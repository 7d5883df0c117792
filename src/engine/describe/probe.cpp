/*
 * Asks a server which models it offers and guesses from their names which can read images.
 * probe_endpoint does the exchange and hands the body to parse_model_list, so the parsing can run
 * without a network. Sorting uses the name test as its key and changes nothing but the order.
 */
#include "engine/describe/probe.h"

#include <algorithm>

#include "common/ascii_text.h"
#include "engine/describe/json_read.h"

namespace kz::engine::describe {

std::expected<std::vector<std::string>, DescribeError> parse_model_list(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) return std::unexpected(DescribeError::bad_reply(parsed.error()));
    std::vector<std::string> names;
    if (!parsed->is_object()) return names;
    auto data = parsed->find("data");
    // A reply that is JSON but has no "data" array gives an empty list, not an error; unparsable
    // text alone is BadReply.
    if (data == parsed->end() || !data->is_array()) return names;
    for (const auto& entry : *data) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        if (id != entry.end() && id->is_string()) names.push_back(id->get<std::string>());
    }
    return names;
}

std::expected<std::vector<std::string>, DescribeError> probe_endpoint(std::string_view endpoint,
                                                                      const HttpLimits& limits, std::stop_token stop) {
    const std::string url = endpoint_url(endpoint, "/models");
    auto reply = http_exchange(url, nullptr, limits, std::move(stop));
    if (!reply) return std::unexpected(map_http_error(reply.error(), std::string(trim_ascii(endpoint))));
    return parse_model_list(reply->body);
}

bool looks_like_vision_model(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The marks are lower case because they are searched in the lowered name, anywhere in it:
    // "Qwen2-VL-7B" matches "vl".
    static constexpr std::string_view kMarks[] = {"vl",   "vision",   "llava",  "pixtral", "moondream",
                                                  "-vlm", "bakllava", "cogvlm", "internvl"};
    return std::ranges::any_of(kMarks, [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

std::vector<std::string> sort_models_vision_first(std::vector<std::string> names) {
    // The key is negated because false sorts before true.
    std::ranges::stable_sort(names, {}, [](const std::string& n) { return !looks_like_vision_model(n); });
    return names;
}

}  // namespace kz::engine::describe
