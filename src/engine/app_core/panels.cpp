// Panel toggles and the texts the shell's panels and cards read.

#include "engine/app_core.h"

namespace kz::engine {

std::string AppCore::current_decode_error() const {
    const auto item = content.displayed;
    if (!item || !pipeline.decode_failed.contains(*item)) return {};
    auto it = pipeline.decode_errors.find(*item);
    return it == pipeline.decode_errors.end() ? std::string() : it->second;
}

}  // namespace kz::engine
