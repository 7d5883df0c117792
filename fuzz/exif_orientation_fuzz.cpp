// Writes an orientation into arbitrary bytes taken as a JPEG and checks the result against its input,
// as a save does before its rename. A failed check is a refusal, not a fault: the sanitizers judge.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/exif/orientation_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t orientation = static_cast<std::uint8_t>(data[0] % 9);
    const std::span<const std::uint8_t> jpeg(data + 1, size - 1);
    (void)kz::decode::exif::jpeg_orientation(jpeg);
    auto out = kz::decode::exif::set_jpeg_orientation(jpeg, orientation);
    if (!out) return 0;
    (void)kz::decode::exif::verify_orientation_patch(jpeg, *out, orientation);
    return 0;
}
