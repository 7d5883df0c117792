// The media-details probe: its rows, which probe answers for which container, the subtitle files it adds,
// and how the engine takes in (or drops) its answer on the frame loop.

#include "engine/media/media_details.h"

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../../source/zip_writer.h"
#include "../pipeline_fixture.h"
#include "source/archive_loader.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;
namespace ff = decode::ffmpeg;
using Bytes = std::vector<std::uint8_t>;
using decode::metadata::MetadataRow;
using kz::testing::Clip;
using kz::testing::ClipFolder;
using panels::ItemDetails;

// A file that cannot be opened gives an empty vector and no error, because the iterator over an
// unopened stream already equals the end.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// H.264 with an English AAC track, in MP4: what the file player's probe reads.
fs::path av_mp4() {
    // Both inputs last one second and the picture runs at 10 frames a second. The "0:01" and
    // "10.00 fps" expected of this clip further down come from these numbers, so change them
    // together.
    return ClipFolder::get().made(
        "av.mp4", {"-f lavfi -i testsrc2=s=64x48:r=10:d=1 -f lavfi -i sine=d=1 -map 0 -map 1 -c:v libx264 "
                   "-pix_fmt yuv420p -c:a aac -metadata:s:a:0 language=eng av.mp4"});
}

// A folder of its own under the clip folder.
fs::path fresh_dir(const std::string& name) {
    const fs::path dir = ClipFolder::get().root() / name;
    // The probe looks at what lies beside a video, so a subtitle file left by an earlier run would
    // raise the counts the tests expect. The folder is emptied first for that reason.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

fs::path put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the path is returned, so a probe may read it at once.
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    return dir / name;
}

// One cue from 0.1 s to 0.9 s, which fits inside the one-second clips made here.
const std::string kSrt = "1\n00:00:00,100 --> 00:00:00,900\nHello\n";

// Gives the value of the first row with this label. The marker for a missing row keeps "no such
// row" apart from a row whose value is empty.
std::string row(const ItemDetails& d, std::string_view label) {
    for (const auto& r : d.rows)
        if (r.label == label) return r.value;
    return "<absent>";
}

TEST(MediaDetailsRows, DurationFrameRateAndDolbyVision) {
    using namespace std::chrono;
    // Whole seconds must be settled before the split into minutes: 59.6 s becomes 60 s and reads
    // 1:00, not 0:60. The hours part appears from 3600 s on and does not wrap into days, so 100
    // hours and one second keeps its 100.
    const std::pair<nanoseconds, std::string> durations[] = {
        {duration_cast<nanoseconds>(duration<double>(59.6)), "1:00"},
        {milliseconds(200), "0:01"},  // never shown as nothing when it is not zero
        {nanoseconds(0), "0:00"},
        {milliseconds(499), "0:01"},
        {seconds(61), "1:01"},
        {seconds(3599), "59:59"},
        {seconds(3600), "1:00:00"},
        {seconds(3725), "1:02:05"},
        {hours(100) + seconds(1), "100:00:01"},
    };
    for (const auto& [d, want] : durations) EXPECT_EQ(media_details::duration_text(d), want) << d.count();

    // take_probe consumes the probe, so each call builds a new one. Just the frame rate and the
    // Dolby Vision record vary; the five seconds, the codec, the audio flag and owner 9 stay the
    // same, which leaves any difference in the rows to those two.
    const auto rows_of = [](double rate, std::optional<ff::DolbyVision> dovi) {
        ff::VideoDetailsProbe probe;
        probe.duration = std::chrono::seconds(5);
        probe.codec = "HEVC";
        probe.frame_rate = rate;
        probe.has_audio = true;
        probe.dovi = dovi;
        probe.tracks.owner = 9;
        ItemDetails out;
        media_details::take_probe(std::move(probe), out);
        return out;
    };
    auto plain = rows_of(0.0, std::nullopt);
    // A rate of 0 means unknown and must leave the row out instead of showing "0.00 fps". The
    // whole list is compared, so an extra row or another order fails too.
    EXPECT_EQ(plain.rows, (std::vector<MetadataRow>{{"Duration", "0:05"}, {"Video codec", "HEVC"}}));
    EXPECT_EQ(plain.audio, 1);
    ASSERT_TRUE(plain.tracks);
    EXPECT_EQ(plain.tracks->owner, 9u);
    // 30000 / 1001 is 29.97002..., cut to two decimals for display.
    EXPECT_EQ(row(rows_of(30000.0 / 1001.0, std::nullopt), "Frame rate"), "29.97 fps");
    // NaN compares false with every number, so a check written as "rate <= 0" would let it
    // through. It has to be treated like an unknown rate.
    EXPECT_EQ(row(rows_of(std::nan(""), std::nullopt), "Frame rate"), "<absent>");

    // Codes 0, 1, 2 and 4 have a wording of their own. The others tried, 3, 5 and the largest
    // value a byte holds, 255, must fall back to the general wording.
    const std::pair<std::uint8_t, std::string> compat[] = {
        {0, "colors unsupported"},          {1, "HDR10-compatible base layer"}, {2, "SDR-compatible base layer"},
        {3, "base-layer compatible"},       {4, "HLG-compatible base layer"},   {5, "base-layer compatible"},
        {255, "base-layer compatible"},
    };
    for (const auto& [code, text] : compat) {
        const auto d = rows_of(25, ff::DolbyVision{5, code});
        EXPECT_EQ(d.rows.back(), (MetadataRow{"Dolby Vision", "Profile 5 \u2014 " + text}));
        // Code 0 alone among those tried raises the flag that there is no base layer to show. The
        // cast makes a failure print the code as a number, since a std::uint8_t would be printed
        // as a character.
        EXPECT_EQ(d.dv_no_base_layer, code == 0) << int(code);
    }
}

