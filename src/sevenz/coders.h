#pragma once
// The decoders of the 7z methods, each built on the streams that feed it. Sizes and properties come
// from an untrusted header: every factory checks its properties and fails with a reason, and no
// decoder allocates more than its output can need (dictionaries are clamped to the output size).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sevenz/key_cache.h"
#include "sevenz/methods.h"
#include "sevenz/stream.h"

namespace kz::sevenz {

// One coder of a liblzma chain: LZMA or LZMA2 at the bottom, filters above it.
struct LzmaLink {
    Method method;
    std::span<const std::uint8_t> props;
    std::uint64_t out_size;
};

// A liblzma raw decoder over the chain (top first). When the bottom link is a filter, its input is the
// plain bytes of `input` (carried to liblzma as stored LZMA2 chunks).
[[nodiscard]] Result<StreamPtr> make_lzma_chain(std::vector<LzmaLink> chain, StreamPtr input);

// Exactly `size` bytes of `input`: ends there, and fails when the input ends first.
StreamPtr make_limited(StreamPtr input, std::uint64_t size, const char* what);

[[nodiscard]] Result<StreamPtr> make_deflate(StreamPtr input);
[[nodiscard]] Result<StreamPtr> make_bzip2(StreamPtr input);
[[nodiscard]] Result<StreamPtr> make_aes(std::span<const std::uint8_t> props, std::string_view password,
                                         StreamPtr input, KeyCache* keys);
// BCJ2 over its four inputs: main, call, jump and range-coder streams.
[[nodiscard]] Result<StreamPtr> make_bcj2(std::array<StreamPtr, 4> inputs, std::uint64_t out_size);

}  // namespace kz::sevenz
