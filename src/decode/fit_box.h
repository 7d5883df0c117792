#pragma once
// The box an image is scaled down into at decode time. It travels as std::optional<FitBox>: none means
// full size.

#include <cstdint>

namespace kz::decode {

struct FitBox {
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    bool operator==(const FitBox&) const = default;
};

}  // namespace kz::decode
