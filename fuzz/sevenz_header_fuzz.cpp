// Parses arbitrary bytes as a 7z archive, then decodes every block it lists through the coders the header
// names, at most 1 MiB of output per input: the header parser and the coder graph builder under fire.
// The CRCs of the start header and the header are set right first, or mutations would rarely get past
// them.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sevenz/archive.h"
#include "sevenz/block_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kz::sevenz;
    std::vector<std::uint8_t> bytes(data, data + size);
    if (size >= 32) {
        auto le = [&](std::size_t at) {
            std::uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = v << 8 | bytes[at + i];
            return v;
        };
        const std::uint64_t offset = le(12), length = le(20);
        if (offset <= size - 32 && length <= size - 32 - offset) {
            const auto crc = crc32_z(0, bytes.data() + 32 + offset, length);
            for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
        const auto crc = crc32_z(0, bytes.data() + 12, 20);
        for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    const auto file = RandomFile::from_memory(bytes);
    const auto archive = read_archive(file, "");
    if (!archive) return 0;
    std::size_t budget = 1 << 20;
    std::uint8_t buf[4096];
    for (std::size_t b = 0; b < archive->blocks.size() && budget > 0; ++b) {
        auto reader = BlockReader::open(*archive, file, b, "");
        if (!reader) continue;
        for (;;) {
            const auto index = reader->next_file();
            if (!index || !*index) break;
            for (;;) {
                const auto n = reader->read(buf);
                if (!n || *n == 0) break;
                budget -= std::min(budget, *n);
                if (budget == 0) return 0;
            }
        }
    }
    return 0;
}
