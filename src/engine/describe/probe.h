#pragma once
// The model probe of the settings window: the server's model list in the OpenAI-compatible way, which
// names look vision-capable, and the list ordered with those first. The probe blocks its caller for up to
// the exchange's limit (4 s to connect, 10 s in all); the other two functions are pure.

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/describe/describe_error.h"
#include "engine/describe/http_exchange.h"

namespace kz::engine::describe {

inline constexpr HttpLimits kProbeLimits{std::chrono::milliseconds(4000), std::chrono::milliseconds(10000),
                                         std::size_t{16} << 20};

// GET {endpoint}/models; the "id" texts of the "data" array in the server's order. `stop` abandons the
// exchange within about a second (it then fails as cancelled).
[[nodiscard]] std::expected<std::vector<std::string>, DescribeError> probe_endpoint(
    std::string_view endpoint, const HttpLimits& limits = kProbeLimits, std::stop_token stop = {});
// The ids of a model-list reply body, or BadReply with the parser's words.
[[nodiscard]] std::expected<std::vector<std::string>, DescribeError> parse_model_list(std::string_view body);
bool looks_like_vision_model(std::string_view name);
// Stable: vision-capable names first, each group in the given order.
std::vector<std::string> sort_models_vision_first(std::vector<std::string> names);

}  // namespace kz::engine::describe