TEST(MediaDetailsProbe, TheFilePlayersCatalogForMp4AndFfmpegsForMatroska) {
    const fs::path mp4 = av_mp4();
    const fs::path mkv = kz::testing::clip_path(Clip::TracksMkv);
    ASSERT_FALSE(mp4.empty());
    const source::FsSource source({mp4, mkv});

    // The last argument is the number of the probe. It comes back as the owner of each track, and
    // a locator is looked up by owner and track id together, hence 41 here and 42 below: an answer
    // mixed up between the two probes would not be found.
    const auto a = media_details::probe_job(source, 0, 41);
    EXPECT_EQ(a.state, ItemDetails::kComplete);
    EXPECT_EQ(a.size, fs::file_size(mp4));
    EXPECT_EQ(a.rows, (std::vector<MetadataRow>{{"Duration", "0:01"}, {"Video codec", "H.264"}, {"Frame rate", "10.00 fps"}}));
    EXPECT_EQ(a.audio, 1);
    ASSERT_TRUE(a.tracks);
    EXPECT_TRUE(a.tracks->platform_tracks);
    ASSERT_EQ(a.tracks->audio.tracks.size(), 1u);
    const auto& t = a.tracks->audio.tracks[0];
    EXPECT_EQ(t.owner, 41u);
    ASSERT_NE(a.tracks->locator(41, t.id), nullptr);
    // The two catalogs address a track differently. For the MP4 the locator holds an AvOption, for
    // the Matroska file an FfStream whose number is the track id itself, as the last check of this
    // test spells out.
    EXPECT_TRUE(std::holds_alternative<ff::TrackLocator::AvOption>(a.tracks->locator(41, t.id)->where));

    const auto b = media_details::probe_job(source, 1, 42);
    ASSERT_TRUE(b.tracks);
    EXPECT_FALSE(b.tracks->platform_tracks);
    EXPECT_EQ(b.tracks->audio.tracks.size(), 2u);
    EXPECT_EQ(b.tracks->subtitles.tracks.size(), 1u);
    const auto& s = b.tracks->audio.tracks[1];
    ASSERT_NE(b.tracks->locator(42, s.id), nullptr);
    EXPECT_EQ(b.tracks->locator(42, s.id)->where, (ff::TrackLocator{ff::TrackLocator::FfStream{s.id}}.where));
}

