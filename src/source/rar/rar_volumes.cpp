// Volume names and the joined view of a multi-volume RAR archive.
#include "source/rar/rar_volumes.h"

#include <algorithm>
#include <cctype>

#include "common/ascii_text.h"
#include "common/try.h"

namespace kz::source::rar {

namespace {

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    // The size test has to come first: for a name shorter than the suffix the subtraction would
    // wrap and substr would throw.
    return s.size() >= suffix.size() && equals_ignoring_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

std::optional<std::string> volume_name(std::string_view first, std::size_t k) {
    // The ".rar" test also guarantees the four characters that the fixed offsets from the end rely
    // on below.
    if (k == 0 || k >= kMaxVolumes || !ends_with_nocase(first, ".rar")) return std::nullopt;
    const std::string_view stem = first.substr(0, first.size() - 4);
    // ".partNN": the digit run right before ".rar", after "part".
    std::size_t digits = stem.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(stem[digits - 1]))) --digits;
    // Digits without ".part" before them do not count as a part number: "trip2020.rar" goes to the
    // old style and gives "trip2020.r00".
    if (digits < stem.size() && ends_with_nocase(stem.substr(0, digits), ".part")) {
        const std::string_view number = stem.substr(digits);
        // At most six digits keep std::stoul from throwing on an overlong number.
        if (number.size() > 6) return std::nullopt;
        const std::size_t value = std::stoul(std::string(number)) + k;
        std::string text = std::to_string(value);
        // Zeros restore the width, and a longer number may grow: "part01" with k = 1 gives "02",
        // "part9" with k = 1 gives "10".
        if (text.size() < number.size()) text.insert(0, number.size() - text.size(), '0');
        return std::string(stem.substr(0, digits)) + text + std::string(first.substr(first.size() - 4));
    }
    // The old style: ".r00" … ".r99", then ".s00" …, in the case of the ".rar" it replaces.
    const std::size_t index = k - 1;
    const char letter_base = std::isupper(static_cast<unsigned char>(first[first.size() - 3])) ? 'R' : 'r';
    // Each letter covers 100 parts: k = 137 gives index 136, so letter step 1 and digits 3 and 6,
    // ".s36". Step 7 is the last, which ends this style at k = 800.
    if (index / 100 > 7) return std::nullopt;  // up to ".y99"
    std::string out(stem);
    out += '.';
    out += static_cast<char>(letter_base + index / 100);
    out += static_cast<char>('0' + index % 100 / 10);
    out += static_cast<char>('0' + index % 10);
    return out;
}

std::optional<std::filesystem::path> volume_path(const std::filesystem::path& first, std::size_t k) {
    const auto name = volume_name(first.filename().string(), k);
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")
        return std::nullopt;
    const std::filesystem::path p = first.parent_path() / *name;
    if (p.parent_path() != first.parent_path()) return std::nullopt;
    return p;
}

VolumeSet::VolumeSet(std::vector<VolumeFile> files, const RandomAccess* first)
    : files_(std::move(files)), first_(first) {
    for (const auto& f : files_) {
        // Sizes 100, 50 and 70 give bases 0, 100 and 150. read_at's binary search relies on this
        // ascending order.
        bases_.push_back(total_);
        total_ += f.size;
    }
}

IoResult<std::size_t> VolumeSet::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const {
    std::size_t done = 0;
    while (done < buf.size() && offset + done < total_) {
        const std::uint64_t at = offset + done;
        // The last base not above `at` marks the part: with bases 0, 100 and 150, both 100 and 120
        // give part 1. An empty part shares its base with the next one and is passed over.
        const auto i =
            static_cast<std::size_t>(std::upper_bound(bases_.begin(), bases_.end(), at) - bases_.begin() - 1);
        const RandomAccess* part = nullptr;
        if (i == 0 && first_) {
            part = first_;
        } else {
            if (open_index_ != i) {
                auto file = FileStream::open(files_[i].path);
                if (!file) return std::unexpected(file.error());
                auto size = (*file)->size();
                if (!size) return std::unexpected(size.error());
                if (*size != files_[i].size)
                    return std::unexpected(IoError::make(IoErrorKind::InvalidData, "an archive part changed on disk"));
                // The members change after the checks have passed, so a failure leaves the earlier
                // handle and its index matching.
                open_ = std::move(*file);
                open_index_ = i;
            }
            part = open_.get();
        }
        const std::uint64_t within = at - bases_[i];
        // Clipped to this part's end; the next round goes on in the following part.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size() - done, files_[i].size - within));
        const std::size_t got = KZ_TRY(part->read_at(within, buf.subspan(done, n)));
        done += got;
        // Going on would ask for the same missing offset again.
        if (got < n) break;
    }
    return done;
}

}  // namespace kz::source::rar
