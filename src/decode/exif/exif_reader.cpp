/*
 * Turns a file's bytes into a flat list of EXIF fields with two sorted lookup indexes. Data goes
 * from the file to a block of bytes, then through a directory walk that appends to the Exif
 * object's field list, and last through the index build. That order matters: the indexes hold
 * positions in the finished list, and the find functions binary-search them.
 */
#include "decode/exif/exif_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

#include "decode/exif_block.h"
#include "decode/plugins/tables.h"

namespace kz::decode::exif {

ExifBlock ExifBlock::borrowed(std::span<const std::uint8_t> bytes) {
    ExifBlock block;
    block.view_ = bytes;
    return block;
}

ExifBlock ExifBlock::owned(std::vector<std::uint8_t> bytes) {
    ExifBlock block;
    block.storage_ = std::move(bytes);
    // The view is taken from storage_ after the move, because the parameter no longer holds the
    // bytes.
    block.view_ = block.storage_;
    return block;
}

namespace {

// An ISO base media file starts with a four-byte box size, then the type "ftyp" and a four-byte
// brand, hence the 12-byte minimum. The brand itself is not compared.
bool is_isobmff(std::span<const std::uint8_t> file) {
    return file.size() >= 12 && std::memcmp(file.data() + 4, "ftyp", 4) == 0;
}

}  // namespace

std::optional<ExifBlock> read_exif_block(std::span<const std::uint8_t> file) {
    // A borrowed block owns nothing, so the file's bytes must outlive the block and the Exif built
    // from it.
    if (auto block = find_exif_block(file)) return ExifBlock::borrowed(*block);
    if (is_isobmff(file)) return plugins::heif_exif_block(file);
    return std::nullopt;
}

// Walks the directories. Limits keep a hostile block from making the walk long: each directory offset is
// visited once, sub-directories nest at most three deep (IFD0 → Exif → Interop), and the number of
// directories is capped.
class Walker {
public:
    explicit Walker(Exif& exif) : exif_(exif) {}

    bool walk() {
        const auto& reader = exif_.reader_;
        std::uint32_t offset = reader.first_offset();
        for (std::uint16_t index = 0; offset != 0 && directories_ < kMaxDirectories; ++index) {
            // An offset already seen, in the chain or as a sub-directory, ends the chain but keeps
            // the fields collected so far.
            if (!visit(offset)) break;
            auto dir = reader.read_directory(offset);
            if (!dir) {
                // Failure to read IFD0 fails the parse; a later unreadable directory just ends the
                // chain.
                if (index == 0) return false;
                break;
            }
            add(*dir, Ifd::Tiff, index, 0);
            offset = dir->next_offset;
        }
        return true;
    }

private:
    static constexpr int kMaxDirectories = 64;
    static constexpr int kMaxDepth = 3;

    bool visit(std::uint32_t offset) {
        if (std::find(seen_.begin(), seen_.end(), offset) != seen_.end()) return false;
        seen_.push_back(offset);
        return true;
    }

    static std::optional<Ifd> child_of(Ifd ifd, std::uint16_t tag) {
        if (ifd == Ifd::Tiff && tag == kExifIfdPointer) return Ifd::Exif;
        if (ifd == Ifd::Tiff && tag == kGpsIfdPointer) return Ifd::Gps;
        if (ifd == Ifd::Exif && tag == kInteropIfdPointer) return Ifd::Interop;
        return std::nullopt;
    }

    void add(const tiff::Directory& dir, Ifd ifd, std::uint16_t chain_index, int depth) {
        // The serial is taken before any recursion, so a parent numbers lower than its children:
        // IFD0 is 0, its Exif 1, Interop under that 2, then IFD1 3 when there is no GPS directory.
        const std::uint16_t serial = static_cast<std::uint16_t>(directories_++);
        for (const auto& field : dir.fields) {
            if (auto child = child_of(ifd, field.tag)) {
                // A pointer whose value does not read as an unsigned number falls through and is
                // listed as an ordinary field. One that does read is left out of the list even
                // when follow() adds nothing.
                if (auto offset = exif_.reader_.unsigned_at(field)) {
                    // A pointer is structure, not a field to show: its directory's fields stand in its place.
                    follow(*offset, *child, chain_index, depth + 1);
                    continue;
                }
            }
            exif_.fields_.push_back({ifd, serial, chain_index, field});
        }
    }

