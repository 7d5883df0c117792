// Opens arbitrary bytes as a RAR5 archive (the signature is added in front); see rar_scan_common.h.
#include "rar_scan_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kSignature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    return fuzz_rar_open(kSignature, data, size);
}