TEST(MediaDetailsProbe, SubtitleFilesBesideAFileAndInAZipGetIdsAboveTheEmbeddedOnes) {
    const Bytes mkv = read_bytes(kz::testing::clip_path(Clip::TracksMkv));
    const Bytes srt(kSrt.begin(), kSrt.end());
    const fs::path dir = fresh_dir("beside");
    const fs::path video = put(dir, "Film.mkv", mkv);
    put(dir, "Film.en.srt", srt);
    put(dir, "Film.fr.forced.srt", srt);
    // Its stem is not "Film", so it must not be listed. That is why two files are expected beside
    // the video although three lie in the folder.
    put(dir, "Other.en.srt", srt);

    // Expects the one embedded subtitle track first and the subtitle files after it. Their ids
    // continue from the highest embedded id of audio and subtitles together: if that is 3, the
    // first file gets 4 and the second 5. Counting from the subtitles alone could give a file an
    // id that an audio track already has.
    const auto check = [](const ItemDetails& d, std::uint64_t owner, std::size_t sidecars) {
        ASSERT_TRUE(d.tracks);
        const auto& subs = d.tracks->subtitles;
        ASSERT_EQ(subs.tracks.size(), 1 + sidecars);
        std::uint64_t top = 0;
        for (const auto* set : {&d.tracks->audio, &subs})
            for (std::size_t i = 0; i < set->tracks.size(); ++i)
                if (!set->tracks[i].external) top = std::max(top, set->tracks[i].id);
        // Index 0 is the embedded track, so i is also the distance of a file's id from the highest
        // embedded one.
        for (std::size_t i = 1; i < subs.tracks.size(); ++i) {
            const auto& t = subs.tracks[i];
            EXPECT_TRUE(t.external);
            EXPECT_EQ(t.owner, owner);
            EXPECT_EQ(t.id, top + i);
            ASSERT_NE(d.tracks->locator(owner, t.id), nullptr);
            EXPECT_TRUE(std::holds_alternative<ff::TrackLocator::Sidecar>(d.tracks->locator(owner, t.id)->where));
        }
        EXPECT_EQ(subs.total, std::optional<std::uint16_t>(static_cast<std::uint16_t>(1 + sidecars)));
    };
    // Just the video is in the source; the probe has to find the subtitle files by looking beside
    // it.
    const source::FsSource loose({video});
    const auto on_disk = media_details::probe_job(loose, 0, 5);
    check(on_disk, 5, 2);
    // Language and flags come from the parts of the name between the stem and the extension: "en"
    // gives the language, "forced" the flag. The subtitle text itself says nothing of either.
    EXPECT_EQ(on_disk.tracks->subtitles.tracks[1].language, std::optional<std::string>("en"));
    EXPECT_TRUE(on_disk.tracks->subtitles.tracks[2].flags.forced);

    const fs::path zip = dir / "films.zip";
    std::ofstream(zip, std::ios::binary) << kz::testing::ZipWriter::build(
        {{.name = "f/Film.mkv", .data = std::string(mkv.begin(), mkv.end()), .method = 0},
         {.name = "f/Film.de.srt", .data = kSrt}});
    auto opened = source::scan::open_archive(zip, std::nullopt);
    ASSERT_TRUE(opened);
    const auto& archive = *opened->source;
    // The subtitle entry is no item of its own, so the video has index 0 and is the only one.
    ASSERT_EQ(archive.len(), 1u);
    const auto in_zip = media_details::probe_job(archive, 0, 6);
    check(in_zip, 6, 1);
    EXPECT_EQ(in_zip.size, mkv.size());
    const auto* where = in_zip.tracks->locator(6, in_zip.tracks->subtitles.tracks[1].id);
    ASSERT_NE(where, nullptr);
    const auto& origin = std::get<ff::TrackLocator::Sidecar>(where->where).origin;
    // The origin keeps the full entry name, folder included, since that is what finds the entry in
    // the archive again.
    EXPECT_EQ(std::get<ff::SidecarOrigin::ArchiveEntry>(origin.where).entry, "f/Film.de.srt");
}

