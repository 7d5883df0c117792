// Decodes arbitrary bytes as Deflate64 twice: whole, with all the input at once, and in pieces, with the
// input handed over a few bytes at a time, the output asked for in uneven steps and the decoder replaced
// half-way by a restore point fed from its recorded input position. Both must give the same error, and
// the same bytes (up to the call that failed, whose output is not counted).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "source/zip/deflate64.h"

namespace {

using kz::source::zip::Inflate64;

constexpr std::size_t kMaxOut = 1u << 20;

struct Decoded {
    std::vector<std::uint8_t> out;
    std::string error;
};

Decoded whole(std::span<const std::uint8_t> in) {
    Decoded d;
    bool given = false;
    const Inflate64::Pull pull = [&]() -> std::span<const std::uint8_t> {
        if (given) return {};
        given = true;
        return in;
    };
    Inflate64 inflate;
    std::vector<std::uint8_t> buf(64 * 1024);
    while (d.out.size() < kMaxOut && !inflate.ended()) {
        auto n = inflate.produce(buf, pull);
        if (!n) {
            d.error = n.error();
            break;
        }
        d.out.insert(d.out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    d.out.resize(std::min(d.out.size(), kMaxOut));
    return d;
}

Decoded in_pieces(std::span<const std::uint8_t> in, std::size_t in_step, std::size_t out_step) {
    Decoded d;
    std::size_t at = 0;
    const Inflate64::Pull pull = [&]() -> std::span<const std::uint8_t> {
        const std::size_t n = std::min(in_step, in.size() - at);
        const auto piece = in.subspan(at, n);
        at += n;
        return piece;
    };
    Inflate64 inflate;
    std::vector<std::uint8_t> buf(out_step);
    bool restored = false;
    while (d.out.size() < kMaxOut && !inflate.ended()) {
        const std::size_t want = std::min(out_step, kMaxOut - d.out.size());
        auto n = inflate.produce(std::span(buf).first(want), pull);
        if (!n) {
            d.error = n.error();
            break;
        }
        d.out.insert(d.out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
        if (!restored && d.out.size() >= kMaxOut / 64) {
            restored = true;
            inflate = inflate.restore_point();
            at = static_cast<std::size_t>(inflate.consumed());
        }
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t in_step = 1 + data[0] % 13;
    const std::size_t out_step = 1 + std::size_t{data[1]} * 97;
    const std::span<const std::uint8_t> in(data + 2, size - 2);
    const Decoded a = whole(in);
    const Decoded b = in_pieces(in, in_step, out_step);
    if (a.error != b.error) __builtin_trap();
    const std::size_t common = std::min(a.out.size(), b.out.size());
    if (!std::equal(a.out.begin(), a.out.begin() + static_cast<std::ptrdiff_t>(common), b.out.begin())) __builtin_trap();
    if (a.error.empty() && a.out.size() != b.out.size()) __builtin_trap();
    return 0;
}
