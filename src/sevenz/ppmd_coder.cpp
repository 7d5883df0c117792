#include "sevenz/ppmd_coder.h"

namespace kz::sevenz {

Result<StreamPtr> make_ppmd(std::span<const std::uint8_t>, StreamPtr, std::uint64_t) {
    return fail(Error::unsupported("7z: PPMd is not supported"));
}

}  // namespace kz::sevenz
