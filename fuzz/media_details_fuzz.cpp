// Arbitrary bytes as a video inside an archive: the details probe reads them from memory, and everything
// built from its answer runs: the detail rows, every track summary, both pickers and the subtitle choice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/media/media_details.h"
#include "engine/media/track_rows.h"
#include "engine/subtitle/selection.h"

namespace {

// Wraps the input in an item source with a single entry, then follows one probe of it through the
// row, summary, picker and subtitle code. The catalog from the probe feeds each later step, and
// the subtitle selection is set up before the picker and display lookups use it. Sizes and ids
// collect in one running sum, so the results are used.
class OneEntry final : public kz::source::ItemSource {
public:
    explicit OneEntry(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::size_t len() const override { return 1; }
    std::string_view name(std::size_t) const override { return "fuzz.mkv"; }
    std::optional<std::filesystem::path> path(std::size_t) const override { return std::nullopt; }
    std::optional<std::filesystem::path> container() const override { return "/fuzz.zip"; }
    kz::source::IoResult<kz::source::ByteBuffer> bytes(std::size_t) const override { return bytes_; }
    kz::source::IoResult<kz::source::ByteBuffer> bytes_prefix(std::size_t, std::size_t n) const override {
        // The count is capped at what is held: asking for 4096 of 10 bytes gives 10, where an
        // uncapped end iterator would run past the vector.
        return kz::source::ByteBuffer(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes_.size())));
    }
    std::optional<std::uint64_t> size_hint(std::size_t) const override { return bytes_.size(); }
    std::vector<std::string> sibling_names(std::size_t) const override { return {"fuzz.mkv", "fuzz.en.srt"}; }
    // The subtitle listed by sibling_names can be seen but not read, since every request for its
    // bytes fails.
    kz::source::IoResult<kz::source::ByteBuffer> sibling_bytes(std::size_t, std::string_view) const override {
        return std::unexpected(kz::source::no_siblings());
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kz::engine;
    const OneEntry source(std::vector<std::uint8_t>(data, data + size));
    const auto details = media_details::probe_job(source, 0, 1);
    std::size_t sum = details.rows.size();
    // Without tracks there is no catalog to dereference, so the run ends here.
    if (!details.tracks) return 0;
    const auto& catalog = *details.tracks;
    for (const auto& row : tracks::track_rows(catalog, details.audio)) sum += row.label.size() + row.value.size();
    for (const auto* set : {&catalog.audio, &catalog.subtitles})
        for (const auto& t : set->tracks) sum += tracks::track_summary(t).size();
    SubtitleSelection selection;
    selection.on = true;
    // The last subtitle track is chosen; back() on an empty list would be undefined, so the
    // selection then stays on with no track applied.
    if (!catalog.subtitles.tracks.empty()) selection.apply(SubtitleChoice::track(TrackKey::of(catalog.subtitles.tracks.back())), catalog);
    sum += tracks::subtitle_picker_rows(catalog, selection).size();
    sum += tracks::audio_picker_rows(catalog.audio.tracks, std::nullopt).size();
    sum += subtitle::next_track(catalog, std::nullopt).has_value();
    if (const auto* shown = selection.resolve_display(catalog, std::string("en"))) sum += shown->id;
    return sum == 0xFFFFFFFF;
}
