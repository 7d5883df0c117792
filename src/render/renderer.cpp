#include "render/renderer.h"

namespace kz::render {

std::string_view to_string(RenderError error) {
    switch (error) {
        case RenderError::OutOfMemory:
            return "OutOfMemory";
    }
    return "OutOfMemory";
}

void Renderer::set_video_nv12(std::span<const std::uint8_t> y_plane, std::span<const std::uint8_t> uv_plane,
                              std::uint32_t width, std::uint32_t height, bool full_range, std::uint8_t matrix,
                              const decode::ColorTransform& colour) {
    PlanarFrameInfo info;
    info.peak = 1.0f;
    info.color = colour;
    info.transfer = static_cast<VideoTransfer>(colour.mode);
    info.full_range = full_range;
    info.matrix = static_cast<YuvMatrix>(matrix);
    info.ten_bit = false;
    set_video_planar(y_plane, uv_plane, width, height, info);
}

}  // namespace kz::render
