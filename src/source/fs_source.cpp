#include "source/fs_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/path_parts.h"
#include "common/switches.h"
#include "common/utf8.h"
#include "source/archive_kind.h"
#include "source/archive_limits.h"

namespace kz::source {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Reads until `limit` bytes are gathered or the file ends.
[[nodiscard]] IoResult<ByteBuffer> read_up_to(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer. It changes nothing for regular files.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(IoError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    // A device or pipe (a link named like an image can point at /dev/zero) could be read without end.
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::make(IoErrorKind::InvalidInput, "not a regular file"));
    ByteBuffer out;
    // A whole file larger than an archive entry may be is refused as archives refuse one: a sparse
    // "huge.jpg" would otherwise reserve its whole size. A file that grows while it is read is cut off
    // one byte past the limit and refused too.
    const bool whole = limit == std::numeric_limits<std::size_t>::max();
    if (whole && static_cast<std::uint64_t>(st.st_size) > kArchiveLimits.max_entry_bytes)
        return std::unexpected(IoError::from_errno(ENOMEM));
    if (whole) limit = static_cast<std::size_t>(kArchiveLimits.max_entry_bytes) + 1;
    // The size is only a hint (the file may change while it is read); never reserve past the limit.
    std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, limit)) : 0;
    out.reserve(hint);
    // The buffer grows only by what the file holds: up to its size when opened, then through a small
    // probe that finds the end (or shows the file grew, when chunks follow again). Growing it by whole
    // chunks would fill and move a MiB of zeros for every small file.
    std::uint8_t probe[4096];
    std::size_t got = 0;
    while (got < limit) {
        const std::size_t chunk = std::min<std::size_t>(limit - got, std::size_t{1} << 20);
        ssize_t n = 0;
        if (got < hint) {
            const std::size_t want = std::min(chunk, hint - got);
            out.resize(got + want);
            n = ::read(fd.get(), out.data() + got, want);
            out.resize(got + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        } else {
            n = ::read(fd.get(), probe, std::min(chunk, sizeof probe));
            if (n > 0) out.insert(out.end(), probe, probe + n);
            if (n == static_cast<ssize_t>(sizeof probe)) hint = limit;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (whole && got > kArchiveLimits.max_entry_bytes) return std::unexpected(IoError::from_errno(ENOMEM));
    return out;
}

}  // namespace

IoResult<ByteBuffer> read_file(const std::filesystem::path& path) {
    return read_up_to(path, std::numeric_limits<std::size_t>::max());
}

IoResult<ByteBuffer> read_file_prefix(const std::filesystem::path& path, std::size_t n) { return read_up_to(path, n); }

FsEntry::FsEntry(std::filesystem::path p) : path(std::move(p)) {
    auto file_name = path_file_name(path);
    // Only the text shown changes: bad bytes become U+FFFD here, and `path` keeps them for every
    // file operation. The extension stays readable, so the item still opens as what it is.
    if (file_name) name = utf8_lossy(*file_name);
    if (kind::archive_kind(path)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
    }
}

FsSource::FsSource(std::vector<std::filesystem::path> paths) {
    auto chunk = std::make_shared<Chunk>();
    chunk->reserve(paths.size());
    for (auto& p : paths) chunk->emplace_back(std::move(p));
    len_ = chunk->size();
    ends_.push_back(len_);
    chunks_.push_back(std::move(chunk));
}

FsSource::FsSource(std::vector<SharedChunk> chunks) : chunks_(std::move(chunks)) {
    ends_.reserve(chunks_.size());
    for (const auto& c : chunks_) {
        len_ += c ? c->size() : 0;
        ends_.push_back(len_);
    }
}

const FsEntry* FsSource::entry(std::size_t index) const {
    if (index >= len_) return nullptr;
    const auto it = std::upper_bound(ends_.begin(), ends_.end(), index);
    const auto k = static_cast<std::size_t>(it - ends_.begin());
    const std::size_t start = k == 0 ? 0 : ends_[k - 1];
    return &(*chunks_[k])[index - start];
}

std::string_view FsSource::name(std::size_t index) const {
    const FsEntry* e = entry(index);
    return e ? std::string_view(e->name) : std::string_view();
}

std::optional<std::filesystem::path> FsSource::path(std::size_t index) const {
    const FsEntry* e = entry(index);
    if (!e) return std::nullopt;
    return e->path;
}

std::optional<std::uint64_t> FsSource::size_hint(std::size_t index) const {
    const FsEntry* e = entry(index);
    return e ? e->size : std::nullopt;
}

IoResult<ByteBuffer> FsSource::bytes(std::size_t index) const {
    const FsEntry* e = entry(index);
    if (!e) return std::unexpected(index_out_of_range());
    return read_file(e->path);
}

IoResult<ByteBuffer> FsSource::bytes_prefix(std::size_t index, std::size_t n) const {
    const FsEntry* e = entry(index);
    if (!e) return std::unexpected(index_out_of_range());
    return read_file_prefix(e->path, n);
}

std::vector<std::string> FsSource::sibling_names(std::size_t index) const {
    std::vector<std::string> out;
    const FsEntry* e = entry(index);
    if (!e) return out;
    auto parent = path_parent(e->path);
    if (!parent) return out;
    const std::filesystem::path folder = parent->empty() ? std::filesystem::path(".") : *parent;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return out;
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string_view n = d->d_name;
        if (n == "." || n == "..") continue;
        bool regular = d->d_type == DT_REG;
        if (d->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            regular = S_ISREG(st.st_mode);
        }
        if (!regular || !is_utf8(n)) continue;
        out.emplace_back(n);
    }
    return out;
}

