#include "decode/exif/metadata.h"

#include <string_view>

#include "common/ascii_text.h"
#include "common/utf8.h"
#include "decode/exif/exif_reader.h"
#include "decode/exif/exif_text.h"

namespace kz::decode::metadata {
namespace {

// Each NUL-separated string as UTF-8 (invalid sequences replaced), trimmed; empty ones are dropped and the
// rest joined by single blanks. Splitting at every NUL drops trailing NULs and empty strings alike.
std::string ascii_text(std::span<const std::uint8_t> bytes) {
    std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    while (!all.empty()) {
        const std::size_t nul = all.find('\0');
        const std::string_view piece = trim_ascii(all.substr(0, nul));
        all.remove_prefix(nul == std::string_view::npos ? all.size() : nul + 1);
        if (piece.empty()) continue;
        std::string text = utf8_lossy(piece);
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

}  // namespace

std::vector<MetadataRow> read_exif_fields(std::span<const std::uint8_t> file) {
    std::vector<MetadataRow> rows;
    const auto exif = exif::Exif::read(file);
    if (!exif) return rows;
    rows.reserve(exif->fields().size());
    for (const auto& field : exif->fields()) {
        MetadataRow row{exif::tag_label(field.ifd, field.field.tag), {}};
        if (field.field.type == static_cast<std::uint16_t>(tiff::FieldType::Ascii))
            row.value = ascii_text(field.field.value);
        else
            row.value = exif::display_with_unit(*exif, field);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kz::decode::metadata
