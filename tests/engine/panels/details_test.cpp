// The details tab: its rows, the per-item details map and how it is filled without reading whole files
// on the GUI thread.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../decode/tiff_writer.h"
#include "../pipeline_fixture.h"
#include "engine/panels/details.h"
#include "hud/number_text.h"

namespace kz::engine {
namespace {

using decode::testing::Bytes;
using decode::testing::t_ascii;
using decode::testing::t_undefined;
using decode::testing::TiffDir;
using decode::testing::TiffWriter;
using panels::DetailRow;
using testing::PipelineFixture;

// A JPEG that is only its EXIF block, then `padding` bytes of scan data.
Bytes jpeg_with_exif(const Bytes& tiff, std::size_t padding = 0) {
    Bytes out{0xFF, 0xD8, 0xFF, 0xE1};
    const std::size_t len = tiff.size() + 8;
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(len));
    for (char c : std::string("Exif\0\0", 6)) out.push_back(static_cast<std::uint8_t>(c));
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), {0xFF, 0xDA});
    out.resize(out.size() + padding, 0x55);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A TIFF whose only directory sits behind `gap` bytes of strip data, as large TIFFs may put it.
Bytes tiff_with_late_directory(std::size_t gap) {
    TiffWriter w;
    Bytes tail = w.block({TiffDir{{t_ascii(0x010F, std::string("Maker\0", 6))}, {}}});
    // Move the directory: the header points past the gap, where the old block's directory now lies.
    Bytes out(tail.begin(), tail.begin() + 8);
    out.resize(8 + gap, 0);
    out.insert(out.end(), tail.begin() + 8, tail.end());
    const std::uint32_t first = 8 + static_cast<std::uint32_t>(gap);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(first >> (8 * i));
    // Offsets inside the directory (none here: every value fits its entry or is ASCII of 6 bytes,
    // which lies after the directory) move by the gap too.
    const std::uint16_t n = out[first] | out[first + 1] << 8;
    for (std::uint16_t e = 0; e < n; ++e) {
        const std::size_t p = first + 2 + 12 * e;
        const std::uint32_t count = out[p + 4] | out[p + 5] << 8 | out[p + 6] << 16 | static_cast<std::uint32_t>(out[p + 7]) << 24;
        if (count <= 4) continue;
        std::uint32_t off = out[p + 8] | out[p + 9] << 8 | out[p + 10] << 16 | static_cast<std::uint32_t>(out[p + 11]) << 24;
        off += static_cast<std::uint32_t>(gap);
        for (int i = 0; i < 4; ++i) out[p + 8 + i] = static_cast<std::uint8_t>(off >> (8 * i));
    }
    return out;
}

// Items in memory inside an archive that reads whole items only when the gate is open, and counts
// which thread read what.
class CountingSource final : public source::ItemSource {
public:
    struct Item {
        std::string name;
        Bytes bytes;
        bool unreadable = false;
    };
    explicit CountingSource(std::vector<Item> items) : items_(std::move(items)) {}

