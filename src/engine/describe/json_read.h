#pragma once
// Parsing untrusted JSON without exceptions: the document, or the parser's own words on why not.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kz::engine::describe {

[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

}  // namespace kz::engine::describe