TEST(MediaDetailsProbe, HostileNeighboursAndBytes) {
    // A thousand subtitle files, some with names that are not UTF-8, beside a video without subtitles.
    const fs::path dir = fresh_dir("crowd");
    const fs::path video = put(dir, "v.mp4", read_bytes(av_mp4()));
    const Bytes srt(kSrt.begin(), kSrt.end());
    for (int i = 0; i < 1000; ++i) put(dir, "v.t" + std::to_string(i) + ".srt", srt);
    // The bytes 0xff and 0xfe never occur in UTF-8, so this name cannot be turned into text.
    put(dir, std::string("v.\xff\xfe.srt"), srt);
    const source::FsSource loose({video});
    const auto d = media_details::probe_job(loose, 0, 1);
    ASSERT_TRUE(d.tracks);
    // The name that is not text is passed over; the thousand others are listed.
    EXPECT_EQ(d.tracks->subtitles.tracks.size(), 1000u);
    EXPECT_EQ(d.tracks->subtitles.total, std::optional<std::uint16_t>(1000));
    // The list had nothing in it before: now it lists the files, so the details tab shows them.
    EXPECT_EQ(d.tracks->subtitles.state, 0);
    EXPECT_EQ(d.tracks->locators.size(), 1001u);  // the audio track's and each file's

    // Bytes that are no video, and an entry that cannot be read: a complete entry without rows or tracks.
    const testing::MemSource junk({{"junk.mkv", Bytes(4096, 0x42)}});
    // Unreadable content still counts as a finished probe. The size is known without decoding, so
    // it is filled in, while audio is 2 here against the 1 of a clip with an audio track.
    const auto j = media_details::probe_job(junk, 0, 2);
    EXPECT_EQ(j.state, ItemDetails::kComplete);
    EXPECT_TRUE(j.rows.empty());
    EXPECT_FALSE(j.tracks);
    EXPECT_EQ(j.size, 4096u);
    EXPECT_EQ(j.audio, 2);
    // Index 7 is past the single entry of this source: the probe must return an empty answer, not
    // fail.
    const auto gone = media_details::probe_job(junk, 7, 3);
    EXPECT_FALSE(gone.tracks);
    EXPECT_EQ(gone.size, 0u);
}

// Fifteen audio and fourteen subtitle tracks in one Matroska file, each with its language, some with
// dispositions and titles.
TEST(MediaDetailsProbe, AThirtyTrackFilmListsEveryTrackInOrder) {
    // One code for each audio track; the fourteen subtitle tracks take the first fourteen. The
    // checks compare the codes as written, so they must come through the probe unchanged.
    const char* langs[] = {"eng", "fre", "ger", "spa", "ita", "por", "jpn", "kor", "chi", "rus", "ara", "hin", "swe", "nld", "pol"};
    // The command below names this file as its third input, so it has to exist before made() runs.
    ClipFolder::get().write("t.srt", kSrt);
    std::string args = "-f lavfi -i testsrc2=s=64x48:r=10:d=1 -f lavfi -i sine=d=1 -i t.srt -map 0:v ";
    // Mapping the same input again adds another output stream each time. With the video that makes
    // 1 + 15 + 14 = 30 streams, and the metadata options below count from 0 within the audio and
    // within the subtitles.
    for (int i = 0; i < 15; ++i) args += "-map 1:a ";
    for (int i = 0; i < 14; ++i) args += "-map 2:s ";
    args += "-c:v libx264 -pix_fmt yuv420p -c:a aac -c:s srt ";
    for (int i = 0; i < 15; ++i) args += "-metadata:s:a:" + std::to_string(i) + " language=" + langs[i] + " ";
    for (int i = 0; i < 14; ++i) args += "-metadata:s:s:" + std::to_string(i) + " language=" + langs[i] + " ";
    args += "-disposition:a:0 default -disposition:a:3 comment -metadata:s:a:3 title=Commentary "
            "-disposition:s:1 forced -disposition:s:2 hearing_impaired -metadata:s:s:2 'title=English SDH' "
            "thirty.mkv";
    const fs::path film = ClipFolder::get().made("thirty.mkv", {args});
    ASSERT_FALSE(film.empty());
    const source::FsSource source({film});
    const auto d = media_details::probe_job(source, 0, 3);
    ASSERT_TRUE(d.tracks);
    const auto& audio = d.tracks->audio.tracks;
    const auto& subs = d.tracks->subtitles.tracks;
    ASSERT_EQ(audio.size(), 15u);
    ASSERT_EQ(subs.size(), 14u);
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(audio[i].language, std::optional<std::string>(langs[i]));
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(subs[i].language, std::optional<std::string>(langs[i]));
    EXPECT_TRUE(audio[0].flags.is_default);
    EXPECT_TRUE(audio[3].flags.commentary);
    EXPECT_TRUE(subs[1].flags.forced);
    EXPECT_TRUE(subs[2].flags.hearing_impaired);
    EXPECT_EQ(d.tracks->audio.total, std::optional<std::uint16_t>(15));
    EXPECT_EQ(d.tracks->subtitles.total, std::optional<std::uint16_t>(14));
}

