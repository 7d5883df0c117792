// The thumbnail strip's side of the engine. Capture from display decodes waits for the strip's
// derive thread; until capture is enabled there is nothing to derive.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::thumbs_capture(std::size_t /*item*/, const decode::DecodedImage& /*image*/) {
    if (!pipeline.thumbs.enabled()) return;
}

}  // namespace kz::engine
