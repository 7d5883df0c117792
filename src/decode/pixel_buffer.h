#pragma once
// The buffer type decoded pixels live in. A std::vector value-initialises every element it grows by, so
// a decoder that sized its output before writing it touched every page twice: once with zeros, once with
// pixels. A 24 MP image pays that first touch (about 5 ms per MiB here) for nothing, and a tiny file that
// claims a huge image makes the process zero gigabytes before the decoder finds out the data is short.
// PixelBuffer leaves grown bytes as they come; a decoder that may leave pixels unwritten clears them
// itself (allocate_rgba's `zeroed`, take_pixel_buffer's `zeroed`).

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kz::decode {

// std::allocator, except that construction without arguments default-initialises (leaves trivial
// types as they are) instead of value-initialising.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Rows of decoded pixels. resize() and the size constructor leave new bytes unspecified.
using PixelBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Equal bytes, whichever allocator holds them (expected pixels are often plain vectors).
inline bool operator==(const PixelBuffer& a, const std::vector<std::uint8_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace kz::decode
