/*
 * Feeds 8-bit NV12 frames into the general planar path: the colour transform's mode picks the
 * transfer, a PlanarFrameInfo carries the settings, and the virtual set_video_planar does the
 * rest.
 */
#include "render/renderer.h"

namespace kz::render {

std::string_view to_string(RenderError error) {
    switch (error) {
        case RenderError::OutOfMemory:
            return "OutOfMemory";
    }
    return "OutOfMemory";
}

VideoTransfer video_transfer_of(decode::TransferMode mode) {
    switch (mode) {
        case decode::TransferMode::SrgbLike:
            return VideoTransfer::Srgb;
        // Linear has no transfer of its own here, so it goes the parametric way and relies on
        // set_video_nv12 replacing its curve parameters.
        case decode::TransferMode::Parametric:
        case decode::TransferMode::Linear:
            return VideoTransfer::Parametric;
        case decode::TransferMode::Pq:
            return VideoTransfer::Pq;
        case decode::TransferMode::Hlg:
            return VideoTransfer::Hlg;
    }
    return VideoTransfer::Srgb;
}

void Renderer::set_video_nv12(std::span<const std::uint8_t> y_plane, std::span<const std::uint8_t> uv_plane,
                              std::uint32_t width, std::uint32_t height, bool full_range, std::uint8_t matrix,
                              const decode::ColorTransform& colour) {
    PlanarFrameInfo info;
    info.peak = 1.0f;
    info.color = colour;
    info.transfer = video_transfer_of(colour.mode);
    // Has to follow the copy of the transform above, which would overwrite these values; the
    // caller's transform is left unchanged.
    if (colour.mode == decode::TransferMode::Linear) info.color.params = {1, 1, 0, 1, 0, 0, 0};
    info.full_range = full_range;
    info.matrix = static_cast<YuvMatrix>(matrix);
    info.ten_bit = false;
    set_video_planar(y_plane, uv_plane, width, height, info);
}

}  // namespace kz::render
