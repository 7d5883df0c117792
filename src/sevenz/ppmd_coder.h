#pragma once
// PPMd (variant H) as 7z stores it: the order and memory size in five property bytes, the symbols
// coded with 7z's own range coder.

#include <cstdint>
#include <span>

#include "sevenz/stream.h"

namespace kz::sevenz {

[[nodiscard]] Result<StreamPtr> make_ppmd(std::span<const std::uint8_t> props, StreamPtr input, std::uint64_t out_size);

}  // namespace kz::sevenz
