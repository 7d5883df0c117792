// View control: scale mode, zoom, pan and rotation of the displayed item, and the overlays' scale.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::rescale_overlays() {
    forget_drawn_panels();
    panels.last_folder_sig.reset();
    if (content.source->is_empty() && !content.scan_active && !content.dir_scan)
        effects.push(CoreEffect::PanelsChanged{});
    effects.push(CoreEffect::RequestRender{});
}

}  // namespace kz::engine