// Video entries of an archive whose reads wait at a gate; a read of the item named "throws.mkv" throws.
class GatedSource final : public source::ItemSource {
public:
    struct Item {
        std::string name;
        Bytes bytes;
    };
    explicit GatedSource(std::vector<Item> items) : items_(std::move(items)) {}
    std::size_t len() const override { return items_.size(); }
    std::string_view name(std::size_t i) const override {
        return i < items_.size() ? std::string_view(items_[i].name) : std::string_view();
    }
    std::optional<fs::path> path(std::size_t) const override { return std::nullopt; }
    // Having a container but no path for an item is what makes these entries of an archive.
    // Nothing in this class opens the name.
    std::optional<fs::path> container() const override { return "/films/box.zip"; }
    // Blocks the calling thread until the gate opens. The count goes up after the wait, so a read
    // still held at the gate is not in it. The lock ends with the inner block, before the bytes
    // are copied or the exception leaves.
    source::IoResult<source::ByteBuffer> bytes(std::size_t i) const override {
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return open_; });
            ++reads_;
        }
        if (i >= items_.size()) return std::unexpected(source::index_out_of_range());
        // Thrown, not returned as an IoResult error, to stand for a probe that ends without giving
        // any answer.
        if (items_[i].name == "throws.mkv") throw std::runtime_error("reader exploded");
        return items_[i].bytes;
    }
    // The limit is ignored: a prefix read waits at the same gate and returns the whole entry, so
    // no kind of read gets past a closed gate.
    source::IoResult<source::ByteBuffer> bytes_prefix(std::size_t i, std::size_t) const override { return bytes(i); }
    // Answers without waiting at the gate, unlike the reads, so asking for a size cannot hang the
    // frame loop under test.
    std::optional<std::uint64_t> size_hint(std::size_t i) const override {
        return i < items_.size() ? std::optional<std::uint64_t>(items_[i].bytes.size()) : std::nullopt;
    }
    std::vector<std::string> sibling_names(std::size_t) const override { return {}; }
    source::IoResult<source::ByteBuffer> sibling_bytes(std::size_t, std::string_view) const override {
        return std::unexpected(source::no_siblings());
    }
    // Wakes every waiting reader, after the lock is released so that they can take it at once.
    // Closing the gate holds later reads only; one that has already passed carries on.
    void set_open(bool open) {
        {
            std::lock_guard lock(mu_);
            open_ = open;
        }
        cv_.notify_all();
    }
    int reads() const {
        std::lock_guard lock(mu_);
        return reads_;
    }

private:
    std::vector<Item> items_;
    // The source's read functions are const, yet they must lock, wait and count, hence the mutable
    // members. The mutex guards open_ and reads_.
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool open_ = false;
    mutable int reads_ = 0;
};