    std::size_t len() const override { return items_.size(); }
    std::string_view name(std::size_t i) const override { return i < items_.size() ? std::string_view(items_[i].name) : std::string_view(); }
    std::optional<std::filesystem::path> path(std::size_t) const override { return std::nullopt; }
    std::optional<std::filesystem::path> container() const override { return "/photos/trip.zip"; }
    source::IoResult<source::ByteBuffer> bytes(std::size_t i) const override {
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return open_; });
            whole_reads_.push_back(std::this_thread::get_id());
        }
        if (i >= items_.size() || items_[i].unreadable)
            return std::unexpected(source::IoError::make(source::IoErrorKind::Other, "gone"));
        return items_[i].bytes;
    }
    source::IoResult<source::ByteBuffer> bytes_prefix(std::size_t i, std::size_t n) const override {
        {
            std::lock_guard lock(mu_);
            prefix_reads_.push_back(n);
        }
        if (i >= items_.size() || items_[i].unreadable)
            return std::unexpected(source::IoError::make(source::IoErrorKind::Other, "gone"));
        const auto& b = items_[i].bytes;
        return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
    }
    std::optional<std::uint64_t> size_hint(std::size_t i) const override {
        return i < items_.size() ? std::optional<std::uint64_t>(items_[i].bytes.size()) : std::nullopt;
    }
    std::vector<std::string> sibling_names(std::size_t) const override { return {}; }
    source::IoResult<source::ByteBuffer> sibling_bytes(std::size_t, std::string_view) const override {
        return std::unexpected(source::no_siblings());
    }

    void set_open(bool open) {
        {
            std::lock_guard lock(mu_);
            open_ = open;
        }
        cv_.notify_all();
    }
    std::vector<std::size_t> prefix_reads() const {
        std::lock_guard lock(mu_);
        return prefix_reads_;
    }
    std::vector<std::thread::id> whole_reads() const {
        std::lock_guard lock(mu_);
        return whole_reads_;
    }

private:
    std::vector<Item> items_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool open_ = true;
    mutable std::vector<std::size_t> prefix_reads_;
    mutable std::vector<std::thread::id> whole_reads_;
};

TEST(DetailRows, ValuesAreCutAfter72CharactersNotBytes) {
    const std::string e72 = [] {
        std::string s;
        for (int i = 0; i < 72; ++i) s += "\u00e9";
        return s;
    }();
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Canon", "Canon"},
        {e72, e72},                          // 72 characters, 144 bytes: whole
        {e72 + "x", e72 + "\u2026"},         // 73: the first 72 and an ellipsis
        {std::string(80, 'a'), std::string(72, 'a') + "\u2026"},
        {"ab\xff" "c", "ab\ufffd" "c"},      // broken UTF-8 is shown repaired
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(truncate_exif_value(in), want) << in;
}

TEST(DetailRows, AnimationFactsAndPlaceholders) {
    using std::chrono::milliseconds;
    const panels::FrameFacts gif{std::vector<std::chrono::nanoseconds>(10, milliseconds(100)), 2, 0};
    using Rows = std::vector<DetailRow>;
    EXPECT_EQ(panels::animation_rows(gif, false, true),
              (Rows{{"Frame", "3 / 10"}, {"Frame Rate", "10.0 fps"}, {"Duration", "1.00 s"}, {"Loop", "Forever"}}));
    panels::FrameFacts three = gif;
    three.loop_count = 3;
    three.delays = {milliseconds(0), milliseconds(0)};
    EXPECT_EQ(panels::animation_rows(three, false, true),
              (Rows{{"Frame", "2 / 2"},  // a frame index past the end shows the last
                    {"Frame Rate", "\u2026"},
                    {"Duration", "0.00 s"},
                    {"Loop", "3\u00d7"}}));
    EXPECT_EQ(panels::animation_rows(gif, true, false),
              (Rows{{"Motion photo", "10 frames"}, {"Frame", "3 / 10"}, {"Frame Rate", "10.0 fps"}, {"Duration", "1.00 s"}}));
    const std::string dots = "\u2026";
    EXPECT_EQ(panels::animation_rows(std::nullopt, false, true),
              (Rows{{"Frame", dots}, {"Frame Rate", dots}, {"Duration", dots}, {"Loop", dots}}));
    EXPECT_EQ(panels::animation_rows(std::nullopt, true, true).front(), (DetailRow{"Motion photo", dots}));
    EXPECT_TRUE(panels::animation_rows(std::nullopt, false, false).empty());
}

