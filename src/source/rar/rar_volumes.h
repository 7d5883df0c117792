#pragma once
// The volumes of a multi-volume RAR archive: the names of the parts after the first (".partNN.rar",
// or the old ".rar", ".r00", ".r01" … style), always in the first part's own folder, and VolumeSet,
// which shows the parts as one address space (each part placed after the one before it) so that a
// member split across parts is read as pieces of one stream.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/read_stream.h"

namespace kz::source::rar {

// Parts an archive may have; more is refused as damage.
inline constexpr std::size_t kMaxVolumes = 10'000;

// The file name of part `k` (1 for the part after the first) given the first part's file name: the
// number before ".rar" is counted up in ".partNN.rar" names (keeping its width), else ".rar" becomes
// ".r00", ".r01" … ".r99", ".s00" … None when the name has no such form or the count runs out.
std::optional<std::string> volume_name(std::string_view first, std::size_t k);

// The path of part `k` next to `first`; none when the name cannot be formed or would leave the folder.
std::optional<std::filesystem::path> volume_path(const std::filesystem::path& first, std::size_t k);

struct VolumeFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// The parts as one RandomAccess: part i starts at the sum of the sizes before it. A part is opened
// when first read (one handle kept at a time) and must still have the size it had at the scan.
// Not for use by several threads at once.
class VolumeSet final : public RandomAccess {
public:
    // `first`, when given, is an already open handle on part 0 (not owned).
    explicit VolumeSet(std::vector<VolumeFile> files, const RandomAccess* first = nullptr);
    [[nodiscard]] IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const override;
    [[nodiscard]] IoResult<std::uint64_t> size() const override { return total_; }
    std::uint64_t base(std::size_t i) const { return bases_[i]; }

private:
    std::vector<VolumeFile> files_;
    std::vector<std::uint64_t> bases_;
    std::uint64_t total_ = 0;
    const RandomAccess* first_;
    mutable std::size_t open_index_ = SIZE_MAX;
    mutable std::unique_ptr<FileStream> open_;
};

}  // namespace kz::source::rar