class DetailsProbeFlow : public testing::PipelineFixture {
protected:
    // Items of an archive, the details tab open on item `shown`; every read waits until open_reads().
    std::shared_ptr<GatedSource> open_videos(std::vector<GatedSource::Item> items, std::size_t shown = 0) {
        // The count is taken before the items are moved into the source on the next line. The
        // gated source then replaces whatever open() installed.
        open(items.size(), shown);
        auto src = std::make_shared<GatedSource>(std::move(items));
        core->content.source = src;
        core->panels.info_shown = true;
        core->panels.inspector = InspectorTab::Details;
        show(shown);
        return src;
    }
    // Puts the item on screen by hand, without a decode. The name is read from the current source,
    // so that must be in place first.
    void show(std::size_t item) {
        core->content.displayed = item;
        PhotoMeta meta;
        meta.name = std::string(core->src().name(item));
        meta.format = "h.264";
        meta.width = 64;
        meta.height = 48;
        core->pipeline.current_meta = meta;
    }
    void tick() { core->handle(CoreEvent{CoreEvent::Tick{core->now() + std::chrono::milliseconds(16)}}); }
    // Ticks until no probe is in flight (a few seconds at most).
    void tick_until_probed() {
        // The probe runs on its own thread in real time, while each tick moves the core's clock by
        // 16 ms. The loop therefore sleeps 1 ms between ticks, and gives up after 4000 rounds.
        for (int i = 0; i < 4000 && core->media.details_probe; ++i) {
            tick();
            if (core->media.details_probe) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(core->media.details_probe);
    }
    std::vector<std::string> clipboard_texts() const {
        std::vector<std::string> out;
        for (const auto& e : core->effects.items())
            if (auto w = e.get_if<CoreEffect::WriteClipboard>())
                if (auto t = std::get_if<ClipboardPayload::Text>(&w->payload.what)) out.push_back(t->text);
        return out;
    }
    std::string toast() const { return core->panels.toast ? core->panels.toast->text : std::string(); }
    static Bytes mkv() { return *ClipFolder::get().bytes(Clip::TracksMkv); }
};

TEST_F(DetailsProbeFlow, TheInspectorWaitsForTheProbeAndShowsItsRows) {
    auto src = open_videos({{"film.mkv", mkv()}});
    tick();
    ASSERT_TRUE(core->media.details_probe);
    EXPECT_EQ(core->media.probe_counter, 1u);
    EXPECT_EQ(core->pipeline.item_details.at(0).state, ItemDetails::kProbing);
    EXPECT_EQ(core->exif_rows().back(), panels::DetailRow::text("Reading video details\u2026"));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(core->media.probe_counter, 1u);  // one probe, not one a frame

    // Cleared so that the PanelsChanged looked for below can only come from the probe's answer.
    core->effects.clear();
    src->set_open(true);
    tick_until_probed();
    const auto& entry = core->pipeline.item_details.at(0);
    EXPECT_EQ(entry.state, ItemDetails::kComplete);
    EXPECT_EQ(row(entry, "Duration"), "0:01");
    EXPECT_EQ(row(entry, "Video codec"), "H.264");
    EXPECT_EQ(row(entry, "Frame rate"), "10.00 fps");
    ASSERT_TRUE(entry.tracks);
    // The owner is the probe's number, and this was the first probe.
    EXPECT_EQ(entry.tracks->owner, 1u);
    EXPECT_EQ(entry.size, mkv().size());
    bool changed = false;
    for (const auto& e : core->effects.items()) changed |= e.get_if<CoreEffect::PanelsChanged>() != nullptr;
    EXPECT_TRUE(changed);
    // Within the same tick the inspector's own rows have it.
    ASSERT_TRUE(core->panels.last_inspector);
    EXPECT_EQ(core->panels.last_inspector->rows, core->exif_rows());
    const auto rows = core->exif_rows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), panels::DetailRow{"Duration", "0:01"}), rows.end());
}

TEST_F(DetailsProbeFlow, CopyDetailsAskedDuringTheProbeCopiesOnceItAnswers) {
    auto src = open_videos({{"film.mkv", mkv()}});
    // No tick has run yet, so it is this call that starts the probe. The second call must join it:
    // one probe and, once it answers, one copy.
    core->copy_image_details();
    core->copy_image_details();
    EXPECT_EQ(toast(), "Reading video details\u2026");
    EXPECT_TRUE(clipboard_texts().empty());
    EXPECT_EQ(core->media.probe_counter, 1u);
    src->set_open(true);
    tick_until_probed();
    const auto texts = clipboard_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("film.mkv\n"), std::string::npos);
    EXPECT_NE(texts[0].find("Duration: 0:01"), std::string::npos);
    EXPECT_NE(texts[0].find("Video codec: H.264"), std::string::npos);
}