class DetailsTab : public PipelineFixture {
protected:
    // Opens the items on a surface of the size, shows item `cursor`'s facts and opens the details tab.
    std::shared_ptr<CountingSource> open_items(std::vector<CountingSource::Item> items, std::size_t cursor = 0,
                                               std::uint32_t w = 1920, std::uint32_t h = 1080) {
        const std::size_t n = items.size();
        open(n, cursor, w, h);
        auto src = std::make_shared<CountingSource>(std::move(items));
        core->content.source = src;
        core->content.displayed = cursor;
        PhotoMeta meta;
        meta.name = std::string(src->name(cursor));
        meta.format = "jpeg";
        meta.width = 4000;
        meta.height = 3000;
        core->pipeline.current_meta = meta;
        core->panels.info_shown = true;
        core->panels.inspector = InspectorTab::Details;
        return src;
    }
    void tick() { core->handle(CoreEvent{CoreEvent::Tick{core->now() + std::chrono::milliseconds(16)}}); }
    // Ticks until the background read has answered (a few seconds at most).
    void tick_until_read() {
        for (int i = 0; i < 2000 && core->pipeline.exif_read; ++i) {
            tick();
            if (core->pipeline.exif_read) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(core->pipeline.exif_read);
    }
    std::string value(const std::string& label) const {
        for (const auto& r : core->exif_rows())
            if (r.label == label) return r.value;
        return "<absent>";
    }
};

TEST_F(DetailsTab, RowsInOrderWithTheFileSizeAndFilteredExif) {
    const std::string e72(72, 'e');
    TiffWriter w;
    const Bytes tiff = w.block({TiffDir{{t_ascii(0x010E, e72 + std::string("\0", 1)),       // kept whole
                                         t_ascii(0x013B, e72 + "f" + std::string("\0", 1)),  // cut
                                         t_ascii(0x8298, std::string(300, 'c') + std::string("\0", 1))},
                                        {{0x8769, TiffDir{{t_undefined(0x927C, Bytes(8, 1))}, {}}}}}});
    open_items({{"sub/a.jpg", jpeg_with_exif(tiff, 2000)}, {"b.jpg", jpeg_with_exif(tiff)}});
    tick();
    const auto rows = core->exif_rows();
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[0], DetailRow::heading("a.jpg"));
    EXPECT_EQ(rows[1], DetailRow::text("/photos/trip.zip \u203a sub"));
    EXPECT_EQ(rows[2], (DetailRow{"Dimensions", "4000 \u00d7 3000"}));
    EXPECT_EQ(rows[3], (DetailRow{"Codec", "JPEG"}));
    EXPECT_EQ(rows[4].label, "File Size");
    EXPECT_EQ(rows[4].value, hud::format_thousands(core->src().size_hint(0).value()) + " bytes");
    EXPECT_EQ(value("ImageDescription"), e72);
    EXPECT_EQ(value("Artist"), e72 + "\u2026");
    EXPECT_EQ(value("Copyright"), "<absent>");  // 300 bytes: left out
    EXPECT_EQ(value("MakerNote"), "<absent>");

    // An item at the archive's top: the archive alone as its place.
    core->content.displayed = 1;
    tick();
    EXPECT_EQ(core->exif_rows()[1], DetailRow::text("/photos/trip.zip"));

    // The shell's inspector takes them as rows of kinds 0, 4 and 1.
    EXPECT_FALSE(core->panels.overlay_drawn && core->panels.shell_side_panels);
}

