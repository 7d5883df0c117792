// The sample-buffer path's pictures reach the renderer through the engine, as the frames of a core
// session do, so the view's zoom, pan, rotation and overlays apply to them.

#include "bridge/app_core_handle.h"

namespace kz::bridge {

void AppCoreHandle::present_sample_buffer_frame(const decode::ffmpeg::VideoFrame& frame) {
    if (!frame.is_well_formed() || !core_->surface.renderer) return;
    core_->present_video_frame(frame);
    core_->draw();
}

}  // namespace kz::bridge
