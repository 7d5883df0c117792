#pragma once
// A large block of memory that reads as zeros until written, mapped straight from the system: pages
// are zeroed by the kernel on first touch, so a 4 MiB window or a 256 MiB PPMd arena costs only the
// pages a stream really uses (a heap calloc would clear the whole block every time it is reused).

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kz::rar {

class ZeroedBlock {
public:
    ZeroedBlock() = default;
    // An empty block (data() == nullptr) when the system refuses the mapping.
    explicit ZeroedBlock(std::size_t size);
    ~ZeroedBlock();
    ZeroedBlock(ZeroedBlock&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    ZeroedBlock& operator=(ZeroedBlock&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Lets the system take the pages back when it needs them: until then they keep their contents, after
    // that they read as zeros. For a block kept for reuse whose contents no longer matter.
    void release_pages() const;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kz::rar