    void follow(std::uint32_t offset, Ifd ifd, std::uint16_t chain_index, int depth) {
        if (depth > kMaxDepth || directories_ >= kMaxDirectories || !visit(offset)) return;
        auto dir = exif_.reader_.read_directory(offset);
        if (!dir) return;  // a broken sub-directory loses its own fields only
        add(*dir, ifd, chain_index, depth);
    }

    Exif& exif_;
    std::vector<std::uint32_t> seen_;
    int directories_ = 0;
};

std::optional<Exif> Exif::parse(ExifBlock block) {
    auto reader = tiff::IfdReader::open(block.bytes());
    if (!reader) return std::nullopt;
    Exif exif(std::move(block), *reader);
    if (!Walker(exif).walk()) return std::nullopt;
    exif.build_indexes();
    return exif;
}

// A directory can hold 65,535 fields, and every field with a companion looks one up: the lookups go
// through indexes sorted once, never through all fields.
void Exif::build_indexes() {
    by_directory_.resize(fields_.size());
    for (std::uint32_t i = 0; i < fields_.size(); ++i) by_directory_[i] = i;
    const auto directory_key = [this](std::uint32_t i) {
        const ExifField& f = fields_[i];
        // The position as last key makes all keys distinct, so std::sort, which is not stable,
        // still leaves duplicates of a tag in walk order.
        return std::tuple(f.directory, f.ifd, f.field.tag, i);
    };
    std::sort(by_directory_.begin(), by_directory_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return directory_key(a) < directory_key(b); });
    by_chain_.clear();
    for (std::uint32_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].ifd == Ifd::Tiff) by_chain_.push_back(i);
    const auto chain_key = [this](std::uint32_t i) {
        return std::tuple(fields_[i].chain_index, fields_[i].field.tag, i);
    };
    std::sort(by_chain_.begin(), by_chain_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return chain_key(a) < chain_key(b); });
}

std::optional<Exif> Exif::read(std::span<const std::uint8_t> file) {
    auto block = read_exif_block(file);
    if (!block) return std::nullopt;
    return parse(std::move(*block));
}

const ExifField* Exif::find_in_directory(std::uint16_t directory, Ifd ifd, std::uint16_t tag) const {
    // The first of the equal keys is the one met first, since the index breaks ties by position.
    const auto key = std::tuple(directory, ifd, tag);
    // The search key leaves out the position, which still agrees with the sort order. With
    // duplicates at positions 4 and 9 it lands on 4.
    const auto it =
        std::lower_bound(by_directory_.begin(), by_directory_.end(), key, [this](std::uint32_t i, const auto& k) {
            const ExifField& f = fields_[i];
            return std::tuple(f.directory, f.ifd, f.field.tag) < k;
        });
    if (it == by_directory_.end()) return nullptr;
    const ExifField& f = fields_[*it];
    // lower_bound may stop at the next larger key, so equality is checked before a pointer is
    // returned.
    return std::tuple(f.directory, f.ifd, f.field.tag) == key ? &f : nullptr;
}

const ExifField* Exif::find_in_chain(std::uint16_t chain_index, std::uint16_t tag) const {
    const auto key = std::tuple(chain_index, tag);
    const auto it = std::lower_bound(by_chain_.begin(), by_chain_.end(), key, [this](std::uint32_t i, const auto& k) {
        return std::tuple(fields_[i].chain_index, fields_[i].field.tag) < k;
    });
    if (it == by_chain_.end()) return nullptr;
    const ExifField& f = fields_[*it];
    return std::tuple(f.chain_index, f.field.tag) == key ? &f : nullptr;
}

}  // namespace kz::decode::exif
