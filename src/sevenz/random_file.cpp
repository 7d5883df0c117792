/*
 * Reads bytes at a given offset either from an open descriptor or from a span in memory, with fd_
 * below zero selecting the memory path. The object owns its descriptor: a move leaves -1 behind,
 * so one owner closes it. read_exact_at builds on read_at and turns a short count into an error.
 */
#include "sevenz/random_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kz::sevenz {

Result<RandomFile> RandomFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno, "7z: cannot open " + path.string()));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the fstat error is saved first.
        const int e = errno;
        ::close(fd);
        return fail(Error::from_errno(e, "7z: cannot read the size of " + path.string()));
    }
    return RandomFile(fd, static_cast<std::uint64_t>(st.st_size));
}

RandomFile& RandomFile::operator=(RandomFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        size_ = o.size_;
        memory_ = o.memory_;
    }
    return *this;
}

RandomFile::~RandomFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> RandomFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0) {
        // Checked before the subtraction below, which would wrap for an offset past the end.
        if (offset >= memory_.size()) return std::size_t{0};
        const std::size_t n = std::min<std::uint64_t>(out.size(), memory_.size() - offset);
        std::copy_n(memory_.data() + offset, n, out.data());
        return n;
    }
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so the loop goes on until out is full or a read
    // gives 0.
    while (got < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::from_errno(errno, "7z: reading the archive failed"));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Result<void> RandomFile::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    const auto got = KZ_TRY(read_at(offset, out));
    if (got != out.size()) return fail_corrupt("7z: the archive ends early");
    return {};
}

}  // namespace kz::sevenz
