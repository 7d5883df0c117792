/*
 * Maps private anonymous pages for a block and unmaps them with it; a refused mapping leaves the
 * block empty, and the other calls then do nothing.
 */
#include "rar/zeroed_block.h"

#include <sys/mman.h>

namespace kz::rar {

ZeroedBlock::ZeroedBlock(std::size_t size) {
    if (size == 0) return;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
}

void ZeroedBlock::release_pages() const {
    if (data_) madvise(data_, size_, MADV_FREE);
}

ZeroedBlock::~ZeroedBlock() {
    if (data_) munmap(data_, size_);
}

}  // namespace kz::rar