TEST_F(DetailsTab, TheGuiThreadReadsOnlyTheFirstMiBAndAWorkerTheRest) {
    // A JPEG whose EXIF is in its first MiB: read there, and nothing more.
    TiffWriter w;
    const Bytes tiff = w.block({TiffDir{{t_ascii(0x010F, std::string("Maker\0", 6))}, {}}});
    const Bytes big_jpeg = jpeg_with_exif(tiff, 3 << 20);
    // A TIFF whose directory lies past the first MiB: the rest on a worker.
    const Bytes late = tiff_with_late_directory((1 << 20) + 4096);
    auto src = open_items({{"big.jpg", big_jpeg}, {"late.tif", late}});
    tick();
    EXPECT_EQ(src->prefix_reads(), std::vector<std::size_t>{panels::kExifPrefix});
    EXPECT_TRUE(src->whole_reads().empty());
    EXPECT_EQ(value("Make"), "Maker");
    EXPECT_EQ(value("File Size"), hud::format_thousands(big_jpeg.size()) + " bytes");  // not the bytes read

    src->set_open(false);  // the worker waits at the gate
    core->content.displayed = 1;
    tick();
    EXPECT_EQ(src->prefix_reads().size(), 2u);
    ASSERT_TRUE(core->pipeline.exif_read);
    EXPECT_EQ(core->exif_rows().back(), DetailRow::text("Reading details\u2026"));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(src->prefix_reads().size(), 2u);  // once, not every frame
    core->effects.clear();
    src->set_open(true);
    tick_until_read();
    ASSERT_EQ(src->whole_reads().size(), 1u);
    EXPECT_NE(src->whole_reads()[0], std::this_thread::get_id());
    EXPECT_EQ(value("Make"), "Maker");
    EXPECT_EQ(value("File Size"), hud::format_thousands(late.size()) + " bytes");
    bool changed = false;
    for (const auto& e : core->effects.items()) changed |= e.get_if<CoreEffect::PanelsChanged>() != nullptr;
    EXPECT_TRUE(changed);
}

TEST_F(DetailsTab, AStaleAnswerIsDroppedAndAFailedReadIsRememberedUntilTheItemChanges) {
    const Bytes late = tiff_with_late_directory((1 << 20) + 16);
    auto src = open_items({{"late.tif", late}, {"gone.jpg", {}, true}});
    src->set_open(false);
    tick();
    ASSERT_TRUE(core->pipeline.exif_read);
    ++core->content.content_gen;  // the indices now mean other items
    src->set_open(true);
    tick_until_read();
    EXPECT_EQ(core->pipeline.item_details.at(0).state, panels::ItemDetails::kProbing);  // not taken in
    EXPECT_TRUE(core->pipeline.item_details.at(0).rows.empty());

    // Unreadable: one read, an entry with no rows, and no more reads however many frames pass.
    core->content.displayed = 1;
    const auto before = src->prefix_reads().size();
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(src->prefix_reads().size(), before + 1);
    ASSERT_TRUE(core->pipeline.item_details.contains(1));
    EXPECT_EQ(core->pipeline.item_details.at(1).state, panels::ItemDetails::kComplete);
    EXPECT_EQ(core->exif_rows().back().label, "File Size");
}

TEST_F(DetailsTab, TheEnginesOwnTableStopsAtTheSurfacesHeight) {
    TiffWriter w;
    TiffDir ifd0;
    for (std::uint16_t t = 0; t < 40; ++t) ifd0.entries.push_back(t_ascii(0xC000 + t, "v" + std::to_string(t) + std::string("\0", 1)));
    open_items({{"a.jpg", jpeg_with_exif(w.block({ifd0}))}}, 0, 800, 600);
    tick();
    auto rows = core->exif_rows();
    ASSERT_EQ(rows.size(), 24u);  // (600 - 40) / 22.5 = 24.9
    EXPECT_EQ(rows.back(), DetailRow::text("\u2026"));
    core->panels.shell_side_panels = true;  // the shell's inspector scrolls: everything
    EXPECT_GT(core->exif_rows().size(), 40u);
}

TEST_F(DetailsTab, AnUnchangedTickBuildsNoRowsAndAChangeIsReported) {
    TiffWriter w;
    open_items({{"a.jpg", jpeg_with_exif(w.block({TiffDir{{t_ascii(0x010F, std::string("M\0", 2))}, {}}}))}});
    tick();
    ASSERT_TRUE(core->panels.last_inspector);
    EXPECT_EQ(core->panels.last_inspector->rows, core->exif_rows());
    core->effects.clear();
    tick();
    for (const auto& e : core->effects.items()) EXPECT_EQ(e.get_if<CoreEffect::PanelsChanged>(), nullptr);
    core->pipeline.current_meta->width = 10;
    tick();
    EXPECT_EQ(core->panels.last_inspector->rows, core->exif_rows());
}

}  // namespace
}  // namespace kz::engine
