// Opens arbitrary bytes as a RAR 1.5-4.x archive (the signature is added in front); see rar_scan_common.h.
#include "rar_scan_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kSignature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    // Small inputs are opened with the fixtures' password, so the encrypted paths run; the size bounds
    // the number of key derivations (one per salt, each salt at least 8 bytes of its own header).
    return fuzz_rar_open(kSignature, data, size,
                         size <= 1024 ? std::optional<std::string_view>("password") : std::nullopt);
}