TEST_F(DetailsProbeFlow, StaleAnswersAreDropped) {
    // After the indices changed meaning: dropped.
    auto src = open_videos({{"a.mkv", mkv()}, {"b.mkv", mkv()}});
    tick();
    // Stands for a change of the list while the read is held. The answer carries the old
    // generation, so the placeholder stays as it was.
    ++core->content.content_gen;
    src->set_open(true);
    tick_until_probed();
    EXPECT_EQ(core->pipeline.item_details.at(0).state, ItemDetails::kProbing);
    EXPECT_FALSE(core->pipeline.item_details.at(0).tracks);

    // The item at the index is another one now: dropped, and its placeholder with it.
    core->pipeline.item_details.clear();
    // Closed before the tick, so that the new probe is held in its read while the source is
    // swapped.
    src->set_open(false);
    tick();
    ASSERT_TRUE(core->media.details_probe);
    const auto renamed = std::make_shared<GatedSource>(std::vector<GatedSource::Item>{{"c.mkv", mkv()}, {"b.mkv", mkv()}});
    core->content.source = renamed;
    // The running probe still reads from the old source, so that is the gate to open. The
    // generation is unchanged this time: the answer has to be refused because item 0 is now c.mkv.
    src->set_open(true);
    for (int i = 0; i < 4000 && core->media.details_probe; ++i) {
        // Polls alone instead of ticking, since a tick could start a probe of the new item, which
        // would then wait at the renamed source's closed gate.
        core->poll_details_probe();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(core->media.details_probe);
    EXPECT_FALSE(core->pipeline.item_details.contains(0));

    // The list rebuilt while a probe runs: nothing of it comes back.
    src->set_open(false);
    core->content.source = src;
    core->pipeline.item_details.clear();
    tick();
    ASSERT_TRUE(core->media.details_probe);
    // Forgets the running probe along with the entries, so the polls below have nothing to take in
    // even though its read may now finish.
    core->clear_item_state();
    src->set_open(true);
    for (int i = 0; i < 20; ++i) core->poll_details_probe();
    EXPECT_TRUE(core->pipeline.item_details.empty());
}

TEST_F(DetailsProbeFlow, ASupersededProbeLetsItsItemBeProbedAgain) {
    auto src = open_videos({{"a.mkv", mkv()}, {"b.mkv", mkv()}});
    tick();  // probe of a
    show(1);
    tick();  // b supersedes it
    EXPECT_EQ(core->media.probe_counter, 2u);
    EXPECT_FALSE(core->pipeline.item_details.contains(0));  // F1: a is not left "probing" for good
    src->set_open(true);
    tick_until_probed();
    EXPECT_TRUE(core->pipeline.item_details.at(1).tracks);
    show(0);
    tick();
    EXPECT_EQ(core->media.probe_counter, 3u);
    tick_until_probed();
    ASSERT_TRUE(core->pipeline.item_details.at(0).tracks);
    // Owner 3 shows that the tracks come from the third probe and not from a late answer of the
    // first, which read the same item.
    EXPECT_EQ(core->pipeline.item_details.at(0).tracks->owner, 3u);
}

TEST_F(DetailsProbeFlow, AProbeThatEndsWithoutAnAnswerShowsWhatIsKnown) {
    auto src = open_videos({{"throws.mkv", mkv()}});
    // Opened before the first tick, so the read goes straight on to its exception.
    src->set_open(true);
    tick();
    tick_until_probed();
    const auto& entry = core->pipeline.item_details.at(0);
    // The entry stays, marked as having no result. That takes the "Reading" row away and keeps the
    // following ticks from starting another probe.
    EXPECT_EQ(entry.state, ItemDetails::kNoResult);
    EXPECT_EQ(core->exif_rows().back().label, "File Size");
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(core->media.probe_counter, 1u);  // not tried again every frame
}

}  // namespace
}  // namespace kz::engine
