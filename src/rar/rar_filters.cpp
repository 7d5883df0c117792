#include "rar/rar_filters.h"

#include <vector>

namespace kz::rar {

void delta_decode(unsigned channels, std::span<std::uint8_t> data) {
    if (channels == 0 || data.empty()) return;
    const std::vector<std::uint8_t> src(data.begin(), data.end());
    std::size_t r = 0;
    for (unsigned k = 0; k < channels; ++k) {
        std::uint8_t prev = 0;
        for (std::size_t i = k; i < data.size(); i += channels)
            data[i] = prev = static_cast<std::uint8_t>(prev - src[r++]);
    }
}

}  // namespace kz::rar