IoResult<ByteBuffer> FsSource::sibling_bytes(std::size_t index, std::string_view name) const {
    const FsEntry* e = entry(index);
    if (!e) return std::unexpected(index_out_of_range());
    auto parent = path_parent(e->path);
    if (!parent) return std::unexpected(index_out_of_range());
    if (path_components(name).size() != 1)
        return std::unexpected(IoError::make(IoErrorKind::InvalidInput, "a sidecar name must be a bare file name"));
    return read_file(*parent / std::filesystem::path(std::string(name)));
}

void FsSourceBuilder::push(std::filesystem::path path) {
    if (tail_.empty()) tail_.reserve(kChunkItems);
    tail_.emplace_back(std::move(path));
    if (tail_.size() >= kChunkItems) freeze_tail();
}

void FsSourceBuilder::freeze_tail() {
    if (tail_.empty()) return;
    frozen_len_ += tail_.size();
    tail_.shrink_to_fit();  // a chunk frozen with one item must not keep room for thousands
    frozen_.push_back(std::make_shared<const FsSource::Chunk>(std::move(tail_)));
    tail_ = {};
    // Snapshots taken a few items apart leave short chunks behind. The last two merge while the
    // earlier is short and no longer than the later, so short chunks halve in size from front to back:
    // a dozen at most, each item copied a dozen times at most, and a snapshot's chunk list stays small.
    while (frozen_.size() >= 2) {
        const FsSource::Chunk& last = *frozen_.back();
        const FsSource::Chunk& prev = *frozen_[frozen_.size() - 2];
        if (prev.size() >= kChunkItems || prev.size() > last.size()) break;
        auto merged = std::make_shared<FsSource::Chunk>();
        merged->reserve(prev.size() + last.size());
        merged->insert(merged->end(), prev.begin(), prev.end());
        merged->insert(merged->end(), last.begin(), last.end());
        frozen_.pop_back();
        frozen_.back() = std::move(merged);
    }
}

std::shared_ptr<const FsSource> FsSourceBuilder::snapshot() {
    // Freezing the partial tail costs nothing now; it only leaves one short chunk behind per snapshot.
    freeze_tail();
    return std::make_shared<const FsSource>(frozen_);
}

}  // namespace kz::source
