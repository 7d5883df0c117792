// Drives the PPMd variant H model with RAR's range decoder over arbitrary bytes. The first byte picks
// the order, the second a small arena (so restarts, gluing and splitting of free blocks all happen);
// every input must end in symbols or a clean error without leaving the arena.
#include <cstddef>
#include <cstdint>
#include <span>

#include "rar/ppmd/ppmd7.h"
#include "rar/ppmd/ppmd7_decode.h"
#include "rar/ppmd/range_dec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const unsigned order = 2 + data[0] % 63;
    const std::uint32_t memory = 2048u + std::uint32_t{data[1]} * 1024u;
    auto model = kz::rar::ppmd::Ppmd7::create(memory, order);
    if (!model) return 0;
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    kz::rar::ppmd::RangeDec rc(bytes, 0);
    for (std::size_t i = 0; i < 8 * bytes.size() + 64; ++i) {
        if ((*model)->decode_symbol(rc) < 0 || rc.stuck() || rc.past_end()) break;
    }
    return 0;
}
