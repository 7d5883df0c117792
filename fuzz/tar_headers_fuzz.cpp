// Reads arbitrary bytes as a TAR stream the way the compressed TAR path does: each header under the header
// allowance (lifted while a damaged header is searched past), each entry's data read through. Every input must end as entries or an error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "source/read_stream.h"
#include "source/tar/metered_reader.h"
#include "source/tar/tar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kz::source;
    SpanStream in(std::span<const std::uint8_t>(data, size));
    MeteredReader metered(in, std::uint64_t{1} << 30);
    tar::TarReader reader(metered);
    // As the openers do: a search for the next good header is bounded by the stream's limit alone.
    reader.on_resync([&metered]() -> IoResult<void> {
        metered.set_allowance(kUnlimited);
        return {};
    });
    for (int entries = 0; entries < 100'000; ++entries) {
        metered.set_allowance(524'288);
        auto next = reader.next();
        if (!next || !*next) break;
        metered.set_allowance(kUnlimited);
        std::uint64_t got = 0;
        auto copied = read_cancellable(reader.data(), (*next)->size,
                                       [&](std::span<const std::uint8_t> b) -> kz::source::IoResult<void> {
                                           got += b.size();
                                           return {};
                                       },
                                       {});
        if (copied && got > (*next)->size) __builtin_trap();
    }
    return 0;
}
