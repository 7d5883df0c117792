// Replies of a description server and EXIF text from any file: reading them must never fail hard, a
// description read is never blank or padded, and the prompt's coordinates stay on the globe.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/ascii_text.h"
#include "engine/describe/client.h"
#include "engine/describe/probe.h"
#include "engine/describe/prompt.h"

using namespace kz::engine::describe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto reply = parse_chat_reply(text)) {
        if (reply->empty() || kz::trim_ascii(*reply).size() != reply->size()) std::abort();
    } else if (reply.error().kind != DescribeError::Kind::BadReply) {
        std::abort();
    }
    if (auto models = parse_model_list(text)) (void)sort_models_vision_first(std::move(*models));

    // The same bytes as EXIF rows: "key=value" lines, and as an item name.
    prompt::ExifRows rows;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos)
            rows.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    const auto context = prompt::build_context(text, rows);
    (void)prompt::build_prompt(context, std::string(text.substr(0, 64)));
    for (const auto& row : rows)
        if (auto d = prompt::coord_to_decimal(row.value, row.label); d && !(std::fabs(*d) <= 180.0)) std::abort();
    return 0;
}
